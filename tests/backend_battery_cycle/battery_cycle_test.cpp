// The back-end's timing rules on a clock of the test's own: the 5-second
// logging interval and the two rows of a charge's first step, the 300-second
// tail after the last active phase, the charge end, the 5- and 30-second
// refreshes, and the 300-second window in which a broken-off charge resumes.
#include <QDir>

#include "backend/frm_main.h"
#include "charger_logging/mdboperations_charge.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/mdboperations.h"
#include "tests/databases/db_test_support.h"
#include "tests/support/fleet_fill.h"
#include "tests/support/qt_app.h"

// Built a second time with ORVANE_FLEET_CHARGES set: the same tests against a
// fleet database that already holds that many charges (of 5 000 batteries).
#ifdef ORVANE_FLEET_CHARGES
#define BatteryCycleTest BatteryCycleTestAtScale
#else
// In the plain build the count is 0, so SetUp's fill is skipped but still compiles.
#define ORVANE_FLEET_CHARGES 0
#endif

using namespace dbtest;
using namespace mDBOperations;

namespace {

const QDateTime kStart(QDate(2024, 3, 7), QTime(10, 0, 0));
constexpr qint16 kSlot = 0;

// Both the window and localdb read clock_.now, so rows, log times and timers all follow Advance
// and never the real time.
class TestClock : public BackendClock {
 public:
  QDateTime Now() const override { return now; }
  QDateTime now = kStart;
};

class BatteryCycleTest : public DbTest {
 protected:
  static void SetUpTestSuite() { testsupport::EnsureQApplication(); }
  void SetUp() override {
    DbTest::SetUp();
    // The log folder and every channel's log exist, and the fleet database is filled and opened,
    // before the window is made.
    QDir().mkpath(LogFolder());
    CreateQXLogDB(kSlot);
    for (qint16 ch = 1; ch <= kChannels; ++ch) OpenLogDB(kSlot, ch);
    CreateFleetLogDB();
    if (ORVANE_FLEET_CHARGES > 0) {
      ASSERT_TRUE(testsupport::FillFleet(FleetDbPath(), ORVANE_FLEET_CHARGES, 5000));
    }
    ASSERT_TRUE(OpenFleetDB(false));
    ASSERT_TRUE(OpenRTSDB());
    localdb::SetClock([this] { return clock_.now; });
    w_ = std::make_unique<frmMain>(clock_);
    w_->Slot = kSlot;
  }
  void TearDown() override {
    w_.reset();
    DbTest::TearDown();
  }
  void Advance(int seconds) { clock_.now = clock_.now.addSecs(seconds); }

  // A battery in the channel whose charge has a record and an open log.
  qint32 StartCharge(qint16 ch, int phase) {
    w_->ChargerInfo.ChannelPhase[ch] = int16_t(phase);
    w_->ResetBatteryTimers(false, ch);
    BatteryRecord& r = w_->Battery(ch);
    r.BatteryPresent = kBackendTrue;
    r.SmartBattery = kBackendTrue;
    r.PackVoltage = 16000;
    r.Current = 2000;
    r.CellVoltage1 = r.CellVoltage2 = r.CellVoltage3 = r.CellVoltage4 = 4000;
    r.Temperature = 25.5f;
    // Serial 4711 and date 17254 set here come back in the RTSLog row that
    // RowsOfBatteriesOnChargeFollowTheLoggedCharge checks.
    r.SerialNumber = 4711;
    r.ManufactureDate = 17254;
    qint32 id = 0;
    // AddChargeRecord fills id; the check is EXPECT rather than ASSERT because gtest's ASSERT
    // macros need a void function.
    AddChargeRecord("SIMPACK", "04711-13", clock_.now, 12, 4400, 20, 0, 0, 4600, id);
    EXPECT_GT(id, 0);
    r.ChargeId = id;
    EXPECT_TRUE(OpenBckLogDB(ch, id, true));
    return id;
  }
  QList<QVariantList> Table(qint16 ch) {
    return Rows(QXLogDBPath(kSlot), "SELECT Sec, I FROM " + ChannelTableName(ch) + " ORDER BY Sec");
  }
  bool ChargeEnded(qint32 id) {
    const auto rows = Rows(FleetDbPath(), "SELECT ChgEnd FROM Datalog WHERE ID = ?", {id});
    // A charge with no Datalog row counts as not ended.
    return !rows.isEmpty() && rows.first().value(0).toBool();
  }
  void AddRtsRow(qint32 id, int serial, int date, int secondsAgo, bool ended) {
    // LastLog is the test clock's time minus secondsAgo, so ages are exact to the second.
    ASSERT_TRUE(Exec(RTSDBPath(), "INSERT INTO RTSLog (BattID, Serno, Mfgdate, LastLog, ChgEnd) VALUES (?, ?, ?, ?, ?)",
                     {id, serial, date, clock_.now.addSecs(-secondsAgo), ended}));
  }

  TestClock clock_;
  std::unique_ptr<frmMain> w_;
};

}  // namespace

TEST_F(BatteryCycleTest, FirstStepWritesTheStartRowAndTheSampleThenEveryFiveSeconds) {
  StartCharge(1, 3);
  w_->Battery(1).ChargingSeen = kBackendTrue;
  // Same second as the session start: both rows stay.
  w_->LogBatterySample(1);
  auto rows = Table(1);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].value(0).toInt(), 0);
  EXPECT_EQ(rows[0].value(1).toInt(), 0);
  EXPECT_EQ(rows[1].value(0).toInt(), 1);
  EXPECT_EQ(rows[1].value(1).toInt(), 2000);
  EXPECT_TRUE(w_->Battery(1).Logging);

  // 4 s after the first sample no row is due; at 5 s the third row gets Sec 6, the sample's 1 plus
  // 5.
  Advance(4);
  w_->LogBatterySample(1);
  EXPECT_EQ(Table(1).size(), 2);
  Advance(1);
  w_->LogBatterySample(1);
  rows = Table(1);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[2].value(0).toInt(), 6);
  // The charge's own log got the same rows.
  EXPECT_EQ(Rows(SessionLogPath(w_->Battery(1).ChargeId), "SELECT Sec FROM ZyLog").size(), 3);
}

TEST_F(BatteryCycleTest, FullEndsTheChargeOnceAndLoggingStopsThreeHundredSecondsAfterTheLastActiveTick) {
  const qint32 id = StartCharge(2, 4);
  w_->LogBatterySample(2);
  Advance(10);
  w_->LogBatterySample(2);  // last active tick
  const int activeRows = Table(2).size();
  // Phase 5 ends the charge: the next sample marks it ended both in the record and in the fleet's
  // Datalog, and still writes a row of the tail.
  w_->ChargerInfo.ChannelPhase[2] = 5;
  Advance(5);
  w_->LogBatterySample(2);
  EXPECT_TRUE(w_->Battery(2).ChargeEnded);
  EXPECT_TRUE(ChargeEnded(id));
  EXPECT_EQ(Table(2).size(), activeRows + 1);
  Advance(294);  // 299 s after the last active tick: still the tail
  w_->LogBatterySample(2);
  EXPECT_EQ(Table(2).size(), activeRows + 2);
  EXPECT_TRUE(w_->Battery(2).Logging);
  // At 300 s after the last active tick no row is written and logging stops, so the limit itself
  // is outside the tail; BckLogRs(2) then reports state 0.
  Advance(1);  // 300 s
  w_->LogBatterySample(2);
  EXPECT_EQ(Table(2).size(), activeRows + 2);
  EXPECT_FALSE(w_->Battery(2).Logging);
  EXPECT_EQ(BckLogRs(2).State(), 0);
}

TEST_F(BatteryCycleTest, SessionStartingFullWritesNothing) {
  // The phase is 5 already at the session start and there is no charge record: the charge counts
  // as ended before any row is written.
  w_->ChargerInfo.ChannelPhase[3] = 5;
  w_->ResetBatteryTimers(false, 3);
  w_->LogBatterySample(3);
  EXPECT_TRUE(Table(3).isEmpty());
  EXPECT_FALSE(w_->Battery(3).Logging);
  EXPECT_TRUE(w_->Battery(3).ChargeEnded);
}

TEST_F(BatteryCycleTest, RefreshesFallDueAfterFiveAndThirtySeconds) {
  // Each clock carries over from tick to tick, so the ticks must rise in time. The expected values
  // show the last time moving to each due tick: fast is due at 5, 10, 29 and 35, but not at 9,
  // only 4 s after 5. Slow is due first at 30.
  QDateTime fast = kStart, slow = kStart;
  struct {
    int at;
    bool fast, slow;
  } const kTicks[] = {{2, false, false}, {4, false, false}, {5, true, false}, {9, false, false},
                      {10, true, false}, {29, true, false}, {30, false, true}, {35, true, false}};
  for (const auto& t : kTicks) {
    const QDateTime now = kStart.addSecs(t.at);
    EXPECT_EQ(frmMain::RefreshDue(fast, now, 5), t.fast) << t.at;
    EXPECT_EQ(frmMain::RefreshDue(slow, now, 30), t.slow) << t.at;
  }
}

TEST_F(BatteryCycleTest, BrokenOffChargeResumesWithinThreeHundredSeconds) {
  struct Case {
    const char* what;
    int serial, date;
    QList<std::tuple<int, int, int, bool>> rows;  // id, serial, seconds ago, ended
    bool resumed;
    int id;
  };
  const int d = 17254;
  // 300 s old still resumes and 301 s does not, so the end of the window is included.
  const Case kCases[] = {
      {"300 s old", 4711, d, {{7, 4711, 300, false}}, true, 7},
      {"301 s old", 4711, d, {{7, 4711, 301, false}}, false, 0},
      {"ended", 4711, d, {{7, 4711, 10, true}}, false, 0},
      {"newest of several", 4711, d, {{7, 4711, 200, false}, {8, 4711, 20, false}}, true, 8},
      {"other battery", 4712, d, {{7, 4711, 10, false}}, false, 0},
      {"serial not read", 0, 0, {{7, 0, 10, false}}, false, 0},
      {"date not read", 4711, 0, {{7, 4711, 10, false}}, false, 0},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(Exec(RTSDBPath(), "DELETE FROM RTSLog"));
    // A row gets date d only when it has a serial, otherwise 0, like a battery whose data was not
    // read.
    for (const auto& [id, serial, ago, ended] : c.rows) AddRtsRow(id, serial, serial ? d : 0, ago, ended);
    // Decoy rows, 5 s old, carry the same 0 as the battery's unread serial or date; the cases
    // expect no resume even against them.
    if (c.serial == 0) AddRtsRow(9, 0, 0, 5, false);
    if (c.date == 0 && c.serial) AddRtsRow(10, c.serial, 0, 5, false);
    BatteryRecord& r = w_->Battery(4);
    r.ChargeId = 0;
    r.SerialNumber = c.serial;
    r.ManufactureDate = c.date;
    EXPECT_EQ(w_->RTSDB_SearchBattery(4), c.resumed) << c.what;
    EXPECT_EQ(r.ChargeId, c.id) << c.what;
    if (c.resumed) {
      // The resumed row is the last in each case's list, so its age gives the expected last sample
      // time, compared in local time.
      EXPECT_EQ(r.LastSampleTime, clock_.now.addSecs(-std::get<2>(c.rows.back())).toLocalTime()) << c.what;
    }
    // After every case the search leaves the RTS record set without a filter or a sort.
    EXPECT_TRUE(RTSRs().CurrentFilter().IsEmpty());
    EXPECT_TRUE(RTSRs().Sort().isEmpty());
  }
  // messages_ must stay empty: no case may report anything through the fixture.
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(BatteryCycleTest, RowsOfBatteriesOnChargeFollowTheLoggedCharge) {
  const qint32 id = StartCharge(5, 3);
  // The battery's row takes the charge id as BattID and the record's serial.
  w_->RTSDB_AddNewBattery(5);
  auto rows = Rows(RTSDBPath(), "SELECT BattID, Serno, Mfgdate, ChgEnd FROM RTSLog");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value(0).toInt(), id);
  EXPECT_EQ(rows[0].value(1).toInt(), 4711);
  // Purged meanwhile: the next refresh adds it again.
  ASSERT_TRUE(Exec(RTSDBPath(), "DELETE FROM RTSLog"));
  Advance(20);
  // With RtsUpdateDue set, the refresh writes the purged row back with LastLog at the test clock's
  // now.
  w_->Battery(5).RtsUpdateDue = kBackendTrue;
  w_->RTSDB_RefreshBattery();
  rows = Rows(RTSDBPath(), "SELECT BattID, LastLog, ChgEnd FROM RTSLog");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value(1).toDateTime(), clock_.now);
  // Ended: refreshed once with the end flag, then left alone.
  w_->Battery(5).ChargeEnded = kBackendTrue;
  Advance(5);
  w_->RTSDB_RefreshBattery();
  const QDateTime endedAt = clock_.now;
  Advance(5);
  // A second refresh after the end leaves LastLog at endedAt, 5 s earlier.
  w_->RTSDB_RefreshBattery();
  rows = Rows(RTSDBPath(), "SELECT LastLog, ChgEnd FROM RTSLog");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value(0).toDateTime(), endedAt);
  EXPECT_TRUE(rows[0].value(1).toBool());
  // Taken out after its end: the row goes.
  w_->RTSDB_ClearBattery(5);
  EXPECT_TRUE(Rows(RTSDBPath(), "SELECT BattID FROM RTSLog").isEmpty());
}

TEST_F(BatteryCycleTest, ResumeRebuildsTheTableWithFillerRows) {
  const qint32 id = StartCharge(6, 3);
  w_->Battery(6).ChargingSeen = kBackendTrue;
  // Three samples 5 s apart; the clock ends 5 s past the last one, which the LastSampleTime below
  // restores.
  for (int i = 0; i < 3; ++i) {
    w_->LogBatterySample(6);
    Advance(5);
  }
  const auto before = Table(6);
  const int lastSec = before.last().value(0).toInt();
  // Closing the log breaks the charge off before it is resumed.
  CloseBckLogDB(6);
  // Put back 12 s after its last sample.
  w_->Battery(6).LastSampleTime = clock_.now.addSecs(-5);
  Advance(7);
  // A gap of 12 s gives two filler rows at 5 s steps, lastSec + 5 and lastSec + 10, the last with
  // current 0.
  w_->ResumeBatteryLog(6);
  const auto after = Table(6);
  ASSERT_EQ(after.size(), before.size() + 2);
  EXPECT_EQ(after[after.size() - 2].value(0).toInt(), lastSec + 5);
  EXPECT_EQ(after.last().value(0).toInt(), lastSec + 10);
  EXPECT_EQ(after.last().value(1).toInt(), 0);
  const BatteryRecord& r = w_->Battery(6);
  EXPECT_EQ(r.ChargeId, id);
  EXPECT_EQ(r.SampleCount, after.size());
  // SessionStart lies lastSec + 10 s before now, so the rebuilt table's last Sec is the current
  // time.
  EXPECT_EQ(r.SessionStart, clock_.now.addSecs(-(lastSec + 10)));
  EXPECT_TRUE(r.Logging);
}
