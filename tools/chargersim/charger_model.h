// What a simulated charger knows and answers, apart from the wire.
//
// A model holds the charger's data as plain fields and one handler per
// protocol command in a command table. A frame's payload is matched against
// the table by its longest command prefix ("STATUS", "PARAME", "HMI_TOCB,",
// ...); the handler gets the rest of the payload as its argument. Adding a
// command is adding one row; adding a charger kind is filling the table and
// the fields differently.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace chargersim {

// A reply as a handler produces it. A framed reply is a command text with its
// "$" and trailing "*" (for example "$2,3,3,8,0,150,1250*"): the port adds the
// checksum and CR LF. An unframed reply ("$CKS_ERROR", scripted replies) is
// sent as it is, with CR LF added unless raw is set.
struct Reply {
  QByteArray text;
  bool framed = true;
  bool raw = false;
};

// Status of a direct charger board. The status reply lists, separated by
// commas: the channel count n, the n channel status bit fields, the board's
// state numbers (high byte for channels 1 and 2, low byte for 3 and 4), the
// charger state, the AUX current in mA (unsigned 16-bit on the wire) and the
// AUX voltage (10 mV units in the classic layout, mV in the extended one),
// and in the extended layout the power word. Field counts:
//   n = 2 classic:  n,s1,s2,high,state,aux_mA,aux_10mV              (7)
//   n = 2 extended: n,s1,s2,high,low,statebit,aux_mA,aux_mV,power    (9)
//   n = 4:          n,s1..s4,high,low,state,aux_mA,aux_V[,power]    (10/11)
struct DirectBoardStatus {
  int channelCount = 2;
  int extended = 0;                     // 1: extended status layout
  int channelStatus[4] = {3, 3, 0, 0};  // bit 1 battery present; 3 = charging
  int stateHigh = 8;                    // 8 = constant-current charge
  int stateLow = 0;
  int chargerState = 0;                 // classic: 0 idle; extended: a bit number
  int auxCurrentMa = 150;
  int auxVoltage = 1250;                // 12.5 V in 10 mV units
  int powerWord = 0;
};

class ChargerModel {
 public:
  using Handler = std::function<std::optional<Reply>(const QByteArray& args)>;
  struct Command {
    QByteArray prefix;   // payload prefix, without the "$"
    Handler handler;
    QString help;        // one line for --help
  };

  ChargerModel();

  // The reply to a frame whose checksum was good; nothing when the charger
  // stays quiet. An unknown command is refused with "$W*".
  std::optional<Reply> Answer(const QByteArray& payload) const;

  // Named data fields for the control interface ("set"/"get").
  bool SetField(const QString& name, const QString& value, QString* why);
  bool GetField(const QString& name, QString* value, QString* why) const;
  QStringList FieldNames() const;

  QByteArray StatusPayload() const;

  const QList<Command>& Commands() const { return commands_; }
  DirectBoardStatus& status() { return status_; }

 private:
  struct Field {
    QString name;
    std::function<int*(DirectBoardStatus&)> value;
    int min;
    int max;
    QString help;
  };
  static const QList<Field>& Fields();
  friend QString ModelHelp();
  void AddCommand(const QByteArray& prefix, Handler handler, const QString& help);

  QList<Command> commands_;
  DirectBoardStatus status_;
};

// The help block of the command table and the field table, for --help.
QString ModelHelp();

}  // namespace chargersim
