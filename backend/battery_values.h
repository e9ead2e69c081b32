// The battery values of the back-end's battery grid: which register values
// are accepted and how each is shown. Pure functions of the value read; the
// reading itself (which register, when, how many tries) is the window's.
//
// A rejected value gives no text: the cell and the record field keep what
// they held.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace BatteryValues {

// Row 1, the status row: the phase text, except that an extended-status
// charger reports pre-charge as constant current with less than 1000 mA.
QString StatusRowText(int32_t phase, bool extendedStatus, int32_t currentMa);

// Row 3: "#" + serial as 5 digits + "-" + 2-digit year of the packed
// manufacture date, or "#" + serial alone when the date is 0.
QString SerialText(int32_t serial, int32_t manufactureDate);
// Serial numbers a battery may report (register 28).
bool IsBatterySerial(int32_t value);

std::optional<QString> FullCapacityText(int32_t mah);          // row 4, any value
std::optional<QString> StateOfChargeText(int32_t percent);     // row 5, 0..100
QString TimeToFullText(int32_t phase, int32_t minutes);        // row 6
std::optional<QString> CurrentText(int32_t ma);                // row 7, |ma| < 10000
std::optional<QString> PackVoltageText(int32_t mv);            // row 8, 1..18000
std::optional<QString> CellVoltageText(int32_t mv);            // rows 9-12, 1001..4500
// Row 13 from register 8 in 0.1 K, 2531..3531; celsius receives the value
// the battery record keeps.
std::optional<QString> TemperatureText(int32_t deciKelvin, float* celsius = nullptr);
std::optional<QString> CycleCountText(int32_t cycles);         // row 14, 1..2000
QString PackStatusText(int32_t value);                         // row 15, debug
QString FetStatusText(int32_t value);                          // row 16, debug

// State of charge of an analog battery, guessed from its pack voltage (mV)
// and, in constant voltage, from its current (mA): "~ 45 %", or "" when the
// voltage is 0 or less.
QString EstimateSocFromVoltage(int16_t phase, int32_t voltage, int32_t current);

// The number a grid text begins with (blanks skipped, a decimal point
// allowed), rounded halves to even; 0 when it begins with none.
int32_t LeadingNumberOfText(const QString& text);

}  // namespace BatteryValues
