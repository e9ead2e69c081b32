// What a simulated charger knows and answers, apart from the wire.
//
// A charger is one of four kinds: a direct 2-channel board with the classic
// status layout, a direct 2-channel board with the extended layout, a direct
// 4-channel board, or a control unit ("HMI") with one or two 4-channel boards
// behind it. The boards and the unit hold their data as plain fields; each
// protocol command is one row of a command table, matched by the longest
// payload prefix ("STATUS", "PARAME", "HMI_TOCB,", ...), and its handler gets
// the rest of the payload. A board row answers for whichever board the frame
// reaches: the direct board, a board named by a wrapped "$HMI_TOCB,<b>,..."
// frame, or the board of an open gateway session.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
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

enum class Kind { Direct2Classic, Direct2Extended, Direct4, Unit };

// The battery on a channel.
struct Battery {
  int smart = 1;             // 0: an analog battery, register reads fail with $SMBUS_ERROR
  int packMv = 12300;        // $READTE
  int currentMa = 1500;      // $READCO, signed, sent as unsigned 16-bit
  QMap<int, qint64> words;   // $BATTEW / $BATTEM registers
  QMap<int, QByteArray> texts;  // $BATTES registers
  int debug[3] = {0, 0, 0};  // $DEBUGG
  int phase = -1;            // last phase set through the control interface
};

// One charger board, on the adapter itself or behind a control unit.
struct Board {
  int channelCount = 2;
  int extended = 0;                     // direct 4-channel board: 1 extended status layout
  int channelStatus[4] = {3, 3, 0, 0};  // bit 1 battery present, bit 7 digital session
  int stateHigh = 8;                    // state numbers; which channels they cover: see help
  int stateLow = 0;
  // Charger state, AUX and power section of a direct board (a unit has its own).
  int chargerState = 0;                 // classic: state number; extended: a bit number
  int auxCurrentMa = 150;
  int auxVoltage = 1250;                // classic: 10 mV units; extended: mV
  int powerWord = 0;
  QMap<int, QByteArray> params;         // $PARAME<n>
  QByteArray version;                   // $VERSIO; empty: the board refuses it
  Battery battery[4];
  bool inBootLoader = false;            // after $BOOTLO*, until the end-of-file record
  QByteArray fwAfter;                   // version after an upload; empty: unchanged
};

// The control unit's own data.
struct Unit {
  QMap<int, QByteArray> params;         // $HMI_PARAME,<n>; 7 is the configuration code
  int chargerState = 0;                 // classic: state number; extended: the bit field
  int auxCurrentMa = 0;
  int auxVoltage = 0;                   // classic: 10 mV units; extended: mV
  int powerWord = 0;
  int gatewayBoard = -1;                // board of an open gateway session
  bool inBootLoader = false;            // after $HMI_BOOTLO*, until the end-of-file record
  QByteArray fwAfter;                   // version after an upload; empty: unchanged
};

// What a boot loader answers to a block of Intel HEX records.
enum class BootAnswer { None, Ack, Nak };

class ChargerModel {
 public:
  // Board commands get the board they reach (0 or 1); unit commands get -1.
  using Handler = std::function<std::optional<Reply>(int board, const QByteArray& args)>;
  struct Command {
    QByteArray prefix;   // payload prefix, without the "$"
    bool unit;           // a command of the control unit ("$HMI_...")
    Handler handler;
    QString help;        // one line for --help
  };

  ChargerModel();

  // The reply to a frame whose checksum was good; nothing when the charger
  // stays quiet. An unknown command is refused with "$W*" by a board and with
  // "$HMI_W*" by a control unit.
  std::optional<Reply> Answer(const QByteArray& payload);

  // Boot loaders. A line that reaches a boot loader (the direct board's, the
  // unit's, or that of the board of an open gateway session, where the unit
  // still takes "$HMI_GWAY_STOP*" itself) is a block of Intel HEX records, not
  // a frame: ACK when every record is sound, NAK otherwise; the block with the
  // end-of-file record gets no answer and ends the boot loader, which restarts
  // with the version in fwAfter.
  bool BootLoaderTakes(const QByteArray& line) const;
  BootAnswer BootLoaderBlock(const QByteArray& line);
  bool AnyBootLoader() const;

  // Named data fields for the control interface ("set"/"get").
  bool SetField(const QString& name, const QString& value, QString* why);
  bool GetField(const QString& name, QString* value, QString* why) const;
  QStringList FieldNames() const;

  // A charger of the kind with its default data.
  void Reset(Kind kind);
  Kind kind() const { return kind_; }
  QByteArray StatusPayload() const;  // of the direct board, or the unit's $HMI_STAT
  const QList<Command>& Commands() const { return commands_; }

  // For the batteries that charge (battery_model.h): the battery of a front
  // channel (nullptr when the charger has no such channel), the phase and the
  // digital-session bit reported for it, and its charging section: channels
  // that read one state number share one (-1: no such channel).
  Battery* FrontBattery(int front);
  bool ReportPhase(int front, int code, QString* why) { return SetPhase(front, code, why); }
  void SetDigitalSession(int front, bool on);
  int StateGroup(int front) const;

 private:
  struct Field;
  static const QList<Field>& Fields();
  friend QString ModelHelp();

  void AddCommand(const QByteArray& prefix, bool unit, Handler handler, const QString& help);
  std::optional<Reply> Dispatch(bool unit, int board, const QByteArray& payload);

  bool IsUnit() const { return kind_ == Kind::Unit; }
  bool ExtendedLayout() const;
  bool BoardPresent(int board) const;
  QByteArray BoardStatus(int board) const;
  QByteArray UnitStatus() const;
  // Board (0/1) and board channel (1-4) of a front channel; false when none.
  bool FrontChannel(int front, int* board, int* channel) const;
  // Whether a board channel's phase is read from the board's high state
  // number (state12) rather than the low one (state34).
  bool ReadsStateHigh(int board, int channel) const;
  bool SetPhase(int front, int code, QString* why);
  // "-", "unit", "board" (a direct board), "b1" or "b2".
  QString BootLoaderName() const;
  bool SetBootLoader(const QString& name, QString* why);
  // Parameter number of a named identity text of the unit or the direct
  // board; 0 none.
  int DirectParam(const QString& name) const;

  QList<Command> commands_;
  Kind kind_ = Kind::Direct2Classic;
  Board boards_[2];
  Unit unit_;
  QList<QByteArray> refused_;  // payload prefixes answered with a refusal
};

// The help block of the command table and the field table, for --help.
QString ModelHelp();

// "direct2c", "direct2e", "direct4", "unit".
QString KindName(Kind kind);
bool KindFromName(const QString& name, Kind* kind);

}  // namespace chargersim
