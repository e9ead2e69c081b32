/*
 * Checks the per-channel battery records of BackendWindowState against a clock pinned to one
 * instant. A fresh state must hold default records and zero date-times. ClearBatteryRecord and
 * ResetBatteryTimers then run on records filled by BusyRecord, so any field a call should leave
 * alone would show a change. Clearing empties the readings and flags but keeps the session timing,
 * and resetting touches only the session fields, stamping them with the clock's time. With the all
 * flag off, both calls ignore channel 0, negative channels and 9.
 */
#include <gtest/gtest.h>

#include "backend/backend_state.h"

namespace {

class FixedClock : public BackendClock {
 public:
  // Public so a test can compare stored times against the exact instant Now() returns.
  QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53));
  QDateTime Now() const override { return now; }
};

// A record with every field away from its cleared value.
BatteryRecord BusyRecord(int seed) {
  BatteryRecord r;
  // The seed shifts the time stamps and PackVoltage, so each channel's record differs from the
  // others and a write to the wrong channel shows up.
  const QDateTime t = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)).addSecs(seed);
  r.PackVoltage = 16400 + seed;
  r.CellVoltage1 = r.CellVoltage2 = r.CellVoltage3 = r.CellVoltage4 = 4100;
  r.Current = 2500;
  r.Temperature = 27.5f;
  r.SerialNumber = 4711;
  r.ManufactureDate = 34 * 512 + 5 * 32 + 17;
  r.BatteryPresent = kBackendTrue;
  // Set false so a test can see that a clear turns SmartBattery back on.
  r.SmartBattery = kBackendFalse;
  r.NameReadFailures = 3;
  r.SessionPending = kBackendTrue;
  r.FastRefreshTime = t;
  r.FastRefreshDue = kBackendTrue;
  r.SlowRefreshTime = t;
  r.SlowRefreshDue = kBackendTrue;
  r.SessionStart = t.addSecs(-600);
  r.LastSampleTime = t.addSecs(-5);
  r.SampleCount = 120;
  r.LastActiveTime = t.addSecs(-2);
  r.Logging = kBackendTrue;
  r.ChargeId = 77;
  r.ChargeEnded = kBackendTrue;
  r.ChargingSeen = kBackendTrue;
  r.RtsUpdateDue = kBackendTrue;
  return r;
}

class BatteryRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Channels are indexed from 1, so the loop runs from 1 to kChannelCount inclusive.
    for (int c = 1; c <= kChannelCount; ++c) state.Batteries[c] = BusyRecord(c);
  }
  FixedClock clock;
  // Built on the fixed clock, so ResetBatteryTimers stamps clock.now.
  BackendWindowState state{clock};
};

TEST(BackendWindowStateTest, StartsEmpty) {
  // Default-constructed, with no clock passed in.
  BackendWindowState s;
  EXPECT_EQ(s.Slot, 0);
  EXPECT_TRUE(s.UsbSerial.isEmpty());
  EXPECT_EQ(s.NoDevice, 0);
  EXPECT_EQ(s.MissCount, 0);
  EXPECT_TRUE(IsZeroDateTime(s.LastFwCheck));
  EXPECT_EQ(s.BatGridColsWidth, 0);
  EXPECT_EQ(s.HiddenLeadingColumns, 0);
  for (int c = 1; c <= kChannelCount; ++c) {
    EXPECT_EQ(s.Battery(c), BatteryRecord()) << c;
    EXPECT_EQ(s.Battery(c).SmartBattery, 0);
    EXPECT_TRUE(IsZeroDateTime(s.Battery(c).SessionStart));
    EXPECT_TRUE(IsZeroDateTime(s.LastDebugRead[c]));
    EXPECT_TRUE(s.DebugRx[c].CHS_RX.isEmpty());
  }
}

TEST(BackendWindowStateTest, NeverLiesFarBeforeAnyPresentTime) {
  // ZeroDateTime is midnight of 1899-12-30, and the last check only needs it to lie more than five
  // seconds before the real present.
  EXPECT_EQ(ZeroDateTime().date(), QDate(1899, 12, 30));
  EXPECT_EQ(ZeroDateTime().time(), QTime(0, 0));
  EXPECT_GT(ZeroDateTime().secsTo(QDateTime::currentDateTime()), 5);
}

TEST_F(BatteryRecordsTest, ClearWithoutAllAndWithoutChannelChangesNothing) {
  const auto before = state.Batteries;
  // With all false, these channel numbers match no record and the call returns without touching
  // any of them.
  for (int channel : {0, -1, 9}) {
    state.ClearBatteryRecord(false, channel);
    EXPECT_EQ(state.Batteries, before) << "channel " << channel;
  }
  // The channel argument has a default, and that default changes nothing either.
  state.ClearBatteryRecord(false);
  EXPECT_EQ(state.Batteries, before);
}

TEST_F(BatteryRecordsTest, ClearAllEmptiesValuesButKeepsTheSessionTiming) {
  state.ClearBatteryRecord(true);
  for (int c = 1; c <= kChannelCount; ++c) {
    const BatteryRecord& r = state.Battery(c);
    const BatteryRecord busy = BusyRecord(c);
    // A cleared record reports SmartBattery set, although BusyRecord had it false.
    EXPECT_NE(r.SmartBattery, 0);
    EXPECT_EQ(r.BatteryPresent, 0);
    EXPECT_EQ(r.PackVoltage, 0);
    EXPECT_EQ(r.CellVoltage1 | r.CellVoltage2 | r.CellVoltage3 | r.CellVoltage4, 0);
    EXPECT_EQ(r.Current, 0);
    EXPECT_EQ(r.Temperature, 0.0f);
    EXPECT_EQ(r.SerialNumber, 0);
    EXPECT_EQ(r.ManufactureDate, 0);
    EXPECT_EQ(r.ChargeId, 0);
    EXPECT_EQ(r.NameReadFailures, 0);
    for (int16_t flag : {r.FastRefreshDue, r.SlowRefreshDue, r.Logging, r.ChargeEnded,
                         r.ChargingSeen, r.RtsUpdateDue})
      EXPECT_EQ(flag, 0);
    EXPECT_TRUE(IsZeroDateTime(r.FastRefreshTime));
    EXPECT_TRUE(IsZeroDateTime(r.SlowRefreshTime));
    // Left as they were: the session timing a start-up learnt from the tables.
    EXPECT_EQ(r.SessionPending, busy.SessionPending);
    EXPECT_EQ(r.SessionStart, busy.SessionStart);
    EXPECT_EQ(r.LastSampleTime, busy.LastSampleTime);
    EXPECT_EQ(r.SampleCount, 120);
    EXPECT_EQ(r.LastActiveTime, busy.LastActiveTime);
  }
}

TEST_F(BatteryRecordsTest, ClearOneChannelLeavesTheOthers) {
  state.ClearBatteryRecord(false, 3);
  for (int c = 1; c <= kChannelCount; ++c) {
    if (c == 3) {
      EXPECT_EQ(state.Battery(c).BatteryPresent, 0);
      EXPECT_EQ(state.Battery(c).ChargeId, 0);
    } else {
      EXPECT_EQ(state.Battery(c), BusyRecord(c)) << c;
    }
  }
}

TEST_F(BatteryRecordsTest, ResetWithoutAllAndWithoutChannelChangesNothing) {
  const auto before = state.Batteries;
  for (int channel : {0, -3, 9}) {
    state.ResetBatteryTimers(false, channel);
    EXPECT_EQ(state.Batteries, before) << "channel " << channel;
  }
}

TEST_F(BatteryRecordsTest, ResetStartsASessionAtThePresentTime) {
  // Clearing first zeroes Logging and BatteryPresent on every channel, so the effects of the reset
  // alone stand out.
  state.ClearBatteryRecord(true);  // no battery anywhere
  state.ResetBatteryTimers(false, 5);
  const BatteryRecord& r = state.Battery(5);
  EXPECT_EQ(r.SessionStart, clock.now);
  EXPECT_EQ(r.LastSampleTime, clock.now);
  EXPECT_EQ(r.SampleCount, 0);
  EXPECT_TRUE(IsZeroDateTime(r.LastActiveTime));
  EXPECT_NE(r.Logging, 0) << "logging starts even without a battery";
  EXPECT_EQ(r.BatteryPresent, 0);
  EXPECT_EQ(r.ChargeEnded, 0);
  // Channel 4 proves that the reset reached only channel 5: its SampleCount is still the 120 that
  // clearing kept, and its Logging is still the 0 that clearing set.
  EXPECT_EQ(state.Battery(4).SampleCount, 120);
  EXPECT_EQ(state.Battery(4).Logging, 0);
}

TEST_F(BatteryRecordsTest, ResetAllTouchesOnlyTheSessionFields) {
  // With all true the channel argument 0 plays no part, and every record changes in exactly the
  // six session fields set below.
  state.ResetBatteryTimers(true, 0);
  for (int c = 1; c <= kChannelCount; ++c) {
    BatteryRecord expected = BusyRecord(c);
    expected.SessionStart = clock.now;
    expected.LastSampleTime = clock.now;
    expected.SampleCount = 0;
    expected.LastActiveTime = ZeroDateTime();
    expected.Logging = kBackendTrue;
    expected.ChargeEnded = kBackendFalse;
    EXPECT_EQ(state.Battery(c), expected) << c;
  }
}

}  // namespace
