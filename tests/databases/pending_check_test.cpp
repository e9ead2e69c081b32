// The charges that wait on this PC (Pending.dat) as the monitor finds them
// at its start and at each pass: a file of an older layout brought up to
// date, a damaged one set aside with what it still holds carried into a new
// file, a busy one left alone; the count, or why there is none.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstdlib>
#include <ostream>

#include "common/mdboperations.h"
#include "common/pending_charges.h"
#include "tests/databases/db_test_support.h"

namespace {

using mDBOperations::WaitingCharges;
using Rows = QList<QVariantList>;

// The layout the file had before the fleet's insert was marked.
const char kOlderCharges[] =
    "CREATE TABLE PendingCharge (\"Key\" INTEGER PRIMARY KEY AUTOINCREMENT, Model TEXT NOT NULL, "
    "Serno TEXT NOT NULL, ChDate DATETIME NOT NULL, CCount INTEGER, FCC INTEGER, SOC INTEGER, DesCap INTEGER, "
    "BStat INTEGER, PStat INTEGER, Ended BOOLEAN NOT NULL DEFAULT 0, OwnerPid INTEGER NOT NULL, "
    "OwnerStart INTEGER NOT NULL)";

class PendingCheckTest : public dbtest::DbTest {
 protected:
  void TearDown() override {
    mDBOperations::ClosePendingDb();
    DbTest::TearDown();
  }
  QString Path() const { return mDBOperations::PendingDbPath(); }
  // A statement on the file, made when missing.
  bool Make(const QString& sql) {
    localdb::Connection conn;
    return conn.Open(Path(), localdb::Journal::Local, true) && conn.Execute(sql);
  }
  // Two charges and an end mark, written by the module and the file closed.
  void TwoChargesAndAnEnd() {
    mDBOperations::ChargeRecord record;
    record.model = QStringLiteral("SIMPACK-4S");
    record.chdate = QDateTime(QDate(2024, 1, 10), QTime(10, 0));
    for (const char* serno : {"00501-24", "00502-24"}) {
      record.serno = QLatin1String(serno);
      ASSERT_GT(mDBOperations::AddLocalCharge(record), 0);
    }
    ASSERT_TRUE(mDBOperations::AddPendingEnd(42));
    mDBOperations::ClosePendingDb();
  }
  QStringList Damaged() const {
    return QDir(LocalFolder()).entryList({QStringLiteral("Pending.dat.damaged-*")}, QDir::Files);
  }
  Rows Charges(const QString& path) {
    return dbtest::Rows(path, "SELECT \"Key\", Serno, InsertMark, FleetId FROM PendingCharge ORDER BY \"Key\"");
  }
};

enum class Damage { Garbage, Truncated };
struct DamageCase {
  const char* name;
  Damage damage;
  int carried;  // waiting records the new file holds
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedPendingTest : public PendingCheckTest, public ::testing::WithParamInterface<DamageCase> {};

// A few waiting records, each with its local log, in a file cut after the
// pages of the records' table: damaged, and every record still readable.
class CutCheckTest : public PendingCheckTest, public ::testing::WithParamInterface<const char*> {
 protected:
  static constexpr int kRecords = 6;
  void SetUp() override {
    PendingCheckTest::SetUp();
    AddRecords(1, kRecords);
    ASSERT_TRUE(mDBOperations::AddPendingEnd(42));
    mDBOperations::ClosePendingDb();
    QFile file(Path());
    ASSERT_GE(file.size(), 16384);
    ASSERT_TRUE(file.resize(8192));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    damaged_ = file.readAll();
  }
  // Records first to last, each with its local log.
  void AddRecords(int first, int last) {
    mDBOperations::ChargeRecord record;
    record.model = QStringLiteral("SIMPACK-4S");
    record.chdate = QDateTime(QDate(2024, 1, 10), QTime(10, 0));
    for (int i = first; i <= last; ++i) {
      record.serno = QStringLiteral("%1-24").arg(500 + i, 5, 10, QLatin1Char('0'));
      const qint32 key = mDBOperations::AddLocalCharge(record);
      ASSERT_EQ(key, i);
      mDBOperations::CreateBckLogDB(-key);
    }
  }
  void CheckCutAndCheckAgain(const char* step) {
    CheckEndedAt(step);
    ExpectTheFileInPlace();
    const QString told = mDBOperations::CheckPendingDb();
    EXPECT_EQ(Charges(Path()).size(), kRecords) << told.toStdString();
    EXPECT_EQ(mDBOperations::LocalChargesToWrite().size(), kRecords);
    mDBOperations::ClosePendingDb();
    EXPECT_EQ(mDBOperations::CheckPendingDb(), QString());
    EXPECT_EQ(Charges(Path()).size(), kRecords);
    EXPECT_FALSE(Damaged().isEmpty());
    // Nothing of the cut check's new file is left beside it.
    EXPECT_TRUE(QDir(LocalFolder()).entryList({QStringLiteral(".Pending.dat.*")}, QDir::Files | QDir::Hidden).isEmpty());
  }
  // The check, in a process of its own ended at step.
  void CheckEndedAt(const char* step) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
          qputenv("ORVANE_TEST_END_CHECK_AT", step);
          mDBOperations::CheckPendingDb();
          std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "")
        << step;
  }
  // At its name, whatever the step: the damaged file as it was, or a file
  // with every record.
  void ExpectTheFileInPlace() {
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no Pending.dat";
    if (file.readAll() != damaged_) {
      EXPECT_EQ(Charges(Path()).size(), kRecords);
    }
  }
  QByteArray damaged_;
};

}  // namespace

// The monitor's check cut at each of its steps (a kill, a power cut): the
// name never stands empty nor holds a part of the records, and the next
// start ends with every record in the file, none only in a set-aside one.
TEST_P(CutCheckTest, TheNextStartEndsWithEveryRecordInTheFile) { CheckCutAndCheckAgain(GetParam()); }

// The same with the newest records only in the file's -wal (the back-ends
// wrote them while they ran) and its main file cut far short of the size
// the journal gives it, so that no connection folds the journal in: they
// are read with it, at every step.
class CutCheckWithJournalTest : public CutCheckTest {
 protected:
  void SetUp() override {
    PendingCheckTest::SetUp();
    AddRecords(1, kRecords / 2);
    mDBOperations::ClosePendingDb();
    // A week of written charges makes the file long.
    ASSERT_TRUE(dbtest::Exec(Path(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                                     "INSERT INTO WrittenCharge (Fleet, ID, Written) SELECT '/fleet/ZyFleet.dat', i, "
                                     "'2024-01-10 10:00:00' FROM n"));
    ASSERT_GE(QFileInfo(Path()).size(), 200000);
    QFile main(Path());
    ASSERT_TRUE(main.open(QIODevice::ReadOnly));
    damaged_ = main.read(8192);
    main.close();
    AddRecords(kRecords / 2 + 1, kRecords);
    ASSERT_TRUE(mDBOperations::AddPendingEnd(42));
    QFile wal(Path() + QStringLiteral("-wal"));
    ASSERT_TRUE(wal.open(QIODevice::ReadOnly));
    const QByteArray journal = wal.readAll();
    wal.close();
    ASSERT_FALSE(journal.isEmpty());
    mDBOperations::ClosePendingDb();
    for (const auto& [name, bytes] : {std::pair{Path(), damaged_}, std::pair{Path() + QStringLiteral("-wal"), journal}}) {
      QFile file(name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QFile::remove(Path() + QStringLiteral("-shm"));
  }
};

TEST_P(CutCheckWithJournalTest, TheNextStartEndsWithEveryRecordInTheFile) { CheckCutAndCheckAgain(GetParam()); }

// A whole check reads the journal once: the kept file takes a name no
// later check reads, so that an end mark a back-end wrote since does not
// come back.
TEST_F(CutCheckWithJournalTest, AWholeCheckReadsTheJournalOnce) {
  const QString told = mDBOperations::CheckPendingDb();
  EXPECT_EQ(Charges(Path()).size(), kRecords) << told.toStdString();
  EXPECT_TRUE(told.contains(QStringLiteral(".carried.read"))) << told.toStdString();
  const QList<mDBOperations::PendingEndMark> ends = mDBOperations::PendingEnds();
  ASSERT_EQ(ends.size(), 1);
  mDBOperations::RemovePendingEnd(ends[0]);
  mDBOperations::ClosePendingDb();
  EXPECT_EQ(mDBOperations::CheckPendingDb(), QString());
  EXPECT_TRUE(mDBOperations::PendingEnds().isEmpty());
}

// A check cut once the journal lay beside the kept name, and the live name
// gone since (an earlier build's next check made a file of the main file
// alone): the kept file's records are read with its journal and put back,
// once.
TEST_F(CutCheckWithJournalTest, AKeptFileWithAJournalOfItsOwnIsReadWithIt) {
  CheckEndedAt("journal-aside");
  ASSERT_TRUE(QFile::remove(Path()));
  const QString told = mDBOperations::CheckPendingDb();
  EXPECT_EQ(Charges(Path()).size(), kRecords) << told.toStdString();
  EXPECT_TRUE(told.contains(QStringLiteral("waiting records that were kept only in"))) << told.toStdString();
  mDBOperations::ClosePendingDb();
  EXPECT_EQ(mDBOperations::CheckPendingDb(), QString());
  EXPECT_EQ(Damaged().filter(QStringLiteral(".carried.read")).size(), 2) << Damaged().join(' ').toStdString();
}

const auto kCheckSteps = ::testing::Values("side-begun", "rows-carried", "side-made", "damaged-kept", "journal-aside",
                                           "replaced");
std::string StepName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  std::erase(name, '-');
  return name;
}
INSTANTIATE_TEST_SUITE_P(Steps, CutCheckTest, kCheckSteps, StepName);
INSTANTIATE_TEST_SUITE_P(Steps, CutCheckWithJournalTest, kCheckSteps, StepName);

// A file of the older layout, with a record waiting in it, gets the columns
// it lacks, with their defaults, and keeps its record; a second check finds
// nothing to do. The module writes into it as into a new one.
TEST_F(PendingCheckTest, AnOlderLayoutIsBroughtUpToDateInPlace) {
  ASSERT_TRUE(Make(kOlderCharges));
  ASSERT_TRUE(dbtest::Exec(Path(), "CREATE TABLE PendingEnd (ID INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(dbtest::Exec(Path(),
                           "INSERT INTO PendingCharge (Model, Serno, ChDate, OwnerPid, OwnerStart) "
                           "VALUES ('SIMPACK-4S', '00501-24', '2024-01-10 10:00:00', 1, 1)"));
  EXPECT_EQ(mDBOperations::CheckPendingDb(), QString());
  EXPECT_EQ(mDBOperations::CheckPendingDb(), QString());
  EXPECT_TRUE(Damaged().isEmpty());
  const Rows rows = Charges(Path());
  ASSERT_EQ(rows.size(), 1);
  EXPECT_TRUE(rows[0].value(2).isNull());
  EXPECT_EQ(rows[0].value(3).toInt(), 0);
  ASSERT_EQ(mDBOperations::LocalChargesToWrite().size(), 1);
  EXPECT_TRUE(mDBOperations::SetInsertId(1, 7));
  EXPECT_EQ(mDBOperations::LocalChargesToWrite().value(0).insertId, 7);
  // The older key of the end marks (the ID alone) is gone: marks of one ID
  // in two fleets are two marks.
  mDBOperations::PendingEndMark mark;
  mark.id = 3;
  for (const char* fleet : {"/a/ZyFleet.dat", "/b/ZyFleet.dat"}) {
    mark.fleet = QLatin1String(fleet);
    EXPECT_TRUE(mDBOperations::AddPendingEnd(mark));
  }
  EXPECT_EQ(mDBOperations::PendingEnds().size(), 2);
}

// The back-end's own opening brings an older layout up to date as well (a
// back-end started again by the monitor's supervision meets no check).
TEST_F(PendingCheckTest, TheModuleBringsAnOlderLayoutUpToDateItself) {
  ASSERT_TRUE(Make(kOlderCharges));
  ASSERT_TRUE(dbtest::Exec(Path(),
                           "INSERT INTO PendingCharge (Model, Serno, ChDate, OwnerPid, OwnerStart) "
                           "VALUES ('SIMPACK-4S', '00501-24', '2024-01-10 10:00:00', 1, 1)"));
  const QList<mDBOperations::LocalCharge> charges = mDBOperations::LocalChargesToWrite();
  ASSERT_EQ(charges.size(), 1);
  EXPECT_EQ(charges[0].fleetId, 0);
  EXPECT_TRUE(mDBOperations::SetFleetId(charges[0].key, 5));
  EXPECT_TRUE(mDBOperations::AddPendingEnd(5));
  const QList<mDBOperations::PendingEndMark> ends = mDBOperations::PendingEnds();
  ASSERT_EQ(ends.size(), 1);
  EXPECT_EQ(ends[0].id, 5);
}

// The file at the path is no longer the one the module has open (the
// monitor set it aside, a new one took its place): the next write goes into
// the file at the path, none into the one that went.
TEST_F(PendingCheckTest, AWriteAfterTheFileWasMovedGoesIntoTheFileAtItsPlace) {
  mDBOperations::ChargeRecord record;
  record.model = QStringLiteral("SIMPACK-4S");
  record.serno = QStringLiteral("00501-24");
  record.chdate = QDateTime(QDate(2024, 1, 10), QTime(10, 0));
  ASSERT_GT(mDBOperations::AddLocalCharge(record), 0);
  const QString away = Path() + QStringLiteral(".away");
  ASSERT_TRUE(QFile::rename(Path(), away));
  for (const char* suffix : {"-wal", "-shm"}) QFile::rename(Path() + QLatin1String(suffix), away + QLatin1String(suffix));
  ASSERT_TRUE(Make(kOlderCharges));
  record.serno = QStringLiteral("00502-24");
  ASSERT_GT(mDBOperations::AddLocalCharge(record), 0);
  mDBOperations::ClosePendingDb();
  const Rows rows = Charges(Path());
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].value(1).toString(), QStringLiteral("00502-24"));
  EXPECT_EQ(Charges(away).size(), 1);
}

// A damaged file is set aside under a new name, byte for byte as it was, and
// what it still gives is in a new file; one message names both.
TEST_P(DamagedPendingTest, IsSetAsideAndWhatItHoldsCarried) {
  const DamageCase& c = GetParam();
  QByteArray bytes;
  if (c.damage == Damage::Garbage) {
    bytes = QByteArray(16384, 'x');
  } else {
    TwoChargesAndAnEnd();
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Cut after the pages of the charges' table, the first of the file's tables.
    ASSERT_GE(file.size(), 16384);
    bytes = file.read(8192);
  }
  {
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  const QString told = mDBOperations::CheckPendingDb();
  const QStringList damaged = Damaged();
  ASSERT_EQ(damaged.size(), 1) << told.toStdString();
  EXPECT_TRUE(told.contains(QStringLiteral("Pending.dat was damaged"))) << told.toStdString();
  EXPECT_TRUE(told.contains(damaged[0])) << told.toStdString();
  QFile kept(LocalFolder() + damaged[0]);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), bytes);
  EXPECT_EQ(mDBOperations::WaitingChargeCount().count, c.carried) << told.toStdString();
  if (c.carried > 0) {
    EXPECT_EQ(Charges(Path()).size(), c.carried);
  }
  EXPECT_EQ(mDBOperations::CheckPendingDb(), QString());
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedPendingTest,
                         ::testing::Values(DamageCase{"Garbage", Damage::Garbage, 0},
                                           DamageCase{"TruncatedToHalf", Damage::Truncated, 2}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Another program writes the file: it is no damage, nothing is set aside,
// and the count says the file is busy; once free it counts again.
TEST_F(PendingCheckTest, ABusyFileIsLeftAloneAndCountedOnceFree) {
  TwoChargesAndAnEnd();
  localdb::Connection holder;
  ASSERT_TRUE(holder.Open(Path(), localdb::Journal::Shared));
  ASSERT_TRUE(holder.Execute("BEGIN EXCLUSIVE"));
  EXPECT_EQ(mDBOperations::CheckPendingDb(), QString());
  EXPECT_TRUE(Damaged().isEmpty());
  EXPECT_EQ(mDBOperations::WaitingChargeCount().state, WaitingCharges::State::Busy);
  ASSERT_TRUE(holder.Execute("ROLLBACK"));
  const WaitingCharges free = mDBOperations::WaitingChargeCount();
  EXPECT_EQ(free.state, WaitingCharges::State::Counted);
  EXPECT_EQ(free.count, 3);
}

// The count of a file that cannot be read says why; no file, nothing waits.
TEST_F(PendingCheckTest, AnUnreadableFileIsNotCountedAsNone) {
  EXPECT_EQ(mDBOperations::WaitingChargeCount().state, WaitingCharges::State::Counted);
  EXPECT_EQ(mDBOperations::WaitingChargeCount().count, 0);
  QFile file(Path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(4096, 'x'));
  file.close();
  const WaitingCharges unreadable = mDBOperations::WaitingChargeCount();
  EXPECT_EQ(unreadable.state, WaitingCharges::State::Unreadable);
  EXPECT_TRUE(unreadable.reason.contains(QStringLiteral("not a database"))) << unreadable.reason.toStdString();
  EXPECT_TRUE(unreadable.reason.contains(QStringLiteral("Pending.dat"))) << unreadable.reason.toStdString();
}

// A file an earlier check set aside (its name without the mark of a carried
// file) whose records never reached the new file: those that still have a
// local log, in Pending/ or set aside as orphaned, are put back once, and the
// file is renamed so that no later start reads it again; a record without a
// log (its charge was written) stays out.
TEST_F(CutCheckTest, RecordsOnlyInAnOlderSetAsideFileArePutBackOnce) {
  const QString older = Path() + QStringLiteral(".damaged-20240110-100000");
  ASSERT_TRUE(QFile::rename(Path(), older));
  ASSERT_TRUE(QFile::remove(mDBOperations::SessionLogPath(-6)));
  ASSERT_TRUE(QDir().mkpath(mDBOperations::OrphanedLogFolder()));
  ASSERT_TRUE(QFile::rename(mDBOperations::SessionLogPath(-5),
                            mDBOperations::OrphanedLogFolder() + QStringLiteral("0000005.dat")));
  ASSERT_TRUE(Make("CREATE TABLE Placeholder (x)"));
  const QString told = mDBOperations::CheckPendingDb();
  EXPECT_TRUE(told.contains(QStringLiteral("5 waiting records"))) << told.toStdString();
  EXPECT_EQ(Charges(Path()).size(), kRecords - 1);
  EXPECT_TRUE(QFile::exists(mDBOperations::SessionLogPath(-5)));
  EXPECT_FALSE(QFile::exists(older));
  EXPECT_TRUE(QFile::exists(older + QStringLiteral(".carried")));
  mDBOperations::ClosePendingDb();
  EXPECT_EQ(mDBOperations::CheckPendingDb(), QString());
}

// A record kept aside (its log gone, its charge written or lost) is no
// longer listed for writing nor counted as waiting, and is kept aside once;
// a record put back after the file changed keeps its key while it is free,
// is taken as it is when the file holds it, and gets a key of its own when
// another record holds that one.
TEST_F(PendingCheckTest, ARecordKeptAsideOrPutBackKeepsItsPlace) {
  TwoChargesAndAnEnd();
  EXPECT_TRUE(mDBOperations::SetLocalChargeAside(1));
  EXPECT_FALSE(mDBOperations::SetLocalChargeAside(1));
  const QList<mDBOperations::LocalCharge> charges = mDBOperations::LocalChargesToWrite();
  ASSERT_EQ(charges.size(), 1);
  EXPECT_EQ(charges[0].key, 2);
  EXPECT_EQ(mDBOperations::WaitingChargeCount().count, 2);

  const QStringList aside = mDBOperations::WaitingChargeCount().aside;
  ASSERT_EQ(aside.size(), 1);
  EXPECT_TRUE(aside[0].contains(QStringLiteral("00501-24")) && aside[0].contains(QStringLiteral("Pending/0000001.dat")))
      << aside[0].toStdString();

  // Its log there again: counted, listed and written as any record, its
  // mark gone; kept aside again, a resume of its charge clears the mark.
  mDBOperations::CreateBckLogDB(-1);
  EXPECT_EQ(mDBOperations::WaitingChargeCount().count, 3);
  EXPECT_TRUE(mDBOperations::WaitingChargeCount().aside.isEmpty());
  EXPECT_EQ(mDBOperations::LocalChargesToWrite().size(), 2);
  EXPECT_TRUE(mDBOperations::SetLocalChargeAside(1));
  ASSERT_TRUE(mDBOperations::TakeLocalCharge(1));
  EXPECT_TRUE(mDBOperations::SetLocalChargeAside(2));
  EXPECT_EQ(dbtest::Rows(Path(), "SELECT \"Key\" FROM PendingCharge WHERE Aside IS NOT NULL"), (Rows{{2}}));
  ASSERT_TRUE(mDBOperations::RemoveLocalCharge(1));
  ASSERT_EQ(mDBOperations::LocalChargesToWrite().size(), 0);
  Make("UPDATE PendingCharge SET Aside = NULL");

  mDBOperations::ChargeRecord record = charges[0].record;
  EXPECT_EQ(mDBOperations::RestoreLocalCharge(2, record), 2);
  ASSERT_TRUE(mDBOperations::RemoveLocalCharge(2));
  EXPECT_EQ(mDBOperations::RestoreLocalCharge(2, record), 2);
  EXPECT_EQ(mDBOperations::LocalChargesToWrite().size(), 1);
  record.serno = QStringLiteral("00503-24");
  EXPECT_EQ(mDBOperations::RestoreLocalCharge(2, record), 3);
  EXPECT_EQ(mDBOperations::LocalChargesToWrite().size(), 2);
}

// A back-end's start moves the local logs without a record out of the way,
// but never one another process holds: its charge runs, and its record comes
// back with its next poll (Pending.dat was removed or replaced meanwhile).
TEST_F(PendingCheckTest, TheOrphanRulePassesOverALogThatIsHeld) {
  for (qint32 id : {-3, -4}) mDBOperations::CreateBckLogDB(id);
  ASSERT_TRUE(Make("SELECT 1"));
  // A descriptor of its own, as another process's would be.
  mDBOperations::HoldLocalLog(3);
  ASSERT_TRUE(mDBOperations::HoldsLocalLog(3));
  EXPECT_EQ(mDBOperations::SetAsideOrphanedLocalLogs(), QStringList{QStringLiteral("0000004.dat")});
  EXPECT_TRUE(QFile::exists(mDBOperations::SessionLogPath(-3)));
  mDBOperations::ReleaseLocalLog(3);
  EXPECT_EQ(mDBOperations::SetAsideOrphanedLocalLogs(), QStringList{QStringLiteral("0000003.dat")});
  EXPECT_EQ(QDir(mDBOperations::OrphanedLogFolder()).entryList({QStringLiteral("*.dat")}, QDir::Files),
            (QStringList{QStringLiteral("0000003.dat"), QStringLiteral("0000004.dat")}));
}
