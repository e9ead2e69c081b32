// A waiting charge's local log damaged as a lab PC meets it (a crash, a bad
// block, a copy cut short), copied into the fleet when its row is written,
// by the back-end window in this process: the row's log gets only rows
// that are what was taken, what the log lost is in the count told, the
// damaged log is kept in Pending/orphaned/, and the record ends.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <ostream>

#include "charger_logging/held_log.h"
#include "charger_logging/logging_status.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/pending_charges.h"
#include "common/pending_memory.h"
#include "tests/databases/db_test_support.h"
#include "tests/support/backend_window_fixture.h"
#include "tests/support/fake_d2xx.h"

namespace {

using Rows = QList<QVariantList>;

constexpr int kSlot = 1;
const QString kAdapter = QStringLiteral("FT67AB");

enum class Damage {
  CutAtPageEnd,
  CutInLastPage,     // 2 kB into its last page
  CutInEarlierPage,  // the middle of a leaf page before the last
  ZeroedSector,      // 512 bytes of a leaf page, among its cells
  ZeroedPage,        // a whole leaf page
  CutInOnlyPage,     // a short log whose rows fit one page
  Empty,             // 0 bytes
};

struct DamageCase {
  const char* name;
  Damage damage;
  int rows;
  bool earlierForm = false;  // a log of an earlier build: no checksums, no count
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The samples of a charge: each row's values its own, as a charger gives them.
Rows Samples(int count) {
  Rows rows;
  for (int i = 0; i < count; ++i)
    rows.append({i * 5, 16400 + i, 1500 + i % 7, 4100 + i % 3, 4101, 4102 + i % 5, 4103, float(25.5 + 0.01 * i), 3});
  return rows;
}

class LocalLogCopyTest : public testsupport::BackendWindowTest {
 protected:
  LocalLogCopyTest() : BackendWindowTest(kSlot, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))) {}

  void SetUp() override {
    BackendWindowTest::SetUp();
    fake_.devices = {{kAdapter.toStdString()}};
    monitor_.Assign(kAdapter, 0);
    mDBOperations::SetLogStatusHook([this](const QString& text) { told_.append(text); });
  }
  void TearDown() override {
    BackendWindowTest::TearDown();
    mDBOperations::SetLogStatusHook({});
  }

  // A charge waiting for the fleet with its local log of these samples; its key.
  qint32 WaitingCharge(const Rows& samples, bool earlierForm) {
    mDBOperations::ChargeRecord record;
    record.model = QStringLiteral("SIMPACK-4S");
    record.serno = QStringLiteral("00671-24");
    record.chdate = QDateTime(QDate(2026, 3, 4), QTime(4, 0));
    const qint32 key = mDBOperations::AddLocalCharge(record);
    if (key <= 0) return 0;
    const QString log = mDBOperations::SessionLogPath(-key);
    localdb::DbError error;
    if (earlierForm) {
      QDir().mkpath(QFileInfo(log).path());
      localdb::DbError made;
      if (!localdb::MakeDatabase(log, localdb::Journal::Shared, {mDBOperations::ZyLogTableDef()}, &made)) return 0;
      for (const QVariantList& row : samples)
        if (!dbtest::Exec(log, "INSERT INTO ZyLog VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", row)) return 0;
    } else if (!mDBOperations::FillChargeLog(-key, samples, &error)) {
      return 0;
    }
    return key;
  }

  // The file's pages of a table's leaves (an index b-tree: the table has no
  // row ids), by their offset.
  static QList<qint64> LeafPages(const QByteArray& bytes, qint64 pageSize) {
    QList<qint64> leaves;
    for (qint64 at = pageSize; at + pageSize <= bytes.size(); at += pageSize)
      if (quint8(bytes[at]) == 0x0A) leaves.append(at);
    return leaves;
  }

  static void Damage(const QString& path, ::Damage how) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    const qint64 pageSize = dbtest::Rows(path, "PRAGMA page_size").value(0).value(0).toLongLong();
    const QList<qint64> leaves = LeafPages(bytes, pageSize);
    ASSERT_GE(leaves.size(), how == Damage::CutInOnlyPage ? 1 : 3) << bytes.size() << " bytes";
    const qint64 middle = leaves[leaves.size() / 2];
    switch (how) {
      case Damage::CutAtPageEnd:
        ASSERT_TRUE(file.resize(bytes.size() * 6 / 10 / pageSize * pageSize));
        break;
      case Damage::CutInLastPage:
        ASSERT_TRUE(file.resize(bytes.size() - pageSize + 2048));
        break;
      case Damage::CutInEarlierPage:
        ASSERT_TRUE(file.resize(middle + pageSize / 2));
        break;
      case Damage::ZeroedSector:
        ASSERT_TRUE(file.seek(middle + 1536));
        ASSERT_EQ(file.write(QByteArray(512, '\0')), 512);
        break;
      case Damage::ZeroedPage:
        ASSERT_TRUE(file.seek(middle));
        ASSERT_EQ(file.write(QByteArray(int(pageSize), '\0')), pageSize);
        break;
      case Damage::CutInOnlyPage:
        ASSERT_EQ(leaves.size(), 1);
        ASSERT_TRUE(file.resize(leaves[0] + pageSize / 2));
        break;
      case Damage::Empty:
        ASSERT_TRUE(file.resize(0));
        break;
    }
  }

  // The back-end's ticks until the record has gone (at most a few).
  void WriteUntilDone() {
    for (int i = 0; i < 5 && WaitingRecords() > 0; ++i) window_->WritePendingCharges();
  }
  int WaitingRecords() {
    return dbtest::Rows(mDBOperations::PendingDbPath(), "SELECT count(*) FROM PendingCharge").value(0).value(0).toInt();
  }
  Rows FleetLog(qint32 id) {
    return dbtest::Rows(mDBOperations::SessionLogPath(id),
                        "SELECT Sec, V, I, V1, V2, V3, V4, T, CHS FROM ZyLog ORDER BY Sec");
  }
  QStringList Orphaned() {
    return QDir(mDBOperations::OrphanedLogFolder()).entryList({"*.dat"}, QDir::Files);
  }

  testsupport::FakeD2xx fake_;
  testsupport::ScopedD2xxDriver driver_{fake_};
  QStringList told_;
};

class DamagedLocalLogTest : public LocalLogCopyTest, public ::testing::WithParamInterface<DamageCase> {};

}  // namespace

TEST_P(DamagedLocalLogTest, TheRowTakesOnlyWholeSamplesAndTheLostOnesAreCounted) {
  const DamageCase& c = GetParam();
  const Rows samples = Samples(c.rows);
  const qint32 key = WaitingCharge(samples, c.earlierForm);
  ASSERT_GT(key, 0);
  mDBOperations::ClosePendingDb();
  Damage(mDBOperations::SessionLogPath(-key), c.damage);
  ASSERT_FALSE(HasFatalFailure());
  Load(kAdapter);
  WriteUntilDone();

  // The record ends; its one row holds no row that was not taken so.
  EXPECT_EQ(WaitingRecords(), 0);
  const Rows ids = dbtest::Rows(mDBOperations::FleetDbPath(), "SELECT ID FROM Datalog");
  ASSERT_EQ(ids.size(), 1);
  const Rows log = FleetLog(ids[0].value(0).toInt());
  QMap<qint32, QVariantList> taken;
  for (const QVariantList& row : samples) taken.insert(row.value(0).toInt(), row);
  for (const QVariantList& row : log) {
    const QVariantList expected = taken.value(row.value(0).toInt());
    EXPECT_EQ(row.mid(0, 7), expected.mid(0, 7)) << "second " << row.value(0).toInt();
    EXPECT_EQ(row.value(7).toFloat(), expected.value(7).toFloat()) << "second " << row.value(0).toInt();
    EXPECT_EQ(row.value(8), expected.value(8)) << "second " << row.value(0).toInt();
  }
  EXPECT_LT(log.size(), samples.size());

  // Told once, with what it gave of what it held: every sample lost counted.
  const QStringList damaged = told_.filter(QStringLiteral("was damaged"));
  ASSERT_EQ(damaged.size(), 1) << told_.join('\n').toStdString();
  const QString name = QFileInfo(mDBOperations::SessionLogPath(-key)).fileName();
  EXPECT_TRUE(damaged[0].contains(QStringLiteral("Pending/") + name)) << damaged[0].toStdString();
  const QRegularExpressionMatch gave =
      QRegularExpression(QStringLiteral("gave (\\d+)(?: of (\\d+))? samples")).match(damaged[0]);
  ASSERT_TRUE(gave.hasMatch()) << damaged[0].toStdString();
  EXPECT_EQ(gave.captured(1).toInt(), log.size());
  if (c.earlierForm || c.damage == Damage::Empty)
    EXPECT_TRUE(damaged[0].contains(QStringLiteral("cannot be read"))) << damaged[0].toStdString();
  else
    EXPECT_EQ(gave.captured(2).toInt(), samples.size()) << damaged[0].toStdString();

  // Kept, not in the way of a new charge.
  EXPECT_EQ(Orphaned(), QStringList{name});
  EXPECT_FALSE(QFile::exists(mDBOperations::SessionLogPath(-key)));
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedLocalLogTest,
    ::testing::Values(DamageCase{"CutAtAPageEnd", Damage::CutAtPageEnd, 600},
                      DamageCase{"CutInItsLastPage", Damage::CutInLastPage, 600},
                      DamageCase{"CutInAnEarlierPage", Damage::CutInEarlierPage, 600},
                      DamageCase{"AZeroedSectorOfALeafPage", Damage::ZeroedSector, 600},
                      DamageCase{"AZeroedLeafPage", Damage::ZeroedPage, 600},
                      DamageCase{"CutInItsOnlyDataPage", Damage::CutInOnlyPage, 40},
                      DamageCase{"Empty", Damage::Empty, 600},
                      DamageCase{"OfTheEarlierFormCutInItsLastPage", Damage::CutInLastPage, 600, true},
                      DamageCase{"OfTheEarlierFormWithAZeroedSector", Damage::ZeroedSector, 600, true}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// The damaged log told where the operator looks: a note in Pending.dat that
// the monitor shows, and the same line on the back-end's status line, which
// the poll's activity texts leave in sight for ten seconds.
TEST_F(LocalLogCopyTest, ADamagedLogsLineStaysOnTheWindowAndIsNotedForTheMonitor) {
  const qint32 key = WaitingCharge(Samples(600), false);
  ASSERT_GT(key, 0);
  mDBOperations::ClosePendingDb();
  Damage(mDBOperations::SessionLogPath(-key), ::Damage::ZeroedPage);
  ASSERT_FALSE(HasFatalFailure());
  Load(kAdapter);
  WriteUntilDone();
  ASSERT_EQ(WaitingRecords(), 0);

  const QStringList notes = mDBOperations::WaitingChargeCount().notes;
  ASSERT_EQ(notes.size(), 1);
  const qint32 id = dbtest::Rows(mDBOperations::FleetDbPath(), "SELECT ID FROM Datalog").value(0).value(0).toInt();
  // What happened first, then the charge, then where the log is kept, whole.
  EXPECT_EQ(notes[0], QStringLiteral("Local log damaged: %1 of 600 samples kept \u2014 SIMPACK-4S 00671-24, begun "
                                     "2026-03-04 04:00:00; kept in %2")
                          .arg(FleetLog(id).size())
                          .arg(mLibrary::PathForUser(mDBOperations::OrphanedLogFolder() +
                                                     QFileInfo(mDBOperations::SessionLogPath(-key)).fileName())));
  EXPECT_EQ(window_->StatPanel[4]->text(), notes[0]);
  EXPECT_EQ(window_->StatPanel[4]->toolTip(), notes[0]);
  clock_.now = clock_.now.addSecs(5);
  window_->WriteStatusMsg(QStringLiteral("Monitoring charger"));
  EXPECT_EQ(window_->StatPanel[4]->text(), notes[0]);
  clock_.now = clock_.now.addSecs(6);
  window_->WriteStatusMsg(QStringLiteral("Reading battery #1"));
  EXPECT_EQ(window_->StatPanel[4]->text(), QStringLiteral("Reading battery #1"));
  EXPECT_TRUE(window_->StatPanel[4]->toolTip().isEmpty());
}

// A waiting charge whose log is away is kept aside, its fault marked on the
// window. Its log put back, the charge is written: the mark goes with the
// record, and the reasons a charge held in memory later gives (those Exit's
// question names) hold nothing of it.
TEST_F(LocalLogCopyTest, ASetAsideChargeWrittenLeavesNoFaultBehind) {
  const qint32 key = WaitingCharge(Samples(40), false);
  ASSERT_GT(key, 0);
  mDBOperations::ClosePendingDb();
  const QString log = mDBOperations::SessionLogPath(-key);
  const QString away = log + QStringLiteral(".away");
  ASSERT_TRUE(QFile::rename(log, away));
  // The faults of what waits on this PC told as the program tells them.
  mDBOperations::SetPendingNote([](const QString& target, bool ok, const localdb::DbError& error) {
    mDBOperations::NoteSampleWrite(target, ok, error, QStringLiteral("Waiting charges"));
  });
  struct NoteReset {
    ~NoteReset() { mDBOperations::SetPendingNote({}); }
  } noteReset;
  Load(kAdapter);
  const auto aside = [] {
    return dbtest::Rows(mDBOperations::PendingDbPath(), "SELECT count(*) FROM PendingCharge WHERE Aside IS NOT NULL")
        .value(0).value(0).toInt();
  };
  // Kept aside at a look 10 s after the first.
  QElapsedTimer looking;
  looking.start();
  while (aside() == 0 && !looking.hasExpired(30000)) {
    window_->WritePendingCharges();
    mLibrary::WaitSeconds(0.2f);
  }
  ASSERT_EQ(aside(), 1);
  const auto standing = [] { return mDBOperations::StandingFaults().filter(QStringLiteral("kept aside")); };
  ASSERT_EQ(standing().size(), 1);
  EXPECT_TRUE(window_->lblFault->isVisibleTo(window_.get()));
  EXPECT_TRUE(window_->lblFault->toolTip().contains(QStringLiteral("kept aside"))) << window_->lblFault->toolTip().toStdString();

  ASSERT_TRUE(QFile::rename(away, log));
  WriteUntilDone();
  ASSERT_EQ(WaitingRecords(), 0);
  const Rows ids = dbtest::Rows(mDBOperations::FleetDbPath(), "SELECT ID FROM Datalog");
  ASSERT_EQ(ids.size(), 1);
  EXPECT_TRUE(standing().isEmpty()) << standing().join('\n').toStdString();
  EXPECT_FALSE(window_->lblFault->isVisibleTo(window_.get())) << window_->lblFault->toolTip().toStdString();

  // Later the charge's end can be kept nowhere (the fleet held by another
  // program, Pending.dat a folder): it is held in memory, with why.
  localdb::Connection holder;
  ASSERT_TRUE(holder.Open(mDBOperations::FleetDbPath(), localdb::Journal::AsIs) &&
              holder.Execute(QStringLiteral("BEGIN EXCLUSIVE")));
  mDBOperations::ClosePendingDb();
  ASSERT_TRUE(QFile::remove(mDBOperations::PendingDbPath()));
  ASSERT_TRUE(QDir().mkpath(mDBOperations::PendingDbPath()));
  window_->Battery(2).ChargeId = ids[0].value(0).toInt();
  window_->EndSessionCharge(2);
  const mDBOperations::ChargesInMemory held = mDBOperations::ReadChargesInMemory();
  ASSERT_EQ(held.count, 1);
  ASSERT_FALSE(held.reasons.isEmpty());
  for (const QString& reason : held.reasons)
    EXPECT_FALSE(reason.contains(QStringLiteral("kept aside"))) << reason.toStdString();
  holder.Execute(QStringLiteral("ROLLBACK"));
}
