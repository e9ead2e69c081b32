// Charge records: added with the stored model and serial, found again by
// battery and date (quotes and all), marked complete.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "charger_logging/held_log.h"
#include "charger_logging/local_log_read.h"
#include "charger_logging/logging_status.h"
#include "charger_logging/mdboperations_charge.h"
#include "common/local_log.h"
#include "common/mdboperations.h"
#include "tests/databases/db_test_support.h"
#include "tests/support/log_pages.h"

using namespace dbtest;
using namespace mDBOperations;

namespace {

const QDateTime kFirst(QDate(2024, 3, 7), QTime(10, 0, 0));

class ChargeRecordTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    CreateFleetLogDB();
    ASSERT_TRUE(OpenFleetDB(false));
  }
  qint32 Add(const QString& model, const QString& serno, const QDateTime& date) {
    qint32 id = -1;
    AddChargeRecord(model, serno, date, 12, 2200, 35, 0x00C0, 7, 2400, id);
    return id;
  }
  QVariantList Row(qint32 id, const QString& columns) {
    return Rows(FleetDbPath(), "SELECT " + columns + " FROM Datalog WHERE ID = ?", {id}).value(0);
  }
  void ExpectTableLeftPlain() {
    EXPECT_TRUE(FleetTableRs().CurrentFilter().IsEmpty());
    EXPECT_TRUE(FleetTableRs().Sort().isEmpty());
  }
};

TEST_F(ChargeRecordTest, TheRecordHoldsWhatTheBackEndSaw) {
  const qint32 id = Add("  BP-4711  ", "00123-15  ", kFirst.addMSecs(250));
  EXPECT_EQ(id, 1);
  EXPECT_EQ(Row(id, "Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, PStat, ChgEnd, "
                    "BAnalysis"),
            (QVariantList{"BP-4711", "00123-15", "2024-03-07 10:00:00", 12, 2200, 35, 2400, 0x00C0,
                          7, 0, 0}));
  EXPECT_TRUE(Row(id, "SOH").value(0).isNull());
  ExpectTableLeftPlain();
}

TEST_F(ChargeRecordTest, ModelsAndSerialsAreCutTrimmedAndFoundWithTheirQuotes) {
  struct Case {
    QString model, serno;
    QString storedModel, storedSerno;
  };
  const QList<Case> cases = {
      {"X'7", "1", "X'7", "1"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234 5678", "2", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", "2"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ123 45", "3", "ABCDEFGHIJKLMNOPQRSTUVWXYZ123", "3"},
      {"M') OR ('1'='1", "4'", "M') OR ('1'='1", "4'"},
      {"Q\"uote", "'; DROP TABLE Datalog; --", "Q\"uote", "'; DROP TA"},
  };
  for (int i = 0; i < cases.size(); ++i) {
    const qint32 id = Add(cases[i].model, cases[i].serno, kFirst.addDays(i));
    ASSERT_GT(id, 0) << i;
    EXPECT_EQ(Row(id, "Model, Serno"), (QVariantList{cases[i].storedModel, cases[i].storedSerno}))
        << i;
  }
  EXPECT_EQ(Rows(FleetDbPath(), "SELECT count(*) FROM Datalog").value(0).value(0), cases.size());
  ExpectTableLeftPlain();
}

TEST_F(ChargeRecordTest, TheSameBatteryAgainGetsItsNewRecord) {
  const qint32 first = Add("BP", "00123-15", kFirst);
  Add("Other", "9", kFirst.addSecs(30));
  const qint32 second = Add("BP", "00123-15", kFirst.addDays(1));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 3);
}

TEST_F(ChargeRecordTest, ModelAndSerialMatchWithoutRegardToCase) {
  Add("bp-4711", "ab12", kFirst);
  // The stored text keeps its case; comparisons in the file ignore it.
  EXPECT_EQ(Rows(FleetDbPath(), "SELECT count(*) FROM Datalog WHERE Model = ? AND Serno = ?",
                 {"BP-4711", "AB12"})
                .value(0)
                .value(0),
            1);
  ASSERT_TRUE(FleetTableRs().SetFilter(
      localdb::Filter::Where("MODEL", localdb::Op::Eq, "Bp-4711").And("serno", localdb::Op::Eq, "aB12")));
  EXPECT_EQ(FleetTableRs().RecordCount(), 1);
  FleetTableRs().ClearFilter();
}

TEST_F(ChargeRecordTest, NothingIsAddedWhileTheFleetDatabaseIsClosed) {
  CloseFleetDB();
  EXPECT_EQ(Add("BP", "1", kFirst), 0);
  SetChargeEnd(1);
  EXPECT_EQ(Rows(FleetDbPath(), "SELECT count(*) FROM Datalog").value(0).value(0), 0);
}

TEST_F(ChargeRecordTest, TheEndMarksOnlyItsOwnRecord) {
  const qint32 a = Add("BP", "1", kFirst);
  const qint32 b = Add("BP", "2", kFirst);
  SetChargeEnd(0);
  SetChargeEnd(b);
  EXPECT_EQ(Row(a, "ChgEnd").value(0), 0);
  EXPECT_EQ(Row(b, "ChgEnd").value(0), 1);
  ExpectTableLeftPlain();
  EXPECT_TRUE(messages_.isEmpty());
}

// A waiting end mark lands on its own charge only: at its ID where that row
// is its battery's of its date, else on the one row that is; otherwise it
// waits (told once), unless its charge is gone from its own fleet.
TEST_F(ChargeRecordTest, AWaitingEndMarkLandsOnItsOwnChargeOnly) {
  const QDateTime d1 = kFirst, d3 = kFirst.addDays(3);
  Add("BP", "1", d1);            // 1: the charge of the marks
  Add("OTHER", "2", d1);         // 2: another battery's
  Add("TWICE", "3", d3);         // 3 and 4: one battery and date twice
  Add("TWICE", "3", d3);
  const QString own = FleetDbPath(), elsewhere = LocalFolder() + "elsewhere/ZyFleet.dat";
  const auto mark = [](qint32 id, const QString& fleet, const QString& model = {}, const QString& serno = {},
                       const QDateTime& date = {}) {
    PendingEndMark m;
    m.id = id;
    m.fleet = fleet;
    m.model = model;
    m.serno = serno;
    m.chdate = date;
    return m;
  };
  struct Case {
    const char* name;
    PendingEndMark mark;
    QList<int> ended;  // ChgEnd of rows 1 to 4 afterwards
    bool kept;
  };
  const QList<Case> cases = {
      {"its row at its ID", mark(1, own, "BP", "1", d1), {1, 0, 0, 0}, false},
      {"its row under another ID, its ID another's", mark(2, elsewhere, "BP", "1", d1), {1, 0, 0, 0}, false},
      {"its battery and date twice", mark(9, elsewhere, "TWICE", "3", d3), {0, 0, 0, 0}, true},
      {"not in the fleet open now", mark(2, elsewhere, "GONE", "9", d1), {0, 0, 0, 0}, true},
      {"deleted from its own fleet", mark(9, own, "GONE", "9", d1), {0, 0, 0, 0}, false},
      {"its row not known, in its own fleet", mark(2, own), {0, 1, 0, 0}, false},
      {"its row not known, in another fleet", mark(2, elsewhere), {0, 0, 0, 0}, true},
      {"of an older file", mark(2, QString()), {0, 1, 0, 0}, false},
  };
  QStringList told;
  SetLogStatusHook([&told](const QString& t) { told.append(t); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Exec(FleetDbPath(), "UPDATE Datalog SET ChgEnd = 0"));
    told.clear();
    bool kept = false;
    for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(MarkChargeEndOf(c.mark, kept), FleetWrite::Written);
    EXPECT_EQ(kept, c.kept);
    QList<int> ended;
    for (const QVariantList& row : Rows(FleetDbPath(), "SELECT ChgEnd FROM Datalog ORDER BY ID"))
      ended.append(row.value(0).toInt());
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(told.size(), c.kept ? 1 : 0) << told.join('\n').toStdString();
  }
}

// After a crash, a waiting charge takes a row as its own only when it is the
// one row with the ID its record noted (an older record: above its mark),
// equal in every inserted column, without a log and claimed by no other
// charge of this PC; else it is written anew.
TEST_F(ChargeRecordTest, ACrashedInsertTakesOnlyTheOneRowThatCanBeItsOwn) {
  ChargeRecord record{"Unknown", "n/a", kFirst, 0, 0, 40, 0, 0, 0};
  qint32 id = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(InsertChargeRecord(record, id), FleetWrite::Written);
  Add("Unknown", "n/a", kFirst);  // 4: equal but for its other columns
  ASSERT_TRUE(QDir().mkpath(LogFolder()));
  QFile log(SessionLogPath(1));  // 1 has its log: another charge's, written
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  log.close();
  struct Case {
    qint32 insertId;
    std::optional<qint32> mark;
    QList<qint32> claimed;
    qint32 taken;
  };
  const QList<Case> cases = {
      {2, std::nullopt, {}, 2},  {1, std::nullopt, {}, 0}, {2, std::nullopt, {2}, 0},
      {4, std::nullopt, {}, 0},  {5, std::nullopt, {}, 0}, {0, 0, {}, 0},
      {0, 2, {}, 3},             {0, 0, {3}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("noted %1, mark %2, claimed %3")
                     .arg(c.insertId)
                     .arg(c.mark ? QString::number(*c.mark) : QStringLiteral("none"))
                     .arg(c.claimed.value(0))
                     .toStdString());
    id = -1;
    EXPECT_EQ(FindInsertedCharge(record, c.insertId, c.mark, c.claimed, id), FleetWrite::Written);
    EXPECT_EQ(id, c.taken);
  }
}

TEST_F(ChargeRecordTest, ARecordAddedByAnotherBackEndCanBeEnded) {
  // A charge resumed here from another back-end's record, added after this
  // back-end read the table.
  ASSERT_TRUE(Exec(FleetDbPath(), "INSERT INTO Datalog (Model, Serno) VALUES ('BP', '7')"));
  SetChargeEnd(1);
  EXPECT_EQ(Row(1, "ChgEnd").value(0), 1);
  ExpectTableLeftPlain();
}

TEST_F(ChargeRecordTest, ARecordThatCannotBeWrittenIsToldOnceAndGivesNoId) {
  QStringList told;
  SetLogStatusHook([&told](const QString& t) { told.append(t); });
  ASSERT_TRUE(FleetConn().Execute("PRAGMA query_only = 1"));
  EXPECT_EQ(Add("BP", "1", kFirst), 0);
  EXPECT_EQ(Add("BP", "2", kFirst), 0);
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].startsWith("Charge records cannot be written to the fleet database"))
      << told[0].toStdString();
  ExpectTableLeftPlain();
  ASSERT_TRUE(FleetConn().Execute("PRAGMA query_only = 0"));
  EXPECT_EQ(Add("BP", "3", kFirst), 1);
}

// What is told stands until the same write succeeds: the fleet's refusal
// until a record is written, a waiting end mark until it is set.
TEST_F(ChargeRecordTest, AToldFaultStandsUntilItsOwnWriteSucceeds) {
  PendingEndMark mark;
  mark.id = 1;
  mark.fleet = LocalFolder() + "elsewhere/ZyFleet.dat";
  mark.model = "LATE";
  mark.serno = "5";
  mark.chdate = kFirst;
  bool kept = false;
  EXPECT_EQ(MarkChargeEndOf(mark, kept), FleetWrite::Written);
  ASSERT_TRUE(kept);
  const auto standing = [](const char* part) { return StandingFaults().filter(QLatin1String(part)).size(); };
  EXPECT_EQ(standing("LATE 5"), 1);
  ASSERT_TRUE(FleetConn().Execute("PRAGMA query_only = 1"));
  EXPECT_EQ(Add("BP", "1", kFirst), 0);
  EXPECT_EQ(standing("readonly"), 1) << StandingFaults().join('\n').toStdString();
  ASSERT_TRUE(FleetConn().Execute("PRAGMA query_only = 0"));
  EXPECT_GT(Add("BP", "2", kFirst), 0);
  EXPECT_EQ(standing("readonly"), 0);
  EXPECT_EQ(standing("LATE 5"), 1);
  // The mark's charge comes into this fleet (a merge): set, told no more.
  EXPECT_GT(Add("LATE", "5", kFirst), 0);
  EXPECT_EQ(MarkChargeEndOf(mark, kept), FleetWrite::Written);
  EXPECT_FALSE(kept);
  EXPECT_EQ(standing("LATE 5"), 0) << StandingFaults().join('\n').toStdString();
}

}  // namespace

// A local log damaged after its first pages (a disk fault, a copy cut short):
// its copy into the fleet's log takes every row the file still proves, and
// succeeds, saying how many of how many it held; without leave to take part
// of it, it fails, copies nothing, and names the local log.
TEST_F(ChargeRecordTest, ADamagedLocalLogGivesTheRowsItStillHolds) {
  constexpr qint32 kKey = 7;
  constexpr int kRows = 3000;
  ASSERT_TRUE(QDir().mkpath(QFileInfo(SessionLogPath(41)).path()));
  const QString local = SessionLogPath(-kKey);
  QList<QVariantList> rows;
  for (int i = 0; i < kRows; ++i) rows.append({i * 5, 16400, 1500, 4100, 4100, 4100, 4100, 25.5, 3});
  localdb::DbError error;
  ASSERT_TRUE(FillChargeLog(-kKey, rows, &error)) << error.description.toStdString();
  const QMap<qint32, qint64> pageOf = testsupport::PageOfEachLogRow(local);
  QFile file(local);
  const qint64 whole = file.size();
  ASSERT_GT(whole, 8 * 4096);
  // Cut at a page's end: the pages left are whole.
  const qint64 cut = whole * 6 / 10 / 4096 * 4096;
  ASSERT_TRUE(file.resize(cut));

  QStringList told;
  SetLogStatusHook([&told](const QString& t) { told.append(t); });
  EXPECT_FALSE(CopyLocalChargeLog(kKey, 41, true));
  EXPECT_FALSE(QFile::exists(SessionLogPath(41)));
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains("from the local log " + local)) << told[0].toStdString();

  LocalLogDamage damage;
  ASSERT_TRUE(CopyLocalChargeLog(kKey, 42, true, &damage));
  SetLogStatusHook({});
  EXPECT_TRUE(damage.damaged);
  const QList<QVariantList> copied = Rows(SessionLogPath(42), "SELECT Sec, I, CHS FROM ZyLog ORDER BY Sec");
  EXPECT_EQ(damage.samples, copied.size());
  EXPECT_EQ(damage.written, kRows);
  // The rows of the pages that are left, every one of them, whole: those the
  // tree's interior pages hold too.
  EXPECT_GT(copied.size(), kRows / 3);
  EXPECT_LT(copied.size(), kRows);
  QSet<int> seconds;
  for (const QVariantList& row : copied) {
    EXPECT_EQ(row.value(0).toInt() % 5, 0) << row.value(0).toInt();
    EXPECT_EQ(row.mid(1), (QVariantList{1500, 3})) << row.value(0).toInt();
    seconds.insert(row.value(0).toInt());
  }
  ASSERT_EQ(pageOf.size(), kRows);
  for (auto it = pageOf.cbegin(); it != pageOf.cend(); ++it)
    if (it.value() + 4096 <= cut) EXPECT_TRUE(seconds.contains(it.key())) << it.key();
  EXPECT_EQ(damage.error.number & 0xff, 11) << damage.error.description.toStdString();
}

// One fault, one text: a damaged local log reads "the file is damaged"
// whether its check found the damage or a statement of the engine met it.
TEST_F(ChargeRecordTest, ADamagedLocalLogIsToldInOneTextWhicheverStepMetTheDamage) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(SessionLogPath(-1)).path()));
  QList<QVariantList> rows;
  for (int i = 0; i < 600; ++i) rows.append({i * 5, 16400 + i, 1500, 4100, 4100, 4100, 4100, 25.5, 3});
  localdb::DbError error;
  ASSERT_TRUE(FillChargeLog(-1, rows, &error));
  QFile file(SessionLogPath(-1));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray whole = file.readAll();
  file.close();
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"a leaf page zeroed: the check finds it", whole.left(3 * 4096) + QByteArray(4096, '\0') + whole.mid(4 * 4096)},
      {"its header only: the first read meets it", whole.left(100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString log = SessionLogPath(-2);
    localdb::RemoveDatabaseFile(log);
    QFile damaged(log);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    ASSERT_EQ(damaged.write(c.bytes), c.bytes.size());
    damaged.close();
    const LocalLogRead read = ReadLocalLog(log);
    EXPECT_EQ(read.outcome, LocalLogRead::Outcome::Damaged);
    EXPECT_EQ(read.fault.number, 11);
    EXPECT_EQ(localdb::WithoutFile(read.fault, log), "the file is damaged");
  }
}

// A local log a channel logs into follows its content: an older copy written
// over it in place (the same file) is no longer what this process committed,
// and no write goes into it, through any connection, until it is followed
// from what it holds again. Each write of this process keeps the count
// followed right, and a log no channel follows takes writes as before.
TEST_F(ChargeRecordTest, ALocalLogPutBackInPlaceTakesNoWriteUntilFollowedAgain) {
  constexpr qint32 kKey = 5;
  const QString log = SessionLogPath(-kKey);
  QList<QVariantList> rows;
  for (int i = 0; i < 20; ++i) rows.append({i * 5, 16400 + i, 1500, 4100, 4100, 4100, 4100, 25.5, 3});
  const auto count = [&] { return Rows(log, "PRAGMA user_version").value(0).value(0).toInt(); };
  localdb::DbError error;
  ASSERT_TRUE(FillChargeLog(-kKey, rows.mid(0, 10), &error)) << error.description.toStdString();
  ASSERT_TRUE(OpenBckLogDB(1, -kKey, false));
  EXPECT_EQ(FollowedLogCount(log), 10);
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray older = file.readAll();
  file.close();
  // Through the channel's connection and through another one.
  ASSERT_TRUE(WriteLogRows(BckLogConn(1), rows.mid(10, 4), &error)) << error.description.toStdString();
  ASSERT_TRUE(FillChargeLog(-kKey, rows.mid(14, 2), &error, false)) << error.description.toStdString();
  EXPECT_EQ(FollowedLogCount(log), 16);
  EXPECT_FALSE(BckLogCountChanged(1));

  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(older), older.size());
  file.close();
  const std::optional<LogCounts> counts = BckLogCountChanged(1);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->found, 10);
  EXPECT_EQ(counts->committed, 16);
  EXPECT_FALSE(WriteLogRows(BckLogConn(1), rows.mid(16, 1), &error));
  EXPECT_EQ(error.number, kErrLogCountChanged);
  error = {};
  EXPECT_FALSE(FillChargeLog(-kKey, rows.mid(16, 1), &error, false));
  EXPECT_EQ(error.number, kErrLogCountChanged);
  EXPECT_EQ(count(), 10);
  EXPECT_EQ(Rows(log, "SELECT count(*) FROM ZyLog").value(0).value(0).toInt(), 10);

  // Followed from what it holds: what it lacks goes in, counted.
  FollowLogCount(log, counts->found);
  ASSERT_TRUE(FillChargeLog(-kKey, rows.mid(0, 17), &error, false)) << error.description.toStdString();
  EXPECT_EQ(count(), 17);
  EXPECT_EQ(FollowedLogCount(log), 17);
  // A count raised by another writer is no more this process's than one gone back.
  ASSERT_TRUE(Exec(log, "PRAGMA user_version = 30"));
  EXPECT_FALSE(WriteLogRows(BckLogConn(1), rows.mid(17, 1), &error));
  EXPECT_EQ(error.number, kErrLogCountChanged);

  CloseBckLogDB(1);
  EXPECT_FALSE(FollowedLogCount(log));
  EXPECT_TRUE(FillChargeLog(-kKey, rows.mid(17, 3), &error, false)) << error.description.toStdString();
  EXPECT_EQ(count(), 33);
}

// A local log the engine reads without a fault is still checked row by row:
// a row changed after it was written (a bit flipped on the disk) does not go,
// and the log counts as damaged. One of the earlier form (no checksums) that
// is whole goes whole; a missing one gives an empty log only to a charge
// without samples.
TEST_F(ChargeRecordTest, AWholeLocalLogIsCheckedRowByRow) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(SessionLogPath(1)).path()));
  QList<QVariantList> rows;
  for (int i = 0; i < 20; ++i) rows.append({i * 5, 16400 + i, 1500, 4100, 4100, 4100, 4100, 25.5, 3});
  localdb::DbError error;
  ASSERT_TRUE(FillChargeLog(-1, rows, &error));
  ASSERT_TRUE(Exec(SessionLogPath(-1), "UPDATE ZyLog SET V = 16000 WHERE Sec = 50"));
  LocalLogDamage damage;
  ASSERT_TRUE(CopyLocalChargeLog(1, 1, true, &damage));
  EXPECT_TRUE(damage.damaged);
  EXPECT_EQ(damage.samples, 19);
  EXPECT_EQ(damage.written, 20);
  EXPECT_TRUE(Rows(SessionLogPath(1), "SELECT V FROM ZyLog WHERE Sec = 50").isEmpty());

  ASSERT_TRUE(localdb::MakeDatabase(SessionLogPath(-2), localdb::Journal::Shared, {ZyLogTableDef()}, &error));
  for (const QVariantList& row : rows) ASSERT_TRUE(Exec(SessionLogPath(-2), "INSERT INTO ZyLog VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", row));
  damage = {};
  ASSERT_TRUE(CopyLocalChargeLog(2, 2, true, &damage));
  EXPECT_FALSE(damage.damaged);
  EXPECT_EQ(Rows(SessionLogPath(2), "SELECT count(*) FROM ZyLog").value(0).value(0).toInt(), 20);

  EXPECT_FALSE(CopyLocalChargeLog(3, 3, true));
  EXPECT_FALSE(QFile::exists(SessionLogPath(3)));
  EXPECT_TRUE(CopyLocalChargeLog(3, 3, false));
  EXPECT_EQ(Rows(SessionLogPath(3), "SELECT count(*) FROM ZyLog").value(0).value(0).toInt(), 0);
}

// A damaged log of the earlier form: a row whose second the samples known
// elsewhere (held in memory, the running session's channel table) have goes
// only with their values; the others as a sample would read.
TEST_F(ChargeRecordTest, AKnownSampleDecidesARowOfADamagedLogWithoutChecksums) {
  const QString log = SessionLogPath(-4);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(log).path()));
  localdb::DbError error;
  ASSERT_TRUE(localdb::MakeDatabase(log, localdb::Journal::Shared, {ZyLogTableDef()}, &error));
  {
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(log, localdb::Journal::AsIs));
    ASSERT_TRUE(conn.Execute("BEGIN"));
    for (int i = 0; i < 3000; ++i)
      ASSERT_TRUE(conn.Execute("INSERT INTO ZyLog VALUES (?, 16400, 1500, 4100, 4100, 4100, 4100, 25.5, 3)", {i * 5}));
    ASSERT_TRUE(conn.Execute("COMMIT"));
  }
  QFile file(log);
  ASSERT_TRUE(file.resize(file.size() / 2 / 4096 * 4096));
  const KnownSamples known{{0, {0, 16000, 1500, 4100, 4100, 4100, 4100, 25.5}},
                           {5, {5, 16400, 1500, 4100, 4100, 4100, 4100, 25.5}}};
  const LocalLogRead read = ReadLocalLog(log, [&known] { return known; });
  ASSERT_EQ(read.outcome, LocalLogRead::Outcome::Damaged);
  ASSERT_GT(read.rows.size(), 2);
  EXPECT_EQ(read.rows[0].value(0).toInt(), 5);
  EXPECT_EQ(read.rows[1].value(0).toInt(), 10);
  EXPECT_FALSE(read.written);
}

// A damaged log whose file holds, beside the page its tree reaches, another
// page with rows of the same seconds that prove whole too but differ (a page
// of another copy of the log left in it): the rows its tree reaches go, and
// the fault's text says so.
TEST_F(ChargeRecordTest, OfTwoRowsThatProveWholeAtOneSecondTheTreesGoesAndThatIsTold) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(SessionLogPath(-8)).path()));
  QList<QVariantList> ours, other;
  for (int i = 0; i < 600; ++i) {
    ours.append({i * 5, 16400, 1500, 4100, 4100, 4100, 4100, 25.5, 3});
    other.append({i * 5, 16401, 1500, 4100, 4100, 4100, 4100, 25.5, 3});
  }
  localdb::DbError error;
  ASSERT_TRUE(FillChargeLog(-8, ours, &error));
  ASSERT_TRUE(FillChargeLog(-9, other, &error));
  const auto bytesOf = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  QByteArray bytes = bytesOf(SessionLogPath(-8));
  const QByteArray otherBytes = bytesOf(SessionLogPath(-9));
  ASSERT_EQ(bytes.size(), otherBytes.size());
  QList<qsizetype> leaves;
  for (qsizetype at = 4096; at < bytes.size(); at += 4096)
    if (quint8(bytes[at]) == 0x0A) leaves.append(at);
  ASSERT_GE(leaves.size(), 4);
  // The other copy's second leaf after the end, this one's fourth zeroed.
  const QByteArray page = otherBytes.mid(leaves[1], 4096);
  const int cells = quint8(page[3]) << 8 | quint8(page[4]);
  bytes.append(page);
  bytes.replace(leaves[3], 4096, QByteArray(4096, '\0'));
  {
    QFile file(SessionLogPath(-8));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  const LocalLogRead read = ReadLocalLog(SessionLogPath(-8));
  ASSERT_EQ(read.outcome, LocalLogRead::Outcome::Damaged);
  EXPECT_GT(read.rows.size(), 400);
  for (const QVariantList& row : read.rows) EXPECT_EQ(row.value(1).toInt(), 16400) << row.value(0).toInt();
  EXPECT_TRUE(localdb::WithoutFile(read.fault, SessionLogPath(-8))
                  .endsWith(QStringLiteral("; at %1 seconds it holds two rows that each prove whole but differ: the one "
                                           "its b-tree reaches is kept, else the first in the file")
                                .arg(cells)))
      << read.fault.description.toStdString();
}

// A log of this form that an earlier build wrote rows into (after a
// downgrade: no checksum, the count not raised): those rows go as a log of
// the earlier form's would, whole when the log is whole, as samples read
// when it is damaged; its own rows still by their checksums.
TEST_F(ChargeRecordTest, RowsWithoutChecksumsInALogOfThisFormGoByTheEarlierFormsRule) {
  const QString log = SessionLogPath(-6);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(log).path()));
  QList<QVariantList> ours, earlier;
  for (int i = 0; i < 300; ++i) ours.append({i * 5, 16400 + i, 1500, 4100, 4100, 4100, 4100, 25.5, 3});
  for (int i = 300; i < 600; ++i) earlier.append({i * 5, 16400 + i, 1500, 4100, 4100, 4100, 4100, 25.5, 3});
  localdb::DbError error;
  ASSERT_TRUE(FillChargeLog(-6, ours, &error));
  {
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(log, localdb::Journal::AsIs));
    ASSERT_TRUE(localdb::ExecuteEach(conn, "INSERT INTO ZyLog (Sec, V, I, V1, V2, V3, V4, T, CHS) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                     earlier, &error));
  }
  LocalLogRead read = ReadLocalLog(log);
  EXPECT_EQ(read.outcome, LocalLogRead::Outcome::Whole) << read.fault.description.toStdString();
  EXPECT_EQ(read.rows.size(), 600);
  EXPECT_EQ(read.written, 300);

  QFile file(log);
  ASSERT_TRUE(file.resize(file.size() - 4096 + 2048));
  read = ReadLocalLog(log);
  ASSERT_EQ(read.outcome, LocalLogRead::Outcome::Damaged);
  EXPECT_GT(read.rows.size(), 500);
  QSet<int> seconds;
  for (const QVariantList& row : read.rows) seconds.insert(row.value(0).toInt());
  for (const QVariantList& row : ours + earlier.mid(0, 100)) EXPECT_TRUE(seconds.contains(row.value(0).toInt())) << row.value(0).toInt();
}

// A log of the earlier form cut inside a row (a pause row: its current 0 and
// its phase 1 take no bytes of their own, so the engine reads the rest of
// it as zeros and it still reads as a sample): that row is dropped, never
// given with zeros, and every row before it is given.
TEST_F(ChargeRecordTest, ARowCutInsideIsDroppedFromALogWithoutChecksums) {
  const QString log = SessionLogPath(-5);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(log).path()));
  localdb::DbError error;
  ASSERT_TRUE(localdb::MakeDatabase(log, localdb::Journal::Shared, {ZyLogTableDef()}, &error));
  QMap<int, QVariantList> written;
  for (int i = 0; i < 400; ++i)
    written.insert(i * 5, {i * 5, 16400 + i, 0, 3000 + i, 3500 + i, 3700 + i, 3900 + i, 25.5 + i / 64.0, 1});
  {
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(log, localdb::Journal::AsIs));
    ASSERT_TRUE(localdb::ExecuteEach(conn, "INSERT INTO ZyLog VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", written.values(),
                                     &error));
  }
  // The last row's cell, found by its cell voltages (big-endian 16-bit
  // values): the cut falls just before them.
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  const QByteArray bytes = file.readAll();
  QByteArray cells;
  for (const int mv : {3000 + 399, 3500 + 399, 3700 + 399, 3900 + 399}) cells += char(mv >> 8), cells += char(mv & 0xFF);
  const qsizetype at = bytes.lastIndexOf(cells);
  ASSERT_GT(at, 4096);
  ASSERT_TRUE(file.resize(at));
  file.close();

  const LocalLogRead read = ReadLocalLog(log);
  ASSERT_EQ(read.outcome, LocalLogRead::Outcome::Damaged);
  EXPECT_GT(read.rows.size(), 200);
  for (const QVariantList& row : read.rows) {
    const QVariantList want = written.value(row.value(0).toInt());
    ASSERT_FALSE(want.isEmpty()) << row.value(0).toInt();
    EXPECT_EQ(row.mid(0, 7), want.mid(0, 7)) << row.value(0).toInt();
    EXPECT_EQ(row.value(7).toDouble(), want.value(7).toDouble()) << row.value(0).toInt();
  }
}

// A row of a damaged log of the earlier form goes only as a sample would
// read: within a charger's ranges, no null, no tail of zeros where the row
// before has values.
TEST_F(ChargeRecordTest, ARowOfALogWithoutChecksumsGoesOnlyAsASampleWouldRead) {
  const QVariantList before{100, 16400, 1500, 4100, 4100, 4100, 4100, 25.5, 3};
  struct Case {
    const char* what;
    QVariantList row;
    bool plausible;
  };
  const QList<Case> cases = {
      {"a sample", {105, 16410, 1510, 4101, 4100, 4100, 4100, 25.6, 3}, true},
      {"a filler row", {105, 16410, 0, 4101, 4100, 4100, 4100, 25.6, 1}, true},
      {"three cells", {105, 12300, 1500, 4100, 4100, 4100, 0, 25.6, 3}, true},
      {"zeros", {0, 0, 0, 0, 0, 0, 0, 0.0, 0}, false},
      {"a torn cell's tail", {105, 16410, 1510, 4101, 0, 0, 0, 0.0, 0}, false},
      {"a null", {105, 16410, QVariant(), 4101, 4100, 4100, 4100, 25.6, 3}, false},
      {"a temperature out of range", {105, 16410, 1510, 4101, 4100, 4100, 4100, 4.0e9, 3}, false},
      {"no phase", {105, 16410, 1510, 4101, 4100, 4100, 4100, 25.6, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PlausibleLogRow(c.row, &before), c.plausible) << c.what;
}
