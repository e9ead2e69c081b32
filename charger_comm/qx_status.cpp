// Status replies into the live fields of ChargerInfo, and the charge phases
// and texts derived from them. Pure functions: no link, no clock.
#include "charger_comm/qx_protocol.h"

#include "common/mnumberconversion.h"

#include <QStringList>
#include <algorithm>
#include <limits>

namespace mQXProtocol {

using mNumberConversion::IsBitSet;

namespace {

// Saturates rather than wraps. For example, a capped LeadingNumber of about 2^40 times 10 still
// fits in 64 bits and clamps to 2147483647.
int32_t Clamp32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The largest multiple of 10 not above the value (-15 gives -20).
int32_t FloorToTen(int64_t value) {
  int64_t q = value / 10;
  // Division truncates toward zero, so -15/10 gives -1. The non-zero remainder of a negative value
  // lowers it to -2, giving -20, while 25 gives 20.
  if (value % 10 != 0 && value < 0) --q;
  return Clamp32(q * 10);
}

// The value is cast to unsigned first so a negative word does not sign-extend: -1 (0xFFFF) gives
// 255 for both bytes.
int HighByte(int16_t word) { return (static_cast<uint16_t>(word) >> 8) & 0xFF; }
int LowByte(int16_t word) { return static_cast<uint16_t>(word) & 0xFF; }

// A field past the end of a short reply reads as 0 instead of failing.
int64_t FieldNumber(const QStringList& fields, int index) {
  return index < fields.size() ? LeadingNumber(fields[index]) : 0;
}

// Map entry board * 16 + channel, when it names a channel the record can hold.
bool SplitMapEntry(int16_t entry, int* board, int* channel) {
  *board = entry / 16;
  *channel = entry % 16;
  // Entry 35 gives board 2, channel 3 and is accepted. Entry 21 (channel 5) and 0 (board 0) are
  // rejected, which keeps ChannelStatus and BoardWord indexes in range.
  return *board >= 1 && *board <= 2 && *channel >= 1 && *channel <= 4;
}

// The phase uses ExtendedStatus, ChargerState and PowerWord as they stand, so callers update those
// fields before their channel loops.
void SetPhase(ChargerInfo& info, int front, int status, int state) {
  info.ChannelPhase[front] = DecodeChargePhase(status, state, info.ExtendedStatus,
                                               info.ChargerState, static_cast<int16_t>(front),
                                               info.PowerWord);
  info.DigitalSession[front] = IsBitSet(status, 7) ? kTrue : kFalse;
}

// Any state other than 8, 9 or 13 reads as pre-charge.
int16_t PhaseByState(int32_t state) {
  switch (state) {
    case 8: return kPhaseCCCharge;
    case 9: return kPhaseCVCharge;
    case 13: return kPhaseError05;
    default: return kPhasePreCharge;
  }
}

}  // namespace

// 65535 gives -1, 65536 gives 0, and -1 stays -1.
int16_t Low16(int64_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF)); }

int64_t LeadingNumber(const QString& text) {
  int i = 0;
  const int n = text.size();
  while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
  bool negative = false;
  if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  int64_t value = 0;
  // Past the cap, further digits are skipped, so long digit runs stop growing instead of
  // overflowing. A "+" is skipped, and "12abc" gives 12.
  constexpr int64_t kCap = int64_t{1} << 40;  // far beyond any field; keeps the sum exact
  for (; i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
    if (value < kCap) value = value * 10 + (text[i].unicode() - '0');
  }
  return negative ? -value : value;
}

void ApplyHMIStatus(ChargerInfo& info, const QString& payload) {
  const QStringList f = payload.split(QLatin1Char(','));

  if (info.ExtendedStatus) {
    // Only 4-channel units are decoded: tag, -, s1, s2, state1, state2, -,
    // s3, s4, state3, state4, charger state, AUX mA, AUX mV, power word.
    if (info.ChannelCount != 4) return;
    // Each group is written only when the reply reaches it. A 10-field reply updates the statuses
    // and BoardWord[1] but leaves BoardWord[2] and the AUX fields as they were.
    if (f.size() >= 9) {
      info.ChannelStatus[1][1] = Low16(FieldNumber(f, 2));
      info.ChannelStatus[1][2] = Low16(FieldNumber(f, 3));
      info.ChannelStatus[2][1] = Low16(FieldNumber(f, 7));
      info.ChannelStatus[2][2] = Low16(FieldNumber(f, 8));
    }
    // State fields 8 and 9 give 0x0809. Front channel 1 reads the high byte 8 and front channel 2
    // reads the low byte 9.
    if (f.size() >= 6) info.BoardWord[1] = Low16(FieldNumber(f, 4) * 256 + FieldNumber(f, 5));
    if (f.size() >= 11) info.BoardWord[2] = Low16(FieldNumber(f, 9) * 256 + FieldNumber(f, 10));
    if (f.size() >= 15) {
      info.ChargerState = Low16(FieldNumber(f, 11));
      info.AuxCurrentMa = Clamp32(FieldNumber(f, 12));
      info.AuxVoltageMv = Clamp32(FieldNumber(f, 13));
      info.PowerWord = Low16(FieldNumber(f, 14));
    }
    for (int k = 1; k <= info.ChannelCount; ++k) {
      int board, channel;
      if (info.ChannelMap[k] == 0 || !SplitMapEntry(info.ChannelMap[k], &board, &channel)) continue;
      const int16_t word = info.BoardWord[board];
      // Here the byte is picked by front channel, not by board channel.
      const int state = (k == 1 || k == 3) ? HighByte(word) : LowByte(word);
      SetPhase(info, k, info.ChannelStatus[board][channel], state);
    }
    return;
  }

  // Classic: values 1..19 are fields 1..19; a missing value reads as 0.
  int64_t v[20] = {};
  // Board b takes values base+1 (present flag, must be 1), base+2 (channel count), base+3..base+6
  // (statuses) and base+7/base+8 (state bytes). Value 17 is the charger state, 18 the AUX current
  // and 19 the AUX voltage.
  for (int i = 1; i <= 19; ++i) v[i] = FieldNumber(f, i);
  for (int b = 1; b <= 2; ++b) {
    const int base = (b - 1) * 8;  // board 2's values start at 9
    // A board not flagged present keeps its old statuses and word.
    if (v[base + 1] != 1) continue;
    // Capped at 4 so a large count cannot write past ChannelStatus[b][4]; a negative count writes
    // none.
    const int64_t channels = std::min<int64_t>(v[base + 2], 4);
    for (int j = 1; j <= channels; ++j) info.ChannelStatus[b][j] = Low16(v[base + 2 + j]);
    info.BoardWord[b] = Low16(v[base + 7] * 256 + v[base + 8]);
  }
  // Unlike the extended layout, missing fields overwrite these with 0.
  info.ChargerState = Low16(v[17]);
  info.AuxCurrentMa = FloorToTen(v[18]);
  // The field counts tens of mV: 1234 gives 12340.
  info.AuxVoltageMv = Clamp32(v[19] * 10);
  for (int k = 1; k <= 8; ++k) {
    int board, channel;
    if (info.ChannelMap[k] == 0 || !SplitMapEntry(info.ChannelMap[k], &board, &channel)) continue;
    const int16_t word = info.BoardWord[board];
    // Board channels 1-2 read the high byte and 3-4 the low byte.
    const int state = channel <= 2 ? HighByte(word) : LowByte(word);
    SetPhase(info, k, info.ChannelStatus[board][channel], state);
  }
}

void ApplyDirectStatus(ChargerInfo& info, const QString& payload) {
  const QStringList f = payload.split(QLatin1Char(','));
  const int64_t n = f.size() >= 2 ? LeadingNumber(f[0]) : 0;
  const bool extended = info.ExtendedStatus != 0;

  // c: index of the charger-state field; the AUX current, AUX voltage and (extended)
  // power word follow it.
  int c = 0;
  // For n=4, statuses are fields 1-4, state bytes 5-6 and charger state 7. For extended n=2 they
  // are 1-2, 3-4 and 5. For classic n=2, the single byte at 3 becomes the high byte, with charger
  // state at 4. Any other n leaves BoardWord alone and c at 0.
  if (n == 4) {
    info.BoardWord[1] = Low16(FieldNumber(f, 5) * 256 + FieldNumber(f, 6));
    c = 7;
  } else if (n == 2 && extended) {
    info.BoardWord[1] = Low16(FieldNumber(f, 3) * 256 + FieldNumber(f, 4));
    c = 5;
  } else if (n == 2) {
    info.BoardWord[1] = Low16(FieldNumber(f, 3) * 256);
    c = 4;
  }
  const int64_t channels = std::min<int64_t>(n, 4);
  for (int j = 1; j <= channels; ++j) info.ChannelStatus[1][j] = Low16(FieldNumber(f, j));

  // With c at 0 the AUX and power fields are skipped.
  if (n > 0 && c > 0) {
    if (info.AuxBoard == 1) {
      const int64_t state = FieldNumber(f, c);
      // The extended layout sends the number of the one bit to set.
      info.ChargerState =
          extended ? (state >= 0 && state <= 15 ? Low16(int64_t{1} << state) : int16_t{0})
                   : Low16(state);
      // Low16 applies before flooring, so 65526 reads as -10.
      info.AuxCurrentMa = FloorToTen(Low16(FieldNumber(f, c + 1)));
      const int64_t volts = FieldNumber(f, c + 2);
      // Classic sends tens of mV; extended sends mV.
      info.AuxVoltageMv = Clamp32(extended ? volts : volts * 10);
    }
    if (extended) info.PowerWord = Low16(FieldNumber(f, c + 3));
  }

  for (int k = 1; k <= info.ChannelCount && k <= 8; ++k) {
    int board, channel;
    if (!SplitMapEntry(info.ChannelMap[k], &board, &channel)) continue;
    const int16_t word = info.BoardWord[board];
    int state;
    if (channel <= 2)
      state = (extended && k == 2) ? LowByte(word) : HighByte(word);
    else
      state = LowByte(word);
    SetPhase(info, k, info.ChannelStatus[board][channel], state);
  }
}

int16_t DecodeChargePhase(int32_t status, int32_t state, int16_t extended, int16_t chargerState,
                          int16_t channel, int16_t powerWord) {
  const int32_t s = status & 127;  // bit 7 is the digital-session flag, kept apart
  // Without bit 1, no other bit matters.
  if (!IsBitSet(s, 1)) return kPhaseNoBattery;

  if (!extended) {
    // The exact values are compared first, so a status with further bits set
    // falls through to the single-bit rules.
    if (s == 2) return kPhasePause;
    // s=3 defers to the state. s=10 (bits 1 and 3) gives Error-01. s=7 matches no exact value and
    // no bit 3-6, so it gives Error-02.
    if (s == 3) return PhaseByState(state);
    if (s == 6) return kPhaseFull;
    if (IsBitSet(s, 3)) return kPhaseError01;
    if (IsBitSet(s, 4)) return kPhaseError02;
    if (IsBitSet(s, 5)) return kPhaseError03;
    if (IsBitSet(s, 6)) return kPhaseError04;
    return kPhaseError02;
  }

  // The order sets priority: a charging bit wins over full, full wins over the error bits.
  if (IsBitSet(s, 0)) return PhaseByState(state);
  if (IsBitSet(s, 2)) return kPhaseFull;
  if (IsBitSet(s, 3)) return kPhaseError01;
  if (IsBitSet(s, 4)) return kPhaseError02;
  if (state == 1 || state == 2 || state == 4 || state == 15 || state == 16) return kPhaseInit;
  if (!IsBitSet(powerWord, 2)) return kPhasePause;  // on mains: the battery waits
  if (IsBitSet(s, 5)) return kPhaseUpsNotAvailable;
  // Channel is the front channel. ChargerState bits 2 and 3 belong to channels 1 and 2, bits 6 and
  // 7 to channels 3 and 4; for example, 0x04 on channel 1 gives Powering AUX.
  const bool powersAux = (IsBitSet(chargerState, 2) && channel == 1) ||
                         (IsBitSet(chargerState, 3) && channel == 2) ||
                         (IsBitSet(chargerState, 6) && channel == 3) ||
                         (IsBitSet(chargerState, 7) && channel == 4);
  return powersAux ? kPhasePoweringAux : kPhaseUpsReady;
}

QString ChargePhaseText(int32_t code) {
  // The index is the ChargePhase code, so 12 reads "DC-UPS ready".
  static const char* const kTexts[] = {
      "No Battery", "Pause",    "Pre-Charge", "CC-Charge", "CV-Charge",
      "Full",       "Error-01", "Error-02",   "Error-03",  "Error-04",
      "Error-05",   "Init",     "DC-UPS ready", "Powering AUX", "DC-UPS n/a"};
  if (code < 0 || code > 14) return QString();
  return QString::fromLatin1(kTexts[code]);
}

QString ChargerStateText(const ChargerInfo& info) {
  const int32_t cs = info.ChargerState;
  if (info.ExtendedStatus) {
    // Takes the text of the lowest set bit of four. For cs=0x24 the result is "Chg1: Active on
    // Ch-1 - Chg2: Idle on Ch-3". With no bit set the section is empty.
    auto section = [cs](int firstBit, const char* const texts[4]) {
      for (int i = 0; i < 4; ++i)
        if (IsBitSet(cs, firstBit + i)) return QString::fromLatin1(texts[i]);
      return QString();
    };
    static const char* const kChg1[4] = {"Chg1: Disabled", "Chg1: Idle on Ch-1",
                                         "Chg1: Active on Ch-1", "Chg1: Active on Ch-2"};
    static const char* const kChg2[4] = {"Chg2: Disabled", "Chg2: Idle on Ch-3",
                                         "Chg2: Active on Ch-3", "Chg2: Active on Ch-4"};
    const QString first = section(0, kChg1);
    if (info.ChannelCount > 2) return first + QStringLiteral(" - ") + section(4, kChg2);
    return first;
  }
  switch (cs) {
    case 0: return QStringLiteral("Idle");
    case 1:
    case 2: return QStringLiteral("Active");
    case 3: return QStringLiteral("Overload");
    case 4:
    // States 4 and 5 show their number; values outside 0..5 give "".
    case 5: return QStringLiteral("Idle [") + QString::number(cs) + QStringLiteral("]");
    default: return QString();
  }
}

QString PowerStatusText(int16_t powerWord, int16_t show) {
  if (!show) return QString();
  // Bit 2 picks the base text. 0x44 gives "DC-UPS (No AC) - Fan state: ON", and an overtemperature
  // note comes after the fan text.
  QString text = IsBitSet(powerWord, 2) ? QStringLiteral("DC-UPS (No AC)") : QStringLiteral("Power ok");
  if (IsBitSet(powerWord, 3)) text += QStringLiteral(" (AC=115V)");
  if (IsBitSet(powerWord, 4)) text += QStringLiteral(" (AC=230V)");
  if (IsBitSet(powerWord, 5)) text += QStringLiteral(" (AC Overvoltage)");
  text += IsBitSet(powerWord, 6) ? QStringLiteral(" - Fan state: ON") : QStringLiteral(" - Fan state: OFF");
  if (IsBitSet(powerWord, 1)) text += QStringLiteral(" (Internal Overtemperature)");
  return text;
}

}  // namespace mQXProtocol
