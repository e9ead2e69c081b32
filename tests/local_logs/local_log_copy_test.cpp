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
#include <QSet>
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
#include "tests/support/log_pages.h"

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
  // On a log whose tree has interior pages below its root: each hides from
  // the engine's walk rows that lie whole in the file.
  ZeroedRootPage,
  ZeroedFirstPage,        // the database header and the schema
  CutBeforeInteriorPage,  // at the start of an interior page below the root
};

struct DamageCase {
  const char* name;
  Damage damage;
  int rows;
  bool earlierForm = false;  // a log of an earlier build: no checksums, no count
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The fewest rows (of Samples()) whose log's tree has an interior page
// below its root page (page 2).
constexpr int kRowsWithInteriorPages = 6843;

// The samples of a charge: each row's values its own, as a charger gives them.
Rows Samples(int count) {
  Rows rows;
  for (int i = 0; i < count; ++i)
    rows.append({i * 5, 16400 + i % 1000, 1500 + i % 7, 4100 + i % 3, 4101, 4102 + i % 5, 4103, float(25.5 + 0.01 * i), 3});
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
      localdb::Connection conn;
      if (!conn.Open(log, localdb::Journal::AsIs) ||
          !localdb::ExecuteEach(conn, QStringLiteral("INSERT INTO ZyLog VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"), samples,
                                &made))
        return 0;
    } else if (!mDBOperations::FillChargeLog(-key, samples, &error)) {
      return 0;
    }
    return key;
  }

  // The file's pages of a table's leaves or interior pages (an index
  // b-tree: the table has no row ids), by their offset.
  static QList<qint64> PagesOfType(const QByteArray& bytes, qint64 pageSize, quint8 type) {
    QList<qint64> pages;
    for (qint64 at = pageSize; at + pageSize <= bytes.size(); at += pageSize)
      if (quint8(bytes[at]) == type) pages.append(at);
    return pages;
  }

  // Damages the log as how says; [*from, *to) the bytes damaged.
  static void Damage(const QString& path, ::Damage how, qint64* from, qint64* to) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    const qint64 pageSize = dbtest::Rows(path, "PRAGMA page_size").value(0).value(0).toLongLong();
    const QList<qint64> leaves = PagesOfType(bytes, pageSize, 0x0A);
    ASSERT_GE(leaves.size(), how == Damage::CutInOnlyPage ? 1 : 3) << bytes.size() << " bytes";
    const qint64 middle = leaves[leaves.size() / 2];
    const QList<qint64> interior = PagesOfType(bytes, pageSize, 0x02);
    const auto cut = [&](qint64 size) {
      ASSERT_TRUE(file.resize(size));
      *from = size;
      *to = bytes.size();
    };
    const auto zero = [&](qint64 at, qint64 size) {
      ASSERT_TRUE(file.seek(at));
      ASSERT_EQ(file.write(QByteArray(int(size), '\0')), size);
      *from = at;
      *to = at + size;
    };
    switch (how) {
      case Damage::CutAtPageEnd:
        return cut(bytes.size() * 6 / 10 / pageSize * pageSize);
      case Damage::CutInLastPage:
        return cut(bytes.size() - pageSize + 2048);
      case Damage::CutInEarlierPage:
        return cut(middle + pageSize / 2);
      case Damage::ZeroedSector:
        return zero(middle + 1536, 512);
      case Damage::ZeroedPage:
        return zero(middle, pageSize);
      case Damage::CutInOnlyPage:
        ASSERT_EQ(leaves.size(), 1);
        return cut(leaves[0] + pageSize / 2);
      case Damage::Empty:
        return cut(0);
      case Damage::ZeroedRootPage:
        ASSERT_TRUE(interior.contains(pageSize));
        return zero(pageSize, pageSize);
      case Damage::ZeroedFirstPage:
        return zero(0, pageSize);
      case Damage::CutBeforeInteriorPage:
        ASSERT_GE(interior.size(), 2) << "no interior page below the root";
        return cut(interior[1]);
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
  const QString local = mDBOperations::SessionLogPath(-key);
  const QMap<qint32, qint64> pageOf = testsupport::PageOfEachLogRow(local);
  ASSERT_EQ(pageOf.size(), samples.size());
  const qint64 pageSize = dbtest::Rows(local, "PRAGMA page_size").value(0).value(0).toLongLong();
  qint64 from = 0, to = 0;
  Damage(local, c.damage, &from, &to);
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
  QSet<qint32> inRow;
  for (const QVariantList& row : log) {
    const QVariantList expected = taken.value(row.value(0).toInt());
    EXPECT_EQ(row.mid(0, 7), expected.mid(0, 7)) << "second " << row.value(0).toInt();
    EXPECT_EQ(row.value(7).toFloat(), expected.value(7).toFloat()) << "second " << row.value(0).toInt();
    EXPECT_EQ(row.value(8), expected.value(8)) << "second " << row.value(0).toInt();
    inRow.insert(row.value(0).toInt());
  }
  // Every row on a page the damage left whole is in it.
  int onDamagedPages = 0, missing = 0;
  for (auto it = pageOf.cbegin(); it != pageOf.cend(); ++it) {
    if (it.value() < to && it.value() + pageSize > from)
      ++onDamagedPages;
    else if (!inRow.contains(it.key()) && ++missing <= 3)
      ADD_FAILURE() << "second " << it.key() << " on the whole page at " << it.value() << " is not in the row";
  }
  EXPECT_EQ(missing, 0);
  if (onDamagedPages > 0) EXPECT_LT(log.size(), samples.size());

  // Told once, with what it gave of what it held: every sample lost counted.
  const QStringList damaged = told_.filter(QStringLiteral("was damaged"));
  ASSERT_EQ(damaged.size(), 1) << told_.join('\n').toStdString();
  const QString name = QFileInfo(mDBOperations::SessionLogPath(-key)).fileName();
  EXPECT_TRUE(damaged[0].contains(QStringLiteral("Pending/") + name)) << damaged[0].toStdString();
  const QRegularExpressionMatch gave =
      QRegularExpression(QStringLiteral("gave (\\d+)(?: of (\\d+))? samples")).match(damaged[0]);
  ASSERT_TRUE(gave.hasMatch()) << damaged[0].toStdString();
  EXPECT_EQ(gave.captured(1).toInt(), log.size());
  if (c.earlierForm || c.damage == Damage::Empty || c.damage == Damage::ZeroedFirstPage)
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
                      DamageCase{"OfTheEarlierFormWithAZeroedSector", Damage::ZeroedSector, 600, true},
                      DamageCase{"AZeroedRootPage", Damage::ZeroedRootPage, kRowsWithInteriorPages},
                      DamageCase{"AZeroedFirstPage", Damage::ZeroedFirstPage, kRowsWithInteriorPages},
                      DamageCase{"CutBeforeAnInteriorPage", Damage::CutBeforeInteriorPage, kRowsWithInteriorPages},
                      DamageCase{"OfTheEarlierFormWithAZeroedRootPage", Damage::ZeroedRootPage, kRowsWithInteriorPages,
                                 true}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// The damaged log told where the operator looks: a note in Pending.dat that
// the monitor shows, and the same line on the back-end's status line, which
// the poll's activity texts leave in sight for ten seconds.
TEST_F(LocalLogCopyTest, ADamagedLogsLineStaysOnTheWindowAndIsNotedForTheMonitor) {
  const qint32 key = WaitingCharge(Samples(600), false);
  ASSERT_GT(key, 0);
  mDBOperations::ClosePendingDb();
  qint64 from = 0, to = 0;
  Damage(mDBOperations::SessionLogPath(-key), ::Damage::ZeroedPage, &from, &to);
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
