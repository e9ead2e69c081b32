// Batteries that charge: a 4-cell lithium-ion pack per battery, with the
// identity a smart battery reports on its data bus and a charge that moves
// through pre-charge, constant current, constant voltage and full.
//
// SimBattery is the pack alone, advanced by simulated seconds; it knows
// nothing of chargers. BatteryBay puts packs into the channels of the
// simulated chargers, advances them on a timer (times a speed-up factor) and
// writes what the charger would report: the channel's status and state
// number for the phase, the pack's registers for $BATTEW/$BATTEM/$BATTES,
// and the voltage and current for $READTE/$READCO.
//
// Channels that read one shared state number (for example both channels of
// a classic 2-channel board) hang on one charging section, as on the real
// charger: one battery of such a group charges at a time, the others wait in
// "Pause" until it is full or taken out.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QTimer;

namespace chargersim {

class ChargerModel;
struct Battery;

struct BatterySpec {
  QString model = QStringLiteral("SIMPACK-4S");  // device name, register 33
  int serial = 4711;                   // register 28
  int year = 2024, month = 3, day = 15;  // register 27, packed
  int designMah = 4600;                // register 24
  int fullMah = 4400;                  // full charge capacity, register 16
  int cycles = 12;                     // register 23
  double socPercent = 20;              // state of charge when put in
  bool smart = true;                   // false: analog, register reads get $SMBUS_ERROR
  int chargeMa = 2000;                 // constant-current charge current
  int preChargeMa = 300;               // pre-charge current
  int endMa = 100;                     // constant voltage ends ("Full") below this current
  double pauseSeconds = 0;             // stays in "Pause" this long before charging
  int waitPhase = 1;                   // the phase code reported meanwhile
  double ambientC = 25;                // temperature at rest

  // "key=value,key=value..." over the defaults; false with the reason.
  bool Parse(const QString& text, QString* why);
  // Which keys Parse knows, for --help.
  static QString Help();
};

class SimBattery {
 public:
  enum class Stage { Waiting, PreCharge, ConstantCurrent, ConstantVoltage, Full };

  explicit SimBattery(const BatterySpec& spec = {});

  // Moves the charge on by simulated seconds. A battery that may not charge
  // (another one of its section is charging) waits; one that may, and whose
  // pause is over, charges.
  void Advance(double seconds, bool mayCharge);
  // A battery taken out and put in again starts with the charger's decision
  // anew: waiting, or charging from its present charge.
  void Reinsert();

  Stage stage() const { return stage_; }
  // The charge-phase code the charger reports: 1 Pause, 2, 3, 4, 5 Full.
  int PhaseCode() const;
  bool charging() const;  // pre-charge, constant current or constant voltage

  const BatterySpec& spec() const { return spec_; }
  double chargeMah() const { return chargeMah_; }
  double socPercent() const { return 100.0 * chargeMah_ / spec_.fullMah; }
  int currentMa() const { return currentMa_; }
  int cellMv(int cell) const;   // cell 1..4
  int packMv() const;
  int temperatureDeciK() const;  // 0.1 K
  int timeToFullMin() const;     // 65535 while not charging
  int statusWord() const;        // register 22
  int manufactureDate() const;   // (year - 1980) * 512 + month * 32 + day

  // What the charger answers for this battery.
  void WriteTo(Battery& b) const;
  QString Describe() const;

 private:
  void Step(double seconds, bool mayCharge);
  double OcvMv() const;          // open-circuit voltage of one cell

  BatterySpec spec_;
  Stage stage_ = Stage::Waiting;
  double chargeMah_ = 0;
  double pauseLeft_ = 0;
  int currentMa_ = 0;
  double cellBaseMv_ = 0;        // terminal voltage of a cell without its offset
  double temperatureC_ = 25;
};

// Which charger a control command names.
using ChargerLookup = std::function<ChargerModel*(const QString& serial, QString* why)>;

class BatteryBay : public QObject {
  Q_OBJECT
 public:
  explicit BatteryBay(ChargerLookup lookup, QObject* parent = nullptr);

  // "<spec>" as BatterySpec::Parse reads it. A battery taken out with Remove
  // waits on the shelf under its serial; a spec of only "serial=<n>" puts
  // that same battery back with its charge.
  bool Insert(const QString& charger, int front, const QString& spec, QString* why);
  bool Remove(const QString& charger, int front, QString* why);
  bool Move(const QString& from, int fromFront, const QString& to, int toFront, QString* why);
  QString Describe(const QString& charger, int front, QString* why) const;
  QStringList List() const;

  // Simulated seconds per real second; 0 holds every battery still.
  double speed() const { return speed_; }
  bool SetSpeed(double speed, QString* why);

  // Advances every battery by real seconds (times the speed) and writes the
  // chargers. The timer calls it; tests call it directly.
  void Advance(double realSeconds);

 private:
  struct Slot {
    QString charger;
    int front = 0;
    SimBattery battery;
  };
  void Publish();
  int IndexOf(const QString& charger, int front) const;
  // The charger, when it has that front channel; nullptr with the reason.
  ChargerModel* Channel(const QString& charger, int front, QString* why) const;
  // The charger has that front channel and no simulated battery is in it.
  bool EmptyChannel(const QString& charger, int front, QString* why) const;

  ChargerLookup lookup_;
  QList<Slot> slots_;               // in the order the batteries went in
  QHash<int, SimBattery> shelf_;    // taken out, by serial
  double speed_ = 1;
  QTimer* timer_ = nullptr;
  qint64 lastTickMs_ = 0;
};

// Control-command help of the battery commands and the keys of a battery spec.
QString BatteryHelp();

}  // namespace chargersim
