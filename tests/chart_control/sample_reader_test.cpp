// Reading a sample table beside the back-end: only the rows gained since the
// last read, the whole table when it shrank, changed its first row or was
// replaced; never a write; the back-end's logging and a host's own
// connection undisturbed.
#include <QFile>

#include "chart_control/sample_reader.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "tests/chart_control/chart_fixture.h"

namespace {

using namespace charttest;
using glimora::SampleReader;

class SampleReaderTest : public ChartTest {
 protected:
  // What a reader that reads the table whole now finds.
  static std::vector<chartkit::DoubleArray> Whole(const QString& path) {
    SampleReader fresh;
    EXPECT_TRUE(fresh.Open(path, "B1"));
    EXPECT_TRUE(fresh.Read());
    return Columns(fresh);
  }
  static std::vector<chartkit::DoubleArray> Columns(const SampleReader& r) {
    std::vector<chartkit::DoubleArray> out;
    for (int c = 0; c < r.Rows()->columnCount(); ++c) out.push_back(r.Rows()->GetColumn(c));
    return out;
  }
  // Reads and says whether the whole table was read.
  static bool ReadWhole(SampleReader& r) {
    bool whole = false;
    EXPECT_TRUE(r.Read(&whole)) << r.LastError().description.toStdString();
    return whole;
  }
};

TEST_F(SampleReaderTest, ReadsOnlyWhatTheTableGainedUnlessItChanged) {
  const QString db = MakeSampleDb("QXLog0.dat", Ramp(100));
  SampleReader r;
  ASSERT_TRUE(r.Open(db, "B1"));
  EXPECT_TRUE(ReadWhole(r));
  EXPECT_EQ(r.Rows()->rowCount(), 100);
  EXPECT_EQ(r.FieldNames().join(","), "Sec,V,I,V1,V2,V3,V4,T");

  struct Step {
    const char* what;
    QString sql;             // a change made by "the back-end"
    QList<Sample> appended;  // or rows added
    bool whole;
  };
  const Step steps[] = {
      {"nothing new", {}, {}, false},
      {"rows appended", {}, Ramp(7, 5, 500), false},
      {"the last row removed", "DELETE FROM B1 WHERE Sec = 530", {}, true},
      {"a row behind the last one read", "INSERT INTO B1 VALUES (2, 1, 1, 1, 1, 1, 1, 1)", {}, true},
      {"the first row changed", "UPDATE B1 SET V = 1 WHERE Sec = 0", {}, true},
      {"emptied for a new charge", "DELETE FROM B1", Ramp(3), true},
      {"rows appended again", {}, Ramp(2, 5, 15), false},
  };
  for (const Step& s : steps) {
    if (!s.sql.isEmpty()) {
      ASSERT_TRUE(Exec(db, s.sql)) << s.what;
    }
    if (!s.appended.isEmpty()) Append(db, s.appended);
    EXPECT_EQ(ReadWhole(r), s.whole) << s.what;
    EXPECT_EQ(Columns(r), Whole(db)) << s.what;
  }
  EXPECT_EQ(r.Rows()->rowCount(), 5);
}

TEST_F(SampleReaderTest, AReplacedFileIsOpenedAnew) {
  const QString db = MakeSampleDb("QXLog0.dat", Ramp(10));
  SampleReader r;
  ASSERT_TRUE(r.Open(db, "B1"));
  ASSERT_TRUE(r.Read());
  // The back-end makes a damaged database again: a new file of the same name.
  ASSERT_TRUE(localdb::RemoveDatabaseFile(db));
  QList<Sample> other = Ramp(12);
  for (Sample& s : other) s.v = 7000;
  MakeSampleDb("QXLog0.dat", other);
  EXPECT_TRUE(ReadWhole(r));
  EXPECT_EQ(r.Rows()->rowCount(), 12);
  EXPECT_EQ(r.Rows()->GetColumn(1).front(), 7000);
}

TEST_F(SampleReaderTest, TheControlsConnectionNeverWrites) {
  const QString db = MakeSampleDb("QXLog0.dat", Ramp(3));
  localdb::Connection conn;
  ASSERT_TRUE(conn.OpenReadOnly(db));
  EXPECT_TRUE(conn.ReadOnly());
  EXPECT_FALSE(conn.Execute("INSERT INTO B1 VALUES (99, 1, 1, 1, 1, 1, 1, 1)"));
  EXPECT_EQ(conn.LastError().number, 8);  // read-only
  // An open of a missing file makes none.
  localdb::Connection missing;
  EXPECT_FALSE(missing.OpenReadOnly(env_.dataHome() + "/none.dat"));
  EXPECT_FALSE(QFile::exists(env_.dataHome() + "/none.dat"));
  // A connection opened for writing afterwards writes again.
  ASSERT_TRUE(conn.Open(db, localdb::Journal::AsIs));
  EXPECT_FALSE(conn.ReadOnly());
  EXPECT_TRUE(conn.Execute("INSERT INTO B1 VALUES (99, 1, 1, 1, 1, 1, 1, 1)"));
}

TEST_F(SampleReaderTest, TheBackEndLogsWhileTheControlRefreshes) {
  using namespace mDBOperations;
  const qint16 slot = 0, channel = 1;
  CreateQXLogDB(slot);
  OpenLogDB(slot, channel);
  // The host keeps a connection of its own to the same file.
  localdb::Connection host;
  ASSERT_TRUE(host.Open(QXLogDBPath(slot), localdb::Journal::AsIs));

  auto& c = Impl();
  Control().OpenData(QXLogDBPath(slot), ChannelTableName(channel), 14);
  Control().StartSampling();
  const QDateTime start = QDateTime::currentDateTime();
  for (int n = 0; n < 60; ++n) {
    LogChannelSample(n, start, start.addSecs(5 * n), channel, 12000 + n, 1500 + 10 * n, 3000,
                     3001, 3002, 3003, 25.1f, 3, false);
    if (n % 3 == 0) c.tmrRefresh_Timer();
  }
  c.tmrRefresh_Timer();
  EXPECT_EQ(c.SampleCount, 60);
  EXPECT_EQ(c.Duration, 295);
  EXPECT_EQ(c.ColV.back(), 12059);
  // The ranges of the rows read a few at a time are those of the whole table.
  EXPECT_EQ(std::pair(c.CurrAxisMin, c.CurrAxisMax), std::pair(1300, 2290));
  QList<QVariantList> rows;
  ASSERT_TRUE(host.Execute("SELECT COUNT(*) FROM B1", {}, &rows));
  EXPECT_EQ(rows.value(0).value(0).toInt(), 60);
  EXPECT_TRUE(layerErrors_.isEmpty()) << layerErrors_.join("\n").toStdString();
  EXPECT_TRUE(TakeTexts().isEmpty());
  Control().CloseData();
  CloseLogDB(channel);
  CloseBEConnection();
}

}  // namespace
