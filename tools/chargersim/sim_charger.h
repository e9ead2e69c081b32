// One simulated charger on its own pseudo-terminal.
//
// The charger is plugged in when its pty is open and its adapter file
// "<serial>.adapter" is in the simulation folder; unplugging closes the pty
// first and deletes the file after, so a reader never finds a file whose tty
// is already gone for good. The adapter file holds key=value lines:
//   tty=<pty slave path>  type=<device type>  location=<USB location id, decimal>
//   peer=<this process, which keeps the slave open: its descriptor is no
//   program's use of the port>
//   and serial=<serial the adapter reports> when one is set, control=<the
//   simulator's control socket> when it has one
//
// Every frame the pty master receives is checked like the charger checks it:
// "$" payload "*" two upper-case hex digits (XOR of the payload) before CR LF.
// A bad one is answered with "$CKS_ERROR" CR LF; a good one goes to the model.
// Each reply leaves in one write after the time it needs on a 9600-baud wire.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "tools/chargersim/charger_model.h"

class QSocketNotifier;

namespace chargersim {

// Wire time of n bytes at 9600 baud, 8N1: ten bit times each.
int WireTimeMs(int bytes);

struct Faults {
  bool silent = false;        // answer nothing at all
  bool badChecksum = false;   // framed replies carry a wrong checksum
  bool splitCrLf = false;     // CR in one write, LF in a later one
  int splitGapMs = 5;         // time between the two writes
  int delayMs = 0;            // extra time before each reply
  int resendNotices = 0;      // answer the next n good frames with $CKS_ERROR
  QList<QByteArray> scripted; // next replies, sent verbatim instead of the model's
  int bootNaks = 0;           // a boot loader answers the next n blocks with NAK
  int bootAnswersLeft = -1;   // a boot loader answers n more blocks, then nothing; -1: off
};

struct Counters {
  int frames = 0;     // frames with a good checksum
  int badFrames = 0;  // frames answered with $CKS_ERROR
  int replies = 0;    // replies written (a split reply counts once)
  int hexBlocks = 0;  // lines that reached a boot loader
  int acks = 0;
  int naks = 0;
  int xonXoff = -1;   // the port's XON/XOFF flow control at the last block: 1 on, 0 off, -1 none yet
};

class SimCharger : public QObject {
  Q_OBJECT
 public:
  SimCharger(const QString& serial, const QString& dir, QObject* parent = nullptr);
  ~SimCharger() override;

  QString serial() const { return serial_; }
  QString ttyPath() const { return ttyPath_; }
  bool plugged() const { return masterFd_ >= 0; }
  uint type() const { return type_; }
  quint32 location() const { return location_; }
  void setType(uint type) { type_ = type; }
  void setLocation(quint32 location) { location_ = location; }
  // The serial number the adapter reports, when it is not the charger's
  // name: written as the adapter file's "serial=" line, exactly (blanks
  // kept, empty allowed). Without one the file has no such line.
  QString usbSerial() const { return usbSerial_; }
  bool hasUsbSerial() const { return hasUsbSerial_; }
  void setUsbSerial(const QString& serial) {
    usbSerial_ = serial;
    hasUsbSerial_ = true;
  }
  void setVerbose(bool on) { verbose_ = on; }
  // The control socket the adapter file names; "" for none.
  void setControl(const QString& socketPath) { control_ = socketPath; }

  bool Plug(QString* why);
  void Unplug();
  // Ends the exclusive use (TIOCEXCL) that a process left on the port: the
  // simulator's own slave keeps the port open after that process died, where
  // a real port's last close would have ended it.
  bool Release(QString* why);
  // Writes bytes at once, outside any exchange (for stray bytes on the line).
  bool Inject(const QByteArray& bytes, QString* why);

  ChargerModel& model() { return model_; }
  Faults& faults() { return faults_; }
  const Counters& counters() const { return counters_; }
  QString adapterFilePath() const;

 private:
  void OnReadable();
  void HandleLine(const QByteArray& line);
  void HandleBootBlock(const QByteArray& line);
  void Schedule(const Reply& reply);
  // Boot-loader output: held while the port has sent XOFF.
  void WriteFlow(const QByteArray& bytes);
  // Takes the port's XON/XOFF out of what it sent, while a boot loader runs.
  void TakeFlowControl(QByteArray& bytes);
  void WriteAll(const QByteArray& bytes);
  void Log(const QString& text) const;

  QString serial_;
  QString dir_;
  uint type_ = 5;
  quint32 location_ = 0;
  QString usbSerial_;
  bool hasUsbSerial_ = false;
  bool verbose_ = false;
  QString control_;

  int masterFd_ = -1;
  // The simulator keeps the slave open too: with no slave descriptor open a
  // pty master reports a hang-up on every poll, and the client's termios
  // settings would be reset between opens.
  int slaveFd_ = -1;
  QString ttyPath_;
  QSocketNotifier* notifier_ = nullptr;
  QByteArray inbox_;
  bool heldByPort_ = false;  // the port sent XOFF
  QByteArray held_;
  // Bumped on every unplug, so that replies scheduled before it are dropped.
  quint64 generation_ = 0;

  ChargerModel model_;
  Faults faults_;
  Counters counters_;
};

// C-style escapes for control lines: \r \n \t \\ \xHH.
QByteArray Unescape(const QString& text, bool* ok);
QString Escape(const QByteArray& bytes);

}  // namespace chargersim
