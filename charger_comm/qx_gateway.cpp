// Opening a verified gateway session to one board behind a control unit.
#include "charger_comm/qx_firmware.h"
#include "charger_comm/qx_protocol.h"

#include "common/mlibrary.h"

namespace mQXProtocol {

namespace {

// Every parameter read of the set-up waits this long per transaction, wrapped
// or through the gateway: the unit needs time to switch its route.
constexpr int16_t kSetUpReadTimeoutMs = 2000;
// The parameter whose value proves that the gateway reaches the same board.
constexpr int16_t kProbeParam = 1;
constexpr int kVerifyTries = 3;
constexpr float kQuickVerifyPause = 0.2f;
constexpr float kVerifyPause = 8.0f;

}  // namespace

bool StartGatewaySession(ChargerLink& link, int16_t board, bool quickCheck) {
  if (link.Mode != 2) {
    link.TimeoutOverrideMs = 0;
    return false;
  }
  link.TimeoutOverrideMs = kSetUpReadTimeoutMs;

  auto fail = [&link](const char* why) {
    if (link.GatewayOn) HMIGatewayStop(link);
    AppendErrMsg(link, QStringLiteral("Gateway session not initiated (") + QLatin1String(why) + QLatin1Char(')'));
    link.TimeoutOverrideMs = 0;
    return false;
  };

  QString expected;
  if (!ReadParameter(link, kProbeParam, expected, board)) return fail("Param-read error");
  if (!HMIGatewayStart(link, board)) return fail("Gway-start error");

  for (int i = 0; i < kVerifyTries; ++i) {
    mLibrary::WaitSeconds(quickCheck ? kQuickVerifyPause : kVerifyPause);
    // With GatewayOn set this is the board's own frame, passed through the unit.
    QString value;
    if (ReadParameter(link, kProbeParam, value, board) && value == expected) {
      link.TimeoutOverrideMs = 0;
      return true;
    }
  }
  return fail("Maxretry");
}

}  // namespace mQXProtocol
