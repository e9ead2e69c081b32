/*
 * Checks raw battery register values against their accepted ranges and formats them for the
 * battery grid. A function returns nullopt for an out-of-range value, so its caller leaves the
 * cell and record unchanged. Phase constants and phase texts come from mQXProtocol.
 * LeadingNumberOfText works in the other direction, reading a number back out of a grid text.
 */
#include "backend/battery_values.h"

#include <QLocale>
#include <cmath>
#include <cstdlib>

#include "charger_comm/qx_protocol.h"

namespace BatteryValues {

namespace {

QString Whole(int32_t v) { return QString::number(v); }

// A number in a two-digit field ("00"): the sign stays in front.
QString TwoDigits(int32_t v) {
  const QString digits = QString::number(std::abs(v)).rightJustified(2, '0');
  // The digits are padded without the sign, which is then put in front: 7 gives "07" and -3 gives
  // "-03".
  return v < 0 ? "-" + digits : digits;
}

}  // namespace

QString StatusRowText(int32_t phase, bool extendedStatus, int32_t currentMa) {
  // Any current below 1000 mA counts here, negative currents included.
  if (phase == mQXProtocol::kPhaseCCCharge && extendedStatus && currentMa < 1000)
    return mQXProtocol::ChargePhaseText(mQXProtocol::kPhasePreCharge);
  return mQXProtocol::ChargePhaseText(phase);
}

bool IsBatterySerial(int32_t value) { return value >= 1 && value <= 31999; }

QString SerialText(int32_t serial, int32_t manufactureDate) {
  const QString number = "#" + QString::number(serial).rightJustified(5, '0');
  if (manufactureDate <= 0) return number;
  // Dividing by 512 leaves the years since 1980. For example, 2019-03-14 packs to 39*512 + 3*32 +
  // 14 = 20078, and 20078/512 = 39 gives "19", so serial 42 reads "#00042-19". Years before 2000
  // come out negative, such as "-01".
  return number + "-" + TwoDigits(manufactureDate / 512 + 1980 - 2000);
}

std::optional<QString> FullCapacityText(int32_t mah) { return Whole(mah) + " mAh"; }

std::optional<QString> StateOfChargeText(int32_t percent) {
  if (percent < 0 || percent > 100) return std::nullopt;
  return Whole(percent) + " %";
}

QString TimeToFullText(int32_t phase, int32_t minutes) {
  if (phase == mQXProtocol::kPhaseFull) return QStringLiteral("--");
  // The full phase wins over any minutes value. Otherwise every value of 600 or more shows
  // "calc...".
  if (minutes == 65535 || minutes >= 600) return QStringLiteral("calc...");
  return Whole(minutes) + " min";
}

std::optional<QString> CurrentText(int32_t ma) {
  if (std::abs(ma) >= 10000) return std::nullopt;
  return Whole(ma) + " mA";
}

std::optional<QString> PackVoltageText(int32_t mv) {
  if (mv < 1 || mv > 18000) return std::nullopt;
  return Whole(mv) + " mV";
}

std::optional<QString> CellVoltageText(int32_t mv) {
  if (mv < 1001 || mv > 4500) return std::nullopt;
  return Whole(mv) + " mV";
}

std::optional<QString> TemperatureText(int32_t deciKelvin, float* celsius) {
  if (deciKelvin < 2531 || deciKelvin > 3531) return std::nullopt;
  // 2731 tenths of a kelvin is 0 °C, so the accepted range is -22.0 to 78.0 °C. For example, 2981
  // gives 25.0 °C, written with the locale's decimal separator.
  const double c = (deciKelvin - 2731) / 10.0;
  if (celsius) *celsius = float(c);
  return QLocale().toString(c, 'f', 1) + QStringLiteral(" \u00B0C");
}

std::optional<QString> CycleCountText(int32_t cycles) {
  if (cycles < 1 || cycles > 2000) return std::nullopt;
  return Whole(cycles) + " cycles";
}

QString PackStatusText(int32_t value) {
  // The double modulo keeps the low byte in 0..255 for negative values too: -1 gives 255, which
  // shows both flags "on".
  const int32_t low = ((value % 256) + 256) % 256;
  return QStringLiteral("OV:%1 - UV:%2")
      .arg(low & 2 ? "on" : "off")
      .arg(low & 1 ? "on" : "off");
}

QString FetStatusText(int32_t value) {
  // Only bits 15 and 14 are read. For example, 0x8000 gives "Ch:off-Dch:off", and 0xC000 gives
  // "Ch:on-Dch:off".
  const bool b15 = value & 0x8000;
  const bool b14 = value & 0x4000;
  if (!b15 && !b14) return QStringLiteral("Ch:on-Dch:on");
  if (!b15 && b14) return QStringLiteral("Ch:off-Dch:on");
  if (b15 && !b14) return QStringLiteral("Ch:off-Dch:off");
  return QStringLiteral("Ch:on-Dch:off");
}

QString EstimateSocFromVoltage(int16_t phase, int32_t voltage, int32_t current) {
  if (voltage <= 0) return {};
  int estimate = 0;
  // In constant voltage the current alone decides: -5 mA gives 0, 300 mA gives 100, 1500 mA gives
  // 95 and 2500 mA gives 90.
  if (phase == mQXProtocol::kPhaseCVCharge) {
    if (current < 0) estimate = 0;
    else if (current <= 400) estimate = 100;
    else if (current <= 2000) estimate = 95;
    else estimate = 90;
  } else if (phase == mQXProtocol::kPhaseFull) {
    estimate = 100;
  } else {
    // Upper bounds (mV) of each 5 % step of a 4-cell pack at rest.
    static const int32_t kSteps[] = {14500, 14650, 14800, 14900, 15000, 15100, 15150,
                                     15300, 15430, 15600, 15800, 15930, 16080, 16200,
                                     16400, 16580, 16700, 16800, 16900};
    estimate = 0;
    // The first step whose bound is at least the voltage gives index times 5: 14000 mV gives 0 %,
    // 15000 mV gives 20 % and 16900 mV gives 90 %.
    if (voltage <= 16900) {
      for (size_t i = 0; i < std::size(kSteps); ++i) {
        if (voltage <= kSteps[i]) {
          estimate = int(i) * 5;
          break;
        }
      }
    }
  }
  return "~ " + QString::number(estimate) + " %";
}

int32_t LeadingNumberOfText(const QString& text) {
  int i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  bool digits = false;
  const QString point = QLocale().decimalPoint();
  while (i < text.size() && (text[i].isDigit() || text[i] == '.' || QString(text[i]) == point)) {
    digits = digits || text[i].isDigit();
    ++i;
  }
  if (!digits) return 0;
  QString number = text.mid(start, i - start);
  number.replace(point, QStringLiteral("."));
  bool ok = false;
  const double v = number.toDouble(&ok);
  // A value outside the int32 range gives 0 rather than an overflowing conversion.
  if (!ok || !std::isfinite(v) || std::fabs(v) > 2147483647.0) return 0;
  return int32_t(std::nearbyint(v));  // the default rounding mode: halves to even
}

}  // namespace BatteryValues
