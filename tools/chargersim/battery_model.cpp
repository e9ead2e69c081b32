/*
 * Simulates 4-cell lithium-ion packs standing in charger channels. BatterySpec parses
 * comma-separated key=value text. SimBattery integrates charge in steps of at most 2 simulated
 * seconds through Waiting, PreCharge, ConstantCurrent, ConstantVoltage and Full, deriving cell
 * voltages, temperature and SMBus register values. BatteryBay keeps slots (charger, channel,
 * battery) and a shelf of removed batteries keyed by serial. A 500 ms timer advances every battery
 * by real time times the speed factor, letting one battery per shared charging section charge.
 * After each change, Publish writes registers and phase codes into the ChargerModel that the
 * lookup returns.
 */
#include "tools/chargersim/battery_model.h"

#include <QDate>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "tools/chargersim/charger_model.h"

namespace chargersim {

namespace {

constexpr double kCellFullMv = 4200;     // constant-voltage limit of one cell
constexpr double kCellOhms = 0.05;       // internal resistance of one cell
constexpr double kPreChargeBelowPercent = 5;
// At speed 100 a 500 ms tick is 50 simulated seconds, run as 25 steps of 2 s, so stage changes and
// the current taper are checked often.
constexpr double kMaxStepSeconds = 2;    // integration step, simulated seconds
constexpr int kTimerMs = 500;
// Cells of a real pack never read alike; these keep the four apart (mV).
constexpr int kCellOffsetMv[4] = {6, -4, 9, -7};

// Open-circuit voltage of a lithium-ion cell over its state of charge.
struct OcvPoint {
  double percent, mv;
};
constexpr OcvPoint kOcv[] = {{0, 3000},  {3, 3250},  {5, 3350},  {10, 3450}, {20, 3560},
                             {40, 3680}, {60, 3820}, {80, 3980}, {90, 4080}, {100, 4200}};

// The table must ascend in percent; the value is interpolated between neighbours. For example, 15
// % lies between 10 % (3450 mV) and 20 % (3560 mV), giving 3505 mV.
double OcvAt(double percent) {
  percent = std::clamp(percent, 0.0, 100.0);
  for (size_t i = 1; i < std::size(kOcv); ++i) {
    if (percent <= kOcv[i].percent) {
      const OcvPoint& a = kOcv[i - 1];
      const OcvPoint& b = kOcv[i];
      return a.mv + (b.mv - a.mv) * (percent - a.percent) / (b.percent - a.percent);
    }
  }
  return kOcv[std::size(kOcv) - 1].mv;
}

const char* StageName(SimBattery::Stage s) {
  switch (s) {
    case SimBattery::Stage::Waiting: return "pause";
    case SimBattery::Stage::PreCharge: return "pre";
    case SimBattery::Stage::ConstantCurrent: return "cc";
    case SimBattery::Stage::ConstantVoltage: return "cv";
    case SimBattery::Stage::Full: return "full";
  }
  return "";
}

// Rejects text that is not a number, NaN, infinities and out-of-range values with a message naming
// the key and its bounds; out is left untouched on failure.
bool ParseNumber(const QString& key, const QString& value, double min, double max, double* out,
                 QString* why) {
  bool ok = false;
  const double v = value.toDouble(&ok);
  if (!ok || !std::isfinite(v) || v < min || v > max) {
    *why = QStringLiteral("%1 takes a number from %2 to %3").arg(key).arg(min).arg(max);
    return false;
  }
  *out = v;
  return true;
}

}  // namespace

// ---- BatterySpec -----------------------------------------------------------

bool BatterySpec::Parse(const QString& text, QString* why) {
  // Empty parts are skipped, so an empty text keeps every default. The key is the text before the
  // first '=' and the value is everything after it. A later key overrides an earlier one, and the
  // first bad part stops parsing with the fields parsed so far already set.
  for (const QString& part : text.split(',', Qt::SkipEmptyParts)) {
    const QString key = part.section('=', 0, 0).trimmed();
    const QString value = part.section('=', 1).trimmed();
    if (!part.contains('=')) {
      *why = QStringLiteral("\"%1\" is not key=value").arg(part);
      return false;
    }
    double v = 0;
    if (key == QLatin1String("model")) {
      if (value.isEmpty() || value.size() > 20) {
        *why = QStringLiteral("model is 1 to 20 characters");
        return false;
      }
      model = value;
    } else if (key == QLatin1String("date")) {
      const QDate d = QDate::fromString(value, Qt::ISODate);
      // Limiting the year to 1980-2107 keeps (year - 1980) within 0..127 in manufactureDate's
      // packing.
      if (!d.isValid() || d.year() < 1980 || d.year() > 2107) {
        *why = QStringLiteral("date is YYYY-MM-DD, 1980 to 2107");
        return false;
      }
      year = d.year();
      month = d.month();
      day = d.day();
    } else if (key == QLatin1String("smart")) {
      if (value != QLatin1String("0") && value != QLatin1String("1")) {
        *why = QStringLiteral("smart is 0 or 1");
        return false;
      }
      smart = value == QLatin1String("1");
    } else {
      struct NumberKey {
        const char* name;
        double min, max;
        std::function<void(BatterySpec&, double)> set;
      };
      // Ranges are checked before the setter runs. Integer fields truncate, so serial=12.9 stores
      // 12.
      static const NumberKey kKeys[] = {
          {"serial", 0, 65535, [](BatterySpec& s, double x) { s.serial = int(x); }},
          {"design", 1, 65535, [](BatterySpec& s, double x) { s.designMah = int(x); }},
          {"fcc", 1, 65535, [](BatterySpec& s, double x) { s.fullMah = int(x); }},
          {"cycles", 0, 65535, [](BatterySpec& s, double x) { s.cycles = int(x); }},
          {"soc", 0, 100, [](BatterySpec& s, double x) { s.socPercent = x; }},
          {"current", 1, 32767, [](BatterySpec& s, double x) { s.chargeMa = int(x); }},
          {"precharge", 1, 32767, [](BatterySpec& s, double x) { s.preChargeMa = int(x); }},
          {"end", 1, 32767, [](BatterySpec& s, double x) { s.endMa = int(x); }},
          {"pause", 0, 1e7, [](BatterySpec& s, double x) { s.pauseSeconds = x; }},
          {"waitphase", 1, 14, [](BatterySpec& s, double x) { s.waitPhase = int(x); }},
          {"temp", -40, 80, [](BatterySpec& s, double x) { s.ambientC = x; }},
      };
      const NumberKey* k = nullptr;
      for (const NumberKey& n : kKeys)
        if (key == QLatin1String(n.name)) k = &n;
      if (!k) {
        *why = QStringLiteral("unknown battery key \"%1\"").arg(key);
        return false;
      }
      if (!ParseNumber(key, value, k->min, k->max, &v, why)) return false;
      k->set(*this, v);
    }
  }
  return true;
}

QString BatterySpec::Help() {
  return QStringLiteral(
      "  model=<text>     device name (register 33), default SIMPACK-4S\n"
      "  serial=<n>       serial number (register 28), default 4711\n"
      "  date=YYYY-MM-DD  manufacture date (register 27), default 2024-03-15\n"
      "  design=<mAh>     design capacity (register 24), default 4600\n"
      "  fcc=<mAh>        full charge capacity (register 16), default 4400\n"
      "  cycles=<n>       cycle count (register 23), default 12\n"
      "  soc=<%>          state of charge when put in, default 20\n"
      "  smart=0|1        0: an analog battery ($SMBUS_ERROR; $READTE/$READCO only)\n"
      "  current=<mA>     constant-current charge current, default 2000\n"
      "  precharge=<mA>   pre-charge current (below 5 %), default 300\n"
      "  end=<mA>         constant voltage ends, \"Full\", below this current, default 100\n"
      "  pause=<s>        simulated seconds in \"Pause\" before charging starts, default 0\n"
      "  waitphase=<n>    phase code reported during that wait (10, 11: an error), default 1\n"
      "  temp=<C>         temperature at rest, default 25\n");
}

// ---- SimBattery ------------------------------------------------------------

SimBattery::SimBattery(const BatterySpec& spec) : spec_(spec) {
  // For example, fcc 4400 at 20 % starts with 880 mAh. Only a soc of 100 changes the stage here,
  // to Full.
  chargeMah_ = spec_.fullMah * spec_.socPercent / 100.0;
  pauseLeft_ = spec_.pauseSeconds;
  temperatureC_ = spec_.ambientC;
  cellBaseMv_ = OcvMv();
  if (spec_.socPercent >= 100) stage_ = Stage::Full;
}

double SimBattery::OcvMv() const { return OcvAt(socPercent()); }

// A charging stage drops to Waiting so that Step picks the stage again from the kept charge. A
// Full battery stays Full, with the same 15 mV relaxation that Step uses.
void SimBattery::Reinsert() {
  if (stage_ != Stage::Full) stage_ = Stage::Waiting;
  currentMa_ = 0;
  cellBaseMv_ = stage_ == Stage::Full ? OcvMv() - 15 : OcvMv();
}

bool SimBattery::charging() const {
  return stage_ == Stage::PreCharge || stage_ == Stage::ConstantCurrent ||
         stage_ == Stage::ConstantVoltage;
}

// While waiting, the spec's waitPhase is reported, so a wait can show as an error phase.
int SimBattery::PhaseCode() const {
  switch (stage_) {
    case Stage::Waiting: return spec_.waitPhase;
    case Stage::PreCharge: return 2;
    case Stage::ConstantCurrent: return 3;
    case Stage::ConstantVoltage: return 4;
    case Stage::Full: return 5;
  }
  return 1;
}

// Splits the time into steps of at most kMaxStepSeconds, e.g. 5 s becomes 2 + 2 + 1.
void SimBattery::Advance(double seconds, bool mayCharge) {
  while (seconds > 0) {
    const double dt = std::min(seconds, kMaxStepSeconds);
    Step(dt, mayCharge);
    seconds -= dt;
  }
}

// Order matters. The pause counts down first. Then any stage except Full falls back to Waiting
// when charging is not allowed or the pause remains, so a battery that loses its section's turn
// stops taking current.
void SimBattery::Step(double dt, bool mayCharge) {
  if (pauseLeft_ > 0) pauseLeft_ = std::max(0.0, pauseLeft_ - dt);
  if (stage_ != Stage::Full && (!mayCharge || pauseLeft_ > 0)) stage_ = Stage::Waiting;

  // The stage is chosen from the charge. Below 5 % it is pre-charge. Otherwise it is constant
  // current while OCV + I * R stays under 4200 mV (mA times ohms gives mV). For example, at 20 %,
  // 3560 + 2000 * 0.05 = 3660 gives constant current.
  if (stage_ == Stage::Waiting && mayCharge && pauseLeft_ <= 0) {
    if (socPercent() < kPreChargeBelowPercent) stage_ = Stage::PreCharge;
    else if (OcvMv() + spec_.chargeMa * kCellOhms < kCellFullMv) stage_ = Stage::ConstantCurrent;
    else stage_ = Stage::ConstantVoltage;
  }
  if (stage_ == Stage::PreCharge && socPercent() >= kPreChargeBelowPercent)
    stage_ = Stage::ConstantCurrent;
  // At 2000 mA the switch to constant voltage comes at an OCV of 4100 mV, about 91.7 % by the
  // table.
  if (stage_ == Stage::ConstantCurrent && OcvMv() + spec_.chargeMa * kCellOhms >= kCellFullMv)
    stage_ = Stage::ConstantVoltage;

  double current = 0;
  switch (stage_) {
    case Stage::PreCharge: current = spec_.preChargeMa; break;
    case Stage::ConstantCurrent: current = spec_.chargeMa; break;
    case Stage::ConstantVoltage:
      // In constant voltage, the current tapers as (4200 - OCV) / 0.05, capped at the charge
      // current. With end 100 mA the battery turns Full once the OCV reaches 4195 mV, about 99.6
      // %, and then takes no current.
      current = std::min<double>(spec_.chargeMa, (kCellFullMv - OcvMv()) / kCellOhms);
      if (current <= spec_.endMa) {
        stage_ = Stage::Full;
        current = 0;
      }
      break;
    default: break;
  }
  // mA times seconds divided by 3600 gives mAh; the charge is capped at the full charge capacity.
  chargeMah_ = std::min<double>(spec_.fullMah, chargeMah_ + current * dt / 3600.0);
  currentMa_ = int(std::lround(current));
  if (stage_ == Stage::Full) cellBaseMv_ = OcvMv() - 15;  // a full cell relaxes a little
  else if (stage_ == Stage::ConstantVoltage) cellBaseMv_ = kCellFullMv;
  else cellBaseMv_ = std::min(kCellFullMv, OcvMv() + current * kCellOhms);

  // Warms with the square of the current, settles over some minutes.
  const double ratio = current / std::max(1, spec_.chargeMa);
  const double target = spec_.ambientC + 8.0 * ratio * ratio;
  temperatureC_ += (target - temperatureC_) * (1.0 - std::exp(-dt / 300.0));
}

// Cells 1-4 read the shared base plus their own offset; any other index reads 0.
int SimBattery::cellMv(int cell) const {
  if (cell < 1 || cell > 4) return 0;
  return int(std::lround(cellBaseMv_)) + kCellOffsetMv[cell - 1];
}

// The offsets add up to 4, so the pack reads 4 * base + 4 mV.
int SimBattery::packMv() const { return cellMv(1) + cellMv(2) + cellMv(3) + cellMv(4); }

// Tenths of a kelvin: 25 °C gives 250 + 2731 = 2981.
int SimBattery::temperatureDeciK() const { return int(std::lround(temperatureC_ * 10)) + 2731; }

// 65535 means no estimate. Otherwise the remaining mAh is divided by the current, converted to
// minutes, padded by 1.2 and rounded up. For example, (4400 - 880) / 2000 * 60 * 1.2 = 126.7 gives
// 127.
int SimBattery::timeToFullMin() const {
  if (!charging() || currentMa_ <= 0) return 65535;
  const double minutes = (spec_.fullMah - chargeMah_) / currentMa_ * 60.0 * 1.2;
  return int(std::clamp(std::ceil(minutes), 0.0, 65534.0));
}

int SimBattery::statusWord() const {
  int w = 0x0080;                              // initialised
  if (!charging()) w |= 0x0040;                // discharging (not taking charge)
  if (stage_ == Stage::Full) w |= 0x0020;      // fully charged
  return w;
}

// Day in bits 0-4, month from bit 5, year offset from bit 9: 2024-03-15 gives 44 * 512 + 3 * 32 +
// 15 = 22639.
int SimBattery::manufactureDate() const {
  return (spec_.year - 1980) * 512 + spec_.month * 32 + spec_.day;
}

// The word and text maps are replaced whole on each call. Registers 60-63 run from cell 4 down to
// cell 1, and the relative charge is rounded and clamped to 0-100.
void SimBattery::WriteTo(Battery& b) const {
  b.smart = spec_.smart ? 1 : 0;
  b.packMv = packMv();
  b.currentMa = currentMa_;
  // Smart Battery Data registers.
  b.words = {{4, 0x0000},  // FET status ($BATTEM): charge and discharge FETs on
             {8, temperatureDeciK()},
             {9, packMv()},
             {10, currentMa_},
             {13, int(std::clamp(std::lround(socPercent()), 0L, 100L))},
             {15, int(std::lround(chargeMah_))},
             {16, spec_.fullMah},
             {19, timeToFullMin()},
             {22, statusWord()},
             {23, spec_.cycles},
             {24, spec_.designMah},
             {27, manufactureDate()},
             {28, spec_.serial},
             {47, 0},
             {60, cellMv(4)},
             {61, cellMv(3)},
             {62, cellMv(2)},
             {63, cellMv(1)}};
  b.texts = {{32, "SIMCELL"}, {33, spec_.model.toLatin1()}};
}

QString SimBattery::Describe() const {
  return QStringLiteral("serial=%1 smart=%2 phase=%3 stage=%4 soc=%5 mv=%6 ma=%7 cells=%8,%9,%10,%11 temp=%12")
      .arg(spec_.serial)
      .arg(spec_.smart ? 1 : 0)
      .arg(PhaseCode())
      .arg(QLatin1String(StageName(stage_)))
      .arg(socPercent(), 0, 'f', 1)
      .arg(packMv())
      .arg(currentMa_)
      .arg(cellMv(1))
      .arg(cellMv(2))
      .arg(cellMv(3))
      .arg(cellMv(4))
      .arg(temperatureC_, 0, 'f', 1);
}

// ---- BatteryBay ------------------------------------------------------------

BatteryBay::BatteryBay(ChargerLookup lookup, QObject* parent)
    : QObject(parent), lookup_(std::move(lookup)) {
  // The clock is shared with the lambda so that each tick advances by the real time since the last
  // tick rather than a fixed 500 ms.
  timer_ = new QTimer(this);
  timer_->setInterval(kTimerMs);
  auto clock = std::make_shared<QElapsedTimer>();
  connect(timer_, &QTimer::timeout, this, [this, clock] {
    // The first tick finds the clock invalid, advances by 0 and starts it. Later ticks restart it
    // and convert milliseconds to seconds.
    const double real = clock->isValid() ? clock->restart() / 1000.0 : 0;
    if (!clock->isValid()) clock->start();
    Advance(real);
  });
}

int BatteryBay::IndexOf(const QString& charger, int front) const {
  for (int i = 0; i < slots_.size(); ++i)
    if (slots_[i].charger == charger && slots_[i].front == front) return i;
  return -1;
}

// A null result from lookup_ leaves why as lookup_ set it. A charger whose FrontBattery(front) is
// null has no such channel.
ChargerModel* BatteryBay::Channel(const QString& charger, int front, QString* why) const {
  ChargerModel* model = lookup_(charger, why);
  if (model && !model->FrontBattery(front)) {
    *why = QStringLiteral("the charger %1 has no channel %2").arg(charger).arg(front);
    return nullptr;
  }
  return model;
}

bool BatteryBay::EmptyChannel(const QString& charger, int front, QString* why) const {
  if (!Channel(charger, front, why)) return false;
  if (IndexOf(charger, front) >= 0) {
    *why = QStringLiteral("channel %1 of %2 holds a battery already").arg(front).arg(charger);
    return false;
  }
  return true;
}

// The checks run in order: the channel exists and is empty, the spec parses, and no slot holds a
// battery with the same serial.
bool BatteryBay::Insert(const QString& charger, int front, const QString& specText, QString* why) {
  if (!EmptyChannel(charger, front, why)) return false;
  BatterySpec spec;
  if (!spec.Parse(specText, why)) return false;
  for (const Slot& s : std::as_const(slots_)) {
    if (s.battery.spec().serial == spec.serial) {
      *why = QStringLiteral("battery %1 is in channel %2 of %3")
                 .arg(spec.serial).arg(s.front).arg(s.charger);
      return false;
    }
  }
  // Only a text that is exactly serial=<n> brings a shelved battery back with its charge and
  // stage. Any other spec builds a fresh battery and discards a shelved one of that serial. For
  // example, "serial=4711,soc=50" starts anew.
  static const QRegularExpression onlySerial(QStringLiteral("^\\s*serial=\\s*\\d+\\s*$"));
  Slot slot{charger, front, SimBattery(spec)};
  if (onlySerial.match(specText).hasMatch() && shelf_.contains(spec.serial)) {
    slot.battery = shelf_.take(spec.serial);
    slot.battery.Reinsert();
  } else {
    shelf_.remove(spec.serial);
  }
  slots_.append(slot);
  Publish();
  if (!timer_->isActive()) timer_->start();
  return true;
}

// This succeeds even when no simulated battery stands in the channel. Reporting phase 0 clears the
// channel either way, and a removed battery is shelved under its serial.
bool BatteryBay::Remove(const QString& charger, int front, QString* why) {
  ChargerModel* model = Channel(charger, front, why);
  if (!model) return false;
  const int i = IndexOf(charger, front);
  if (i >= 0) {
    Slot slot = slots_.takeAt(i);
    shelf_.insert(slot.battery.spec().serial, slot.battery);
  }
  // Also takes out a battery that was set up through the data fields alone.
  QString ignored;
  model->ReportPhase(front, 0, &ignored);
  Publish();
  return true;
}

// The battery keeps its charge and is reinserted at the target. The source channel is cleared only
// if its charger can still be found; the move succeeds either way.
bool BatteryBay::Move(const QString& from, int fromFront, const QString& to, int toFront,
                      QString* why) {
  const int i = IndexOf(from, fromFront);
  if (i < 0) {
    *why = QStringLiteral("no simulated battery in channel %1 of %2").arg(fromFront).arg(from);
    return false;
  }
  if (!EmptyChannel(to, toFront, why)) return false;
  Slot slot = slots_.takeAt(i);
  if (ChargerModel* source = lookup_(from, why)) {
    QString ignored;
    source->ReportPhase(fromFront, 0, &ignored);
  }
  slot.charger = to;
  slot.front = toFront;
  slot.battery.Reinsert();
  slots_.append(slot);
  Publish();
  return true;
}

QString BatteryBay::Describe(const QString& charger, int front, QString* why) const {
  const int i = IndexOf(charger, front);
  if (i < 0) {
    *why = QStringLiteral("no simulated battery in channel %1 of %2").arg(front).arg(charger);
    return {};
  }
  return slots_[i].battery.Describe();
}

// Each entry reads charger:channel=serial/phase, e.g. "A:3=4711/3".
QStringList BatteryBay::List() const {
  QStringList out;
  for (const Slot& s : slots_)
    out << QStringLiteral("%1:%2=%3/%4").arg(s.charger).arg(s.front).arg(s.battery.spec().serial).arg(s.battery.PhaseCode());
  return out;
}

bool BatteryBay::SetSpeed(double speed, QString* why) {
  if (!std::isfinite(speed) || speed < 0 || speed > 100000) {
    *why = QStringLiteral("speed is a number from 0 to 100000");
    return false;
  }
  // A speed of 0 holds every battery, because Advance then steps none of them but still publishes.
  speed_ = speed;
  return true;
}

// A section is the charger name plus the channel's state group, or -1 when the charger is missing.
// In the first pass, the first battery already charging in a section keeps the turn, so a charge
// is never interrupted by another battery of that section.
void BatteryBay::Advance(double realSeconds) {
  const double simSeconds = realSeconds * speed_;
  // One battery of a charging section charges at a time: the one that is
  // charging keeps on, else the first in line gets its turn.
  QHash<QString, int> holder;  // section -> slot index
  QList<QString> section(slots_.size());
  for (int i = 0; i < slots_.size(); ++i) {
    QString ignored;
    ChargerModel* model = lookup_(slots_[i].charger, &ignored);
    const int group = model ? model->StateGroup(slots_[i].front) : -1;
    section[i] = slots_[i].charger + '/' + QString::number(group);
    if (slots_[i].battery.charging() && !holder.contains(section[i])) holder.insert(section[i], i);
  }
  // A section with no charging battery gives its turn to the first slot in list order that is not
  // Full. A battery that turns Full hands over at the next tick.
  for (int i = 0; i < slots_.size(); ++i) {
    if (!holder.contains(section[i]) && slots_[i].battery.stage() != SimBattery::Stage::Full)
      holder.insert(section[i], i);
  }
  if (simSeconds > 0)
    for (int i = 0; i < slots_.size(); ++i) slots_[i].battery.Advance(simSeconds, holder.value(section[i], -1) == i);
  Publish();
}

void BatteryBay::Publish() {
  // Waiting and full channels first: a charging channel's state number, which
  // its section shares, must be the one that stays.
  for (int pass = 0; pass < 2; ++pass) {
    // Slots whose charger or channel can no longer be found are skipped. Each other slot writes
    // its registers, its phase code and whether the channel runs a digital session.
    for (const Slot& s : std::as_const(slots_)) {
      if (s.battery.charging() != (pass == 1)) continue;
      QString why;
      ChargerModel* model = lookup_(s.charger, &why);
      Battery* b = model ? model->FrontBattery(s.front) : nullptr;
      if (!b) continue;
      s.battery.WriteTo(*b);
      model->ReportPhase(s.front, s.battery.PhaseCode(), &why);
      model->SetDigitalSession(s.front, s.battery.spec().smart);
    }
  }
}

QString BatteryHelp() {
  return QStringLiteral(
             "\nBatteries that charge (insert/remove/move/battery/speed): a 4-cell lithium-ion\n"
             "pack moves through Pause (1), Pre-Charge (2, below 5 %), CC-Charge (3),\n"
             "CV-Charge (4, 4200 mV a cell, the current tapering) and Full (5, below the end\n"
             "current); the channel's status reports the phase. Simulated time runs at the\n"
             "speed factor (--speed, \"speed\"): at 100 a charge from 20 % takes about a minute.\n"
             "Channels that share one state number (both channels of a classic 2-channel\n"
             "board, channels 1-2 and 3-4 of a classic 4-channel board) share one charging\n"
             "section: one battery charges at a time, the others wait in Pause.\n"
             "A smart battery answers registers 4 (FET, $BATTEM), 8 (0.1 K), 9, 10, 13, 15,\n"
             "16, 19, 22, 23, 24, 27, 28, 47, 60-63 (cells 4..1) and texts 32, 33; an analog\n"
             "one answers $SMBUS_ERROR and only $READTE/$READCO. Battery spec keys\n"
             "(comma-separated key=value, all optional):\n") +
         BatterySpec::Help();
}

}  // namespace chargersim
