// The set of simulated chargers and the control language that steers them.
//
// Control lines come from standard input and from a Unix socket in the
// simulation folder; each line gets one answer line, "OK" (sometimes with
// values after it) or "ERR <why>". The commands live in one table.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QLocalServer;
class QSocketNotifier;

namespace chargersim {

class SimCharger;
class BatteryBay;

class Simulator : public QObject {
  Q_OBJECT
 public:
  Simulator(const QString& dir, bool verbose, QObject* parent = nullptr);
  ~Simulator() override;

  QString dir() const { return dir_; }
  // "SERIAL[,type=N][,location=N]" as on the command line and after "plug".
  bool AddCharger(const QString& spec, QString* why);
  // The control socket that the adapter files of chargers plugged from now
  // on name.
  void SetControlPath(const QString& path) { controlPath_ = path; }
  // Runs one control line; the answer has no line end.
  QString Execute(const QString& line);
  // Unplugs every charger: ptys closed, then adapter files deleted.
  void Shutdown();

  QList<SimCharger*> chargers() const { return chargers_.values(); }
  // The batteries that charge, in the chargers' channels.
  BatteryBay* bay() const { return bay_; }

  struct ControlCommand {
    QString name;
    QString usage;
    QString help;
    // words: the line split at blanks (words[0] is the command); line: the
    // whole line, for commands whose last argument may hold blanks.
    std::function<QString(const QStringList& words, const QString& line)> run;
  };
  static QString ControlHelp();

 signals:
  void quitRequested();

 private:
  QList<ControlCommand> Table();
  SimCharger* Find(const QString& serial, QString* why) const;
  QString Fault(const QStringList& words, const QString& line);
  QList<ControlCommand> BatteryCommands();  // battery_commands.cpp
  // The two answers of a control line: "OK [values]" and "ERR <why>".
  static QString Ok(const QString& values = {});
  static QString Err(const QString& why);

  QString dir_;
  bool verbose_;
  QString controlPath_;
  QMap<QString, SimCharger*> chargers_;
  BatteryBay* bay_ = nullptr;
};

// Reads control lines from a descriptor (standard input) and answers on
// standard output. At end of input it stops listening, or asks to quit.
class StdinControl : public QObject {
  Q_OBJECT
 public:
  StdinControl(Simulator* sim, bool quitOnEof, QObject* parent = nullptr);

 private:
  void OnReadable();
  Simulator* sim_;
  bool quitOnEof_;
  QSocketNotifier* notifier_ = nullptr;
  QByteArray buffer_;
};

// The same control lines over a Unix socket (one answer line per line).
class SocketControl : public QObject {
  Q_OBJECT
 public:
  SocketControl(Simulator* sim, QObject* parent = nullptr);
  ~SocketControl() override;
  bool Listen(const QString& path, QString* why);
  // Where it listens, as a client reaches it.
  QString FullPath() const;

 private:
  Simulator* sim_;
  QLocalServer* server_ = nullptr;
};

// Serials name files, so they are kept to what a real adapter carries.
bool IsValidSerial(const QString& serial);

}  // namespace chargersim
