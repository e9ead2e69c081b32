// Charges that wait for the fleet while the files this PC keeps them in fail:
// Pending.dat damaged, cut, of an older layout, read-only, the local folder
// full, the local logs' folder read-only. With the real back-end and
// chargersim, another program holding the fleet from a battery's insertion
// until a few seconds later: the charge gets its one row with its whole log,
// a record that waited before the fault is written, a damaged file is kept
// under a new name, and no fault is told at every tick.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <sys/mount.h>

#include "charger_logging/held_log.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/pending_charges.h"
#include "common/pending_memory.h"
#include "common/settings_keys.h"
#include "tests/backend_faults_e2e/backend_faults_fixture.h"

using namespace backendfaults;
using testsupport::WaitFor;

namespace {

enum class Fault {
  Garbage,            // before the monitor's start
  GarbageAfterCheck,  // after the monitor's start, before the back-end's
  Truncated,          // cut to half, a record waiting in it
  OlderLayout,        // a record waiting in it
  OlderLayoutOnRestart,  // put in place while no back-end ran, met by a back-end started again
  ReadOnly,
  FolderFull,
  LogFolderReadOnly,
  BatteriesOnChargeGarbage,  // RTSlog.dat, after the monitor's start
};

struct FaultCase {
  const char* name;
  Fault fault;
  int serial;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// A record left by a back-end that has ended, with its local log.
const QString kWaitingSerno = QStringLiteral("00777-24");
const Rows kWaitingLog = {{0, 0, 3}, {5, 1500, 3}, {10, 1510, 3}};
// The layout the file had before the fleet's insert was marked.
const char kOlderCharges[] =
    "CREATE TABLE PendingCharge (\"Key\" INTEGER PRIMARY KEY AUTOINCREMENT, Model TEXT NOT NULL, "
    "Serno TEXT NOT NULL, ChDate DATETIME NOT NULL, CCount INTEGER, FCC INTEGER, SOC INTEGER, DesCap INTEGER, "
    "BStat INTEGER, PStat INTEGER, Ended BOOLEAN NOT NULL DEFAULT 0, OwnerPid INTEGER NOT NULL, "
    "OwnerStart INTEGER NOT NULL)";

class LocalFileFaultTest : public BackendFaultsTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void TearDown() override {
    BackendFaultsTest::TearDown();
    if (display_.state() != QProcess::NotRunning) {
      display_.terminate();
      display_.waitForFinished(5000);
    }
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
      ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
  }
  QString Folder() const { return mLibrary::GetLocalDataFolder(); }
  QString PendingPath() const { return Folder() + QStringLiteral("Pending.dat"); }
  QStringList Damaged() const {
    return QDir(Folder()).entryList({QStringLiteral("Pending.dat.damaged-*")}, QDir::Files);
  }
  // A read-only view of path over itself (the tests run as root, for whom
  // no mode bit keeps a file from being written).
  bool MountReadOnly(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    if (::mount(p.constData(), p.constData(), nullptr, MS_BIND, nullptr) != 0) return Refused("bind");
    mounts_ << path;
    if (::mount(nullptr, p.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return Refused("read-only remount");
    return true;
  }
  // The local data folder on a small file system of its own, filled: the
  // batteries on charge lie elsewhere (a link), and so does the fleet, so
  // that what waits for the fleet and the channel tables (made before the
  // disk is filled) meet the full disk.
  bool FillLocalFolder() {
    const QString elsewhere = env_.root() + QStringLiteral("/elsewhere/");
    QDir().mkpath(elsewhere + QStringLiteral("fleet"));
    QDir().mkpath(Folder());
    const QByteArray folder = QFile::encodeName(Folder());
    if (::mount("orvane-test-full", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0)
      return Refused("tmpfs");
    mounts_ << Folder();
    mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane), QLatin1String(settingskeys::kSectionStartup),
                          QLatin1String(settingskeys::kKeyBackend), elsewhere + QStringLiteral("fleet/"));
    if (!QFile::link(elsewhere + QStringLiteral("RTSlog.dat"), Folder() + QStringLiteral("RTSlog.dat"))) return false;
    mDBOperations::CreateQXLogDB(kSlot);
    mDBOperations::CloseBEConnection();
    QFile filler(Folder() + QStringLiteral("filler"));
    if (!filler.open(QIODevice::WriteOnly)) return false;
    const QByteArray block(4096, '\0');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    return true;
  }
  bool Refused(const char* what) {
    skipWhy_ = QStringLiteral("no %1 mount allowed here (%2)").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }

  // A record of an ended back-end, of the older layout or today's, with its log.
  void PutWaitingRecord(bool older) {
    if (older) {
      ASSERT_TRUE(Make(PendingPath(), kOlderCharges));
      ASSERT_TRUE(Make(PendingPath(), "CREATE TABLE PendingEnd (ID INTEGER PRIMARY KEY)"));
      ASSERT_TRUE(Make(PendingPath(),
                       QStringLiteral("INSERT INTO PendingCharge (Model, Serno, ChDate, SOC, OwnerPid, OwnerStart) "
                                      "VALUES ('SIMPACK-4S', '%1', '2024-01-10 10:00:00', 40, 999999, 1)")
                           .arg(kWaitingSerno)));
    } else {
      mDBOperations::ChargeRecord record;
      record.model = QStringLiteral("SIMPACK-4S");
      record.serno = kWaitingSerno;
      record.chdate = QDateTime(QDate(2024, 1, 10), QTime(10, 0));
      record.stateOfCharge = 40;
      ASSERT_EQ(mDBOperations::AddLocalCharge(record), 1);
      mDBOperations::ClosePendingDb();
      ASSERT_TRUE(Make(PendingPath(), "UPDATE PendingCharge SET OwnerPid = 999999, OwnerStart = 1"));
    }
    // The log of an earlier build has no checksums; today's, as the
    // back-end writes it.
    if (older) {
      QDir().mkpath(mDBOperations::PendingLogFolder());
      localdb::DbError error;
      ASSERT_TRUE(localdb::MakeDatabase(mDBOperations::SessionLogPath(-1), localdb::Journal::Shared,
                                        {mDBOperations::ZyLogTableDef()}, &error));
      for (const QVariantList& row : kWaitingLog)
        ASSERT_TRUE(Make(mDBOperations::SessionLogPath(-1), "INSERT INTO ZyLog (Sec, I, CHS) VALUES (?, ?, ?)", row));
    } else {
      Rows rows;
      for (const QVariantList& row : kWaitingLog)
        rows.append({row[0], QVariant(), row[1], QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), row[2]});
      localdb::DbError error;
      ASSERT_TRUE(mDBOperations::FillChargeLog(-1, rows, &error)) << error.description.toStdString();
      mDBOperations::ClosePendingDb();
    }
  }
  static bool Make(const QString& path, const QString& sql, const QVariantList& values = {}) {
    localdb::Connection conn;
    return conn.Open(path, localdb::Journal::Local, true) && conn.Execute(sql, values);
  }
  static void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }

  // A display server of the test's own (Xvfb), and the environment that
  // puts a program on it.
  void OwnDisplay(QProcessEnvironment* environment) {
    *environment = QProcessEnvironment::systemEnvironment();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) GTEST_SKIP() << "no Xvfb (scripts/install-deps.sh installs it)";
    display_.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    QByteArray number;
    while (display_.waitForStarted(10000) && !number.contains('\n') && display_.waitForReadyRead(10000))
      number += display_.readAllStandardOutput();
    EXPECT_FALSE(number.trimmed().isEmpty()) << "no display: " << display_.readAllStandardError().toStdString();
    environment->insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment->insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(number.trimmed()));
  }

  // What the monitor does at its start, with the fault put in place where it
  // comes before or after it; then the back-end's start.
  void StartWith(Fault fault, const QProcessEnvironment& environment) {
    ASSERT_TRUE(sim_.Start({kCharger})) << sim_.error().toStdString();
    switch (fault) {
      case Fault::Garbage:
        WriteFile(PendingPath(), QByteArray(16384, 'x'));
        break;
      case Fault::Truncated: {
        PutWaitingRecord(false);
        QFile file(PendingPath());
        ASSERT_GE(file.size(), 16384);
        ASSERT_TRUE(file.resize(8192));
        break;
      }
      case Fault::OlderLayout:
        PutWaitingRecord(true);
        break;
      case Fault::ReadOnly:
        // Today's layout, nothing waiting in it.
        MakeEmptyPendingDb();
        if (!MountReadOnly(PendingPath())) GTEST_SKIP() << skipWhy_.toStdString();
        break;
      case Fault::FolderFull:
        if (!FillLocalFolder()) GTEST_SKIP() << skipWhy_.toStdString();
        break;
      case Fault::LogFolderReadOnly:
        ASSERT_TRUE(QDir().mkpath(mDBOperations::PendingLogFolder()));
        if (!MountReadOnly(mDBOperations::PendingLogFolder())) GTEST_SKIP() << skipWhy_.toStdString();
        break;
      default:
        break;
    }
    QString error;
    ASSERT_TRUE(monitor_.PrepareFiles(&error)) << error.toStdString();
    if (fault == Fault::GarbageAfterCheck) WriteFile(PendingPath(), QByteArray(16384, 'x'));
    if (fault == Fault::BatteriesOnChargeGarbage) WriteFile(mDBOperations::RTSDBPath(), QByteArray(16384, 'x'));
    ASSERT_TRUE(monitor_.CreateMaps());
    monitor_.Assign(kAdapter, kUdpPort);
    ASSERT_TRUE(quenta_.Start(kAdapter, environment));
    ASSERT_TRUE(WaitOnline(1, 45000));
    samples_ = Folder() + QStringLiteral("QXLog%1.dat").arg(kSlot);
    if (fault == Fault::OlderLayoutOnRestart) {
      // No back-end runs while the file is put there; the monitor's
      // supervision starts the next one without a check of its own.
      monitor_.RequestStop(1, true);
      ASSERT_TRUE(quenta_.process().waitForFinished(20000));
      PutWaitingRecord(true);
      monitor_.RequestStop(0, false);
      monitor_.Assign(kAdapter, kUdpPort);
      ASSERT_TRUE(quenta_.Start(kAdapter, environment));
      ASSERT_TRUE(WaitOnline(1, 45000));
    }
  }

  // The whole row: the fault, a charge begun while another program holds the
  // fleet, the fleet freed a few seconds later.
  void RunRow(const FaultCase& c, const QProcessEnvironment& environment) {
    StartWith(c.fault, environment);
    if (HasFatalFailure() || IsSkipped()) return;
    const QString serno = QStringLiteral("%1-24").arg(c.serial, 5, 10, QLatin1Char('0'));
    FileLock lock;
    ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
    const QDateTime inserted = QDateTime::currentDateTime();
    Sim(QStringLiteral("insert %1 1 serial=%2,date=2024-01-10,soc=30").arg(kAdapter).arg(c.serial));
    if (c.fault == Fault::FolderFull) {
      // The channel table refuses the samples too: they are held in memory
      // only, for half a minute of charging.
      ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && inserted.secsTo(QDateTime::currentDateTime()) >= 30; },
                          60000));
    } else {
      ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 3; }, 60000));
    }
    EXPECT_TRUE(Charges(serno).isEmpty());
    const Rows table = Table(1);
    const QDateTime released = QDateTime::currentDateTime();
    lock.Release();

    const qint32 id = ExpectRecordedOnceFree(serno, inserted, released, table);
    EXPECT_GT(id, 0);
    if (c.fault == Fault::FolderFull && id > 0) ExpectNoGapWhileHeld(id, int(inserted.secsTo(released)));
    const bool waited = c.fault == Fault::Truncated || c.fault == Fault::OlderLayout ||
                        c.fault == Fault::OlderLayoutOnRestart;
    if (waited) {
      ASSERT_TRUE(WaitFor([&] { return Charges(kWaitingSerno).size() == 1; }, 20000));
      const qint32 id = Charges(kWaitingSerno)[0].value(0).toInt();
      EXPECT_TRUE(WaitFor([&] { return Log(id) == kWaitingLog; }, 20000)) << Log(id).size() << " rows";
    }
    if (c.fault == Fault::Garbage || c.fault == Fault::Truncated) {
      ASSERT_EQ(Damaged().size(), 1);
      EXPECT_TRUE(monitor_.pendingCheck().contains(Damaged()[0])) << monitor_.pendingCheck().toStdString();
    } else {
      EXPECT_TRUE(Damaged().isEmpty());
    }
    // A few ticks more: still one row each.
    QThread::msleep(4000);
    EXPECT_EQ(Charges(serno).size(), 1);
    if (waited) {
      EXPECT_EQ(Charges(kWaitingSerno).size(), 1);
    }
    // With the channel tables on the full disk, the sample database's boxes
    // come at each try: their merging is the window's matter, not this row's.
    ExpectEachFaultToldOnce(c.fault == Fault::FolderFull ? QStringLiteral("[Quenta] Error in ") : QString());
  }

  // The log of a charge held in memory, channel table and all: it begins
  // within one sample interval of the charge's start and has no gap longer
  // than two intervals up to the end of the hold.
  void ExpectNoGapWhileHeld(qint32 id, int heldSeconds) {
    constexpr int interval = mDBOperations::kLogIntervalSeconds;
    // The session began a few seconds after the battery went in.
    EXPECT_TRUE(WaitFor([&] { return LastSec(Log(id)) >= heldSeconds - 3 * interval; }, 20000))
        << "log up to second " << LastSec(Log(id)) << " of a hold of " << heldSeconds;
    const Rows log = Log(id);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_LE(log.first().value(0).toInt(), interval);
    int last = log.first().value(0).toInt();
    for (const QVariantList& row : log) {
      const int sec = row.value(0).toInt();
      EXPECT_LE(sec - last, 2 * interval) << "after second " << last;
      last = sec;
    }
  }

  // The back-end's standard error: every fault it told (a box's line, a
  // failed write), told once, not at every tick.
  // Lines that begin with unchecked are left out.
  void ExpectEachFaultToldOnce(const QString& unchecked = QString()) {
    monitor_.RequestStop(1, true);
    EXPECT_TRUE(quenta_.process().waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(quenta_.process().readAllStandardError());
    QMap<QString, int> told;
    for (const QString& line : err.split(QLatin1Char('\n')))
      if (unchecked.isEmpty() || !line.startsWith(unchecked))
        if (line.startsWith(QStringLiteral("[Quenta]")) || line.contains(QStringLiteral("cannot be written")))
        ++told[line];
    for (auto it = told.cbegin(); it != told.cend(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
  }

  QStringList mounts_;
  QString skipWhy_;
  QProcess display_;
};

}  // namespace

TEST_P(LocalFileFaultTest, TheChargeBegunWhileTheFleetIsHeldGetsItsRowWithItsWholeLog) {
  RunRow(GetParam(), QProcessEnvironment::systemEnvironment());
}

// The back-end on a display of its own, where a box would wait for a person:
// Pending.dat of garbage holds neither its detection nor its poll.
TEST_F(LocalFileFaultTest, OnARealDisplayNoBoxHoldsThePoll) {
  QProcessEnvironment environment;
  OwnDisplay(&environment);
  if (HasFailure() || IsSkipped()) return;
  RunRow(FaultCase{"GarbageOnARealDisplay", Fault::GarbageAfterCheck, 1709}, environment);
}

// The same with the table of batteries on charge of garbage: its boxes are
// shown, and the back-end goes on at once; the charge gets its row.
TEST_F(LocalFileFaultTest, OnARealDisplayADatabaseBoxHoldsNothing) {
  QProcessEnvironment environment;
  OwnDisplay(&environment);
  if (HasFailure() || IsSkipped()) return;
  StartWith(Fault::BatteriesOnChargeGarbage, environment);
  ASSERT_FALSE(HasFatalFailure());
  Sim(QStringLiteral("insert %1 1 serial=1711,date=2024-01-10,soc=30").arg(kAdapter));
  EXPECT_TRUE(WaitFor([&] { return Charges(QStringLiteral("01711-24")).size() == 1; }, 30000));
}

// A charge this PC could keep nowhere but in the back-end's memory is lost
// with the back-end, killed while the fleet is held: the monitor's pass
// learns of it (once) and tells it.
TEST_F(LocalFileFaultTest, AChargeKeptInMemoryIsToldWhenItsBackEndDies) {
  StartWith(Fault::GarbageAfterCheck, QProcessEnvironment::systemEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  Sim(QStringLiteral("insert %1 1 serial=1710,date=2024-01-10,soc=30").arg(kAdapter));
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 2; }, 60000));
  EXPECT_TRUE(mDBOperations::LostChargesInMemory().isEmpty());
  ::kill(pid_t(quenta_.process().processId()), SIGKILL);
  ASSERT_TRUE(quenta_.process().waitForFinished(10000));
  const QStringList lost = mDBOperations::LostChargesInMemory();
  ASSERT_EQ(lost.size(), 1);
  EXPECT_TRUE(lost[0].contains(QStringLiteral("01710-24"))) << lost[0].toStdString();
  EXPECT_TRUE(mDBOperations::LostChargesInMemory().isEmpty());
}

// A charge kept in memory (Pending.dat of garbage), then a whole
// Pending.dat in its place that another program writes for a while: the
// back-end's tries to store the charge there wait only briefly, and the
// poll keeps its beat; once the file is free the charge gets its row.
TEST_F(LocalFileFaultTest, ABusyPendingFileHoldsNoPollWhileAChargeIsKeptInMemory) {
  StartWith(Fault::GarbageAfterCheck, QProcessEnvironment::systemEnvironment());
  ASSERT_FALSE(HasFatalFailure());
  FileLock fleet;
  ASSERT_TRUE(fleet.Take(mDBOperations::FleetDbPath()));
  Sim(QStringLiteral("insert %1 1 serial=1712,date=2024-01-10,soc=30").arg(kAdapter));
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 2; }, 60000));
  ASSERT_TRUE(QFile::remove(PendingPath()));
  ASSERT_TRUE(MakeEmptyPendingDb());
  FileLock pending;
  ASSERT_TRUE(pending.Take(PendingPath()));
  HeartbeatWatch beat(monitor_);
  const QDateTime held = QDateTime::currentDateTime();
  ASSERT_TRUE(WaitFor(
      [&] {
        beat.Look();
        return held.msecsTo(QDateTime::currentDateTime()) >= 20000;
      },
      30000));
  pending.Release();
  // A write that waited the connection's 5 s would stop the heartbeat that
  // long at every tick; a busy machine delays a beat by far less. The file
  // met anew may keep the poll once while it is opened again.
  EXPECT_LE(beat.longSteps(), 1) << "largest step " << beat.largestSeconds() << " s";
  fleet.Release();
  EXPECT_TRUE(WaitFor([&] { return Charges(QStringLiteral("01712-24")).size() == 1; }, 30000));
}

// A charge kept in memory, its battery gone, is being stored in a whole
// Pending.dat put in place of the garbage when its back-end is killed: its
// record is there, its log is not. The monitor tells it lost; the next
// back-end keeps the record aside and writes no row with an empty log.
TEST_F(LocalFileFaultTest, AChargeKilledOnItsWayIntoPendingDatIsNoEmptyRow) {
  QProcessEnvironment dying = QProcessEnvironment::systemEnvironment();
  dying.insert(QStringLiteral("ORVANE_TEST_KILL_AFTER_HELD_RECORD"), QStringLiteral("1"));
  StartWith(Fault::GarbageAfterCheck, dying);
  ASSERT_FALSE(HasFatalFailure());
  FileLock fleet;
  ASSERT_TRUE(fleet.Take(mDBOperations::FleetDbPath()));
  Sim(QStringLiteral("insert %1 1 serial=1713,date=2024-01-10,soc=30").arg(kAdapter));
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 3; }, 60000));
  Sim("remove " + kAdapter + " 1");
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 0; }, 20000));
  ASSERT_TRUE(QFile::remove(PendingPath()));
  ASSERT_TRUE(MakeEmptyPendingDb());
  ASSERT_TRUE(quenta_.process().waitForFinished(30000));
  EXPECT_EQ(mDBOperations::LostChargesInMemory().size(), 1);
  fleet.Release();
  monitor_.RequestStop(0, false);
  monitor_.Assign(kAdapter, kUdpPort);
  ASSERT_TRUE(quenta_.Start(kAdapter, QProcessEnvironment::systemEnvironment()));
  EXPECT_TRUE(WaitFor(
      [&] {
        return Query(PendingPath(), "SELECT count(*) FROM PendingCharge WHERE Aside IS NOT NULL").value(0).value(0).toInt() == 1;
      },
      30000));
  EXPECT_TRUE(Charges(QStringLiteral("01713-24")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LocalFileFaultTest,
    ::testing::Values(FaultCase{"Garbage", Fault::Garbage, 1701},
                      FaultCase{"GarbageAfterTheMonitorsCheck", Fault::GarbageAfterCheck, 1702},
                      FaultCase{"TruncatedWithAWaitingRecord", Fault::Truncated, 1703},
                      FaultCase{"OlderLayoutWithAWaitingRecord", Fault::OlderLayout, 1704},
                      FaultCase{"OlderLayoutMetByABackEndStartedAgain", Fault::OlderLayoutOnRestart, 1705},
                      FaultCase{"ReadOnly", Fault::ReadOnly, 1706},
                      FaultCase{"LocalFolderFull", Fault::FolderFull, 1707},
                      FaultCase{"LocalLogFolderReadOnly", Fault::LogFolderReadOnly, 1708}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });
