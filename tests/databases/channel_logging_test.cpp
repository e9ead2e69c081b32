// Channel logging: the seconds column, the copy of earlier rows into the
// charge's log at its first charging step, the filler rows of a resumed
// charge, the rebuilt channel table, and failed writes told once.
#include <QDir>
#include <QFile>

#include "charger_logging/logging_status.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "tests/databases/db_test_support.h"

using namespace dbtest;
using namespace mDBOperations;

namespace {

// Every sample's time is taken relative to this start.
const QDateTime kStart(QDate(2024, 3, 7), QTime(10, 0, 0));
// The slot whose QXLog database holds the channel tables.
constexpr qint16 kSlot = 0;
// The charge id. Its session log file name includes it zero-padded, as "0000042.dat" in the
// write-failure test shows.
constexpr qint32 kCharge = 42;

// One row of the charge's ZyLog table, holding only the columns these tests compare.
struct LogRow {
  int sec;
  int current;
  int phase;
  bool operator==(const LogRow& o) const {
    return sec == o.sec && current == o.current && phase == o.phase;
  }
};
// Lets googletest print LogRow values in failure messages.
void PrintTo(const LogRow& r, std::ostream* os) {
  *os << "{" << r.sec << ", I " << r.current << ", CHS " << r.phase << "}";
}

// Fixture that makes a fresh QXLog database for kSlot, opens every channel's table and fixes the
// clock.
class ChannelLoggingTest : public DbTest {
 protected:
  // Runs DbTest's set-up first, then builds the log folder, the QXLog database and each channel's
  // table.
  void SetUp() override {
    DbTest::SetUp();
    QDir().mkpath(LogFolder());
    CreateQXLogDB(kSlot);
    for (qint16 ch = 1; ch <= kChannels; ++ch) OpenLogDB(kSlot, ch);
    // The clock reads now_ through this, so every call that asks for the time sees kStart plus one
    // hour.
    localdb::SetClock([this] { return now_; });
  }
  // One sample at kStart + seconds, as the logging rule hands it over.
  void Sample(qint16 channel, int count, int seconds, int phase, bool charging, int current = 1500) {
    // The second value is 12000 plus the seconds, so copied and filler rows can be traced back to
    // their sample. For example, the sample at second 5 carries 12005.
    LogChannelSample(count, kStart, kStart.addSecs(seconds), channel, 12000 + seconds, current, 3001,
                     3002, 3003, 3004, 25.1f, qint16(phase), charging);
  }
  // Reads the seconds column of one channel's table in ascending order.
  QList<int> TableSecs(qint16 channel) {
    QList<int> secs;
    for (const QVariantList& r :
         Rows(QXLogDBPath(kSlot), "SELECT Sec FROM " + ChannelTableName(channel) + " ORDER BY Sec"))
      secs.append(r.value(0).toInt());
    return secs;
  }
  // Reads the charge's ZyLog rows in ascending second order.
  QList<LogRow> LogRows(qint32 id) {
    QList<LogRow> rows;
    for (const QVariantList& r : Rows(SessionLogPath(id), "SELECT Sec, I, CHS FROM ZyLog ORDER BY Sec"))
      rows.append({r.value(0).toInt(), r.value(1).toInt(), r.value(2).toInt()});
    return rows;
  }
  QDateTime now_ = kStart.addSecs(3600);
};

TEST_F(ChannelLoggingTest, SecondsCountFromTheSessionStart) {
  // A sample with count 0 is stored at second 0 whatever its time. Here that time is 77 s.
  LogChannelSample(0, kStart, kStart.addSecs(77), 1, 1, 0, 0, 0, 0, 0, 0, 1, false);
  // A later sample stores its seconds since the session start, here 125.
  LogChannelSample(3, kStart, kStart.addSecs(125), 1, 1, 0, 0, 0, 0, 0, 0, 1, false);
  // Each time counts at its whole second.
  LogChannelSample(4, kStart.addMSecs(900), kStart.addSecs(130).addMSecs(100), 1, 1, 0, 0, 0, 0, 0,
                   0, 1, false);
  // The third sample's start is 0.9 s and its time 130.1 s, yet it is stored at 130. Each time is
  // truncated to a whole second before the difference is taken.
  EXPECT_EQ(TableSecs(1), (QList<int>{0, 125, 130}));
  const auto row = Rows(QXLogDBPath(kSlot), "SELECT * FROM B1 WHERE Sec = 125").value(0);
  // A channel row has eight columns.
  EXPECT_EQ(row.size(), 8);
  EXPECT_EQ(ChannelLogRs(1).RecordCount(), 3);
}

TEST_F(ChannelLoggingTest, TheChargeLogTakesSamplesOnlyWhileOpenAndCharging) {
  // No charge log is open yet, so this sample goes only to the channel table.
  Sample(2, 0, 0, 1, true);  // no log open
  ASSERT_TRUE(OpenBckLogDB(2, kCharge, true));
  // With the log open but not charging, the sample still stays out of the charge log.
  Sample(2, 1, 5, 1, false);  // not yet charging
  EXPECT_EQ(TableSecs(2), (QList<int>{0, 5}));
  EXPECT_TRUE(LogRows(kCharge).isEmpty());
}

TEST_F(ChannelLoggingTest, TheFirstChargingStepCopiesTheEarlierRowsAsPauseRows) {
  ASSERT_TRUE(OpenBckLogDB(4, kCharge, true));
  // The earlier rows use phases 1, 11 and 1, with a current of 0 only at second 0.
  Sample(4, 0, 0, 1, false, 0);
  Sample(4, 1, 5, 11, false);
  Sample(4, 2, 10, 1, false);
  // The first charging sample copies rows 0, 5 and 10, then writes itself.
  Sample(4, 3, 15, 3, true);
  // Each copied row takes phase 1, including the row at second 5 that had phase 11, and keeps its
  // own current.
  EXPECT_EQ(LogRows(kCharge), (QList<LogRow>{{0, 0, 1}, {5, 1500, 1}, {10, 1500, 1}, {15, 1500, 3}}));
  EXPECT_EQ(TableSecs(4), (QList<int>{0, 5, 10, 15}));
  // The copy leaves the channel recordset without a filter and with all four rows.
  EXPECT_TRUE(ChannelLogRs(4).CurrentFilter().IsEmpty());
  EXPECT_EQ(ChannelLogRs(4).RecordCount(), 4);

  // Once the log holds rows, only the new sample goes in.
  Sample(4, 4, 20, 4, true);
  // The log holds rows now, so only the new sample is added.
  EXPECT_EQ(LogRows(kCharge).size(), 5);
  EXPECT_EQ(LogRows(kCharge).last(), (LogRow{20, 1500, 4}));

  // The values travel whole.
  const auto row = Rows(SessionLogPath(kCharge), "SELECT * FROM ZyLog WHERE Sec = 5").value(0);
  // Nine columns, ending with phase 1.
  EXPECT_EQ(row, (QVariantList{5, 12005, 1500, 3001, 3002, 3003, 3004, 25.1, 1}));
}

TEST_F(ChannelLoggingTest, AFirstChargingSampleAtSecondZeroCopiesNothing) {
  ASSERT_TRUE(OpenBckLogDB(1, kCharge, true));
  Sample(1, 0, 0, 2, true);
  EXPECT_EQ(LogRows(kCharge), (QList<LogRow>{{0, 1500, 2}}));
}

// A second row at the same second is dropped quietly.
TEST_F(ChannelLoggingTest, TwoRowsInOneSecondKeepTheFirstAndTellNothing) {
  QStringList told;
  SetLogStatusHook([&told](const QString& t) { told.append(t); });
  Sample(1, 0, 0, 2, false, 0);
  Sample(1, 1, 0, 2, false);
  Sample(1, 2, 5, 2, false);
  EXPECT_EQ(TableSecs(1), (QList<int>{0, 5}));
  // The first row, with current 0, is the one kept.
  EXPECT_EQ(Rows(QXLogDBPath(kSlot), "SELECT I FROM B1 WHERE Sec = 0").value(0).value(0), 0);
  EXPECT_TRUE(told.isEmpty());
}

TEST_F(ChannelLoggingTest, FillerRowsCoverTheInterruption) {
  ASSERT_TRUE(OpenBckLogDB(3, kCharge, true));
  // An empty log gets no filler rows.
  RepeatLastBckSample(3, now_.addSecs(-12));  // empty log: nothing
  Sample(3, 0, 0, 3, true);
  // The last real row is at second 300.
  Sample(3, 1, 300, 3, true);
  struct Case {
    QDateTime lastLog;
    QList<int> added;
  };
  // No fillers when the last log time is 4 s ago, unset, or in the future. A 12 s gap at 5 s steps
  // gives two fillers, at 305 and 310.
  const QList<Case> cases = {
      {now_.addSecs(-4), {}},
      {QDateTime(), {}},
      {now_.addSecs(30), {}},
      {now_.addSecs(-12), {305, 310}},
  };
  // Each case counts only the rows it added itself.
  for (const Case& c : cases) {
    const int before = LogRows(kCharge).size();
    RepeatLastBckSample(3, c.lastLog);
    QList<int> added;
    for (const LogRow& r : LogRows(kCharge).mid(before)) added.append(r.sec);
    EXPECT_EQ(added, c.added) << c.lastLog.toString().toStdString();
  }
  const auto filler = Rows(SessionLogPath(kCharge), "SELECT * FROM ZyLog WHERE Sec = 310").value(0);
  // A filler copies the last sample's values (12300 from second 300), but with a current of 0.
  EXPECT_EQ(filler, (QVariantList{310, 12300, 0, 3001, 3002, 3003, 3004, 25.1, 1}));
  // Filling leaves the charge log's recordset unsorted.
  EXPECT_TRUE(BckLogRs(3).Sort().isEmpty());

  CloseBckLogDB(3);
  // With the log closed, nothing is added, giving 0, 300, 305 and 310 in all.
  RepeatLastBckSample(3, now_.addSecs(-60));  // closed log: nothing, no failure
  EXPECT_EQ(LogRows(kCharge).size(), 4);
}

TEST_F(ChannelLoggingTest, AResumedChargeRebuildsTheChannelTableFromItsLog) {
  // The charge began on channel 5 and broke off 12 s ago at second 10.
  ASSERT_TRUE(OpenBckLogDB(5, kCharge, true));
  // The charge log gets 0 (copied at the first charging step), then 5 and 10.
  Sample(5, 0, 0, 1, false, 0);
  Sample(5, 1, 5, 2, true);
  Sample(5, 2, 10, 3, true);
  CloseBckLogDB(5);

  // It comes back on channel 6, whose table holds another battery's rows.
  Sample(6, 0, 0, 1, false);
  Sample(6, 1, 5, 1, false);
  // Erasing empties both the table and its recordset.
  EraseLogDB(kSlot, 6);
  EXPECT_TRUE(TableSecs(6).isEmpty());
  EXPECT_EQ(ChannelLogRs(6).RecordCount(), 0);
  ASSERT_TRUE(OpenBckLogDB(6, kCharge, true));
  // The 12 s gap adds fillers at 15 and 20 to the charge log.
  RepeatLastBckSample(6, now_.addSecs(-12));
  // Copies every charge-log row into channel 6's table.
  CopyBckLogToLogDB(6);
  EXPECT_EQ(TableSecs(6), (QList<int>{0, 5, 10, 15, 20}));
  EXPECT_EQ(ChannelLogRs(6).RecordCount(), 5);
  const auto row = Rows(QXLogDBPath(kSlot), "SELECT * FROM B6 WHERE Sec = 20").value(0);
  // The channel row has no phase column: eight values, with current 0 from the filler.
  EXPECT_EQ(row, (QVariantList{20, 12010, 0, 3001, 3002, 3003, 3004, 25.1}));

  qint32 count = -1;
  QDateTime start, last;
  // Gives the row count and start and end times derived from the table: the last time is now, and
  // the start is now minus the last second (20).
  GetDatalogInfo(kSlot, 6, count, start, last);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(last, now_);
  EXPECT_EQ(start, now_.addSecs(-20));
  // The next sample continues the time axis.
  LogChannelSample(count, start, now_.addSecs(5), 6, 1, 0, 0, 0, 0, 0, 0, 3, false);
  // 5 s after now is second 25 on the rebuilt axis.
  EXPECT_EQ(TableSecs(6).last(), 25);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

// The table keeps its one row.
TEST_F(ChannelLoggingTest, CopyingAnEmptyLogChangesNothing) {
  Sample(7, 0, 0, 1, false);
  ASSERT_TRUE(OpenBckLogDB(7, kCharge, true));
  CopyBckLogToLogDB(7);
  EXPECT_EQ(TableSecs(7), QList<int>{0});
}

TEST_F(ChannelLoggingTest, DatalogInfoOfATable) {
  qint32 count = -1;
  QDateTime start, last;
  GetDatalogInfo(kSlot, 2, count, start, last);
  // An empty table gives a count of 0, with both times set to now.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(start, now_);
  EXPECT_EQ(last, now_);
  // 121 samples, 5 s apart, end at second 600.
  for (int i = 0; i <= 120; ++i) Sample(2, i, i * 5, 3, false);
  // A restarted back-end opens afresh.
  CloseLogDB(2);
  CloseBEConnection();
  // The info call reopens the table after the connection was closed.
  GetDatalogInfo(kSlot, 2, count, start, last);
  EXPECT_EQ(count, 121);
  // The start is now minus 600 s, the last second.
  EXPECT_EQ(start, now_.addSecs(-600));
  // The recordset is left open again.
  EXPECT_EQ(ChannelLogRs(2).State(), 1);
}

TEST_F(ChannelLoggingTest, EraseOpensAClosedChannel) {
  Sample(8, 0, 0, 1, false);
  CloseLogDB(8);
  // Both the closing and the erasing must stay quiet.
  CloseLogDB(8);  // closed already: nothing
  EraseLogDB(kSlot, 8);
  EXPECT_EQ(ChannelLogRs(8).State(), 1);
  EXPECT_TRUE(TableSecs(8).isEmpty());
  EraseLogDB(kSlot, 8);  // empty table
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(ChannelLoggingTest, TheConnectionOpensOnceAndClosesQuietly) {
  SetBEConnection(kSlot);
  SetBEConnection(kSlot);
  // The second call keeps the open connection to the slot's file.
  EXPECT_EQ(BEConnection().State(), 1);
  EXPECT_EQ(BEConnection().Path(), QXLogDBPath(kSlot));
  // Reopening the connection ends the channel recordsets on it; they open again on demand.
  EXPECT_EQ(ChannelLogRs(1).State(), 0);
  // Opening the channel again restores its recordset on the new connection.
  OpenLogDB(kSlot, 1);
  EXPECT_EQ(ChannelLogRs(1).State(), 1);
  CloseBEConnection();
  CloseBEConnection();
  // Closing twice is quiet.
  EXPECT_EQ(BEConnection().State(), 0);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();

  // A missing file is not made empty behind the start-up's back.
  SetBEConnection(3);
  // Slot 3 has no file: the connection stays closed and no empty file is made.
  EXPECT_EQ(BEConnection().State(), 0);
  EXPECT_FALSE(QFile::exists(QXLogDBPath(3)));
  ASSERT_EQ(messages_.size(), 1);
  // Exactly one error message is given.
  EXPECT_TRUE(messages_[0].startsWith("Error in SetBEConnection: Could not find file"));
}

TEST_F(ChannelLoggingTest, AWriteFailureIsToldOnceAndLoggingGoesOn) {
  QStringList told;
  SetLogStatusHook([&told](const QString& t) { told.append(t); });
  // The first charging sample writes to the log.
  ASSERT_TRUE(OpenBckLogDB(1, kCharge, true));
  Sample(1, 0, 0, 2, true);
  // The charge's log turns read-only, as a file on a share can.
  ASSERT_TRUE(BckLogConn(1).Execute("PRAGMA query_only = 1"));
  // Three samples fail against the read-only log.
  Sample(1, 1, 5, 2, true);
  Sample(1, 2, 10, 2, true);
  Sample(1, 3, 15, 2, true);
  // The three failures produce a single message.
  ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
  // The message names the charge log's file and bracketed code 8.
  EXPECT_TRUE(told[0].contains("0000042.dat")) << told[0].toStdString();
  EXPECT_TRUE(told[0].contains("[8]")) << told[0].toStdString();
  EXPECT_EQ(TableSecs(1), (QList<int>{0, 5, 10, 15})) << "the channel table goes on";

  // Writing is allowed again, so the sample at second 20 is stored next to the one at 0.
  ASSERT_TRUE(BckLogConn(1).Execute("PRAGMA query_only = 0"));
  Sample(1, 4, 20, 2, true);
  EXPECT_EQ(LogRows(kCharge), (QList<LogRow>{{0, 1500, 2}, {20, 1500, 2}}))
      << "nothing written before is lost";
  // The failure state was reset by the good write, so a new failure is reported.
  ASSERT_TRUE(BckLogConn(1).Execute("PRAGMA query_only = 1"));
  Sample(1, 5, 25, 2, true);
  EXPECT_EQ(told.size(), 2) << "a new failure after a good write is told again";

  // A full disk on the sample database is a condition of its own.
  ASSERT_TRUE(BEConnection().Execute("PRAGMA query_only = 1"));
  // Two failing samples on the channel database add only one message.
  Sample(1, 6, 30, 2, false);
  Sample(1, 7, 35, 2, false);
  EXPECT_EQ(told.size(), 3);
  // This message names the channel table and its database file.
  EXPECT_TRUE(told[2].contains("B1 of QXLog0.dat")) << told[2].toStdString();
  // Failures go to the status hook only and never to messages_.
  EXPECT_TRUE(messages_.isEmpty()) << "no box per sample";
}

}  // namespace
