// What hangs on the adapter: a board that answers itself or a control unit
// with boards behind it; and everything the back-end shows about it.
#include "charger_comm/qx_protocol.h"

#include "common/mlibrary.h"
#include "common/mnumberconversion.h"

#include <QStringList>
#include <algorithm>

namespace mQXProtocol {

namespace {

// Probes of the charger's serial while looking for a charger.
constexpr int16_t kUnitSerialParam = 6;
constexpr int16_t kBoardSerialParamExtended = 47;
constexpr int16_t kBoardSerialParamClassic = 26;
constexpr int16_t kDetectTimeoutMs = 250;

constexpr int kConfigReadBudget = 3;

// Parameters of a direct board: model, ident 2, ident 3, date, serial, version.
struct BoardParameters {
  int16_t model, ident2, ident3, date, serial, version;
};
constexpr BoardParameters kFourChannelParams{36, 34, 35, 37, 38, 39};
constexpr BoardParameters kTwoChannelExtendedParams{45, 43, 44, 46, 47, 0};  // version by command
constexpr BoardParameters kTwoChannelClassicParams{24, 22, 23, 25, 26, 27};

// Front channel named by a digit of a ten-digit configuration code; 0 for a
// channel that is fitted but has no front position (digit 7) or none at all.
int FrontChannelOfDigit(int digit) {
  switch (digit) {
    case 9: return 1;
    case 8: return 2;
    case 5: return 3;
    case 6: return 4;
    case 1: return 5;
    case 2: return 6;
    case 3: return 7;
    case 4: return 8;
    default: return 0;
  }
}

// The digit at a 1-based position; a blank, another character or a missing
// position reads as 0.
int DigitAt(const QString& code, int position) {
  if (position > code.size()) return 0;
  const QChar c = code[position - 1];
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ? c.unicode() - '0' : 0;
}

bool ReadInto(ChargerLink& link, int16_t number, QString& field, int16_t board = kNoBoard) {
  QString value;
  if (!ReadParameter(link, number, value, board)) return false;
  field = value;
  return true;
}

void ReadDateInto(ChargerLink& link, int16_t number, QDate& field) {
  QString value;
  if (ReadParameter(link, number, value) && !value.isEmpty()) field = DateFromDDMMYY(value);
}

void ReadDirectBoard(ChargerLink& link, ChargerInfo& info, const BoardParameters& p,
                     bool pauseAfterEach) {
  auto pause = [&] {
    if (pauseAfterEach) mLibrary::WaitSeconds(0.1f);
  };
  ReadInto(link, p.model, info.Model);
  pause();
  ReadInto(link, p.ident2, info.IdentText2);
  pause();
  ReadInto(link, p.ident3, info.IdentText3);
  pause();
  ReadDateInto(link, p.date, info.DateCode);
  pause();
  ReadInto(link, p.serial, info.Serial);
  pause();
  QString version;
  const bool ok = p.version > 0 ? ReadParameter(link, p.version, version) : ReadVersion(link, version);
  if (ok) {
    info.FirmwareText = version;
    info.Board1Version = version;
  }
}

// Version of a board behind the control unit (board 0 or 1), appended to
// FirmwareText; "???" when the board does not answer.
void ReadUnitBoardVersion(ChargerLink& link, ChargerInfo& info, int16_t board, QString& boardVersion) {
  QString version;
  bool answered;
  bool haveVersion = false;
  if (info.ExtendedStatus) {
    answered = ReadVersion(link, version, board);
    haveVersion = answered;
  } else {
    // A classic board names its version in a parameter that depends on its
    // channel count, the first field of its status.
    QString status;
    answered = ReadStatus(link, status, board);
    if (answered) {
      const int64_t channels = LeadingNumber(status.section(QLatin1Char(','), 0, 0));
      if (channels == 2) haveVersion = ReadParameter(link, 27, version, board);
      else if (channels == 4) haveVersion = ReadParameter(link, 39, version, board);
    }
  }
  if (!answered) {
    info.FirmwareText += QStringLiteral("-???");
    boardVersion = QStringLiteral("???");
  } else if (haveVersion) {
    info.FirmwareText += QLatin1Char('-') + version;
    boardVersion = version;
  }
}

}  // namespace

int32_t ClearBit(int32_t& value, int bit) {
  if (bit == 31)
    value &= 0x7FFFFFFF;
  else if (bit >= 0 && bit < 31)
    value &= ~(int32_t{1} << bit);
  return value;
}

QDate DateFromDDMMYY(const QString& text) {
  auto two = [&text](int from) { return static_cast<int>(LeadingNumber(text.mid(from, 2))); };
  const int day = two(0);
  const int month = two(2);
  int year = two(4);
  // Two-digit years: 00-29 are 2000-2029, 30-99 are 1930-1999.
  year += year < 30 ? 2000 : 1900;
  // Parts out of range roll over into the next month or year.
  return QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
}

void ApplyConfigurationCode(ChargerInfo& info, const QString& code) {
  const QString trimmed = code.trimmed();
  info.ChannelMap.fill(0);
  if (trimmed.startsWith(QLatin1Char('C'))) {
    info.ExtendedStatus = kTrue;
    if (trimmed == QLatin1String("C8")) {
      info.ChannelCount = 8;
      info.BoardMask = 15;
      return;
    }
    // Front channels 1-4: board 1 channels 1 and 2, then board 2 channels 1 and 2.
    info.ChannelCount = 4;
    info.BoardMask = 3;
    info.ChannelMap[1] = 0x11;
    info.ChannelMap[2] = 0x12;
    info.ChannelMap[3] = 0x21;
    info.ChannelMap[4] = 0x22;
    return;
  }

  // Ten digits: board 1 channels 1-4, board 1 is the AUX board, board 2
  // channels 1-4, board 2 is the AUX board. Positions count from the first
  // character as read, blanks included.
  info.ExtendedStatus = kFalse;
  int32_t mask = info.BoardMask;
  for (int b = 1; b <= 2; ++b) {
    const int first = (b - 1) * 5 + 1;
    if (LeadingNumber(code.mid(first - 1, 5)) > 0)
      mNumberConversion::SetBit(mask, b - 1);
    else
      ClearBit(mask, b - 1);
  }
  info.BoardMask = static_cast<int16_t>(mask);
  info.AuxBoard = DigitAt(code, 10) != 0 ? 2 : (DigitAt(code, 5) != 0 ? 1 : 0);
  info.ChannelCount = 0;
  for (int b = 1; b <= 2; ++b) {
    for (int ch = 1; ch <= 4; ++ch) {
      const int digit = DigitAt(code, (b - 1) * 5 + ch);
      if (digit == 0) continue;
      ++info.ChannelCount;
      const int front = FrontChannelOfDigit(digit);
      if (front > 0) info.ChannelMap[front] = static_cast<int16_t>(b * 16 + ch);
    }
  }
}

QString ReadChargerIdentity(ChargerLink& link, int16_t timeoutOverrideMs) {
  // A control unit is tried first; a charger that answered before is asked in
  // its own mode first.
  if (link.Mode == 0) link.Mode = 2;
  link.TimeoutOverrideMs = timeoutOverrideMs;
  QString identity;
  auto readBoardSerial = [&] {
    return ReadParameter(link, kBoardSerialParamExtended, identity) ||
           ReadParameter(link, kBoardSerialParamClassic, identity);
  };
  bool ok;
  if (link.Mode == 2) {
    ok = ReadParameter(link, kUnitSerialParam, identity);
    if (!ok) {
      link.Mode = 1;
      ok = readBoardSerial();
    }
  } else {
    ok = readBoardSerial();
    if (!ok) {
      link.Mode = 2;
      ok = ReadParameter(link, kUnitSerialParam, identity);
    }
  }
  if (!ok) {
    link.Mode = 0;
    identity.clear();
  }
  link.TimeoutOverrideMs = 0;
  return identity;
}

bool DetectCharger(ChargerLink& link, ChargerInfo& info) {
  const QString identity = ReadChargerIdentity(link, kDetectTimeoutMs);
  if (link.Mode == 0) return false;
  info.Changed = identity != info.Serial ? kTrue : kFalse;
  return true;
}

void ReadChargerInfo(ChargerLink& link, ChargerInfo& info) {
  // Model, identity texts, date and serial are kept when their read fails.
  info.BoardMask = 0;
  info.AuxBoard = 0;
  info.ChannelCount = 0;
  info.ChannelMap.fill(0);
  info.FirmwareText.clear();
  info.UnitVersion.clear();
  info.Board1Version.clear();
  info.Board2Version.clear();
  info.Changed = kFalse;
  info.PowerWord = 0;
  info.ExtendedStatus = kFalse;

  if (link.Mode == 1) {
    info.BoardMask = 1;
    info.AuxBoard = 1;
    QString payload;
    if (ReadStatus(link, payload)) {
      const QStringList fields = payload.split(QLatin1Char(','));
      const int64_t count = fields.size() > 1 ? LeadingNumber(fields[0]) : 0;
      info.ChannelCount = static_cast<int16_t>(std::clamp<int64_t>(count, INT16_MIN, INT16_MAX));
      for (int i = 1; i <= info.ChannelCount && i <= 8; ++i)
        info.ChannelMap[i] = static_cast<int16_t>(16 + i);
      // The extended layout carries more fields than the classic one.
      info.ExtendedStatus = fields.size() > 2 * count + 4 ? kTrue : kFalse;
    }
    if (info.ChannelCount == 4)
      ReadDirectBoard(link, info, kFourChannelParams, false);
    else if (info.ChannelCount == 2 && info.ExtendedStatus)
      ReadDirectBoard(link, info, kTwoChannelExtendedParams, true);
    else if (info.ChannelCount == 2)
      ReadDirectBoard(link, info, kTwoChannelClassicParams, false);
    return;
  }
  if (link.Mode != 2) return;

  // The configuration code; the model's reads share what is left of the budget.
  int reads = 0;
  QString code;
  while (reads < kConfigReadBudget && code.trimmed().isEmpty()) {
    ++reads;
    if (!ReadParameter(link, 7, code)) code.clear();
  }
  if (!code.trimmed().isEmpty()) ApplyConfigurationCode(info, code);
  QString model;
  while (reads < kConfigReadBudget && model.isEmpty()) {
    ++reads;
    if (ReadParameter(link, 4, model)) info.Model = model;
  }

  ReadInto(link, 2, info.IdentText2);
  ReadInto(link, 3, info.IdentText3);
  ReadDateInto(link, 5, info.DateCode);
  ReadInto(link, 6, info.Serial);
  QString unitVersion;
  if (ReadParameter(link, 1, unitVersion)) {
    info.FirmwareText = unitVersion;
    info.UnitVersion = unitVersion;
  }

  if (info.BoardMask & 1)
    ReadUnitBoardVersion(link, info, 0, info.Board1Version);
  else
    info.FirmwareText += QStringLiteral("- ");
  if (info.BoardMask & 2) ReadUnitBoardVersion(link, info, 1, info.Board2Version);
}

}  // namespace mQXProtocol
