// Each database file made from scratch holds exactly its tables, columns in
// order with their types, its key and its indexes; the keys refuse what they
// must refuse.
#include <QDir>
#include <QFile>
#include <algorithm>

#include "charger_logging/mdboperations_qxlog.h"
#include "common/mdboperations.h"
#include "tests/databases/db_test_support.h"

using namespace dbtest;
using namespace mDBOperations;

namespace {

// The fourth field is 1 only on the key column Sec. withPhase appends CHS last, as the charge log
// has it.
QList<ColumnInfo> SampleColumns(bool withPhase) {
  QList<ColumnInfo> c = {{"Sec", "INTEGER", true, 1}, {"V", "INTEGER", false, 0},
                         {"I", "INTEGER", false, 0},  {"V1", "INTEGER", false, 0},
                         {"V2", "INTEGER", false, 0}, {"V3", "INTEGER", false, 0},
                         {"V4", "INTEGER", false, 0}, {"T", "REAL", false, 0}};
  if (withPhase) c.append({"CHS", "INTEGER", false, 0});
  return c;
}

// The key is the primary key on Sec under the given constraint name, and the
// only index of the table.
void ExpectSecKey(const QString& path, const QString& table, const QString& keyName) {
  // The one index must be the primary key's own ("pk" origin) on Sec, and no other index may
  // exist.
  const QList<IndexInfo> indexes = IndexList(path, table);
  ASSERT_EQ(indexes.size(), 1) << table.toStdString();
  EXPECT_EQ(indexes[0].origin, "pk");
  EXPECT_TRUE(indexes[0].unique);
  EXPECT_EQ(indexes[0].columns, QStringList{"Sec"});
  EXPECT_TRUE(CreateSql(path, table).contains(
      QStringLiteral("CONSTRAINT \"%1\" PRIMARY KEY (\"Sec\")").arg(keyName)))
      << CreateSql(path, table).toStdString();
}

// A row without Sec and a second row with the same Sec are refused; a row
// with only Sec is taken, the other columns null.
void ExpectSecRules(const QString& path, const QString& table) {
  // The table name is quoted before it is placed in each statement.
  const QString t = localdb::QuoteName(table);
  // The insert with Sec 5 must succeed before the duplicate 5 can be refused. An explicit NULL Sec
  // is refused like a missing one.
  EXPECT_FALSE(Exec(path, QStringLiteral("INSERT INTO %1 (V) VALUES (?)").arg(t), {12000}));
  EXPECT_TRUE(Exec(path, QStringLiteral("INSERT INTO %1 (Sec) VALUES (?)").arg(t), {5}));
  EXPECT_FALSE(Exec(path, QStringLiteral("INSERT INTO %1 (Sec, V) VALUES (?, ?)").arg(t), {5, 1}));
  EXPECT_FALSE(Exec(path, QStringLiteral("INSERT INTO %1 (Sec) VALUES (NULL)").arg(t)));
  const auto rows = Rows(path, QStringLiteral("SELECT * FROM %1").arg(t));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value(0).toInt(), 5);
  // Every column after Sec (index 0) must be null.
  for (int i = 1; i < rows[0].size(); ++i) EXPECT_TRUE(rows[0].value(i).isNull());
}

class SchemaTest : public DbTest {};

// Session numbers are padded to seven digits, so 7 gives 0000007; longer numbers such as 12345678
// are kept whole.
TEST_F(SchemaTest, FileNames) {
  EXPECT_TRUE(SessionLogPath(7).endsWith("/Log/0000007.dat"));
  EXPECT_TRUE(SessionLogPath(42).endsWith("/Log/0000042.dat"));
  EXPECT_TRUE(SessionLogPath(12345678).endsWith("/Log/12345678.dat"));
  EXPECT_EQ(SessionLogPath(42), FleetFolder() + "Log/0000042.dat");
  EXPECT_EQ(FleetDbPath(), FleetFolder() + "ZyFleet.dat");
  EXPECT_EQ(QXLogDBPath(2), LocalFolder() + "QXLog2.dat");
  EXPECT_EQ(RTSDBPath(), LocalFolder() + "RTSlog.dat");
  EXPECT_EQ(ChannelTableName(8), "B8");
}

TEST_F(SchemaTest, FleetDatabase) {
  CreateFleetLogDB();
  const QString path = FleetDbPath();
  EXPECT_EQ(UserTables(path), QStringList{"Datalog"});
  // Short names for the type texts the columns are expected to report.
  const QString i32 = "INTEGER", i16 = "SMALLINT", f32 = "REAL";
  const QList<ColumnInfo> expected = {
      {"ID", i32, true, 1},        {"Model", "VARCHAR(30)", false, 0},
      {"Serno", "VARCHAR(10)", false, 0}, {"ChDate", "DATETIME", false, 0},
      {"CCount", i32, false, 0},   {"FCC", i32, false, 0},
      {"SOC", i32, false, 0},      {"SOH", i32, false, 0},
      {"DesCap", i32, false, 0},   {"BStat", i32, false, 0},
      {"PStat", i32, false, 0},    {"ChgEnd", "BOOLEAN", true, 0},
      {"BAnalysis", "BOOLEAN", true, 0}, {"CLoss", f32, false, 0},
      {"PC_time", i32, false, 0},  {"PC_cap", f32, false, 0},
      {"PC_err", i16, false, 0},   {"CC_time", i32, false, 0},
      {"CC_cap", f32, false, 0},   {"CC_err", i16, false, 0},
      {"CC_SOC", i16, false, 0},   {"CC_ImbAvg", i16, false, 0},
      {"CC_ImbIni", f32, false, 0}, {"CC_ImbFin", f32, false, 0},
      {"CV_time", i32, false, 0},  {"CV_cap", f32, false, 0},
      {"CV_err", i16, false, 0},   {"CV_ImbAvg", i16, false, 0},
      {"CV_ImbIni", f32, false, 0}, {"CV_ImbFin", f32, false, 0},
  };
  // The whole column list must match in order, including the required flags and the key position.
  EXPECT_EQ(TableInfo(path, "Datalog"), expected);
  // The auto-number is the table's own row number: no separate index; one
  // index finds a battery's charges by date, the other holds the batteries as
  // the fleet window groups them (the two expressions have no column name),
  // with the columns its filters test.
  QList<IndexInfo> indexes = IndexList(path, "Datalog");
  // Sorted by name so the checks do not depend on the order IndexList returns.
  std::sort(indexes.begin(), indexes.end(), [](const IndexInfo& a, const IndexInfo& b) { return a.name < b.name; });
  ASSERT_EQ(indexes.size(), 2);
  EXPECT_EQ(indexes[0].name, "I002");
  EXPECT_EQ(indexes[0].columns, (QStringList{"Model", "Serno", "ChDate"}));
  EXPECT_FALSE(indexes[0].unique);
  EXPECT_EQ(indexes[1].name, "I003");
  // The two empty names are I003's expression keys, the trimmed Model and Serno.
  EXPECT_EQ(indexes[1].columns, (QStringList{"", "", "Model", "Serno", "ChDate", "CCount", "ChgEnd"}));
  EXPECT_FALSE(indexes[1].unique);
  const QString keys = Rows(path, "SELECT sql FROM sqlite_master WHERE name = 'I003'").value(0).value(0).toString();
  EXPECT_TRUE(keys.contains("(trim(Model) COLLATE NOCASE, trim(Serno) COLLATE NOCASE, ")) << keys.toStdString();
  const QString sql = CreateSql(path, "Datalog");
  // An INTEGER PRIMARY KEY AUTOINCREMENT column is the row number itself, which is why only two
  // indexes are expected.
  EXPECT_TRUE(sql.contains("\"ID\" INTEGER NOT NULL CONSTRAINT \"I001\" PRIMARY KEY AUTOINCREMENT"))
      << sql.toStdString();
  EXPECT_TRUE(sql.contains("\"Model\" VARCHAR(30) COLLATE NOCASE"));
  EXPECT_TRUE(sql.contains("\"Serno\" VARCHAR(10) COLLATE NOCASE"));

  // A new row: ID 1 in a fresh file, both Booleans False.
  ASSERT_TRUE(Exec(path, "INSERT INTO Datalog (Model) VALUES (?)", {"M"}));
  const auto rows = Rows(path, "SELECT ID, ChgEnd, BAnalysis, Serno FROM Datalog");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value(0).toInt(), 1);
  EXPECT_EQ(rows[0].value(1).toInt(), 0);
  EXPECT_EQ(rows[0].value(2).toInt(), 0);
  EXPECT_TRUE(rows[0].value(3).isNull());
  // Creating the file must log nothing.
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(SchemaTest, ChargeLog) {
  // The log folder must exist before CreateBckLogDB is called.
  QDir().mkpath(LogFolder());
  CreateBckLogDB(42);
  const QString path = SessionLogPath(42);
  EXPECT_EQ(UserTables(path), QStringList{"ZyLog"});
  EXPECT_EQ(TableInfo(path, "ZyLog"), SampleColumns(true));
  ExpectSecKey(path, "ZyLog", "I001");
  ExpectSecRules(path, "ZyLog");
}

TEST_F(SchemaTest, BatteriesOnCharge) {
  CreateRTSDB();
  const QString path = RTSDBPath();
  EXPECT_EQ(UserTables(path), QStringList{"RTSLog"});
  const QList<ColumnInfo> expected = {{"BattID", "INTEGER", true, 1},
                                      {"Serno", "INTEGER", true, 0},
                                      {"Mfgdate", "INTEGER", true, 0},
                                      {"LastLog", "DATETIME", true, 0},
                                      {"ChgEnd", "BOOLEAN", true, 0}};
  EXPECT_EQ(TableInfo(path, "RTSLog"), expected);
  QList<IndexInfo> indexes = IndexList(path, "RTSLog");
  // Sorting by origin puts the created index "c" before the key "pk".
  std::sort(indexes.begin(), indexes.end(),
            [](const IndexInfo& a, const IndexInfo& b) { return a.origin < b.origin; });
  ASSERT_EQ(indexes.size(), 2);
  EXPECT_EQ(indexes[0].name, "I002");
  EXPECT_FALSE(indexes[0].unique);
  EXPECT_EQ(indexes[0].columns, QStringList{"Serno"});
  EXPECT_EQ(indexes[1].origin, "pk");
  EXPECT_EQ(indexes[1].columns, QStringList{"BattID"});
  EXPECT_TRUE(CreateSql(path, "RTSLog").contains("CONSTRAINT \"I001\" PRIMARY KEY (\"BattID\")"));

  const QString insert = "INSERT INTO RTSLog (BattID, Serno, Mfgdate, LastLog) VALUES (?, ?, ?, ?)";
  const QString now = localdb::DateToStored(QDateTime::currentDateTime());
  // I002 is not unique, so a repeated serial is allowed. A repeated BattID, or a missing LastLog
  // or Mfgdate, is refused. ChgEnd left out reads 0.
  EXPECT_TRUE(Exec(path, insert, {1, 4711, 17254, now}));
  EXPECT_TRUE(Exec(path, insert, {2, 4711, 17254, now})) << "same serial twice";
  EXPECT_FALSE(Exec(path, insert, {2, 4712, 17254, now})) << "same BattID twice";
  EXPECT_FALSE(Exec(path, insert, {3, 4711, 17254, QVariant()})) << "without LastLog";
  EXPECT_FALSE(Exec(path, insert, {3, 4711, QVariant(), now})) << "without Mfgdate";
  EXPECT_EQ(Rows(path, "SELECT ChgEnd FROM RTSLog WHERE BattID = 1").value(0).value(0).toInt(), 0);
}

// Each of the eight channel tables names its key after itself, for example B3_I001.
TEST_F(SchemaTest, SampleDatabase) {
  CreateQXLogDB(2);
  const QString path = QXLogDBPath(2);
  EXPECT_EQ(UserTables(path), (QStringList{"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8"}));
  for (int ch = 1; ch <= 8; ++ch) {
    const QString table = ChannelTableName(ch);
    EXPECT_EQ(TableInfo(path, table), SampleColumns(false)) << table.toStdString();
    ExpectSecKey(path, table, table + "_I001");
    EXPECT_TRUE(Rows(path, "SELECT * FROM " + table).isEmpty());
  }
  ExpectSecRules(path, "B3");
  // Sec is unique only within its own table. The sample file uses write-ahead logging.
  EXPECT_TRUE(Exec(path, "INSERT INTO B4 (Sec) VALUES (5)")) << "same Sec in another table";
  EXPECT_EQ(Rows(path, "PRAGMA journal_mode").value(0).value(0).toString(), "wal");
}

// Creating the file again empties B1 and still leaves all eight tables.
TEST_F(SchemaTest, SampleDatabaseIsReplacedWhenCreatedAgain) {
  CreateQXLogDB(1);
  ASSERT_TRUE(Exec(QXLogDBPath(1), "INSERT INTO B1 (Sec) VALUES (0)"));
  CreateQXLogDB(1);
  EXPECT_TRUE(Rows(QXLogDBPath(1), "SELECT * FROM B1").isEmpty());
  EXPECT_EQ(UserTables(QXLogDBPath(1)).size(), 8);
}

// Unlike the sample file, the fleet and session log files keep journal mode "delete".
TEST_F(SchemaTest, FleetFilesKeepTheRollbackJournal) {
  QDir().mkpath(LogFolder());
  CreateFleetLogDB();
  CreateBckLogDB(1);
  EXPECT_EQ(Rows(FleetDbPath(), "PRAGMA journal_mode").value(0).value(0).toString(), "delete");
  EXPECT_EQ(Rows(SessionLogPath(1), "PRAGMA journal_mode").value(0).value(0).toString(), "delete");
}

}  // namespace
