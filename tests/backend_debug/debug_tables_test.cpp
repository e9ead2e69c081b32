// The debug tables of the sample database: their schema and null rules, the
// tables added to a file that lacks some without touching what it holds, the
// rows of raw replies, the clearing of one channel and the failures.
#include <QFile>

#include "charger_logging/logging_status.h"
#include "charger_logging/mdboperations_debug.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "tests/databases/db_test_support.h"

using namespace dbtest;
using namespace mDBOperations;

namespace {

// Session start that every sample time is measured from; the stored Sec is whole seconds after it.
const QDateTime kStart(QDate(2024, 3, 7), QTime(10, 0, 0));
constexpr qint16 kSlot = 1;

QStringList AllDebugTables() {
  QStringList names;
  for (qint16 ch = 1; ch <= kChannels; ++ch) names.append(DebugTableName(ch));
  return names;
}

class DebugTablesTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Status lines go to status_, kept apart from messages_, so a test can tell a message box from
    // a status-line report.
    SetLogStatusHook([this](const QString& text) { status_.append(text); });
  }
  void TearDown() override {
    // Every channel's debug recordset is closed before the base teardown. This keeps a test from
    // finding the recordsets of the test before it still open.
    for (qint16 ch = 1; ch <= kChannels; ++ch) CloseLogDB_DBG(ch);
    DbTest::TearDown();
  }
  // Start-up in debug mode: the sample tables opened first, then the debug ones.
  void StartInDebugMode() {
    for (qint16 ch = 1; ch <= kChannels; ++ch) OpenLogDB(kSlot, ch);
    // Adds any missing DBG table before the opens that follow. Without it, OpenLogDB_DBG finds no
    // table, as the last test shows.
    VerifyDebug_QXLogDB(kSlot);
    for (qint16 ch = 1; ch <= kChannels; ++ch) OpenLogDB_DBG(kSlot, ch);
  }
  QString Path() const { return QXLogDBPath(kSlot); }
  // Ordered by Sec, so row indexes line up with the sorted seconds the tests expect.
  QList<QVariantList> DebugRows(qint16 channel) {
    return Rows(Path(), "SELECT * FROM " + DebugTableName(channel) + " ORDER BY Sec");
  }
  QStringList status_;
};

TEST_F(DebugTablesTest, FreshTablesHoldTheirColumnsKeyAndNullRules) {
  CreateQXLogDB(kSlot);
  StartInDebugMode();
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();

  QStringList expectedTables = AllDebugTables();
  for (qint16 ch = 1; ch <= kChannels; ++ch) expectedTables.append(ChannelTableName(ch));
  // Sorted so the comparison does not depend on the order the tables were made in.
  expectedTables.sort();
  EXPECT_EQ(UserTables(Path()), expectedTables);

  // The inserts below show what these entries require: a row lacking Sec or CHS is refused, a
  // repeated Sec is refused, and the eight reply columns may be null.
  QList<ColumnInfo> columns = {{"Sec", "INTEGER", true, 1}, {"CHS", "INTEGER", true, 0}};
  for (const char* reply : {"CHS_RX", "V_RX", "I_RX", "V1_RX", "V2_RX", "V3_RX", "V4_RX", "T_RX"})
    columns.append({reply, "VARCHAR(255)", false, 0});
  for (const QString& table : AllDebugTables()) {
    SCOPED_TRACE(table.toStdString());
    EXPECT_EQ(TableInfo(Path(), table), columns);
    const QList<IndexInfo> indexes = IndexList(Path(), table);
    ASSERT_EQ(indexes.size(), 1);
    EXPECT_EQ(indexes[0].origin, "pk");
    EXPECT_TRUE(indexes[0].unique);
    EXPECT_EQ(indexes[0].columns, QStringList{"Sec"});
    EXPECT_TRUE(CreateSql(Path(), table).contains("CONSTRAINT \"" + table + "_I001\" PRIMARY KEY"));
    // Each channel's recordset reports State 1 after start-up, the same state the clearing
    // restores further down.
    EXPECT_EQ(DebugLogRs(table.right(1).toInt()).State(), 1);
  }

  struct Insert {
    const char* what;
    QString sql;
    QVariantList values;
    bool taken;
  };
  // Exactly the VARCHAR(255) limit; one character more is refused.
  const QString longest(255, QChar('x'));
  const std::vector<Insert> inserts = {
      {"Sec and CHS only, replies null", "INSERT INTO DBG_B2 (Sec, CHS) VALUES (?, ?)", {0, 1}, true},
      {"without CHS", "INSERT INTO DBG_B2 (Sec, CHS_RX) VALUES (?, ?)", {5, "x"}, false},
      {"without Sec", "INSERT INTO DBG_B2 (CHS) VALUES (?)", {3}, false},
      {"same Sec twice", "INSERT INTO DBG_B2 (Sec, CHS) VALUES (?, ?)", {0, 2}, false},
      {"same Sec in another table", "INSERT INTO DBG_B3 (Sec, CHS) VALUES (?, ?)", {0, 2}, true},
      {"255 characters and an empty text", "INSERT INTO DBG_B2 (Sec, CHS, CHS_RX, T_RX) VALUES (?, ?, ?, ?)",
       {10, 3, longest, ""}, true},
      {"256 characters", "INSERT INTO DBG_B2 (Sec, CHS, V4_RX) VALUES (?, ?, ?)",
       {15, 3, longest + "y"}, false},
  };
  // Order matters here: "same Sec twice" only fails because the first insert already took Sec 0 in
  // DBG_B2.
  for (const Insert& i : inserts)
    EXPECT_EQ(Exec(Path(), i.sql, i.values), i.taken) << i.what;
  const auto rows = DebugRows(2);
  ASSERT_EQ(rows.size(), 2);
  // Columns 2 to 9 are the eight replies, all null in the row that gave only Sec and CHS.
  for (int c = 2; c < 10; ++c) EXPECT_TRUE(rows[0].value(c).isNull()) << c;
  EXPECT_EQ(rows[1].value(2).toString(), longest);
  // An empty text is stored as empty, not turned into null.
  EXPECT_FALSE(rows[1].value(9).isNull());
  EXPECT_EQ(rows[1].value(9).toString(), "");
}

TEST_F(DebugTablesTest, AFileLackingSomeTablesGainsThemWithoutLosingRows) {
  CreateQXLogDB(kSlot);
  ASSERT_TRUE(Exec(Path(), "INSERT INTO B3 (Sec, V) VALUES (0, 12000), (5, 12010)"));
  // A debug table of another shape: it counts as present and stays as it is.
  ASSERT_TRUE(Exec(Path(), "CREATE TABLE DBG_B3 (Sec INTEGER, Note TEXT)"));
  ASSERT_TRUE(Exec(Path(), "INSERT INTO DBG_B3 VALUES (0, 'kept'), (5, 'kept too')"));
  // The CREATE text is kept so the check can prove the foreign-shaped table was neither rebuilt
  // nor replaced.
  const QString shapeBefore = CreateSql(Path(), "DBG_B3");

  StartInDebugMode();
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
  for (const QString& table : AllDebugTables())
    EXPECT_TRUE(UserTables(Path()).contains(table)) << table.toStdString();
  EXPECT_EQ(CreateSql(Path(), "DBG_B3"), shapeBefore);
  EXPECT_EQ(Rows(Path(), "SELECT Note FROM DBG_B3 ORDER BY Sec"),
            (QList<QVariantList>{{"kept"}, {"kept too"}}));
  // The sample rows of B3 survive the verify untouched.
  EXPECT_EQ(Rows(Path(), "SELECT Sec FROM B3 ORDER BY Sec"), (QList<QVariantList>{{0}, {5}}));

  // The next debug start finds every table and keeps the rows logged since.
  LogDebugSample(1, kStart, kStart.addSecs(20), 1, 3, "S", "V", "I", "1", "2", "3", "4", "T");
  for (qint16 ch = 1; ch <= kChannels; ++ch) CloseLogDB_DBG(ch);
  // Dropping the connection makes the next start open the file afresh, as a new back-end would.
  CloseBEConnection();
  StartInDebugMode();
  EXPECT_EQ(DebugRows(1).size(), 1);
  // The reopened recordset counts the row logged before the restart.
  EXPECT_EQ(DebugLogRs(1).RecordCount(), 1);
  EXPECT_EQ(Rows(Path(), "SELECT count(*) FROM DBG_B3").value(0).value(0).toInt(), 2);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
}

TEST_F(DebugTablesTest, EachSampleStoresItsRawRepliesInColumnOrder) {
  CreateQXLogDB(kSlot);
  StartInDebugMode();
  const QString longest(255, QChar('r'));
  struct Sample {
    const char* what;
    qint32 count;
    QDateTime start;
    int atSecond;
    QString chs;
    QString t;
    bool stored;
    // A sample gives Sec 0 when its row is refused; such entries are never compared.
    int sec;  // Sec of the stored row
  };
  const std::vector<Sample> samples = {
      {"count 0 lies at second 0", 0, kStart, 40, "$STATUS 3", "$T 2981", true, 0},
      {"seconds from the session start", 1, kStart, 7, "$STATUS 3", "$T 2982", true, 7},
      {"each time at its whole second", 2, kStart.addMSecs(900), 12, "$STATUS 4", "", true, 12},
      {"same second again", 3, kStart, 12, "$STATUS 4", "$T 2984", false, 0},
      {"reply of 255 characters", 4, kStart, 17, longest, "$T 2985", true, 17},
      {"reply too long", 5, kStart, 22, longest + "!", "$T 2986", false, 0},
      {"replies not read yet", 6, kStart, 27, QString(), QString(), true, 27},
  };
  // Trace of the third sample: start 0.9 s and time 12.1 s are each cut to whole seconds, 0 and
  // 12, so Sec is 12 and not 11. Count 0 always lands at Sec 0, even at 40 s.
  for (const Sample& s : samples)
    LogDebugSample(s.count, s.start, kStart.addSecs(s.atSecond).addMSecs(100), 4, 3, s.chs,
                   "$V 12600", "$I -1500", "$C1 3150", "$C2 3151", "$C3 3152", "$C4 3153", s.t);

  const auto rows = DebugRows(4);
  QList<int> secs;
  for (const auto& r : rows) secs.append(r.value(0).toInt());
  QList<int> expectedSecs;
  for (const Sample& s : samples)
    if (s.stored) expectedSecs.append(s.sec);
  // Rows come back ordered by Sec, so the expected seconds are sorted the same way: 0, 7, 12, 17,
  // 27.
  std::sort(expectedSecs.begin(), expectedSecs.end());
  ASSERT_EQ(secs, expectedSecs);
  EXPECT_EQ(rows[1], (QVariantList{7, 3, "$STATUS 3", "$V 12600", "$I -1500", "$C1 3150",
                                   "$C2 3151", "$C3 3152", "$C4 3153", "$T 2982"}));
  // rows[2] is Sec 12, whose T reply was an empty text.
  EXPECT_EQ(rows[2].value(9).toString(), "");
  EXPECT_FALSE(rows[2].value(9).isNull());
  EXPECT_EQ(rows[3].value(2).toString(), longest);
  // rows[4] is Sec 27, logged with null QStrings; each reply is stored as an empty text, not as
  // null.
  for (int c = 2; c < 10; ++c) EXPECT_FALSE(rows[4].value(c).isNull()) << "column " << c;
  EXPECT_EQ(rows[4].value(2).toString(), "");
  EXPECT_EQ(DebugLogRs(4).RecordCount(), rows.size());
  // Refused rows are the expected outcome: no box, no status line.
  EXPECT_TRUE(messages_.isEmpty());
  EXPECT_TRUE(status_.isEmpty()) << status_.join("\n").toStdString();
  // Every sample went to channel 4, so channel 3's table stays empty.
  EXPECT_TRUE(DebugRows(3).isEmpty());
}

TEST_F(DebugTablesTest, ClearingEmptiesOnlyThatChannelsDebugTable) {
  CreateQXLogDB(kSlot);
  StartInDebugMode();
  for (qint16 ch : {3, 4}) {
    // One sample row and one debug row for each of channels 3 and 4, so the clearing can be
    // checked against both.
    LogChannelSample(1, kStart, kStart.addSecs(5), ch, 12000, 1500, 0, 0, 0, 0, 25.0f, 3, false);
    LogDebugSample(1, kStart, kStart.addSecs(5), ch, 3, "S", "V", "I", "", "", "", "", "T");
  }
  EraseLogDB_DBG(kSlot, 3);
  EXPECT_TRUE(DebugRows(3).isEmpty());
  EXPECT_EQ(DebugLogRs(3).RecordCount(), 0);
  EXPECT_EQ(DebugRows(4).size(), 1);
  // The clearing touches only DBG_B3; the sample row in B3 stays.
  EXPECT_EQ(Rows(Path(), "SELECT count(*) FROM B3").value(0).value(0).toInt(), 1);

  // A closed recordset is opened by the clearing; a new charge logs from 0.
  CloseLogDB_DBG(4);
  // A second close of the same channel gives no message, as the empty messages_ at the end shows.
  CloseLogDB_DBG(4);
  EraseLogDB_DBG(kSlot, 4);
  EXPECT_EQ(DebugLogRs(4).State(), 1);
  EXPECT_TRUE(DebugRows(4).isEmpty());
  // Count 0 again lands at Sec 0, although the time is 60 s into the session.
  LogDebugSample(0, kStart, kStart.addSecs(60), 4, 2, "S", "", "", "", "", "", "", "");
  EXPECT_EQ(DebugRows(4).value(0).value(0).toInt(), 0);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("\n").toStdString();
}

TEST_F(DebugTablesTest, FailuresAreShownAndNothingIsMade) {
  // No sample database: every table that cannot be made is told, no file appears.
  VerifyDebug_QXLogDB(kSlot);
  EXPECT_FALSE(QFile::exists(Path()));
  ASSERT_FALSE(messages_.isEmpty());
  for (const QString& m : messages_) EXPECT_TRUE(m.startsWith("Error in VerifyDebug_QXLogDB: ")) << m.toStdString();

  // A file without debug tables, opened by a back-end that skipped the check:
  // the open is shown, the rows that cannot be written are told once.
  messages_.clear();
  CreateQXLogDB(kSlot);
  // Channel 5's table does not exist in a freshly created file without the verify, so the open
  // gives one message.
  OpenLogDB_DBG(kSlot, 5);
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].startsWith("Error in OpenLogDB_DBG: ")) << messages_[0].toStdString();
  // Three samples fail, yet only one status line is written for them.
  for (int s = 1; s <= 3; ++s)
    LogDebugSample(s, kStart, kStart.addSecs(5 * s), 5, 3, "S", "", "", "", "", "", "", "");
  ASSERT_EQ(status_.size(), 1);
  EXPECT_TRUE(status_[0].startsWith("Debug rows cannot be written to table DBG_B5 of QXLog1.dat"))
      << status_[0].toStdString();

  messages_.clear();
  // Channel 9 is out of range for the open, and so is channel 0 for the clearing. Each gives a
  // message naming index 9.
  OpenLogDB_DBG(kSlot, 9);
  EraseLogDB_DBG(kSlot, 0);
  EXPECT_EQ(messages_, (QStringList{"Error in OpenLogDB_DBG: Subscript out of range [9]",
                                    "Error in EraseLogDB_DBG: Subscript out of range [9]"}));
  LogDebugSample(1, kStart, kStart, 9, 3, "", "", "", "", "", "", "", "");
  CloseLogDB_DBG(9);
  // Logging to channel 9 and closing it add no further messages.
  EXPECT_EQ(messages_.size(), 2);
}

}  // namespace
