// The charger's command set: one function per command, each a frame sent in
// up to three transactions, verified and turned into a value.
//
// Reply words the commands recognise (first characters of the reply):
//   $W*           the board refused the command or channel
//   $HMI_W*       the control unit refused the command
//   $HMI_O*       the control unit executed the command
//   $SMBUS_ERROR  the board could not talk to the battery on the channel
#include "charger_comm/qx_protocol.h"

#include "common/mlibrary.h"
#include "common/mnumberconversion.h"

namespace mQXProtocol {

namespace {

// Time-outs of one transaction, ms.
constexpr int16_t kBoardTimeoutMs = 1000;    // the board itself, also through a gateway
constexpr int16_t kWrappedTimeoutMs = 2000;  // a board behind the control unit
constexpr int16_t kUnitTimeoutMs = 2000;     // the control unit's own commands
constexpr int16_t kUnitStatusTimeoutMs = 1000;

constexpr int kMaxAttempts = 3;
constexpr int kMaxBatteryErrors = 5;

void AppendSendFailure(ChargerLink& link) {
  // "Communicatin" is the text the operators know; keep it.
  QString text = QStringLiteral("SENDOUT: ");
  if (link.CommErr) text += QStringLiteral("Communicatin error");
  if (link.MaxRetryErr) text += QStringLiteral("Checksum error, max retry elapsed");
  if (link.TimeoutErr) text += QStringLiteral("No response from device");
  AppendErrMsg(link, text);
}

bool BoardItself(const ChargerLink& link) {
  return link.Mode == 1 || (link.Mode == 2 && link.GatewayOn);
}

// Frame and time-out of a board command in the link's present mode: the
// board's own frame, or the frame wrapped for a board behind the control unit.
// False when it cannot be addressed (no charger, or no board given behind a
// control unit); then nothing is sent.
bool PrepareBoardCommand(ChargerLink& link, const QString& boardCommand, int16_t board) {
  QString text;
  if (BoardItself(link)) {
    text = boardCommand;
    link.TimeoutMs = kBoardTimeoutMs;
  } else if (link.Mode == 2) {
    if (board < 0) return false;
    text = QStringLiteral("$HMI_TOCB,") + QString::number(board) + QLatin1Char(',') + boardCommand;
    link.TimeoutMs = kWrappedTimeoutMs;
  } else {
    return false;
  }
  link.TxFrame = BuildFrame(text);
  return true;
}

void PrepareUnitCommand(ChargerLink& link, const QString& text, int16_t timeoutMs) {
  link.TimeoutMs = timeoutMs;
  link.TxFrame = BuildFrame(text);
}

struct ExchangeRules {
  bool retrySendFailures = false;
  QString checksumText;          // appended after three replies with a wrong checksum
  QString maxAttemptText;        // appended after three failed sends, when retried
};

// Sends TxFrame until a reply with a good checksum is in RxText: send failures
// count only when the command retries them, checksum failures always; both on
// one counter, so at most three transactions in all.
bool Exchange(ChargerLink& link, const ExchangeRules& rules) {
  int attempts = 0;
  for (;;) {
    if (!USB_SendOut(link)) {
      AppendSendFailure(link);
      if (!rules.retrySendFailures) return false;
      if (++attempts < kMaxAttempts) continue;
      link.MaxRetryErr = kTrue;
      if (!rules.maxAttemptText.isEmpty()) AppendErrMsg(link, rules.maxAttemptText);
      return false;
    }
    if (!CheckReplyChecksum(link)) {
      if (++attempts < kMaxAttempts) continue;
      link.ChecksumErr = kTrue;
      AppendErrMsg(link, rules.checksumText);
      return false;
    }
    return true;
  }
}

bool ReplyStarts(const ChargerLink& link, const char* word) {
  return link.RxText.startsWith(QLatin1String(word));
}

bool UnitRefused(const ChargerLink& link) { return link.Mode == 2 && ReplyStarts(link, "$HMI_W*"); }

}  // namespace

bool ReadStatus(ChargerLink& link, QString& payload, int16_t board) {
  if (!PrepareBoardCommand(link, QStringLiteral("$STATUS*"), board)) return false;
  if (!Exchange(link, {true, QStringLiteral("STATUS: wrong checksum received"),
                       QStringLiteral("STATUS: max attempt exceeded")}))
    return false;
  if (link.Mode == 2 ? ReplyStarts(link, "$HMI_W*") : ReplyStarts(link, "$W*")) return false;
  payload = FramePayload(link.RxText);
  return true;
}

bool ReadParameter(ChargerLink& link, int16_t number, QString& value, int16_t board) {
  const QString n = QString::number(number);
  const bool unitOwn = link.Mode == 2 && !link.GatewayOn && board < 0;
  if (unitOwn) {
    PrepareUnitCommand(link, QStringLiteral("$HMI_PARAME,") + n + QLatin1Char('*'), kUnitTimeoutMs);
  } else if (!PrepareBoardCommand(link, QStringLiteral("$PARAME") + n + QLatin1Char('*'), board)) {
    return false;
  }
  if (link.TimeoutOverrideMs > 0) link.TimeoutMs = link.TimeoutOverrideMs;
  if (!Exchange(link, {true, QStringLiteral("PARAME_R: wrong checksum received"), QString()}))
    return false;

  if (ReplyStarts(link, "$HMI_W*") || ReplyStarts(link, "$W*")) {
    AppendErrMsg(link, QStringLiteral("PARAME_R: wrong message"));
    return false;
  }
  if (unitOwn) {
    // The unit answers "$HMI_" + value + "*": the payload without "HMI_".
    if (!ReplyStarts(link, "$HMI_")) {
      AppendErrMsg(link, QStringLiteral("PARAME_R: Unexpected answer"));
      return false;
    }
    value = FramePayload(link.RxText).mid(4);
    return true;
  }
  if (!ReplyStarts(link, "$")) {
    AppendErrMsg(link, QStringLiteral("PARAME_R: Unexpected answer"));
    return false;
  }
  value = FramePayload(link.RxText);
  return true;
}

bool ReadHMIStatus(ChargerLink& link, QString& payload) {
  PrepareUnitCommand(link, QStringLiteral("$HMI_STAT*"), kUnitStatusTimeoutMs);
  if (!Exchange(link, {false, QStringLiteral("HMI_STAT: wrong checksum received"), QString()}))
    return false;
  if (!ReplyStarts(link, "$HMI")) return false;
  payload = FramePayload(link.RxText);
  return true;
}

bool ReadVersion(ChargerLink& link, QString& payload, int16_t board) {
  if (!PrepareBoardCommand(link, QStringLiteral("$VERSIO*"), board)) return false;
  if (!Exchange(link, {false, QStringLiteral("VERSIO: wrong checksum received"), QString()}))
    return false;
  if (UnitRefused(link) || ReplyStarts(link, "$W*")) {
    link.ErrMsg = QStringLiteral("Wrong command");
    return false;
  }
  payload = FramePayload(link.RxText);
  return true;
}

bool ReadPackVoltage(ChargerLink& link, int16_t channel, QString& value, int16_t board) {
  if (!PrepareBoardCommand(link, QStringLiteral("$READTE") + QString::number(channel) + QLatin1Char('*'),
                           board))
    return false;
  if (!Exchange(link, {false, QStringLiteral("READTE: wrong checksum received"), QString()}))
    return false;
  if (UnitRefused(link)) return false;
  value = FramePayload(link.RxText);
  return true;
}

bool ReadChargeCurrent(ChargerLink& link, int16_t channel, QString& value, int16_t board) {
  if (!PrepareBoardCommand(link, QStringLiteral("$READCO") + QString::number(channel) + QLatin1Char('*'),
                           board))
    return false;
  if (!Exchange(link, {false, QStringLiteral("READCO: wrong checksum received"), QString()}))
    return false;
  if (UnitRefused(link)) return false;
  // Sent as an unsigned 16-bit number; a discharge current is negative.
  value = QString::number(Low16(LeadingNumber(FramePayload(link.RxText))));
  return true;
}

bool SendBatteryCommand(ChargerLink& link, const QString& kind, int16_t channel, int16_t reg,
                        QString& text, int16_t board) {
  // The channel travels as a letter (A for channel 1), the register as hex.
  const QString command = QStringLiteral("$BATTE") + kind + QChar(64 + channel) +
                          mNumberConversion::ToHex(reg) + QLatin1Char('*');
  if (!PrepareBoardCommand(link, command, board)) return false;
  const ExchangeRules rules{false, QStringLiteral("BATTE") + kind + QStringLiteral(": wrong checksum received"),
                            QString()};
  link.WrongCmdErr = kFalse;
  link.NoBattComm = kFalse;
  int batteryErrors = 0;
  for (;;) {
    if (!Exchange(link, rules)) return false;
    if (UnitRefused(link)) return false;
    if (ReplyStarts(link, "$SMBUS_ERROR")) {
      link.NoBattComm = kTrue;
      AppendErrMsg(link, QStringLiteral("BATTE") + kind + QStringLiteral(": no comm with battery"));
      if (++batteryErrors >= kMaxBatteryErrors) return false;
      link.NoBattComm = kFalse;
      continue;
    }
    if (ReplyStarts(link, "$W*")) {
      link.WrongCmdErr = kTrue;
      AppendErrMsg(link, QStringLiteral("BATTE") + kind + QStringLiteral(": wrong command or channel"));
      return false;
    }
    text = FramePayload(link.RxText);
    return true;
  }
}

bool ReadBatteryWord(ChargerLink& link, int16_t channel, int16_t reg, int32_t& value,
                     int16_t board) {
  QString text;
  const bool ok = SendBatteryCommand(link, QStringLiteral("W"), channel, reg, text, board);
  value = HexToLong(text);
  // Register 10 is the battery's current: signed.
  if (reg == 10) value = Low16(value);
  return ok;
}

bool ReadBatteryLong(ChargerLink& link, int16_t channel, int16_t reg, int32_t& value,
                     int16_t board) {
  QString text;
  const bool ok = SendBatteryCommand(link, QStringLiteral("M"), channel, reg, text, board);
  value = HexToLong(text);
  return ok;
}

bool ReadBatteryString(ChargerLink& link, int16_t channel, int16_t reg, QString& value,
                       int16_t board) {
  QString text;
  const bool ok = SendBatteryCommand(link, QStringLiteral("S"), channel, reg, text, board);
  value = text;
  return ok;
}

bool HMIGatewayStart(ChargerLink& link, int16_t board) {
  link.WrongCmdErr = kFalse;
  PrepareUnitCommand(link, QStringLiteral("$HMI_GWAY_START,") + QString::number(board) + QLatin1Char('*'),
                     kUnitTimeoutMs);
  if (!Exchange(link, {false, QStringLiteral("HMI_GWAY_START: wrong checksum received"), QString()}))
    return false;
  if (ReplyStarts(link, "$HMI_O*")) {
    link.GatewayOn = kTrue;
    return true;
  }
  link.WrongCmdErr = kTrue;
  AppendErrMsg(link, QStringLiteral("HMI_GWAY_START: command not executed"));
  return false;
}

bool HMIGatewayStop(ChargerLink& link) {
  link.WrongCmdErr = kFalse;
  PrepareUnitCommand(link, QStringLiteral("$HMI_GWAY_STOP*"), kUnitTimeoutMs);
  bool ok = Exchange(link, {false, QStringLiteral("HMI_GWAY_STOP: wrong checksum received"), QString()});
  if (ok && !ReplyStarts(link, "$HMI_O*")) {
    link.WrongCmdErr = kTrue;
    AppendErrMsg(link, QStringLiteral("HMI_GWAY_STOP: command not executed"));
    ok = false;
  }
  // Whatever the unit did, frames from now on are wrapped again.
  link.GatewayOn = kFalse;
  return ok;
}

bool ReadDebugData(ChargerLink& link, ChargerInfo& info, int16_t index, int16_t channel,
                   int16_t board) {
  if (index < 1 || index > 8) return false;
  info.DebugValue1[index] = 0;
  info.DebugValue2[index] = 0;
  info.DebugValue3[index] = 0;
  if (!PrepareBoardCommand(link, QStringLiteral("$DEBUGG") + QString::number(channel) + QLatin1Char('*'),
                           board))
    return false;
  if (!Exchange(link, {false, QStringLiteral("STATUS: wrong checksum received"), QString()}))
    return false;
  if (UnitRefused(link)) return false;
  if (ReplyStarts(link, "$W*")) {
    link.WrongCmdErr = kTrue;
    AppendErrMsg(link, QStringLiteral("DEBUG: wrong command"));
    return false;
  }
  // Three decimal numbers: "value1,value2,value3".
  const QString payload = FramePayload(link.RxText);
  const QChar comma = QLatin1Char(',');
  info.DebugValue1[index] = static_cast<int32_t>(LeadingNumber(mLibrary::GetField(payload, 1, comma)));
  info.DebugValue2[index] = static_cast<int16_t>(LeadingNumber(mLibrary::GetField(payload, 2, comma)));
  info.DebugValue3[index] = static_cast<int16_t>(LeadingNumber(mLibrary::GetField(payload, 3, comma)));
  return true;
}

}  // namespace mQXProtocol
