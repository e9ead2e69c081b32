// The fleet database, the per-charge logs and the table of batteries on
// charge: creation, opening, closing and the purge.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "tests/databases/db_test_support.h"

using namespace dbtest;
using namespace mDBOperations;
using localdb::Filter;
using localdb::Op;

namespace {

class FleetTest : public DbTest {};

TEST_F(FleetTest, AnExistingFleetDatabaseIsKept) {
  CreateFleetLogDB();
  ASSERT_TRUE(Exec(FleetDbPath(), "INSERT INTO Datalog (Model) VALUES (?)", {"kept"}));
  CreateFleetLogDB();
  EXPECT_EQ(Rows(FleetDbPath(), "SELECT Model FROM Datalog").value(0).value(0), "kept");
  EXPECT_TRUE(messages_.isEmpty());

  // A file that is no database is not overwritten either; the failure is told.
  QFile::remove(FleetDbPath());
  {
    QFile f(FleetDbPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a database, but someone's data");
  }
  CreateFleetLogDB();
  QFile f(FleetDbPath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "not a database, but someone's data");
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].startsWith("Error in CreateFleetLogDB: ")) << messages_[0].toStdString();
}

TEST_F(FleetTest, ErrorsNameTheFileTheyConcern) {
  // A fleet folder that cannot be made (a file stands in its way): the full
  // path, as the fleet folder may be anywhere.
  {
    QFile blocker(LocalFolder() + "blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  mLibrary::FleetFolder = LocalFolder() + "blocker/fleet/";
  CreateFleetLogDB();
  mLibrary::FleetFolder.clear();
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_EQ(messages_[0], "Error in CreateFleetLogDB: unable to open database file (" + LocalFolder() +
                              "blocker/fleet/ZyFleet.dat) [14]");

  // A file of the local data folder: its path within that folder.
  {
    QFile garbage(RTSDBPath());
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a database, but someone's data");
  }
  mLibrary::LocalDataFolder = LocalFolder();
  EXPECT_FALSE(OpenRTSDB());
  mLibrary::LocalDataFolder.clear();
  ASSERT_GE(messages_.size(), 2);
  EXPECT_EQ(messages_[1], "Error in OpenRTSDB: file is not a database (RTSlog.dat) [26]");
}

TEST_F(FleetTest, OpeningAddsTheMissingIndexesAndKeepsTheRows) {
  // Files made before the indexes: the charge records and the batteries on
  // charge are searched through them from the first opening on.
  CreateFleetLogDB();
  ASSERT_TRUE(OpenRTSDB());
  CloseRTSDB();
  ASSERT_TRUE(Exec(FleetDbPath(), "DROP INDEX I002"));
  ASSERT_TRUE(Exec(RTSDBPath(), "DROP INDEX I002"));
  ASSERT_TRUE(Exec(FleetDbPath(), "INSERT INTO Datalog (Model, Serno) VALUES ('kept', '1')"));
  ASSERT_TRUE(OpenFleetDB(false));
  ASSERT_TRUE(OpenRTSDB());
  EXPECT_EQ(IndexList(FleetDbPath(), "Datalog").size(), 2);
  EXPECT_EQ(IndexList(RTSDBPath(), "RTSLog").size(), 2);
  EXPECT_EQ(Rows(FleetDbPath(), "SELECT ID, Model FROM Datalog"), (QList<QVariantList>{{1, "kept"}}));
  const QString plan =
      Rows(FleetDbPath(), "EXPLAIN QUERY PLAN SELECT ID FROM Datalog WHERE Model = ? AND Serno = ? "
                          "AND ChDate = ? ORDER BY ID DESC LIMIT 1",
           {"kept", "1", "2024-03-07 10:00:00"})
          .value(0)
          .value(3)
          .toString();
  EXPECT_TRUE(plan.contains("I002")) << plan.toStdString();
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(FleetTest, AnIndexCountsByItsTermsNotByItsName) {
  // Indexes as other tools may leave them: the opening adds what serves none
  // of them, under a free name, and keeps every index the file has.
  const auto indexes = [this] {
    QStringList out;
    for (const IndexInfo& ix : IndexList(FleetDbPath(), "Datalog")) {
      QStringList terms;
      for (const QString& c : ix.columns) terms << (c.isEmpty() ? "<expr>" : c);
      out << ix.name + "(" + terms.join(",") + ")";
    }
    out.sort();
    return out;
  };
  const QString battery = "(Model,Serno,ChDate)";
  const QString tree = "(<expr>,<expr>,Model,Serno,ChDate,CCount,ChgEnd)";
  const struct {
    const char* name;
    QStringList made;  // after the system's own indexes are dropped
    QStringList want;
  } rows[] = {
      {"as the system makes it", {}, {"I002" + battery, "I003" + tree}},
      {"I002 over Serno alone", {"CREATE INDEX I002 ON Datalog (Serno)"},
       {"I002(Serno)", "I002_2" + battery, "I003" + tree}},
      {"the battery index under another name", {"CREATE INDEX ByBattery ON Datalog (Model, Serno, ChDate)"},
       {"ByBattery" + battery, "I003" + tree}},
      {"a partial index is no index of the table",
       {"CREATE INDEX I002 ON Datalog (Model, Serno, ChDate) WHERE ChgEnd"},
       {"I002" + battery, "I002_2" + battery, "I003" + tree}},
      {"both names taken, one by another table's index",
       {"CREATE INDEX I002 ON Datalog (Serno)", "CREATE TABLE Notes (x)", "CREATE INDEX i002_2 ON Notes (x)"},
       {"I002(Serno)", "I002_3" + battery, "I003" + tree}},
      {"other expressions", {"CREATE INDEX I003 ON Datalog (trim(Model), trim(Serno))"},
       {"I002" + battery, "I003(<expr>,<expr>)", "I003_2" + tree}},
      {"the same expressions written otherwise",
       {"CREATE INDEX Tree ON \"Datalog\" ( TRIM(\"Model\")  collate nocase ,trim( Serno ) COLLATE NOCASE, "
        "Model, \"Serno\", ChDate, CCount, ChgEnd)"},
       {"I002" + battery, "Tree" + tree}},
  };
  for (const auto& r : rows) {
    CloseFleetDB();
    QFile::remove(FleetDbPath());
    CreateFleetLogDB();
    if (!r.made.isEmpty()) {
      ASSERT_TRUE(Exec(FleetDbPath(), "DROP INDEX I002")) << r.name;
      ASSERT_TRUE(Exec(FleetDbPath(), "DROP INDEX I003")) << r.name;
    }
    for (const QString& sql : r.made) ASSERT_TRUE(Exec(FleetDbPath(), sql)) << r.name;
    ASSERT_TRUE(OpenFleetDB(false)) << r.name;
    EXPECT_EQ(indexes().join(' ').toStdString(), r.want.join(' ').toStdString()) << r.name;
    // Opened again: nothing more.
    CloseFleetDB();
    ASSERT_TRUE(OpenFleetDB(false)) << r.name;
    EXPECT_EQ(indexes().join(' ').toStdString(), r.want.join(' ').toStdString()) << r.name;
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

// The names of the table's indexes, sorted, one blank between two.
std::string IndexNames(const QString& path, const QString& table) {
  QStringList names;
  for (const IndexInfo& ix : IndexList(path, table)) names << ix.name;
  names.sort();
  return names.join(' ').toStdString();
}

// What PRAGMA integrity_check finds in the fleet database, one line a fault.
std::string FleetIntegrity() {
  QStringList lines;
  for (const QVariantList& row : Rows(FleetDbPath(), "PRAGMA integrity_check")) lines << row.value(0).toString();
  return lines.join('\n').toStdString();
}

// A fleet database whose Datalog another tool made: only some of the
// columns, and without their collation where `nocase` is false.
bool MakeForeignFleet(const QStringList& left_out, bool nocase) {
  QStringList columns;
  for (const localdb::ColumnDef& c : DatalogTableDef().columns) {
    if (left_out.contains(c.name)) continue;
    QString column = localdb::QuoteName(c.name) + " " + c.type;
    if (c.name == "ID") column += " PRIMARY KEY AUTOINCREMENT";
    if (nocase && c.extra.contains("NOCASE")) column += " COLLATE NOCASE";
    columns << column;
  }
  QDir().mkpath(localdb::FleetFolder());
  QFile::remove(FleetDbPath());
  localdb::Connection conn;
  return conn.Open(FleetDbPath(), localdb::Journal::Shared, true) &&
         conn.Execute("CREATE TABLE Datalog (" + columns.join(", ") + ")");
}

TEST_F(FleetTest, AnOlderTableGetsNoIndexOverColumnsItLacks) {
  // An index is made only over columns the table has: a name it lacks would
  // otherwise be a text constant, and once another tool adds the column the
  // index no longer matches the rows.
  const struct {
    const char* name;
    QStringList lacking;
    QStringList first;  // indexes after the first opening
  } rows[] = {
      {"without ChDate, CCount and ChgEnd", {"ChDate", "CCount", "ChgEnd"}, {}},
      {"without CCount and ChgEnd", {"CCount", "ChgEnd"}, {"I002"}},
      {"without ChDate", {"ChDate"}, {}},
  };
  for (const auto& r : rows) {
    CloseFleetDB();
    ASSERT_TRUE(MakeForeignFleet(r.lacking, true)) << r.name;
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(Exec(FleetDbPath(), "INSERT INTO Datalog (Model, Serno) VALUES (?, ?)",
                       {"ZYK01", QString::number(100 + i)}))
          << r.name;
    // Neither the fleet's creation on an existing file nor its opening.
    CreateFleetLogDB();
    ASSERT_TRUE(OpenFleetDB(false)) << r.name;
    EXPECT_EQ(IndexNames(FleetDbPath(), "Datalog"), r.first.join(' ').toStdString()) << r.name;
    CloseFleetDB();
    // Another tool adds the columns; the old rows take updates and the file
    // stays whole.
    for (const QString& column : r.lacking) {
      const QString type = column == "ChDate" ? "DATETIME" : column == "CCount" ? "INTEGER" : "BOOLEAN NOT NULL DEFAULT 0";
      ASSERT_TRUE(Exec(FleetDbPath(), "ALTER TABLE Datalog ADD COLUMN " + column + " " + type)) << r.name;
    }
    EXPECT_TRUE(Exec(FleetDbPath(), "UPDATE Datalog SET CCount = 7, ChgEnd = 1, ChDate = ? WHERE Serno = '101'",
                     {"2024-03-07 10:00:00"}))
        << r.name;
    EXPECT_EQ(FleetIntegrity(), "ok") << r.name;
    // With the columns there, the next opening makes both indexes, and they
    // hold the rows.
    ASSERT_TRUE(OpenFleetDB(false)) << r.name;
    EXPECT_EQ(IndexNames(FleetDbPath(), "Datalog"), "I002 I003") << r.name;
    EXPECT_TRUE(Exec(FleetDbPath(), "UPDATE Datalog SET CCount = 8 WHERE Serno = '102'")) << r.name;
    EXPECT_EQ(FleetIntegrity(), "ok") << r.name;
    EXPECT_EQ(Rows(FleetDbPath(), "SELECT Serno FROM Datalog WHERE Model = 'zyk01' AND Serno = '101' AND "
                                  "ChDate = '2024-03-07 10:00:00'"),
              (QList<QVariantList>{{"101"}}))
        << r.name;
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(FleetTest, IndexesOfOtherToolsCountByWhatTheyMean) {
  // Another tool's index serves where its terms mean the wanted ones,
  // however they are spelled; one that sorts otherwise does not. The file
  // is opened twice: the second opening adds nothing.
  const QString tree =
      "CREATE INDEX Tree ON Datalog (trim(Model) COLLATE NOCASE, trim(Serno) COLLATE NOCASE, Model, Serno, "
      "ChDate, CCount, ChgEnd)";
  const struct {
    const char* name;
    QStringList made;  // after the system's own indexes are dropped
    QStringList want;
  } rows[] = {
      {"names in brackets",
       {"CREATE INDEX Battery ON Datalog ([Model], [Serno], [ChDate])",
        "CREATE INDEX Tree ON Datalog (trim([Model]) COLLATE NOCASE, trim([Serno]) COLLATE NOCASE, [Model], "
        "[Serno], [ChDate], [CCount], [ChgEnd])"},
       {"Battery", "Tree"}},
      {"names in backticks",
       {"CREATE INDEX Battery ON `Datalog` (`Model`, `Serno`, `ChDate`)",
        "CREATE INDEX Tree ON Datalog (trim(`Model`) COLLATE NOCASE, trim(`Serno`) COLLATE NOCASE, `Model`, "
        "`Serno`, `ChDate`, `CCount`, `ChgEnd`)"},
       {"Battery", "Tree"}},
      {"the collation in brackets, quotes or small letters",
       {"CREATE INDEX Battery ON Datalog (Model COLLATE [NOCASE], Serno COLLATE \"NoCase\", ChDate)",
        "CREATE INDEX Tree ON Datalog (trim(Model) COLLATE [NOCASE], trim(Serno) collate nocase, Model, Serno, "
        "ChDate, CCount, ChgEnd)"},
       {"Battery", "Tree"}},
      {"an explicit ASC",
       {"CREATE INDEX Battery ON Datalog (Model ASC, Serno, ChDate ASC)",
        "CREATE INDEX Tree ON Datalog (trim(Model) COLLATE NOCASE ASC, trim(Serno) COLLATE NOCASE, Model, Serno ASC, "
        "ChDate, CCount, ChgEnd ASC)"},
       {"Battery", "Tree"}},
      {"comments and line breaks",
       {"CREATE INDEX Battery ON Datalog (Model, /* the battery */ Serno,\n ChDate -- when\n)",
        "CREATE INDEX Tree ON Datalog (TRIM( Model /* as shown */ ) COLLATE NOCASE, -- model\n"
        " trim(\"Serno\")\tCOLLATE NOCASE, Model, Serno, ChDate, CCount, ChgEnd)"},
       {"Battery", "Tree"}},
      {"DESC sorts otherwise",
       {"CREATE INDEX Battery ON Datalog (Model, Serno, ChDate DESC)",
        "CREATE INDEX Tree ON Datalog (trim(Model) COLLATE NOCASE DESC, trim(Serno) COLLATE NOCASE, Model, Serno, "
        "ChDate, CCount, ChgEnd)"},
       {"Battery", "I002", "I003", "Tree"}},
      {"another collation sorts otherwise",
       {"CREATE INDEX Battery ON Datalog (Model COLLATE BINARY, Serno COLLATE BINARY, ChDate)",
        "CREATE INDEX Tree ON Datalog (trim(Model), trim(Serno), Model, Serno, ChDate, CCount, ChgEnd)"},
       {"Battery", "I002", "I003", "Tree"}},
      {"another expression", {tree, "CREATE INDEX Other ON Datalog (trim(Model, 'x') COLLATE NOCASE)"},
       {"I002", "Other", "Tree"}},
  };
  for (const auto& r : rows) {
    CloseFleetDB();
    QFile::remove(FleetDbPath());
    CreateFleetLogDB();
    ASSERT_TRUE(Exec(FleetDbPath(), "DROP INDEX I002")) << r.name;
    ASSERT_TRUE(Exec(FleetDbPath(), "DROP INDEX I003")) << r.name;
    for (const QString& sql : r.made) ASSERT_TRUE(Exec(FleetDbPath(), sql)) << r.name << ": " << sql.toStdString();
    for (int opening = 1; opening <= 2; ++opening) {
      ASSERT_TRUE(OpenFleetDB(false)) << r.name;
      EXPECT_EQ(IndexNames(FleetDbPath(), "Datalog"), r.want.join(' ').toStdString()) << r.name << ", opening " << opening;
      CloseFleetDB();
    }
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(FleetTest, AFileWhoseColumnsLackNocaseGainsEachIndexOnce) {
  // A column term without a collation means the column's own in this file.
  ASSERT_TRUE(MakeForeignFleet({}, false));
  ASSERT_TRUE(Exec(FleetDbPath(), "INSERT INTO Datalog (Model, Serno) VALUES ('ZYK01', '100')"));
  for (int opening = 1; opening <= 2; ++opening) {
    ASSERT_TRUE(OpenFleetDB(false));
    EXPECT_EQ(IndexNames(FleetDbPath(), "Datalog"), "I002 I003") << "opening " << opening;
    CloseFleetDB();
  }
  // Terms that name a collation or an order of their own: made once, found
  // at every later opening.
  localdb::TableDef wanted = DatalogTableDef();
  wanted.indexes = {{"ByName", {"Model COLLATE NOCASE", "Serno COLLATE BINARY", "ChDate DESC"}},
                    {"ByCount", {"CCount ASC", "trim(Serno)"}},
                    {"ByModel", {"Model collate nocase desc", "ID"}}};
  for (int opening = 1; opening <= 3; ++opening) {
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(FleetDbPath(), localdb::Journal::Shared));
    localdb::AddMissingIndexes(conn, wanted);
    conn.Close();
    EXPECT_EQ(IndexNames(FleetDbPath(), "Datalog"), "ByCount ByModel ByName I002 I003")
        << "opening " << opening;
  }
  EXPECT_EQ(FleetIntegrity(), "ok");
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(FleetTest, TermsAreReadAsTheEngineReadsThem) {
  // Tables and indexes as other tools write them, each file opened four
  // times: every wanted index is made at most once, and one that another
  // index serves is not made at all.
  const QString columns =
      "ChDate DATETIME, CCount INTEGER, ChgEnd BOOLEAN NOT NULL DEFAULT 0, Mark VARCHAR(10))";
  const QString plain = "CREATE TABLE Datalog (ID INTEGER PRIMARY KEY AUTOINCREMENT, Model VARCHAR(30) COLLATE "
                        "NOCASE, Serno VARCHAR(10) COLLATE NOCASE, " + columns;
  const struct {
    const char* name;
    QString table;
    QStringList made;                     // by another tool, before the first opening
    QList<localdb::IndexDef> wanted;      // none: the fleet's own
    QString want;                         // the indexes after each opening
  } rows[] = {
      {"column names written as strings",
       "CREATE TABLE Datalog (ID INTEGER PRIMARY KEY AUTOINCREMENT, 'Model' VARCHAR(30) COLLATE NOCASE, "
       "'Serno' VARCHAR(10) COLLATE NOCASE, " + columns,
       {}, {}, "I002 I003"},
      {"a term written as a string", plain, {}, {{"ByModel", {"'Model'", "'serno' DESC"}}}, "ByModel"},
      {"a string term names its column", plain, {"CREATE INDEX Other ON Datalog ('MODEL', 'Serno', 'ChDate')"}, {},
       "I003 Other"},
      {"COLLATE binds to the operand before it", plain, {}, {{"ByMark", {"Model || 'x' COLLATE NOCASE"}}},
       "ByMark"},
      {"a COLLATE of one operand is no COLLATE of the term", plain,
       {"CREATE INDEX Other ON Datalog ((Model || 'x') COLLATE NOCASE)"},
       {{"ByMark", {"Model || 'x' COLLATE NOCASE"}}}, "ByMark Other"},
      {"the same term with other brackets", plain, {"CREATE INDEX Other ON Datalog (Model || ('x' COLLATE NOCASE))"},
       {{"ByMark", {"Model || 'x' COLLATE NOCASE"}}}, "Other"},
      {"a COLLATE in brackets", plain, {}, {{"ByModel", {"(Model COLLATE NOCASE)", "(Serno) DESC"}}}, "ByModel"},
      {"bracketed COLLATEs serve the battery index", plain,
       {"CREATE INDEX Other ON Datalog ((Model COLLATE NOCASE), ((Serno)), (ChDate) COLLATE BINARY)"}, {},
       "I003 Other"},
      {"COLLATE twice: the last one counts", plain, {}, {{"ByModel", {"Model COLLATE RTRIM COLLATE NOCASE"}}},
       "ByModel"},
      {"COLLATE twice on an expression", plain,
       {"CREATE INDEX Other ON Datalog (trim(Model) COLLATE RTRIM COLLATE NOCASE)"},
       {{"ByKey", {"trim(Model) COLLATE NOCASE"}}}, "Other"},
      {"inner brackets", plain,
       {"CREATE INDEX Tree ON Datalog (trim((Model)) COLLATE NOCASE, (trim(Serno)) COLLATE NOCASE, Model, Serno, "
        "ChDate, CCount, ChgEnd)"},
       {}, "I002 Tree"},
      {"operators keep their order", plain, {"CREATE INDEX Other ON Datalog ((CCount + 1) * 2)"},
       {{"BySum", {"CCount + 1 * 2"}}}, "BySum Other"},
      {"an expression over a column the table lacks", plain, {},
       {{"ByNothing", {"trim(\"Nope\")"}}, {"ByNothingEither", {"Model", "upper(Nope)"}}}, ""},
      // Whatever the reading misses: an index that is made and then not
      // found serving (here a text that makes it partial) is dropped again
      // and not made at the later openings.
      {"an index never found serving", plain, {}, {{"Ended", {"Model) WHERE (ChgEnd"}}}, ""},
  };
  for (const auto& r : rows) {
    CloseFleetDB();
    QDir().mkpath(localdb::FleetFolder());
    QFile::remove(FleetDbPath());
    {
      localdb::Connection conn;
      ASSERT_TRUE(conn.Open(FleetDbPath(), localdb::Journal::Shared, true)) << r.name;
      ASSERT_TRUE(conn.Execute(r.table)) << r.name;
      for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(conn.Execute("INSERT INTO Datalog (Model, Serno, ChDate, CCount, Mark) VALUES (?, ?, ?, ?, ?)",
                                 {i % 2 ? "zyk01 " : "ZYK01", QString::number(100 + i % 7), "2024-03-07 10:00:00",
                                  i, "m"}))
            << r.name;
      for (const QString& sql : r.made) ASSERT_TRUE(conn.Execute(sql)) << r.name << ": " << sql.toStdString();
    }
    localdb::TableDef wanted = DatalogTableDef();
    if (!r.wanted.isEmpty()) wanted.indexes = r.wanted;
    const QString before = QString::fromStdString(IndexNames(FleetDbPath(), "Datalog"));
    for (int opening = 1; opening <= 4; ++opening) {
      localdb::Connection conn;
      ASSERT_TRUE(conn.Open(FleetDbPath(), localdb::Journal::Shared)) << r.name;
      localdb::AddMissingIndexes(conn, wanted);
      conn.Close();
      EXPECT_EQ(IndexNames(FleetDbPath(), "Datalog"), r.want.toStdString()) << r.name << ", opening " << opening
                                                                            << " (before: " << before.toStdString()
                                                                            << ")";
    }
    EXPECT_EQ(FleetIntegrity(), "ok") << r.name;
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

// Another program holding the fleet database, through a process of its own.
class FleetHolder {
 public:
  // how: "exclusive", "writer" or "reader" (see common_peer).
  bool Hold(const QString& path, const QString& how) {
    peer_.start(COMMON_PEER, {"db-hold", path, how});
    return peer_.waitForStarted(5000) && peer_.waitForReadyRead(10000) &&
           peer_.readAllStandardOutput().startsWith("held");
  }
  void Release() {
    if (peer_.state() == QProcess::NotRunning) return;
    peer_.closeWriteChannel();
    peer_.waitForFinished(10000);
  }
  ~FleetHolder() { Release(); }

 private:
  QProcess peer_;
};

TEST_F(FleetTest, TheStartsIndexStepBuildsNothingWhileAnotherProgramHoldsTheFleet) {
  // The fleet's indexes at the monitor's start: with another program's lock
  // on the file, the step gives up within its short wait, having built
  // nothing (a build is never thrown away at a refused commit), and a later
  // start with the file free makes both.
  const auto olderFleet = [] {
    CloseFleetDB();
    QFile::remove(FleetDbPath());
    CreateFleetLogDB();
    localdb::Connection conn;
    QList<QVariantList> rows;
    for (int i = 0; i < 2000; ++i)
      rows.append({"ZYK" + QString::number(i % 13), QString::number(i % 101), "2024-03-07 10:00:00", i});
    return conn.Open(FleetDbPath(), localdb::Journal::Shared) && conn.Execute("DROP INDEX I002") &&
           conn.Execute("DROP INDEX I003") &&
           localdb::ExecuteEach(conn, "INSERT INTO Datalog (Model, Serno, ChDate, CCount) VALUES (?, ?, ?, ?)", rows,
                                nullptr);
  };
  ASSERT_TRUE(olderFleet());
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(AddFleetIndexes());
  const qint64 free = clock.elapsed();
  EXPECT_EQ(IndexNames(FleetDbPath(), "Datalog"), "I002 I003");

  for (const char* how : {"exclusive", "writer", "reader"}) {
    ASSERT_TRUE(olderFleet()) << how;
    FleetHolder other;
    ASSERT_TRUE(other.Hold(FleetDbPath(), how)) << how;
    clock.restart();
    EXPECT_FALSE(AddFleetIndexes()) << how;
    // Loosely: the short wait and a little, far below a busy timeout.
    EXPECT_LT(clock.elapsed(), free + 2500) << how;
    other.Release();
    EXPECT_EQ(IndexNames(FleetDbPath(), "Datalog"), "") << how;
    EXPECT_EQ(Rows(FleetDbPath(), "SELECT count(*) FROM Datalog").value(0).value(0).toInt(), 2000) << how;

    // The next start, with the file free.
    EXPECT_TRUE(AddFleetIndexes()) << how;
    EXPECT_EQ(IndexNames(FleetDbPath(), "Datalog"), "I002 I003") << how;
    EXPECT_EQ(FleetIntegrity(), "ok") << how;
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(FleetTest, OpeningAMissingFleetDatabaseTouchesNothing) {
  EXPECT_FALSE(OpenFleetDB(false));
  EXPECT_FALSE(OpenFleetDB(true));
  EXPECT_EQ(FleetConn().State(), 0);
  EXPECT_EQ(FleetTableRs().State(), 0);
  EXPECT_FALSE(QFile::exists(FleetDbPath()));
  EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(FleetTest, TheDatedViewAddsTheChargeDateAsEightDigits) {
  CreateFleetLogDB();
  ASSERT_TRUE(Exec(FleetDbPath(), "INSERT INTO Datalog (Model, ChDate) VALUES (?, ?)",
                   {"M", QDateTime(QDate(2023, 12, 31), QTime(23, 59))}));
  ASSERT_TRUE(OpenFleetDB(false));
  ASSERT_TRUE(OpenFleetDB(true));
  localdb::Recordset& view = FleetQueryRs();
  ASSERT_EQ(view.FieldCount(), 31);
  EXPECT_EQ(view.FieldName(30), "UnDate");
  EXPECT_EQ(view.Field("UnDate"), QVariant(QString("20231231")));
  ASSERT_TRUE(view.SetFilter(Filter::Where("UnDate", Op::Ge, 20231231)));
  EXPECT_EQ(view.RecordCount(), 1);
  ASSERT_TRUE(view.SetFilter(Filter::Where("UnDate", Op::Gt, 20231231)));
  EXPECT_EQ(view.RecordCount(), 0);

  // Closing the fleet database ends all three objects.
  CloseFleetDB();
  EXPECT_EQ(FleetConn().State(), 0);
  EXPECT_EQ(FleetTableRs().State(), 0);
  EXPECT_EQ(view.State(), 0);
}

TEST_F(FleetTest, ABrokenFileGivesOneErrorThatNamesIt) {
  // The connection fails on the file itself: that one error, and nothing
  // about objects that could not open on the closed connection.
  QDir().mkpath(LogFolder());
  QByteArray head;
  {
    CreateFleetLogDB();
    QFile made(FleetDbPath());
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    head = made.read(100);
  }
  const QByteArray garbage(4096, 'x');
  struct Case {
    const char* name;
    QByteArray bytes;
    bool log;   // a charge log, else the fleet database
    bool view;  // the fleet database's dated view, else its table
  };
  const Case cases[] = {
      {"fleet table, garbage", garbage, false, false},
      {"fleet view, garbage", garbage, false, true},
      {"fleet table, header only", head, false, false},
      {"charge log, garbage", garbage, true, false},
      {"charge log, header only", head, true, false},
  };
  for (const Case& c : cases) {
    messages_.clear();
    CloseFleetDB();
    const QString path = c.log ? SessionLogPath(42) : FleetDbPath();
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(c.bytes);
    }
    EXPECT_FALSE(c.log ? OpenBckLogDB(3, 42, false) : OpenFleetDB(c.view)) << c.name;
    ASSERT_EQ(messages_.size(), 1) << c.name << ": " << messages_.join('\n').toStdString();
    EXPECT_TRUE(messages_[0].startsWith(c.log ? "Error in OpenBckLogDB: " : "Error in OpenFleetDB: "))
        << c.name << ": " << messages_[0].toStdString();
    EXPECT_TRUE(messages_[0].contains(localdb::DisplayPath(path))) << c.name << ": " << messages_[0].toStdString();
  }
}

TEST_F(FleetTest, OpeningTwiceKeepsTheTableAsItIs) {
  CreateFleetLogDB();
  for (const char* m : {"A", "B", "C"})
    ASSERT_TRUE(Exec(FleetDbPath(), "INSERT INTO Datalog (Model) VALUES (?)", {m}));
  ASSERT_TRUE(OpenFleetDB(false));
  FleetTableRs().SetFilter(Filter::Where("Model", Op::Ne, "A"));
  FleetTableRs().MoveNext();
  ASSERT_TRUE(OpenFleetDB(false));
  EXPECT_EQ(FleetTableRs().RecordCount(), 2);
  EXPECT_EQ(FleetTableRs().Field("Model").toString(), "C");
}

TEST_F(FleetTest, ChargeLogsAreMadeOnRequestAndReopenedAfresh) {
  QDir().mkpath(LogFolder());
  EXPECT_FALSE(OpenBckLogDB(3, 42, false));
  EXPECT_EQ(BckLogConn(3).State(), 0);
  EXPECT_EQ(BckLogRs(3).State(), 0);
  EXPECT_FALSE(QFile::exists(SessionLogPath(42)));

  ASSERT_TRUE(OpenBckLogDB(3, 42, true));
  EXPECT_EQ(BckLogRs(3).RecordCount(), 0);
  BckLogRs(3).AddNew();
  BckLogRs(3).SetField("Sec", 0);
  ASSERT_TRUE(BckLogRs(3).Update());

  // The same channel on another charge: the first log is closed and left as it was.
  ASSERT_TRUE(OpenBckLogDB(3, 43, true));
  EXPECT_EQ(BckLogConn(3).Path(), SessionLogPath(43));
  EXPECT_EQ(BckLogRs(3).RecordCount(), 0);
  EXPECT_EQ(Rows(SessionLogPath(42), "SELECT count(*) FROM ZyLog").value(0).value(0), 1);

  // An existing log is opened as it is, rows and all.
  ASSERT_TRUE(OpenBckLogDB(5, 42, true));
  EXPECT_EQ(BckLogRs(5).RecordCount(), 1);
  CloseBckLogDB(5);
  EXPECT_EQ(BckLogRs(5).State(), 0);
  EXPECT_EQ(BckLogConn(5).State(), 0);
  CloseBckLogDB(6);  // never opened: nothing happens
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(FleetTest, ALogThatCannotBeMadeLeavesNoFileBehind) {
  // No Log folder: the creation fails, is told, and the open gives False.
  EXPECT_FALSE(OpenBckLogDB(1, 7, true));
  EXPECT_FALSE(QFile::exists(SessionLogPath(7)));
  ASSERT_FALSE(messages_.isEmpty());
  EXPECT_TRUE(messages_[0].startsWith("Error in CreateBckLogDB: ")) << messages_[0].toStdString();
  EXPECT_FALSE(OpenBckLogDB(9, 7, true));
  EXPECT_TRUE(messages_.last().startsWith("Error in OpenBckLogDB: Subscript out of range [9]"));
}

TEST_F(FleetTest, PackRemovesOldAndEndedRows) {
  ASSERT_TRUE(OpenRTSDB());
  EXPECT_TRUE(QFile::exists(RTSDBPath()));
  const QDateTime now(QDate(2024, 3, 7), QTime(10, 0, 0));
  localdb::SetClock([now] { return now; });
  struct Row {
    int battId;
    int secondsBack;
    bool ended;
    bool stays;
  };
  const QList<Row> rows = {{1, 10, false, true},   {2, 300, false, true}, {3, 301, false, false},
                           {4, 3600, false, false}, {5, 10, true, false},  {6, -600, false, true}};
  for (const Row& r : rows) {
    localdb::Recordset& rs = RTSRs();
    ASSERT_TRUE(rs.AddNew());
    rs.SetField("BattID", r.battId);
    rs.SetField("Serno", 4711);
    rs.SetField("Mfgdate", 17254);
    rs.SetField("LastLog", now.addSecs(-r.secondsBack));
    rs.SetField("ChgEnd", r.ended);
    ASSERT_TRUE(rs.Update()) << rs.LastError().description.toStdString();
  }
  CloseRTSDB();
  PackRTSDB();
  EXPECT_EQ(RTSConn().State(), 0);
  EXPECT_EQ(RTSRs().State(), 0);
  QList<int> left;
  for (const QVariantList& r : Rows(RTSDBPath(), "SELECT BattID FROM RTSLog ORDER BY BattID"))
    left.append(r.value(0).toInt());
  EXPECT_EQ(left, (QList<int>{1, 2, 6}));

  PackRTSDB();  // nothing more to remove
  EXPECT_EQ(Rows(RTSDBPath(), "SELECT count(*) FROM RTSLog").value(0).value(0), 3);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

TEST_F(FleetTest, PackOnAMissingFileMakesAnEmptyOneAndClosesIt) {
  PackRTSDB();
  EXPECT_EQ(RTSConn().State(), 0);
  EXPECT_EQ(Rows(RTSDBPath(), "SELECT count(*) FROM RTSLog").value(0).value(0), 0);
  EXPECT_EQ(IndexList(RTSDBPath(), "RTSLog").size(), 2);
}

TEST_F(FleetTest, TwoProcessesKeepTheirOwnViewUntilTheyRequery) {
  // Another program's rows appear after a requery: the back-ends find each
  // other's batteries-on-charge rows this way.
  ASSERT_TRUE(OpenRTSDB());
  ASSERT_TRUE(Exec(RTSDBPath(),
                   "INSERT INTO RTSLog (BattID, Serno, Mfgdate, LastLog) VALUES (7, 1, 2, ?)",
                   {QDateTime::currentDateTime()}));
  EXPECT_EQ(RTSRs().RecordCount(), 0);
  ASSERT_TRUE(RTSRs().Requery());
  EXPECT_EQ(RTSRs().RecordCount(), 1);
  EXPECT_EQ(RTSRs().Field("ChgEnd"), QVariant(false));
}

// The merge of the fleet-location dialog runs these for every charge.
TEST_F(FleetTest, APreparedStatementRunsAgainAndAgain) {
  CreateFleetLogDB();
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(FleetDbPath(), localdb::Journal::Shared));
  localdb::Statement insert, find;
  ASSERT_TRUE(insert.Prepare(conn, "INSERT INTO Datalog (Model, Serno, ChDate) VALUES (?, ?, ?)"));
  ASSERT_TRUE(find.Prepare(conn, "SELECT ID FROM Datalog WHERE Serno = ?"));
  for (qint64 id = 1; id <= 3; ++id) {
    ASSERT_TRUE(insert.Run({"ZYK01", QString::number(id), "2024-01-01 10:00:00"}));
    EXPECT_EQ(insert.LastInsertId().toLongLong(), id);
  }
  QList<QVariantList> rows;
  ASSERT_TRUE(find.Run({"2"}, &rows));
  EXPECT_EQ(rows, (QList<QVariantList>{{2}}));
  // A failure names the file; the statement runs again afterwards.
  localdb::Statement bad;
  EXPECT_FALSE(bad.Prepare(conn, "SELECT nothing FROM Datalog"));
  EXPECT_TRUE(bad.LastError().description.contains("ZyFleet.dat")) << bad.LastError().description.toStdString();
  ASSERT_TRUE(find.Run({"3"}, &rows));
  EXPECT_EQ(rows, (QList<QVariantList>{{3}}));
  insert.Clear();
  find.Clear();
}

}  // namespace
