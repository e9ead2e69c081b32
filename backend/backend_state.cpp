/*
 * Provides the "never" date-time, the shared wall clock and the two per-channel resets of the
 * window state. Clear empties a record's readings and flags, while StartSession stamps a new
 * logging session with a single clock reading. Both resets accept only channels 1 to kChannelCount
 * and never touch entry 0.
 */
#include "backend/backend_state.h"

#include "common/mlibrary.h"

QDateTime ZeroDateTime() {
  // The value is built once, so every call returns the same moment and IsZeroDateTime can compare
  // by plain equality.
  static const QDateTime zero = mLibrary::FromOleDate(0);
  return zero;
}

bool IsZeroDateTime(const QDateTime& t) { return t == ZeroDateTime(); }

const BackendClock& DefaultBackendClock() {
  static const WallClock clock;
  return clock;
}

BackendWindowState::BackendWindowState(const BackendClock& clock) : clock_(&clock) {
  // A default-constructed QDateTime is invalid rather than "never", so the debug-read times are
  // set explicitly.
  LastDebugRead.fill(ZeroDateTime());
}

namespace {

// Channel 0 and anything above kChannelCount are ignored without effect.
bool IsChannel(int32_t channel) { return channel >= 1 && channel <= kChannelCount; }

void Clear(BatteryRecord& r) {
  r.PackVoltage = 0;
  r.CellVoltage1 = 0;
  r.CellVoltage2 = 0;
  r.CellVoltage3 = 0;
  r.CellVoltage4 = 0;
  r.Current = 0;
  r.Temperature = 0;
  r.SerialNumber = 0;
  r.ManufactureDate = 0;
  r.ChargeId = 0;
  r.BatteryPresent = kBackendFalse;
  r.FastRefreshDue = kBackendFalse;
  r.SlowRefreshDue = kBackendFalse;
  r.Logging = kBackendFalse;
  r.ChargeEnded = kBackendFalse;
  r.ChargingSeen = kBackendFalse;
  r.RtsUpdateDue = kBackendFalse;
  // Every battery counts as smart until a full read fails to get its name.
  r.SmartBattery = kBackendTrue;
  r.NameReadFailures = 0;
  r.FastRefreshTime = ZeroDateTime();
  r.SlowRefreshTime = ZeroDateTime();
}

void StartSession(BatteryRecord& r, const QDateTime& now) {
  r.SessionStart = now;
  r.LastSampleTime = now;
  r.SampleCount = 0;
  // LastActiveTime goes back to "never" so that no active phase from the previous session counts
  // in the new one.
  r.LastActiveTime = ZeroDateTime();
  r.Logging = kBackendTrue;
  r.ChargeEnded = kBackendFalse;
}

}  // namespace

void BackendWindowState::ClearBatteryRecord(bool All, int32_t Channel) {
  if (All) {
    for (int c = 1; c <= kChannelCount; ++c) Clear(Batteries[c]);
  } else if (IsChannel(Channel)) {
    Clear(Batteries[Channel]);
  }
}

void BackendWindowState::ResetBatteryTimers(bool All, int32_t Channel) {
  // The time is read once, so with All every channel's session starts at the same instant.
  const QDateTime now = clock_->Now();
  if (All) {
    for (int c = 1; c <= kChannelCount; ++c) StartSession(Batteries[c], now);
  } else if (IsChannel(Channel)) {
    StartSession(Batteries[Channel], now);
  }
}
