/*
 * Checks how raw battery register values become grid texts. Each table row pairs a converter with
 * a value and the text expected back. A converter that rejects a value returns no text, and rows
 * wrap always-texting converters in std::optional so every row compares alike. Further tests cover
 * the serial-and-date text, the status row, the voltage-based charge estimate and reading a number
 * back from a grid text.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <functional>
#include <optional>

#include "backend/battery_values.h"

using namespace BatteryValues;

namespace {

const std::optional<QString> kRejected = std::nullopt;

// show takes the raw register value and returns the text, or nullopt when the value is rejected.
struct Row {
  const char* what;
  std::function<std::optional<QString>(int32_t)> show;
  int32_t value;
  std::optional<QString> text;
};

}  // namespace

TEST(BatteryValuesTest, RegisterValuesShownOrRejected) {
  // Fixes the C locale so decimals print with a point whatever the machine's locale.
  QLocale::setDefault(QLocale::c());
  // Accepted ranges from the rows: charge 0 to 100, current strictly within ±10000, pack voltage 1
  // to 18000, cell voltage 1001 to 4500, and cycles 1 to 2000. Temperature is tenths of kelvin
  // less 2731, so 2981 gives 25.0, accepted from 2531 to 3531. Time to full from 600 up reads
  // "calc...", and phase 5 gives "--" for any value.
  const Row kRows[] = {
      {"full capacity", FullCapacityText, 4400, "4400 mAh"},
      {"full capacity", FullCapacityText, 0, "0 mAh"},
      {"full capacity", FullCapacityText, 65535, "65535 mAh"},
      {"state of charge", StateOfChargeText, 0, "0 %"},
      {"state of charge", StateOfChargeText, 100, "100 %"},
      {"state of charge", StateOfChargeText, 101, kRejected},
      {"current", CurrentText, 9999, "9999 mA"},
      {"current", CurrentText, -9999, "-9999 mA"},
      {"current", CurrentText, -10000, kRejected},
      {"current", CurrentText, 10000, kRejected},
      {"pack voltage", PackVoltageText, 1, "1 mV"},
      {"pack voltage", PackVoltageText, 18000, "18000 mV"},
      {"pack voltage", PackVoltageText, 0, kRejected},
      {"pack voltage", PackVoltageText, 18001, kRejected},
      {"cell voltage", CellVoltageText, 1001, "1001 mV"},
      {"cell voltage", CellVoltageText, 4500, "4500 mV"},
      {"cell voltage", CellVoltageText, 1000, kRejected},
      {"cell voltage", CellVoltageText, 4501, kRejected},
      {"temperature", [](int32_t v) { return TemperatureText(v); }, 2731, "0.0 \u00B0C"},
      {"temperature", [](int32_t v) { return TemperatureText(v); }, 2981, "25.0 \u00B0C"},
      {"temperature", [](int32_t v) { return TemperatureText(v); }, 2531, "-20.0 \u00B0C"},
      {"temperature", [](int32_t v) { return TemperatureText(v); }, 3531, "80.0 \u00B0C"},
      {"temperature", [](int32_t v) { return TemperatureText(v); }, 2530, kRejected},
      {"temperature", [](int32_t v) { return TemperatureText(v); }, 3532, kRejected},
      {"cycle count", CycleCountText, 1, "1 cycles"},
      {"cycle count", CycleCountText, 2000, "2000 cycles"},
      {"cycle count", CycleCountText, 0, kRejected},
      {"cycle count", CycleCountText, 2001, kRejected},
      {"time to full", [](int32_t v) { return std::optional(TimeToFullText(3, v)); }, 599, "599 min"},
      {"time to full", [](int32_t v) { return std::optional(TimeToFullText(3, v)); }, 600, "calc..."},
      {"time to full", [](int32_t v) { return std::optional(TimeToFullText(3, v)); }, 65535, "calc..."},
      {"time to full when full", [](int32_t v) { return std::optional(TimeToFullText(5, v)); }, 30, "--"},
      {"pack status", [](int32_t v) { return std::optional(PackStatusText(v)); }, 2, "OV:on - UV:off"},
      {"pack status", [](int32_t v) { return std::optional(PackStatusText(v)); }, 0x101, "OV:off - UV:on"},
      {"FET status", [](int32_t v) { return std::optional(FetStatusText(v)); }, 0, "Ch:on-Dch:on"},
      {"FET status", [](int32_t v) { return std::optional(FetStatusText(v)); }, 0x4000, "Ch:off-Dch:on"},
      {"FET status", [](int32_t v) { return std::optional(FetStatusText(v)); }, 0x8000, "Ch:off-Dch:off"},
      {"FET status", [](int32_t v) { return std::optional(FetStatusText(v)); }, 0xC000, "Ch:on-Dch:off"},
  };
  for (const Row& r : kRows) EXPECT_EQ(r.show(r.value), r.text) << r.what << " " << r.value;

  // The sentinel 99 shows whether the converter wrote the Celsius value.
  float celsius = 99;
  ASSERT_TRUE(TemperatureText(2981, &celsius));
  EXPECT_FLOAT_EQ(celsius, 25.0f);
  celsius = 99;
  EXPECT_FALSE(TemperatureText(2530, &celsius));
  EXPECT_FLOAT_EQ(celsius, 99.0f);  // a rejected value leaves the record alone
}

TEST(BatteryValuesTest, SerialNumberAndDate) {
  // The date packs (year − 1980) × 512 + month × 32 + day. The text is the serial zero-padded to
  // five digits plus the year's last two digits, and a zero date drops the suffix.
  struct {
    int32_t serial, date;
    const char* text;
  } const kRows[] = {
      {4711, (2014 - 1980) * 512 + 5 * 32 + 3, "#04711-14"},
      {123, (2015 - 1980) * 512 + 1 * 32 + 1, "#00123-15"},
      {31999, (2024 - 1980) * 512 + 3 * 32 + 15, "#31999-24"},
      {4711, 0, "#04711"},
  };
  for (const auto& r : kRows) EXPECT_EQ(SerialText(r.serial, r.date), r.text) << r.serial;
  // Battery serials run from 1 to 31999.
  EXPECT_FALSE(IsBatterySerial(0));
  EXPECT_TRUE(IsBatterySerial(1));
  EXPECT_TRUE(IsBatterySerial(31999));
  EXPECT_FALSE(IsBatterySerial(32000));
}

TEST(BatteryValuesTest, StatusRowAndAnalogEstimate) {
  // Phase 3 shows Pre-Charge only when the flag is set and the third value is below 1000; phase 0
  // reads No Battery.
  EXPECT_EQ(StatusRowText(3, true, 999), "Pre-Charge");
  EXPECT_EQ(StatusRowText(3, true, 1000), "CC-Charge");
  EXPECT_EQ(StatusRowText(3, false, 999), "CC-Charge");
  EXPECT_EQ(StatusRowText(0, false, 0), "No Battery");

  // In phase 4 the current decides: over 2000 gives 90, from 401 to 2000 gives 95, 0 to 400 gives
  // 100, and negative gives 0. In phase 3, 14501 to 16900 mV rise in 5 % steps, with values
  // outside that range giving 0. A voltage of zero or below gives no text.
  struct {
    int16_t phase;
    int32_t mv, ma;
    const char* text;
  } const kRows[] = {
      {4, 16000, 2001, "~ 90 %"}, {4, 16000, 2000, "~ 95 %"}, {4, 16000, 401, "~ 95 %"},
      {4, 16000, 400, "~ 100 %"}, {4, 16000, -5, "~ 0 %"},    {5, 12000, 0, "~ 100 %"},
      {3, 15500, 0, "~ 45 %"},    {3, 14500, 0, "~ 0 %"},     {3, 14501, 0, "~ 5 %"},
      {3, 16900, 0, "~ 90 %"},    {3, 16901, 0, "~ 0 %"},     {1, 1, 0, "~ 0 %"},
      {3, 0, 0, ""},              {4, -1, 100, ""},
  };
  for (const auto& r : kRows)
    EXPECT_EQ(EstimateSocFromVoltage(r.phase, r.mv, r.ma), r.text) << r.phase << " " << r.mv << " " << r.ma;
}

TEST(BatteryValuesTest, LeadingNumberOfGridTexts) {
  QLocale::setDefault(QLocale::c());
  struct {
    const char* text;
    int32_t number;
  } const kRows[] = {{"4400 mAh", 4400}, {"55 %", 55}, {"12 cycles", 12}, {"", 0},
                     {"calc...", 0},     {"2.5 x", 2}, {"3.5", 4},        {"  7", 7}};
  // Leading blanks are skipped and halves round to even ("2.5" gives 2, "3.5" gives 4); text
  // without a leading number gives 0.
  for (const auto& r : kRows) EXPECT_EQ(LeadingNumberOfText(r.text), r.number) << r.text;
}
