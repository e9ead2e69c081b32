// Charge phases, status texts and the status layouts, table-driven.
#include "charger_comm/qx_protocol.h"

#include <gtest/gtest.h>

using namespace mQXProtocol;

namespace {

// One row of DecodeChargePhase input with the expected phase code. ChargePhaseText gives the name
// of each code, from 0 "No Battery" to 14 "DC-UPS n/a".
struct PhaseCase {
  int32_t status;
  int32_t state;
  int16_t chargerState;
  int16_t channel;
  int16_t powerWord;
  int16_t expected;
};

TEST(ChargePhase, ClassicLayout) {
  // Classic rules, from the rows: status 0 or 1 gives code 0, and 2 gives Pause. Exactly 3 takes
  // the phase from the state: 8 is CC, 9 is CV, 13 is Error-05, and 1, 7 or 12 are Pre-Charge.
  // Status 2 plus bit 4, 8, 16, 32 or 64 gives Full or Error-01 to Error-04; for example, 18 =
  // 2+16 gives 7. In 2|32|64 = 98, bit 32 wins.
  const PhaseCase cases[] = {
      {0, 8, 0, 1, 0, 0},    {1, 8, 0, 1, 0, 0},     {128, 0, 0, 1, 0, 0},
      {2, 0, 0, 1, 0, 1},    {130, 0, 0, 1, 0, 1},   // bit 7 is the session flag only
      {3, 1, 0, 1, 0, 2},    {3, 7, 0, 1, 0, 2},     {3, 12, 0, 1, 0, 2},
      {3, 8, 0, 1, 0, 3},    {3, 9, 0, 1, 0, 4},     {3, 13, 0, 1, 0, 10},
      {6, 0, 0, 1, 0, 5},    {10, 0, 0, 1, 0, 6},    {18, 0, 0, 1, 0, 7},
      {34, 0, 0, 1, 0, 8},   {66, 0, 0, 1, 0, 9},    {7, 8, 0, 1, 0, 7},
      {11, 8, 0, 1, 0, 6},   // 3 plus bit 3: not the exact value 3
      {2 | 32 | 64, 0, 0, 1, 0, 8},
      // Charger state and power word play no part in the classic rules.
      {2, 1, 0xFF, 3, 0x7F, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeChargePhase(c.status, c.state, kFalse, c.chargerState, c.channel, c.powerWord),
              c.expected)
        << "status " << c.status << " state " << c.state;
  }
}

TEST(ChargePhase, ExtendedLayout) {
  // Extended rows: status 3 decodes as in the classic layout, and state 0 also gives Pre-Charge.
  // With status 2, states 1, 2 and 4 under power word 4, and states 15 and 16 under power 0, give
  // Init. Status 34 gives DC-UPS n/a only with state 3 and power 4, and Pause otherwise.
  const PhaseCase cases[] = {
      {0, 8, 0, 1, 4, 0},     {1, 8, 0, 1, 4, 0},
      {3, 8, 0, 1, 0, 3},     {3, 9, 0, 1, 0, 4},      {3, 13, 0, 1, 0, 10},
      {3, 0, 0, 1, 0, 2},     {3 | 4, 8, 0, 1, 0, 3},  // bit 0 wins over bit 2
      {6, 0, 0, 1, 0, 5},     {10, 0, 0, 1, 0, 6},     {18, 0, 0, 1, 0, 7},
      {2, 1, 0, 1, 4, 11},    {2, 2, 0, 1, 4, 11},     {2, 4, 0, 1, 4, 11},
      {2, 15, 0, 1, 0, 11},   {2, 16, 0, 1, 0, 11},
      {2, 3, 0, 1, 0, 1},     {130, 3, 0, 1, 0, 1},
      {34, 3, 0, 1, 4, 14},   {34, 0, 0, 1, 0, 1},     // never 8 in this layout
      {66, 0, 0, 1, 0, 1},    // never 9 in this layout
      {2, 3, 0x04, 1, 4, 13}, {2, 3, 0x08, 2, 4, 13},  {2, 3, 0x40, 3, 4, 13},
      {2, 3, 0x80, 4, 4, 13}, {2, 3, 0x40, 4, 4, 12},  {2, 3, 0x04, 2, 4, 12},
      {2, 3, 0x00, 1, 4, 12}, {2, 3, 0x04, 5, 4, 12},
  };
  // With status 2, state 3 and power 4, a channel powers AUX (13) when its charger-state bit is
  // set: 0x04, 0x08, 0x40 or 0x80 for channels 1 to 4. Any other bit, no bit or channel 5 gives
  // DC-UPS ready (12).
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeChargePhase(c.status, c.state, kTrue, c.chargerState, c.channel, c.powerWord),
              c.expected)
        << "status " << c.status << " state " << c.state << " charger state " << c.chargerState
        << " channel " << c.channel << " power " << c.powerWord;
  }
}

TEST(ChargePhase, Texts) {
  const char* const texts[] = {"No Battery", "Pause",        "Pre-Charge", "CC-Charge",
                               "CV-Charge",  "Full",         "Error-01",   "Error-02",
                               "Error-03",   "Error-04",     "Error-05",   "Init",
                               "DC-UPS ready", "Powering AUX", "DC-UPS n/a"};
  for (int code = 0; code <= 14; ++code) EXPECT_EQ(ChargePhaseText(code), texts[code]) << code;
  // Codes outside 0 to 14 give an empty text.
  EXPECT_EQ(ChargePhaseText(15), "");
  EXPECT_EQ(ChargePhaseText(-1), "");
}

TEST(StatusTexts, ChargerState) {
  struct Case {
    int16_t extended;
    int16_t channels;
    int16_t state;
    const char* expected;
  };
  // Extended: bits 0x01, 0x02, 0x04 and 0x08 describe Chg1 (Disabled, Idle on Ch-1, Active on
  // Ch-1, Active on Ch-2). Bits 0x10, 0x20, 0x40 and 0x80 do the same for Chg2 on channels 3 and
  // 4. The " - " and the Chg2 section appear only with 4 channels. Classic: 0 is Idle, 1 or 2
  // Active, 3 Overload, 4 and 5 Idle with the number, anything else empty.
  const Case cases[] = {
      {kTrue, 2, 0x14, "Chg1: Active on Ch-1"},
      {kTrue, 4, 0x14, "Chg1: Active on Ch-1 - Chg2: Disabled"},
      {kTrue, 4, 0x01, "Chg1: Disabled - "},
      {kTrue, 4, 0x03, "Chg1: Disabled - "},  // the first bit that is set names the section
      {kTrue, 4, 0x02 | 0x20, "Chg1: Idle on Ch-1 - Chg2: Idle on Ch-3"},
      {kTrue, 4, 0x08 | 0x80, "Chg1: Active on Ch-2 - Chg2: Active on Ch-4"},
      {kTrue, 4, 0x40, " - Chg2: Active on Ch-3"},
      {kTrue, 2, 0x40, ""},
      {kTrue, 8, 0x00, " - "},
      {kFalse, 2, 0, "Idle"},
      {kFalse, 2, 1, "Active"},
      {kFalse, 4, 2, "Active"},
      {kFalse, 2, 3, "Overload"},
      {kFalse, 2, 4, "Idle [4]"},
      {kFalse, 2, 5, "Idle [5]"},
      {kFalse, 2, 6, ""},
      {kFalse, 2, -1, ""},
  };
  for (const auto& c : cases) {
    ChargerInfo info;
    info.ExtendedStatus = c.extended;
    info.ChannelCount = c.channels;
    info.ChargerState = c.state;
    EXPECT_EQ(ChargerStateText(info), c.expected) << "state " << c.state;
  }
}

TEST(StatusTexts, Power) {
  struct Case {
    int16_t word;
    int16_t show;
    const char* expected;
  };
  // From the rows: 0x04 turns "Power ok" into "DC-UPS (No AC)". 0x08 adds AC=115V, 0x10 AC=230V
  // and 0x20 AC Overvoltage. 0x40 turns the fan ON, and 0x02 adds Internal Overtemperature. For
  // example, 0x54 = 0x04+0x10+0x40. A false show flag gives an empty text.
  const Case cases[] = {
      {0x54, kTrue, "DC-UPS (No AC) (AC=230V) - Fan state: ON"},
      {0x54, kFalse, ""},
      {0x00, kTrue, "Power ok - Fan state: OFF"},
      {0x08, kTrue, "Power ok (AC=115V) - Fan state: OFF"},
      {0x38, kTrue, "Power ok (AC=115V) (AC=230V) (AC Overvoltage) - Fan state: OFF"},
      {0x42, kTrue, "Power ok - Fan state: ON (Internal Overtemperature)"},
      {0x7E, 1, "DC-UPS (No AC) (AC=115V) (AC=230V) (AC Overvoltage) - Fan state: ON"
                " (Internal Overtemperature)"},
  };
  for (const auto& c : cases) EXPECT_EQ(PowerStatusText(c.word, c.show), c.expected) << c.word;
}

// A record as identification leaves it for each kind of charger.
ChargerInfo DirectBoard(int channels, bool extended) {
  ChargerInfo info;
  info.BoardMask = 1;
  info.AuxBoard = 1;
  info.ChannelCount = static_cast<int16_t>(channels);
  info.ExtendedStatus = extended ? kTrue : kFalse;
  // Channel i maps to 16+i, that is 0x11, 0x12 and so on, the same form the configuration code
  // gives for board 1.
  for (int i = 1; i <= channels; ++i) info.ChannelMap[i] = static_cast<int16_t>(16 + i);
  return info;
}

ChargerInfo ControlUnit(const char* code) {
  ChargerInfo info;
  ApplyConfigurationCode(info, QString::fromLatin1(code));
  return info;
}

TEST(DirectStatus, TwoChannelClassic) {
  ChargerInfo info = DirectBoard(2, false);
  // Fields: count, two statuses, two states, AUX mA, then AUX voltage in 10 mV, so 1250 becomes
  // 12500 mV. BoardWord puts channel 1's state in the high byte, 8*256+0.
  ApplyDirectStatus(info, "2,3,3,8,0,150,1250");
  EXPECT_EQ(info.ChannelStatus[1][1], 3);
  EXPECT_EQ(info.ChannelStatus[1][2], 3);
  EXPECT_EQ(info.BoardWord[1], 8 * 256);
  EXPECT_EQ(info.ChannelPhase[1], kPhaseCCCharge);
  EXPECT_EQ(info.ChannelPhase[2], kPhaseCCCharge);
  EXPECT_EQ(ChargePhaseText(info.ChannelPhase[1]), "CC-Charge");
  EXPECT_EQ(info.ChargerState, 0);
  EXPECT_EQ(info.AuxCurrentMa, 150);
  EXPECT_EQ(info.AuxVoltageMv, 12500);
  EXPECT_EQ(info.PowerWord, 0);
}

TEST(DirectStatus, TwoChannelExtended) {
  ChargerInfo info = DirectBoard(2, true);
  // n, s1, s2, state ch1, state ch2, charger-state bit, AUX mA (unsigned), AUX mV, power
  ApplyDirectStatus(info, "2,131,3,8,9,2,65436,12000,84");
  EXPECT_EQ(info.ChannelPhase[1], kPhaseCCCharge);
  EXPECT_EQ(info.ChannelPhase[2], kPhaseCVCharge);
  EXPECT_EQ(info.DigitalSession[1], kTrue);
  EXPECT_EQ(info.DigitalSession[2], kFalse);
  EXPECT_EQ(info.ChargerState, 4);
  EXPECT_EQ(info.AuxCurrentMa, -100);
  EXPECT_EQ(info.AuxVoltageMv, 12000);
  EXPECT_EQ(info.PowerWord, 84);
}

TEST(DirectStatus, FourChannel) {
  ChargerInfo info = DirectBoard(4, false);
  // Statuses 3, 6, 2 and 0 with states 8 and 9 give CC, Full, Pause and No Battery. 65526 becomes
  // -10 mA, and 1200 tens of mV become 12000 mV.
  ApplyDirectStatus(info, "4,3,6,2,0,8,9,1,65526,1200");
  EXPECT_EQ(info.AuxCurrentMa, -10);
  EXPECT_EQ(info.AuxVoltageMv, 12000);
  EXPECT_EQ(info.ChargerState, 1);
  const int16_t expected[] = {0, kPhaseCCCharge, kPhaseFull, kPhasePause, kPhaseNoBattery};
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(info.ChannelPhase[k], expected[k]) << k;

  // The extended 4-channel layout must carry more than 12 fields to be told apart.
  ChargerInfo ext = DirectBoard(4, true);
  // The charger-state bit 6 becomes 64, and power word 4 means DC-UPS. Channel 3, whose bit 0x40
  // is set, powers AUX, and channel 4 stands ready.
  ApplyDirectStatus(ext, "4,2,2,2,2,0,0,6,300,24000,4,0,0");
  EXPECT_EQ(ext.ChargerState, 64);
  EXPECT_EQ(ext.PowerWord, 4);
  EXPECT_EQ(ext.AuxCurrentMa, 300);
  EXPECT_EQ(ext.AuxVoltageMv, 24000);
  EXPECT_EQ(ext.ChannelPhase[3], kPhasePoweringAux);
  EXPECT_EQ(ext.ChannelPhase[4], kPhaseUpsReady);
}

TEST(DirectStatus, ShortOrGarbledReplies) {
  ChargerInfo info = DirectBoard(2, false);
  info.AuxVoltageMv = 777;
  // Fewer fields than the layout needs leave the record as it was.
  for (const char* payload : {"", "W", "x,y,z", "2"}) {
    ApplyDirectStatus(info, payload);
    EXPECT_EQ(info.AuxVoltageMv, 777) << payload;
  }
  ApplyDirectStatus(info, "2,,");
  EXPECT_EQ(info.AuxVoltageMv, 0) << "missing fields read as 0";
  // No expectation follows these two. They run an oversize count and values beyond 16 bits through
  // the parser.
  ApplyDirectStatus(info, "99999999999999999999,1,2,3,4,5,6,7,8,9,10,11,12");
  ApplyDirectStatus(info, "4,9999999,-99999999,3,3");
}

TEST(HMIStatus, ClassicBoards) {
  ChargerInfo info = ControlUnit("9856012340");
  ASSERT_EQ(info.ChannelCount, 8);
  // tag, present, count, s1..s4, state12, state34, present, count, s1..s4, state12, state34,
  // charger state, AUX mA, AUX 10 mV
  ApplyHMIStatus(info, "HMI_STAT,1,4,3,3,6,2,8,9,1,4,3,3,0,0,13,0,1,1234,1200");
  EXPECT_EQ(info.BoardWord[1], 8 * 256 + 9);
  EXPECT_EQ(info.BoardWord[2], 13 * 256);
  EXPECT_EQ(info.AuxCurrentMa, 1230);
  EXPECT_EQ(info.AuxVoltageMv, 12000);
  EXPECT_EQ(info.ChargerState, 1);
  const int16_t expected[] = {0,
                              kPhaseCCCharge, kPhaseCCCharge, kPhaseFull, kPhasePause,
                              kPhaseError05,  kPhaseError05,  kPhaseNoBattery, kPhaseNoBattery};
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(info.ChannelPhase[k], expected[k]) << k;

  ApplyHMIStatus(info, "HMI_STAT,0,4,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,-15,0");
  EXPECT_EQ(info.ChannelStatus[1][1], 3) << "board 1 absent: statuses kept";
  EXPECT_EQ(info.BoardWord[1], 8 * 256 + 9);
  EXPECT_EQ(info.ChannelPhase[1], kPhaseCCCharge) << "decoded again from the kept values";
  EXPECT_EQ(info.AuxCurrentMa, -20);
}

TEST(HMIStatus, ClassicTakesAtMostFourChannels) {
  ChargerInfo info = ControlUnit("9856000000");
  // A count of 6 still takes only four statuses, so the next number, 3, is the channel 1-2 state:
  // 3*256.
  ApplyHMIStatus(info, "HMI_STAT,1,6,2,2,2,2,3,0");
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(info.ChannelStatus[1][j], 2) << j;
  EXPECT_EQ(info.BoardWord[1], 3 * 256) << "value 7 is the state, not a fifth status";
}

TEST(HMIStatus, ExtendedFourChannels) {
  ChargerInfo info = ControlUnit("C4");
  // tag, -, s1, s2, state1, state2, -, s3, s4, state3, state4, charger state, mA, mV, power
  ApplyHMIStatus(info, "HMI_STAT,0,3,131,8,9,0,6,2,0,3,64,500,24000,80");
  EXPECT_EQ(info.ChannelPhase[1], kPhaseCCCharge);
  EXPECT_EQ(info.ChannelPhase[2], kPhaseCVCharge);
  EXPECT_EQ(info.ChannelPhase[3], kPhaseFull);
  EXPECT_EQ(info.ChannelPhase[4], kPhasePause) << "no mains bit: the battery waits";
  EXPECT_EQ(info.DigitalSession[2], kTrue);
  EXPECT_EQ(info.ChargerState, 64);
  EXPECT_EQ(info.AuxCurrentMa, 500);
  EXPECT_EQ(info.AuxVoltageMv, 24000);
  EXPECT_EQ(info.PowerWord, 80);
  EXPECT_EQ(PowerStatusText(info.PowerWord, info.ExtendedStatus),
            "Power ok (AC=230V) - Fan state: ON");

  // On DC-UPS: channel 3 powers the AUX port, channel 4 stands ready.
  ApplyHMIStatus(info, "HMI_STAT,0,2,2,3,3,0,2,2,3,3,64,500,24000,4");
  EXPECT_EQ(info.ChannelPhase[3], kPhasePoweringAux);
  EXPECT_EQ(info.ChannelPhase[4], kPhaseUpsReady);

  // Short replies take only the fields they carry.
  ApplyHMIStatus(info, "HMI_STAT,0,3,3,8,8");
  EXPECT_EQ(info.ChannelStatus[1][1], 2);
  EXPECT_EQ(info.BoardWord[1], 8 * 256 + 8);
  // The power word is not in the short reply, so it keeps 4 from the previous one.
  EXPECT_EQ(info.PowerWord, 4);
}

TEST(HMIStatus, EightChannelUnitIsLeftAlone) {
  ChargerInfo info = ControlUnit("C8");
  info.AuxVoltageMv = 5;
  ApplyHMIStatus(info, "HMI_STAT,0,3,3,8,8,0,3,3,8,8,0,100,12000,4");
  // An 8-channel unit's reply is not applied at all.
  EXPECT_EQ(info.AuxVoltageMv, 5);
  EXPECT_EQ(info.ChannelStatus[1][1], 0);
}

TEST(ConfigurationCode, Layouts) {
  struct Case {
    const char* code;
    int16_t extended, channels, mask, aux;
    std::array<int16_t, 9> map;
  };
  // Surrounding spaces are ignored, and C6 gives the C4 layout. Each map entry holds the board in
  // its high nibble and the channel on that board in its low one, as the mask 2 row with only 0x2n
  // entries shows. C8 leaves the map empty.
  const Case cases[] = {
      {"C4", kTrue, 4, 3, 0, {0, 0x11, 0x12, 0x21, 0x22, 0, 0, 0, 0}},
      {" C4 ", kTrue, 4, 3, 0, {0, 0x11, 0x12, 0x21, 0x22, 0, 0, 0, 0}},
      {"C6", kTrue, 4, 3, 0, {0, 0x11, 0x12, 0x21, 0x22, 0, 0, 0, 0}},
      {"C8", kTrue, 8, 15, 0, {}},
      {"9850000000", kFalse, 3, 1, 0, {0, 0x11, 0x12, 0x13, 0, 0, 0, 0, 0}},
      {"9856012341", kFalse, 8, 3, 2, {0, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24}},
      {"0000098561", kFalse, 4, 2, 2, {0, 0x21, 0x22, 0x23, 0x24, 0, 0, 0, 0}},
      {"9870100000", kFalse, 3, 1, 1, {0, 0x11, 0x12, 0, 0, 0, 0, 0, 0}},  // 7: fitted, no front
      {"98", kFalse, 2, 1, 0, {0, 0x11, 0x12, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const ChargerInfo info = ControlUnit(c.code);
    EXPECT_EQ(info.ExtendedStatus, c.extended) << c.code;
    EXPECT_EQ(info.ChannelCount, c.channels) << c.code;
    EXPECT_EQ(info.BoardMask, c.mask) << c.code;
    EXPECT_EQ(info.AuxBoard, c.aux) << c.code;
    EXPECT_EQ(info.ChannelMap, c.map) << c.code;
  }
}

TEST(Identification, DateCodeAndClearBit) {
  // Two-digit years 30 and above fall in the 1900s, and 29 and below in the 2000s. Out-of-range
  // parts roll over: day 32 of January is 1 February, and day 0 of month 13 is 31 December. Even
  // junk gives a valid date.
  EXPECT_EQ(DateFromDDMMYY("150324"), QDate(2024, 3, 15));
  EXPECT_EQ(DateFromDDMMYY("311299"), QDate(1999, 12, 31));
  EXPECT_EQ(DateFromDDMMYY("010130"), QDate(1930, 1, 1));
  EXPECT_EQ(DateFromDDMMYY("010129"), QDate(2029, 1, 1));
  EXPECT_EQ(DateFromDDMMYY("320124"), QDate(2024, 2, 1));
  EXPECT_EQ(DateFromDDMMYY("001324"), QDate(2024, 12, 31));
  EXPECT_TRUE(DateFromDDMMYY("junk!!").isValid());

  int32_t v = 15;
  // ClearBit clears bit n in place and returns the new value. 15 without bit 1 (value 2) is 13,
  // and clearing bit 31 of -1 leaves 0x7FFFFFFF.
  EXPECT_EQ(ClearBit(v, 1), 13);
  EXPECT_EQ(v, 13);
  int32_t negative = -1;
  EXPECT_EQ(ClearBit(negative, 31), 0x7FFFFFFF);
}

}  // namespace
