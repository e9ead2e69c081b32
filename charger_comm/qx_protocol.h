// The charger protocol as the back-end uses it: the command set, charger
// identification, status polling and the decoding of charge phases, on top of
// the link layer of qx_link.h.
//
// Two kinds of charger hang on an adapter: a charger board that answers
// itself (link Mode 1), or a control unit ("HMI") with one or two 4-channel
// boards behind it (Mode 2). Boards are numbered 0 and 1 in the control unit's
// commands and 1 and 2 in the channel map (board * 16 + channel on the board).
//
// No call raises or shows anything: a failure is a false result, the link's
// flags and the text in ErrMsg.
#pragma once

#include "charger_comm/qx_link.h"

#include <QDate>
#include <QString>
#include <array>
#include <cstdint>

namespace mQXProtocol {

// Charge-phase code of a channel, 0..14; stored in the per-charge logs.
enum ChargePhase : int16_t {
  kPhaseNoBattery = 0,
  kPhasePause = 1,
  kPhasePreCharge = 2,
  kPhaseCCCharge = 3,
  kPhaseCVCharge = 4,
  kPhaseFull = 5,
  kPhaseError01 = 6,   // battery identity out of range
  kPhaseError02 = 7,   // battery cannot be charged
  kPhaseError03 = 8,   // battery voltage too low
  kPhaseError04 = 9,   // time-out in the charging process
  kPhaseError05 = 10,  // temporary failure; the charger retries by itself
  kPhaseInit = 11,
  kPhaseUpsReady = 12,
  kPhasePoweringAux = 13,
  kPhaseUpsNotAvailable = 14,
};

// What the back-end knows about its charger: identification (filled by
// ReadChargerInfo) and live status (filled by PollCharger).
// Arrays are indexed as the charger counts: from 1, entry 0 unused.
struct ChargerInfo {
  QString Model;
  QString IdentText2;
  QString IdentText3;
  QDate DateCode;              // from a DDMMYY parameter; null until read
  QString Serial;              // the identity DetectCharger compares
  QString FirmwareText;        // unit version, then "-" and each board's version
  QString UnitVersion;         // control unit's own version; empty for a direct board
  QString Board1Version;       // "???" when it cannot be read
  QString Board2Version;
  int16_t Changed = kFalse;    // DetectCharger found another serial than Serial
  int16_t BoardMask = 0;       // bit 0 board 1 present, bit 1 board 2 present
  std::array<int16_t, 3> BoardWord{};  // [board]: high byte state of channels 1-2, low byte of 3-4
  int16_t PowerWord = 0;       // power-unit bits, extended status only
  int16_t ExtendedStatus = kFalse;
  int16_t ChannelCount = 0;    // 2, 4 or 8
  std::array<int16_t, 9> ChannelMap{};    // [front channel]: board * 16 + channel; 0 none
  std::array<int16_t, 9> ChannelPhase{};  // [front channel]: ChargePhase
  std::array<std::array<int16_t, 5>, 3> ChannelStatus{};  // [board][board channel]: status bits
  std::array<int16_t, 9> DigitalSession{};  // [front channel]: bit 7 of the status
  std::array<int32_t, 9> DebugValue1{};     // [index]: numbers of the $DEBUGG reply
  std::array<int16_t, 9> DebugValue2{};
  std::array<int16_t, 9> DebugValue3{};
  int16_t AuxBoard = 0;        // board with the AUX and power section: 0 none, 1 or 2
  int16_t ChargerState = 0;    // extended: section bits; classic: a state number
  int32_t AuxCurrentMa = 0;    // rounded down to a multiple of 10
  int32_t AuxVoltageMv = 0;
};

// No board argument: the command goes to the board itself (direct or through a
// gateway session).
constexpr int16_t kNoBoard = -1;

// ---- Command set (qx_commands.cpp) ----------------------------------------

bool ReadStatus(ChargerLink& link, QString& payload, int16_t board = kNoBoard);
bool ReadParameter(ChargerLink& link, int16_t number, QString& value, int16_t board = kNoBoard);
bool ReadHMIStatus(ChargerLink& link, QString& payload);
bool ReadVersion(ChargerLink& link, QString& payload, int16_t board = kNoBoard);
// Pack voltage in mV as the reply's text.
bool ReadPackVoltage(ChargerLink& link, int16_t channel, QString& value, int16_t board = kNoBoard);
// Current in mA as signed decimal text.
bool ReadChargeCurrent(ChargerLink& link, int16_t channel, QString& value,
                       int16_t board = kNoBoard);
// Battery register reads; kind "W" word, "M" long, "S" string.
bool SendBatteryCommand(ChargerLink& link, const QString& kind, int16_t channel, int16_t reg,
                        QString& text, int16_t board = kNoBoard);
bool ReadBatteryWord(ChargerLink& link, int16_t channel, int16_t reg, int32_t& value,
                     int16_t board = kNoBoard);
bool ReadBatteryLong(ChargerLink& link, int16_t channel, int16_t reg, int32_t& value,
                     int16_t board = kNoBoard);
bool ReadBatteryString(ChargerLink& link, int16_t channel, int16_t reg, QString& value,
                       int16_t board = kNoBoard);
bool HMIGatewayStart(ChargerLink& link, int16_t board);
// Clears GatewayOn whatever the control unit answers.
bool HMIGatewayStop(ChargerLink& link);
// Three numbers of the channel's debug reply into entry index (1..8) of the
// info's debug values; all three 0 on failure.
bool ReadDebugData(ChargerLink& link, ChargerInfo& info, int16_t index, int16_t channel,
                   int16_t board = kNoBoard);

// ---- Identification (qx_identify.cpp) --------------------------------------

// The charger's serial, or "" when nothing answers; settles link.Mode.
QString ReadChargerIdentity(ChargerLink& link, int16_t timeoutOverrideMs);
// Whether any charger answers; when one does, info.Changed tells whether its
// serial differs from info.Serial.
bool DetectCharger(ChargerLink& link, ChargerInfo& info);
// Model, serial, versions, channel count and map, in the link's Mode.
void ReadChargerInfo(ChargerLink& link, ChargerInfo& info);

// The configuration code of a control unit (its parameter 7): "C4", "C8",
// another "C" code, or ten digits describing the two boards.
void ApplyConfigurationCode(ChargerInfo& info, const QString& code);
// A six-digit DDMMYY text as a date; out-of-range parts roll over.
QDate DateFromDDMMYY(const QString& text);
// The value with the bit cleared (bit 31 is the sign bit).
int32_t ClearBit(int32_t& value, int bit);

// ---- Polling (qx_poll.cpp) -------------------------------------------------

// One status read and the refresh of the live fields. The results are always
// false: a failure shows only in the link's flags and ErrMsg.
bool PollCharger(ChargerLink& link, ChargerInfo& info);
bool PollChargerViaHMI(ChargerLink& link, ChargerInfo& info);
bool PollChargerDirect(ChargerLink& link, ChargerInfo& info);

// ---- Status decoding (qx_status.cpp) ---------------------------------------

// The live fields from the payload of a control unit's status reply.
void ApplyHMIStatus(ChargerInfo& info, const QString& payload);
// The live fields from the payload of a direct board's status reply.
void ApplyDirectStatus(ChargerInfo& info, const QString& payload);

int16_t DecodeChargePhase(int32_t status, int32_t state, int16_t extended, int16_t chargerState,
                          int16_t channel, int16_t powerWord);
// "" for a code outside 0..14.
QString ChargePhaseText(int32_t code);
QString ChargerStateText(const ChargerInfo& info);
// "" unless show is true.
QString PowerStatusText(int16_t powerWord, int16_t show);

// The decimal number at the start of a text (blanks before it skipped); 0
// when the text does not start with one. Saturates instead of overflowing.
int64_t LeadingNumber(const QString& text);
// The low 16 bits of a value as a signed word, so that a word sent as unsigned
// keeps its bits: 65535 reads as -1.
int16_t Low16(int64_t value);

}  // namespace mQXProtocol
