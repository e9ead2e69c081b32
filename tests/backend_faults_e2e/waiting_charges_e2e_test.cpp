// Charges that wait on this PC while another program holds the fleet
// database, with the real back-end and chargersim: interrupted in every way a
// workshop interrupts a charge, ended with the back-end, killed, they become
// one row each once the file is free, with their whole log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSet>
#include <QThread>
#include <ostream>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/mount.h>
#include <thread>

#include "charger_logging/held_log.h"
#include "common/local_log.h"
#include "common/pending_charges.h"
#include "common/settings_keys.h"
#include "tests/backend_faults_e2e/backend_faults_fixture.h"
#include "tests/support/log_pages.h"

using namespace backendfaults;
using testsupport::WaitFor;

namespace {

enum class Interruption { Moved, RemovedAndPutBack, StoppedAndStarted, Killed, ChargerSilent, AdapterUnplugged };

struct InterruptionCase {
  const char* name;
  Interruption what;
  int serial;
};
void PrintTo(const InterruptionCase& c, std::ostream* os) { *os << c.name; }

enum class Ending { Exit, Terminated, Killed };
struct EndingCase {
  const char* name;
  Ending how;
  int serial;  // of the charge that ends with the back-end; serial + 1 ended before
};
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

// A case's name as the test's own.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// A second charger for a back-end of another slot.
constexpr int kOtherSlot = 2;
constexpr quint16 kOtherUdpPort = 47020;
const QString kOtherAdapter = QStringLiteral("SIM020");
const QString kOtherCharger = kOtherAdapter + QStringLiteral(",kind=unit,config=C4,serial=U-4343,bat1.phase=0,"
                                                             "bat2.phase=0,bat3.phase=0,bat4.phase=0");

class WaitingChargeTest : public BackendFaultsTest {
 protected:
  // The monitor's part of a second start of the slot's back-end.
  void Restart(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    monitor_.RequestStop(0, false);
    monitor_.Assign(kAdapter, kUdpPort);
    ASSERT_TRUE(quenta_.Start(kAdapter, environment));
    ASSERT_TRUE(WaitOnline(1, 45000));
  }
  void Kill() {
    ::kill(pid_t(quenta_.process().processId()), SIGKILL);
    ASSERT_TRUE(quenta_.process().waitForFinished(10000));
  }
  // The monitor stops the back-end; its last try at the held fleet fails.
  void StopAndWait() {
    monitor_.RequestStop(1, true);
    ASSERT_TRUE(quenta_.process().waitForFinished(20000));
  }
  QSet<int> Seconds(const Rows& rows) {
    QSet<int> s;
    for (const QVariantList& row : rows) s.insert(row.value(0).toInt());
    return s;
  }
  // Charges and end marks kept on this PC for the fleet.
  int WaitingOnThisPc() {
    const QString path = mLibrary::GetLocalDataFolder() + QStringLiteral("Pending.dat");
    if (!QFile::exists(path)) return 0;
    return Query(path, "SELECT (SELECT count(*) FROM PendingCharge) + (SELECT count(*) FROM PendingEnd)")
        .value(0)
        .value(0)
        .toInt();
  }
  QStringList LocalLogs() {
    return QDir(mLibrary::GetLocalDataFolder() + QStringLiteral("Pending")).entryList({"*.dat"}, QDir::Files);
  }
  // Both chargers on the simulator; the slot's back-end started on the first
  // (beforeStart runs just before it starts).
  void StartWithTwoChargers(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                            const std::function<void()>& beforeStart = {}) {
    ASSERT_TRUE(sim_.Start({kCharger, kOtherCharger})) << sim_.error().toStdString();
    QString error;
    ASSERT_TRUE(monitor_.PrepareFiles(&error)) << error.toStdString();
    ASSERT_TRUE(monitor_.CreateMaps());
    monitor_.Assign(kAdapter, kUdpPort);
    if (beforeStart) beforeStart();
    ASSERT_TRUE(quenta_.Start(kAdapter, environment));
    ASSERT_TRUE(WaitOnline(1, 45000));
    samples_ = mLibrary::GetLocalDataFolder() + QStringLiteral("QXLog%1.dat").arg(kSlot);
  }
  // A back-end of another slot on the second charger.
  void StartOtherSlot() {
    ASSERT_TRUE(other_.CreateMaps());
    other_.Assign(kOtherAdapter, kOtherUdpPort);
    ASSERT_TRUE(otherQuenta_.Start(kOtherAdapter));
  }
  // Both chargers, each with a back-end of its own, online.
  void StartBothBackEnds(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    StartWithTwoChargers(environment);
    StartOtherSlot();
    ASSERT_TRUE(other_.WaitForRecord([](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == 1; },
                                     45000));
  }
  // The rows of batteries without a data bus, once count of them are written.
  Rows AnalogRows(int count) {
    const auto rows = [&] {
      return Query(mDBOperations::FleetDbPath(), "SELECT ID FROM Datalog WHERE Model = 'Unknown' ORDER BY ID");
    };
    EXPECT_TRUE(WaitFor([&] { return rows().size() >= count && WaitingOnThisPc() == 0; }, 30000))
        << rows().size() << " rows, " << WaitingOnThisPc() << " waiting";
    return rows();
  }
  // The charge currents of the rows' logs (1500 or 1800 mA), one per log.
  QSet<int> OwnCurrents(const Rows& rows) {
    QSet<int> currents;
    for (const QVariantList& row : rows) {
      const qint32 id = row.value(0).toInt();
      // Charging rows come once the charge has been seen charging.
      EXPECT_TRUE(WaitFor([&] { return Log(id).size() >= 3; }, 30000)) << id;
      QSet<int> own;
      for (const QVariantList& sample : Log(id))
        if (sample.value(1).toInt() > 0) own.insert(sample.value(1).toInt() >= 1650 ? 1800 : 1500);
      EXPECT_EQ(own.size(), 1) << "charge " << id;
      currents += own;
    }
    return currents;
  }
  void TearDown() override {
    otherQuenta_.Stop(HasFailure());
    BackendFaultsTest::TearDown();
  }
  // The environment of a back-end that a test hook ends at that point.
  static QProcessEnvironment EndingAt(const char* point) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(point), QStringLiteral("1"));
    return environment;
  }
  QString Serno(int serial) { return QStringLiteral("%1-24").arg(serial, 5, 10, QLatin1Char('0')); }
  QString PendingPath() const { return mLibrary::GetLocalDataFolder() + QStringLiteral("Pending.dat"); }
  QString CopyPath() const { return mLibrary::GetLocalDataFolder() + QStringLiteral("Pending.copy"); }
  QString LogCopyPath() const { return mLibrary::GetLocalDataFolder() + QStringLiteral("log.copy"); }
  // The records of Pending.dat kept aside.
  int Aside() {
    return Query(PendingPath(), "SELECT count(*) FROM PendingCharge WHERE Aside IS NOT NULL").value(0).value(0).toInt();
  }
  // A whole copy of Pending.dat as its back-end has it now.
  void TakeCopy() {
    QFile::remove(CopyPath());
    ASSERT_TRUE(dbtest::Exec(PendingPath(), "VACUUM INTO ?", {CopyPath()}));
  }
  // The file and its journal removed, and the copy moved into its place.
  void PutInPlace(bool copy) {
    for (const char* suffix : {"-wal", "-shm", ""}) QFile::remove(PendingPath() + QLatin1String(suffix));
    if (copy) {
      ASSERT_TRUE(QFile::rename(CopyPath(), PendingPath()));
    }
  }

  testsupport::MonitorHarness other_{kOtherSlot};
  testsupport::QuentaProcess otherQuenta_{other_};
  Rows OnChargeBelowZero() {
    return Query(mDBOperations::RTSDBPath(), "SELECT BattID FROM RTSLog WHERE BattID < 0");
  }
  qint32 ChgEnd(qint32 id) {
    return Query(mDBOperations::FleetDbPath(), "SELECT ChgEnd FROM Datalog WHERE ID = ?", {id}).value(0).value(0).toInt();
  }
  // The charge's one row once the fleet is free: its log holds every sample
  // the channel table held (both parts of the charge) with their phases, and
  // its batteries-on-charge row is on the row's ID. Its ID, 0 on a failure.
  qint32 ExpectOneRowWithWholeLog(const QString& serno, const Rows& table) {
    if (!WaitFor([&] { return Charges(serno).size() == 1 && WaitingOnThisPc() == 0; }, 30000)) {
      ADD_FAILURE() << Charges(serno).size() << " rows of " << serno.toStdString() << ", "
                    << WaitingOnThisPc() << " waiting";
      return 0;
    }
    const qint32 id = Charges(serno)[0].value(0).toInt();
    const QSet<int> tableSeconds = Seconds(table);
    EXPECT_TRUE(WaitFor([&] { return Seconds(Log(id)).contains(tableSeconds); }, 20000))
        << "log " << Log(id).size() << " rows, table " << table.size();
    for (const QVariantList& row : Log(id)) {
      const int sec = row.value(0).toInt(), current = row.value(1).toInt(), phase = row.value(2).toInt();
      // Charging rows in constant current; pause rows (before the first
      // charging step, fillers of the break) without current.
      if (current > 0) EXPECT_EQ(phase, 3) << "second " << sec;
      else EXPECT_TRUE(phase == 1 || phase == 3 || phase == 5) << "second " << sec << " phase " << phase;
    }
    EXPECT_TRUE(WaitFor([&] { return OnCharge(id).size() == 1; }, 20000));
    EXPECT_TRUE(OnChargeBelowZero().isEmpty());
    EXPECT_TRUE(LocalLogs().isEmpty()) << LocalLogs().join(' ').toStdString();
    return id;
  }
};

class InterruptedWaitingChargeTest : public WaitingChargeTest,
                                     public ::testing::WithParamInterface<InterruptionCase> {};
class EndedWithWaitingChargesTest : public WaitingChargeTest,
                                    public ::testing::WithParamInterface<EndingCase> {};

}  // namespace

// A smart battery's charge begins while another program holds the fleet and
// is interrupted while the file is still held; the battery comes back within
// 300 s. Once the file is free the charge has one row, whose log holds the
// samples of both parts, whose batteries-on-charge row is on its ID, and which
// is marked complete when the battery becomes full.
TEST_P(InterruptedWaitingChargeTest, BecomesOneChargeWithItsWholeLog) {
  const InterruptionCase& c = GetParam();
  const QString serno = Serno(c.serial);
  Start();
  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  const QDateTime inserted = QDateTime::currentDateTime();
  Sim(QStringLiteral("insert %1 1 serial=%2,date=2024-01-10,soc=30").arg(kAdapter).arg(c.serial));
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 3; }, 60000));
  const Rows firstPart = Table(1);
  const int before = LastSec(firstPart);

  int channel = 1;
  switch (c.what) {
    case Interruption::Moved:
      Sim("move " + kAdapter + " 1 " + kAdapter + " 3");
      channel = 3;
      break;
    case Interruption::RemovedAndPutBack:
      Sim("remove " + kAdapter + " 1");
      ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 0; }, 20000));
      Sim(QStringLiteral("insert %1 1 serial=%2").arg(kAdapter).arg(c.serial));
      break;
    case Interruption::StoppedAndStarted:
      StopAndWait();
      Restart();
      break;
    case Interruption::Killed:
      Kill();
      Restart();
      break;
    case Interruption::ChargerSilent:
      Sim("fault " + kAdapter + " silent on");
      ASSERT_TRUE(WaitOnline(0, 30000));
      Sim("fault " + kAdapter + " silent off");
      ASSERT_TRUE(WaitOnline(1, 45000));
      break;
    case Interruption::AdapterUnplugged:
      Sim("unplug " + kAdapter);
      ASSERT_TRUE(quenta_.process().waitForFinished(20000));
      Sim("plug " + kAdapter);
      Restart();
      break;
  }
  // The charge goes on where the battery is now, still waiting.
  ASSERT_TRUE(WaitFor([&] { return LastSec(Table(channel)) >= before + 10; }, 60000))
      << LastSec(Table(channel)) << " after " << before;
  EXPECT_TRUE(Charges(serno).isEmpty());
  const Rows table = Table(channel);
  lock.Release();

  const qint32 id = ExpectOneRowWithWholeLog(serno, table);
  ASSERT_GT(id, 0);
  // The charge as it began: its date, and its first part's samples as taken.
  EXPECT_LE(ChargeDate(id), inserted.addSecs(10));
  const Rows log = Log(id);
  for (const QVariantList& row : firstPart) {
    const auto same = [&](const QVariantList& l) { return l.value(0) == row.value(0) && l.value(1) == row.value(1); };
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), same)) << "second " << row.value(0).toInt();
  }
  EXPECT_EQ(ChgEnd(id), 0);
  Sim("speed 20000");
  EXPECT_TRUE(WaitFor([&] { return ChgEnd(id) == 1; }, 30000));
  EXPECT_EQ(Charges(serno).size(), 1);
  EXPECT_EQ(Query(mDBOperations::FleetDbPath(), "SELECT count(*) FROM Datalog").value(0).value(0).toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Interruptions, InterruptedWaitingChargeTest,
    ::testing::Values(InterruptionCase{"MovedToAnotherChannel", Interruption::Moved, 1101},
                      InterruptionCase{"RemovedAndPutBack", Interruption::RemovedAndPutBack, 1102},
                      InterruptionCase{"BackEndStoppedAndStarted", Interruption::StoppedAndStarted, 1103},
                      InterruptionCase{"BackEndKilledAndStarted", Interruption::Killed, 1104},
                      InterruptionCase{"ChargerSilentAndBack", Interruption::ChargerSilent, 1105},
                      InterruptionCase{"AdapterUnpluggedAndPluggedBack", Interruption::AdapterUnplugged, 1106}),
    [](const ::testing::TestParamInfo<InterruptionCase>& info) { return std::string(info.param.name); });

// While another program holds the fleet, one charge ends (its row exists) and
// another begins and ends (it has no row yet); then the back-end ends, and
// for a while none runs. Once the file is free, two back-ends start at once,
// one of another slot: the waiting charge is written once, with its log, and
// both are marked complete.
TEST_P(EndedWithWaitingChargesTest, TheNextBackEndsWriteTheChargesAndEndMarksOnce) {
  const EndingCase& c = GetParam();
  StartWithTwoChargers();
  Sim(QStringLiteral("insert %1 1 serial=%2,date=2024-01-10,soc=90").arg(kAdapter).arg(c.serial + 1));
  ASSERT_TRUE(WaitFor([&] { return Charges(Serno(c.serial + 1)).size() == 1; }, 60000));
  const qint32 endedId = Charges(Serno(c.serial + 1))[0].value(0).toInt();
  ASSERT_TRUE(WaitFor([&] { return OnCharge(endedId).size() == 1; }, 30000));

  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  Sim(QStringLiteral("insert %1 3 serial=%2,date=2024-01-10,soc=30").arg(kAdapter).arg(c.serial));
  ASSERT_TRUE(WaitFor([&] { return SamplingState(3) == 1 && Table(3).size() >= 3; }, 60000));
  // Both full at once; the back-end sees both ends while the file is held.
  Sim("speed 20000");
  ASSERT_TRUE(WaitFor([&] { return OnCharge(endedId).value(0).value(1).toBool() && Table(3).last().value(1).toInt() == 0; },
                      30000));
  Sim("speed 1");
  const Rows table = Table(3);

  switch (c.how) {
    case Ending::Exit:
      StopAndWait();
      break;
    case Ending::Terminated:
      ::kill(pid_t(quenta_.process().processId()), SIGTERM);
      ASSERT_TRUE(quenta_.process().waitForFinished(20000));
      break;
    case Ending::Killed:
      Kill();
      break;
  }
  EXPECT_TRUE(Charges(Serno(c.serial)).isEmpty());
  QThread::msleep(3000);
  lock.Release();

  StartOtherSlot();
  Restart();
  const qint32 id = ExpectOneRowWithWholeLog(Serno(c.serial), table);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(WaitFor([&] { return ChgEnd(id) == 1 && ChgEnd(endedId) == 1; }, 20000));
  // A few ticks of both later: still once.
  QThread::msleep(5000);
  EXPECT_EQ(Charges(Serno(c.serial)).size(), 1);
  EXPECT_EQ(Query(mDBOperations::FleetDbPath(), "SELECT count(*) FROM Datalog").value(0).value(0).toInt(), 2);
  EXPECT_EQ(WaitingOnThisPc(), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, EndedWithWaitingChargesTest,
                         ::testing::Values(EndingCase{"Exit", Ending::Exit, 1201},
                                           EndingCase{"Terminated", Ending::Terminated, 1211},
                                           EndingCase{"Killed", Ending::Killed, 1221}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// The back-end dies right after the fleet took a waiting charge's row, before
// it noted the row's ID on this PC. The next back-end finds that row as the
// charge's own: no second row, the log whole, nothing left waiting.
TEST_F(WaitingChargeTest, ABackEndKilledAfterTheFleetsInsertLeavesNoSecondRow) {
  const QProcessEnvironment dying = EndingAt("ORVANE_TEST_KILL_AFTER_CHARGE_INSERT");
  StartWithTwoChargers(dying);
  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  Sim(QStringLiteral("insert %1 1 serial=1301,date=2024-01-10,soc=30").arg(kAdapter));
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 3; }, 60000));
  lock.Release();
  ASSERT_TRUE(quenta_.process().waitForFinished(20000)) << "the back-end was not ended after the insert";
  EXPECT_EQ(Charges(Serno(1301)).size(), 1);

  Restart();
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && LastSec(Table(1)) >= 20; }, 60000));
  const qint32 id = ExpectOneRowWithWholeLog(Serno(1301), Table(1));
  ASSERT_GT(id, 0);
  QThread::msleep(4000);
  EXPECT_EQ(Charges(Serno(1301)).size(), 1);
}

// Two batteries without a data bus begin their charges on two back-ends
// while another program holds the fleet, in the same second: every column
// of their rows is equal (the test gives the second record the first one's
// values, as a shared second would). Once the file is free, one back-end dies
// with its row's ID noted, before the fleet's commit; the other, held back
// meanwhile, writes its own charge under that very ID, cleans up, and then
// takes over the dead one's record. Each charge has a row of its own, and
// each row's log holds its own battery's samples (told apart by current).
TEST_F(WaitingChargeTest, ACrashedChargeNeverTakesTheRowOfAnEqualChargeWrittenAfterIt) {
  const QProcessEnvironment dying = EndingAt("ORVANE_TEST_KILL_BEFORE_CHARGE_COMMIT");
  StartBothBackEnds(dying);
  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  // The other back-end's charge first: its record is the older, written first.
  Sim(QStringLiteral("insert %1 1 serial=1701,smart=0,soc=30,current=1800").arg(kOtherAdapter));
  ASSERT_TRUE(WaitFor([&] { return WaitingOnThisPc() == 1; }, 60000));
  Sim(QStringLiteral("insert %1 1 serial=1702,smart=0,soc=30,current=1500").arg(kAdapter));
  ASSERT_TRUE(WaitFor([&] { return WaitingOnThisPc() == 2 && Table(1).size() >= 3; }, 60000));
  const QString pending = mLibrary::GetLocalDataFolder() + QStringLiteral("Pending.dat");
  ASSERT_TRUE(dbtest::Exec(pending, "UPDATE PendingCharge SET (Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, "
                                    "PStat) = (SELECT Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, PStat "
                                    "FROM PendingCharge ORDER BY \"Key\" LIMIT 1) WHERE \"Key\" = "
                                    "(SELECT max(\"Key\") FROM PendingCharge)"));

  const pid_t other = pid_t(otherQuenta_.process().processId());
  ASSERT_EQ(::kill(other, SIGSTOP), 0);
  lock.Release();
  const bool died = quenta_.process().waitForFinished(20000);
  // Looked at before the other back-end goes on: it writes its own row at once.
  const bool noRow = Query(mDBOperations::FleetDbPath(), "SELECT ID FROM Datalog").isEmpty();
  ASSERT_EQ(::kill(other, SIGCONT), 0);
  ASSERT_TRUE(died) << "the back-end was not ended once its row's ID was noted";
  EXPECT_TRUE(noRow) << "the dead back-end's row was committed";

  const Rows rows = AnalogRows(2);
  EXPECT_EQ(rows.size(), 2);
  EXPECT_EQ(OwnCurrents(rows), QSet<int>({1500, 1800}));
  EXPECT_TRUE(LocalLogs().isEmpty()) << LocalLogs().join(' ').toStdString();
}

enum class Hold { Writer, Reader, Exclusive };
struct HoldCase {
  const char* name;
  Hold how;
  int serial;
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }
class HeldFleetTest : public WaitingChargeTest, public ::testing::WithParamInterface<HoldCase> {};

// Another program holds the fleet for a minute (a writer on another PC, a
// long read, an exclusive hold) while a charge waits on this PC: the
// back-end's tries at the fleet write nothing into Pending.dat, and the
// refusal is told once on its standard error, not once per try. Once the
// file is free the charge gets its row.
TEST_P(HeldFleetTest, AChargeWaitingAMinuteWritesNothingHereAndIsToldOnce) {
  const HoldCase& c = GetParam();
  Start();
  localdb::Connection holder;
  ASSERT_TRUE(holder.Open(mDBOperations::FleetDbPath(), localdb::Journal::AsIs));
  switch (c.how) {
    case Hold::Writer:
      ASSERT_TRUE(holder.Execute("BEGIN IMMEDIATE"));
      break;
    case Hold::Reader:
      ASSERT_TRUE(holder.Execute("BEGIN"));
      ASSERT_TRUE(holder.Execute("SELECT count(*) FROM Datalog", {}, nullptr));
      break;
    case Hold::Exclusive:
      ASSERT_TRUE(holder.Execute("BEGIN EXCLUSIVE"));
      break;
  }
  quenta_.process().readAllStandardError();
  Sim(QStringLiteral("insert %1 1 serial=%2,date=2024-01-10,soc=30").arg(kAdapter).arg(c.serial));
  ASSERT_TRUE(WaitFor([&] { return WaitingOnThisPc() == 1 && Table(1).size() >= 2; }, 60000));
  const QString pending = mLibrary::GetLocalDataFolder() + QStringLiteral("Pending.dat");
  const auto bytes = [&] {
    QByteArray all;
    for (const QString& path : {pending, pending + QStringLiteral("-wal")}) {
      QFile file(path);
      if (file.open(QIODevice::ReadOnly)) all += file.readAll();
      all += '|';
    }
    return all;
  };
  const QByteArray before = bytes();
  const int rowsBefore = Table(1).size();
  WaitFor([] { return false; }, 60000);
  EXPECT_GT(Table(1).size(), rowsBefore + 5) << "the back-end stopped logging";
  EXPECT_TRUE(bytes() == before) << "Pending.dat was written while the fleet was held";
  const QStringList lines =
      QString::fromLocal8Bit(quenta_.process().readAllStandardError()).split('\n', Qt::SkipEmptyParts);
  EXPECT_LE(lines.size(), 1) << lines.size() << " lines, the first: " << lines.value(0).toStdString()
                             << "\nthe last: " << lines.value(lines.size() - 1).toStdString();
  EXPECT_TRUE(Charges(Serno(c.serial)).isEmpty());

  holder.Execute("ROLLBACK");
  holder.Close();
  EXPECT_TRUE(WaitFor([&] { return Charges(Serno(c.serial)).size() == 1 && WaitingOnThisPc() == 0; }, 30000));
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldFleetTest,
                         ::testing::Values(HoldCase{"Writer", Hold::Writer, 1801},
                                           HoldCase{"Reader", Hold::Reader, 1802},
                                           HoldCase{"Exclusive", Hold::Exclusive, 1803}),
                         CaseName<HoldCase>);

// A charge reaches "Full" while another program holds the fleet, and its end
// mark waits on this PC. The back-end stops; the fleet's location becomes
// another file, which holds the charge under another ID, and whose ID of the
// charge is another battery's open charge. The next back-end marks the
// charge where it lies and leaves the other battery's charge as it is.
TEST_F(WaitingChargeTest, AWaitingEndMarkCompletesItsOwnChargeInTheFleetOpenNow) {
  Start();
  Sim(QStringLiteral("insert %1 1 serial=1851,date=2024-01-10,soc=90").arg(kAdapter));
  ASSERT_TRUE(WaitFor([&] { return Charges(Serno(1851)).size() == 1; }, 60000));
  const qint32 id = Charges(Serno(1851))[0].value(0).toInt();
  ASSERT_TRUE(WaitFor([&] { return OnCharge(id).size() == 1; }, 30000));
  const QString first = mDBOperations::FleetDbPath();
  FileLock lock;
  ASSERT_TRUE(lock.Take(first));
  Sim("speed 20000");
  ASSERT_TRUE(WaitFor([&] { return WaitingOnThisPc() == 1; }, 30000));
  Sim("speed 1");
  StopAndWait();
  lock.Release();
  EXPECT_EQ(ChgEnd(id), 0);

  // The fleet as a merge left it: this charge under the next ID, the other
  // battery's charge under its old one.
  const QString folder = mLibrary::GetLocalDataFolder() + QStringLiteral("merged/");
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("Log")));
  ASSERT_TRUE(QFile::copy(first, folder + QFileInfo(first).fileName()));
  const QString merged = folder + QFileInfo(first).fileName();
  ASSERT_TRUE(dbtest::Exec(merged, "UPDATE Datalog SET ID = ? WHERE ID = ?", {id + 1, id}));
  ASSERT_TRUE(dbtest::Exec(merged, "INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount) VALUES "
                                   "(?, 'OTHERPACK', '00999-23', '2024-01-02 09:00:00', 5)",
                           {id}));
  mLibrary::SaveSetting(settingskeys::kAppOrvane, settingskeys::kSectionStartup, settingskeys::kKeyBackend, folder);
  ASSERT_EQ(mDBOperations::FleetDbPath(), merged);

  Restart();
  EXPECT_TRUE(WaitFor([&] { return ChgEnd(id + 1) == 1 && WaitingOnThisPc() == 0; }, 30000))
      << "its charge " << ChgEnd(id + 1) << ", " << WaitingOnThisPc() << " waiting";
  EXPECT_EQ(ChgEnd(id), 0) << "the other battery's charge was marked complete";
  EXPECT_EQ(Query(first, "SELECT ChgEnd FROM Datalog WHERE ID = ?", {id}).value(0).value(0).toInt(), 0);
}

class LeftBehindLogTest : public WaitingChargeTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The log of a waiting charge of key 1 with its own samples (current 777)
  // and its battery's row, fresh; no Pending.dat (a person removed it).
  void LeaveBehind() {
    ASSERT_FALSE(QFile::exists(mLibrary::GetLocalDataFolder() + QStringLiteral("Pending.dat")));
    mDBOperations::CreateBckLogDB(-1);
    for (int sec = 0; sec <= 10; sec += 5)
      ASSERT_TRUE(dbtest::Exec(mDBOperations::SessionLogPath(-1),
                               "INSERT INTO ZyLog (Sec, V, I, V1, V2, V3, V4, T, CHS) VALUES "
                               "(?, 15000, 777, 3700, 3700, 3700, 3700, 25, 3)",
                               {sec}));
    ASSERT_TRUE(dbtest::Exec(mDBOperations::RTSDBPath(),
                             "INSERT INTO RTSLog (BattID, Serno, Mfgdate, LastLog, ChgEnd) VALUES (-1, 4242, 17000, ?, 0)",
                             {localdb::DateToStored(QDateTime::currentDateTime())}));
  }
};

// A waiting charge's log Pending/0000001.dat and its batteries-on-charge row
// -1 are left without Pending.dat, found at the back-end's start or left
// there while it runs. The next charge that waits gets a key of its own: its
// row's log holds only its own samples, the old battery's row stays where it
// was, and the old log is kept (set aside at a start, with one message).
TEST_P(LeftBehindLogTest, TheNextWaitingChargeGetsAKeyOfItsOwn) {
  const bool atStart = GetParam();
  StartWithTwoChargers(QProcessEnvironment::systemEnvironment(), [&] {
    if (atStart) LeaveBehind();
  });
  if (!atStart) LeaveBehind();
  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  Sim(QStringLiteral("insert %1 1 serial=1901,date=2024-01-10,soc=30").arg(kAdapter));
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 3 && WaitingOnThisPc() == 1; }, 60000));
  const Rows table = Table(1);
  lock.Release();

  ASSERT_TRUE(WaitFor([&] { return Charges(Serno(1901)).size() == 1 && WaitingOnThisPc() == 0; }, 30000));
  const qint32 id = Charges(Serno(1901))[0].value(0).toInt();
  EXPECT_TRUE(WaitFor([&] { return Seconds(Log(id)).contains(Seconds(table)); }, 20000));
  for (const QVariantList& row : Log(id)) EXPECT_NE(row.value(1).toInt(), 777) << "second " << row.value(0).toInt();
  EXPECT_TRUE(WaitFor([&] { return OnCharge(id).size() == 1; }, 20000));
  EXPECT_EQ(Query(mDBOperations::RTSDBPath(), "SELECT group_concat(BattID) FROM RTSLog WHERE Serno = 4242")
                .value(0)
                .value(0)
                .toString(),
            QStringLiteral("-1"));
  const QString orphaned = mLibrary::GetLocalDataFolder() + QStringLiteral("Pending/orphaned/0000001.dat");
  if (atStart) {
    EXPECT_TRUE(LocalLogs().isEmpty()) << LocalLogs().join(' ').toStdString();
    EXPECT_EQ(Query(orphaned, "SELECT count(*) FROM ZyLog WHERE I = 777").value(0).value(0).toInt(), 3);
    quenta_.Stop(false);
    const QStringList told = QString::fromLocal8Bit(quenta_.process().readAllStandardError())
                                 .split('\n', Qt::SkipEmptyParts)
                                 .filter(QStringLiteral("Pending/orphaned"));
    EXPECT_EQ(told.size(), 1) << told.join('\n').toStdString();
  } else {
    EXPECT_EQ(LocalLogs().join(' ').toStdString(), "0000001.dat");
  }
}

INSTANTIATE_TEST_SUITE_P(LeftBehind, LeftBehindLogTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FoundAtTheStart" : "LeftWhileItRuns");
                         });

class StartingPhaseTest : public WaitingChargeTest, public ::testing::WithParamInterface<int> {};

// A charge that begins in a phase before charging (an error, or a pause)
// while another program holds the fleet from the battery's insertion: once
// it charges, the rows before its first charging step get the pause code in
// its log, as they do without a lock, whatever phase they were taken in.
TEST_P(StartingPhaseTest, TheRowsBeforeTheFirstChargingStepGetThePauseCode) {
  const int phase = GetParam();
  const int serial = 1400 + phase;
  Start();
  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  Sim(QStringLiteral("insert %1 1 serial=%2,date=2024-01-10,soc=30,pause=15,waitphase=%3")
          .arg(kAdapter)
          .arg(serial)
          .arg(phase));
  ASSERT_TRUE(WaitFor(
      [&] {
        int charging = 0;
        for (const QVariantList& row : Table(1)) charging += row.value(1).toInt() > 0 ? 1 : 0;
        return charging >= 2;
      },
      90000));
  const Rows table = Table(1);
  lock.Release();

  const qint32 id = ExpectOneRowWithWholeLog(Serno(serial), table);
  ASSERT_GT(id, 0);
  int firstCharging = -1;
  for (const QVariantList& row : Log(id))
    if (row.value(1).toInt() > 0) {
      firstCharging = row.value(0).toInt();
      break;
    }
  ASSERT_GT(firstCharging, 0);
  QList<int> before;
  for (const QVariantList& row : Log(id))
    if (row.value(0).toInt() < firstCharging) before << row.value(2).toInt();
  ASSERT_GE(before.size(), 2);
  EXPECT_EQ(before, QList<int>(before.size(), 1));
}

INSTANTIATE_TEST_SUITE_P(Phases, StartingPhaseTest, ::testing::Values(10, 11, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return "Phase" + std::to_string(info.param); });

// Another program takes the fleet again and again, leaving it free for
// 200 ms in every 2 s: between the poll's ticks the back-end tries every
// 100 ms without waiting, and so meets a free moment within seconds; the
// waiting charge gets its row, once. The time it took is printed.
TEST_F(WaitingChargeTest, AChargeWaitingOnAFlickeringLockIsWritten) {
  Start();
  FileLock first;
  ASSERT_TRUE(first.Take(mDBOperations::FleetDbPath()));
  Sim(QStringLiteral("insert %1 1 serial=1501,date=2024-01-10,soc=30").arg(kAdapter));
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 2; }, 60000));
  std::atomic<bool> flicker{true};
  std::thread locker([&] {
    FileLock lock;
    bool taken = false;
    while (flicker) {
      if (taken) QThread::msleep(200);
      taken = lock.Take(mDBOperations::FleetDbPath());
      for (int i = 0; i < 18 && flicker; ++i) QThread::msleep(100);
      lock.Release();
    }
  });
  // The thread's first hold follows the release at once.
  first.Release();
  const QDateTime since = QDateTime::currentDateTime();
  // Within 10 s, though the file is free only a tenth of the time.
  const bool written = WaitFor([&] { return Charges(Serno(1501)).size() == 1; }, 10000);
  const qint64 ms = since.msecsTo(QDateTime::currentDateTime());
  flicker = false;
  locker.join();
  ASSERT_TRUE(written);
  std::printf("written %.1f s after the flickering began\n", ms / 1000.0);
  RecordProperty("written_after_ms", int(ms));
  EXPECT_EQ(Charges(Serno(1501)).size(), 1);
}

// Two batteries without a data bus, on two chargers of two back-ends, begin
// their charges while another program holds the fleet: their records are
// alike but for the second they began in. Once the file is free each has its
// own row, and each row's log holds its own battery's samples (told apart by
// their charge currents).
TEST_F(WaitingChargeTest, TwoAnalogChargesWaitingAtOnceKeepTheirOwnRowsAndLogs) {
  StartBothBackEnds();
  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  Sim(QStringLiteral("insert %1 1 serial=1601,smart=0,soc=30,current=1500").arg(kAdapter));
  Sim(QStringLiteral("insert %1 1 serial=1602,smart=0,soc=30,current=1800").arg(kOtherAdapter));
  const QString otherSamples = mLibrary::GetLocalDataFolder() + QStringLiteral("QXLog%1.dat").arg(kOtherSlot);
  const auto otherTable = [&] { return Query(otherSamples, "SELECT Sec, I FROM B1 ORDER BY Sec"); };
  ASSERT_TRUE(WaitFor([&] { return Table(1).size() >= 3 && otherTable().size() >= 3; }, 60000));
  EXPECT_EQ(WaitingOnThisPc(), 2);
  lock.Release();

  const Rows rows = AnalogRows(2);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(OwnCurrents(rows), QSet<int>({1500, 1800}));
  EXPECT_TRUE(LocalLogs().isEmpty());
}

namespace {

// What a person or a backup does to Pending.dat while its back-end runs and
// a charge waits in it for the held fleet.
enum class FileChange {
  TruncatedAfterTheBatteryLeft,    // cut to half; the charge's session is over
  Removed,                         // with its journal
  ReplacedByACopyWithoutTheRecord, // a copy taken before the charge began
  ACopyPutBackAfterTheWrite,       // a copy taken while it waited, put back once it is written
  ACopyWithItsLogPutBackAfterTheWrite,  // the same with a copy of its local log (a backup put back)
};
struct FileChangeCase {
  const char* name;
  FileChange what;
  int serial;
};
void PrintTo(const FileChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedPendingFileTest : public WaitingChargeTest, public ::testing::WithParamInterface<FileChangeCase> {};

}  // namespace

// Whatever became of Pending.dat under its running back-end, the waiting
// charge gets one row whose log holds every sample kept on this PC, and no
// local log is left behind.
TEST_P(ChangedPendingFileTest, TheWaitingChargeGetsOneRowWithItsWholeLog) {
  const FileChangeCase& c = GetParam();
  const QString serno = Serno(c.serial);
  if (c.what == FileChange::ReplacedByACopyWithoutTheRecord) {
    // Today's file, nothing waiting in it yet.
    ASSERT_TRUE(MakeEmptyPendingDb());
    TakeCopy();
  }
  Start();
  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  Sim(QStringLiteral("insert %1 1 serial=%2,date=2024-01-10,soc=30").arg(kAdapter).arg(c.serial));
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 3 && WaitingOnThisPc() == 1; }, 60000));
  ASSERT_EQ(LocalLogs().size(), 1);
  const qint32 key = LocalLogs()[0].chopped(4).toInt();
  Rows table;
  switch (c.what) {
    case FileChange::TruncatedAfterTheBatteryLeft: {
      // Full, then taken out: the charge has ended and waits.
      Sim("speed 20000");
      ASSERT_TRUE(WaitFor([&] { return Table(1).last().value(1).toInt() == 0; }, 30000));
      Sim("speed 1");
      Sim("remove " + kAdapter + " 1");
      ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 0; }, 20000));
      table = Log(-key);
      // Its pages in the file itself, then half of them cut.
      ASSERT_TRUE(dbtest::Exec(PendingPath(), "PRAGMA wal_checkpoint(TRUNCATE)"));
      QFile file(PendingPath());
      ASSERT_GE(file.size(), 8192);
      ASSERT_TRUE(file.resize(file.size() / 2));
      break;
    }
    case FileChange::Removed:
    case FileChange::ReplacedByACopyWithoutTheRecord: {
      const int changed = LastSec(Table(1));
      PutInPlace(c.what == FileChange::ReplacedByACopyWithoutTheRecord);
      // The back-end's next tick puts its record into the file at its place.
      EXPECT_TRUE(WaitFor([&] { return QFile::exists(PendingPath()) && WaitingOnThisPc() == 1; }, 20000));
      ASSERT_TRUE(WaitFor([&] { return LastSec(Table(1)) >= changed + 10; }, 60000));
      table = Table(1);
      break;
    }
    case FileChange::ACopyPutBackAfterTheWrite:
    case FileChange::ACopyWithItsLogPutBackAfterTheWrite:
      TakeCopy();
      QFile::remove(LogCopyPath());
      if (c.what == FileChange::ACopyWithItsLogPutBackAfterTheWrite) {
        ASSERT_TRUE(QFile::copy(mDBOperations::SessionLogPath(-key), LogCopyPath()));
      }
      table = Table(1);
      break;
  }
  EXPECT_TRUE(Charges(serno).isEmpty());
  lock.Release();

  ASSERT_TRUE(WaitFor([&] { return Charges(serno).size() == 1 && LocalLogs().isEmpty(); }, 30000))
      << Charges(serno).size() << " rows, local logs " << LocalLogs().join(' ').toStdString();
  const qint32 id = Charges(serno)[0].value(0).toInt();
  EXPECT_TRUE(WaitFor([&] { return Seconds(Log(id)).contains(Seconds(table)); }, 20000))
      << "log " << Log(id).size() << " rows, kept on this PC " << table.size();
  if (c.what == FileChange::ACopyPutBackAfterTheWrite) {
    ASSERT_TRUE(WaitFor([&] { return WaitingOnThisPc() == 0; }, 20000));
    PutInPlace(true);
    // The record it holds again has no log any more: kept aside, not written.
    EXPECT_TRUE(WaitFor([&] { return Aside() == 1; }, 40000));
    EXPECT_EQ(mDBOperations::WaitingChargeCount().count, 0);
  }
  if (c.what == FileChange::ACopyWithItsLogPutBackAfterTheWrite) {
    ASSERT_TRUE(WaitFor([&] { return WaitingOnThisPc() == 0; }, 20000));
    PutInPlace(true);
    ASSERT_TRUE(QFile::rename(LogCopyPath(), mDBOperations::SessionLogPath(-key)));
    // The record it holds again is the written row's: taken, not written twice.
    EXPECT_TRUE(WaitFor([&] { return WaitingOnThisPc() == 0 && LocalLogs().isEmpty(); }, 40000))
        << WaitingOnThisPc() << " waiting, local logs " << LocalLogs().join(' ').toStdString();
  }
  EXPECT_EQ(Charges(serno).size(), 1);
  EXPECT_EQ(Query(mDBOperations::FleetDbPath(), "SELECT count(*) FROM Datalog").value(0).value(0).toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedPendingFileTest,
    ::testing::Values(FileChangeCase{"TruncatedAfterTheBatteryLeft", FileChange::TruncatedAfterTheBatteryLeft, 1801},
                      FileChangeCase{"Removed", FileChange::Removed, 1802},
                      FileChangeCase{"ReplacedByACopyWithoutTheRecord", FileChange::ReplacedByACopyWithoutTheRecord, 1803},
                      FileChangeCase{"ACopyPutBackAfterTheWrite", FileChange::ACopyPutBackAfterTheWrite, 1804},
                      FileChangeCase{"ACopyWithItsLogPutBackAfterTheWrite",
                                     FileChange::ACopyWithItsLogPutBackAfterTheWrite, 1805}),
    [](const ::testing::TestParamInfo<FileChangeCase>& info) { return std::string(info.param.name); });

namespace {

// What becomes of Pending.dat while the end of a charge waits in it for the
// held fleet.
enum class EndChange {
  MarkWaitsFileRemoved,                // the charge has its row; its end mark waits; the file goes
  MarkWaitsOlderCopyPutBack,           // as above, and a copy taken before the mark takes its place
  RecordCopiedBeforeFullPutBackAfter,  // the charge waits for its row; a copy taken before "Full"
};
struct EndChangeCase {
  const char* name;
  EndChange what;
  int serial;
};
void PrintTo(const EndChangeCase& c, std::ostream* os) { *os << c.name; }
class ChangedFileEndTest : public WaitingChargeTest, public ::testing::WithParamInterface<EndChangeCase> {
 protected:
  int EndedInFile() {
    return Query(PendingPath(), "SELECT count(*) FROM PendingCharge WHERE Ended = 1").value(0).value(0).toInt();
  }
};

// A waiting charge's local log as a person, a file manager or a sync tool
// meets it: moved away for moments, cut by a disk fault, or its record
// missing for a moment while another back-end starts.
class LocalLogTest : public WaitingChargeTest {
 protected:
  QString LocalLog(qint32 key) const { return mDBOperations::SessionLogPath(-key); }
  QString AwayPath() const { return mLibrary::GetLocalDataFolder() + QStringLiteral("looked-at.dat"); }
  QStringList Orphaned() {
    return QDir(mDBOperations::OrphanedLogFolder()).entryList({"*.dat"}, QDir::Files);
  }
  // A charge begun while another program holds the fleet, waiting on this
  // PC with a few samples; its key.
  qint32 WaitingCharge(FileLock& lock, int serial) {
    if (!lock.Take(mDBOperations::FleetDbPath())) return 0;
    Sim(QStringLiteral("insert %1 1 serial=%2,date=2024-01-10,soc=30").arg(kAdapter).arg(serial));
    if (!WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 3 && WaitingOnThisPc() == 1; }, 60000) ||
        LocalLogs().size() != 1)
      return 0;
    return LocalLogs()[0].chopped(4).toInt();
  }
  // The battery taken out: the charge waits with its log alone.
  void TakeOut() {
    Sim("remove " + kAdapter + " 1");
    ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 0; }, 20000));
  }
  // The size and time of each file of the folder whose name fits pattern:
  // they change with every write.
  static QStringList Stamps(const QString& folder, const QString& pattern) {
    QStringList stamps;
    for (const QFileInfo& f : QDir(folder).entryInfoList({pattern}, QDir::Files))
      stamps << f.fileName() + QString::number(f.size()) + f.lastModified().toString(Qt::ISODateWithMs);
    return stamps;
  }
  QStringList PendingStamps() { return Stamps(mLibrary::GetLocalDataFolder(), QStringLiteral("Pending.dat*")); }
  qint64 OwnerPid() {
    return Query(PendingPath(), "SELECT OwnerPid FROM PendingCharge").value(0).value(0).toLongLong();
  }
};

}  // namespace

// A charge reaches "Full" while another program holds the fleet, and the
// file that keeps its end changes under its back-end: once the fleet is
// free, its row is marked complete all the same.
TEST_P(ChangedFileEndTest, TheChargeIsMarkedComplete) {
  const EndChangeCase& c = GetParam();
  const QString serno = Serno(c.serial);
  const bool markWaits = c.what != EndChange::RecordCopiedBeforeFullPutBackAfter;
  if (c.what == EndChange::MarkWaitsOlderCopyPutBack) {
    ASSERT_TRUE(MakeEmptyPendingDb());
    TakeCopy();
  }
  Start();
  FileLock lock;
  if (!markWaits) {
    ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  }
  Sim(QStringLiteral("insert %1 1 serial=%2,date=2024-01-10,soc=90").arg(kAdapter).arg(c.serial));
  if (markWaits) {
    ASSERT_TRUE(WaitFor([&] { return Charges(serno).size() == 1; }, 60000));
    ASSERT_TRUE(WaitFor([&] { return OnCharge(Charges(serno)[0].value(0).toInt()).size() == 1; }, 30000));
    ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  } else {
    ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 3 && WaitingOnThisPc() == 1; }, 60000));
    TakeCopy();
  }
  Sim("speed 20000");
  ASSERT_TRUE(WaitFor([&] { return markWaits ? WaitingOnThisPc() == 1 : EndedInFile() == 1; }, 30000));
  Sim("speed 1");
  PutInPlace(c.what != EndChange::MarkWaitsFileRemoved);
  // The back-end's next tick gives the file at its place what it knows.
  EXPECT_TRUE(WaitFor([&] { return QFile::exists(PendingPath()) && WaitingOnThisPc() == 1 &&
                                   (markWaits || EndedInFile() == 1); },
                      20000));
  lock.Release();

  ASSERT_TRUE(WaitFor([&] { return Charges(serno).size() == 1 && WaitingOnThisPc() == 0; }, 30000))
      << Charges(serno).size() << " rows, " << WaitingOnThisPc() << " waiting";
  const qint32 id = Charges(serno)[0].value(0).toInt();
  EXPECT_TRUE(WaitFor([&] { return ChgEnd(id) == 1; }, 20000));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileEndTest,
    ::testing::Values(EndChangeCase{"MarkWaitsFileRemoved", EndChange::MarkWaitsFileRemoved, 1811},
                      EndChangeCase{"MarkWaitsOlderCopyPutBack", EndChange::MarkWaitsOlderCopyPutBack, 1812},
                      EndChangeCase{"RecordCopiedBeforeFullPutBackAfter",
                                    EndChange::RecordCopiedBeforeFullPutBackAfter, 1813}),
    CaseName<EndChangeCase>);

// A charge waits for the held fleet, its battery stays in; its back-end
// stops, Pending.dat is cut to half while none runs, and the back-end starts
// again (as the monitor's supervision starts it, without a start check).
// Once the fleet is free, the charge has one row with its whole log, and no
// local log is left.
TEST_F(WaitingChargeTest, ACutFileBetweenTwoBackEndsKeepsTheResumedChargeWhole) {
  const QString serno = Serno(1821);
  Start();
  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  Sim(QStringLiteral("insert %1 1 serial=1821,date=2024-01-10,soc=30").arg(kAdapter));
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 3 && WaitingOnThisPc() == 1; }, 60000));
  ASSERT_EQ(LocalLogs().size(), 1);
  const qint32 key = LocalLogs()[0].chopped(4).toInt();
  StopAndWait();
  const Rows firstPart = Log(-key);
  ASSERT_GE(firstPart.size(), 2);
  ASSERT_TRUE(dbtest::Exec(PendingPath(), "PRAGMA wal_checkpoint(TRUNCATE)"));
  {
    QFile file(PendingPath());
    ASSERT_GE(file.size(), 8192);
    ASSERT_TRUE(file.resize(file.size() / 2));
  }
  Restart();
  const int restarted = LastSec(Table(1));
  ASSERT_TRUE(WaitFor([&] { return LastSec(Table(1)) >= restarted + 10; }, 60000));
  const Rows table = Table(1);
  lock.Release();

  const qint32 id = ExpectOneRowWithWholeLog(serno, table);
  ASSERT_GT(id, 0);
  EXPECT_TRUE(Seconds(Log(id)).contains(Seconds(firstPart)));
}

// The log moved away for a few seconds (a person looking at it, a file
// manager's cut and paste) while its charge waits with the fleet held, and
// put back: the charge gets its row with its whole log.
TEST_F(LocalLogTest, ALogAwayForMomentsWhileTheFleetIsHeldIsWrittenWhole) {
  Start();
  FileLock lock;
  const qint32 key = WaitingCharge(lock, 1901);
  ASSERT_GT(key, 0);
  TakeOut();
  const Rows log = Log(-key);
  ASSERT_TRUE(QFile::rename(LocalLog(key), AwayPath()));
  // Away over a few of the back-end's ticks and its timer's tries.
  QThread::msleep(3000);
  ASSERT_TRUE(QFile::rename(AwayPath(), LocalLog(key)));
  lock.Release();
  EXPECT_GT(ExpectOneRowWithWholeLog(Serno(1901), log), 0);
}

// The log away while the charge's back-end starts again with the battery
// still in, the fleet free: the new back-end neither keeps the record aside
// nor begins the charge anew at its first look; the log put back, the
// charge goes on and gets one row with its whole log.
TEST_F(LocalLogTest, ALogAwayWhileItsBackEndStartsAgainIsWrittenWhole) {
  Start();
  FileLock lock;
  const qint32 key = WaitingCharge(lock, 1902);
  ASSERT_GT(key, 0);
  StopAndWait();
  const Rows log = Log(-key);
  ASSERT_TRUE(QFile::rename(LocalLog(key), AwayPath()));
  lock.Release();
  Restart();
  // The new back-end has looked at the record (it took it over).
  ASSERT_TRUE(WaitFor([&] { return OwnerPid() == quenta_.process().processId(); }, 30000));
  ASSERT_TRUE(QFile::rename(AwayPath(), LocalLog(key)));
  ASSERT_TRUE(WaitFor([&] { return Charges(Serno(1902)).size() == 1 && SamplingState(1) == 1; }, 60000));
  const qint32 id = Charges(Serno(1902))[0].value(0).toInt();
  ASSERT_TRUE(WaitFor([&] { return LastSec(Log(id)) >= LastSec(log) + 10; }, 60000));
  EXPECT_EQ(ExpectOneRowWithWholeLog(Serno(1902), log), id);
}

// Pending.dat removed while a charge waits, and another back-end of this PC
// starts before the charge's own back-end puts its record back (held still
// here): the new back-end's start leaves the running charge's log alone,
// and the charge gets one row with its whole log.
TEST_F(LocalLogTest, ABackEndStartingWhileARecordIsMissingLeavesItsRunningLog) {
  StartWithTwoChargers();
  FileLock lock;
  const qint32 key = WaitingCharge(lock, 1903);
  ASSERT_GT(key, 0);
  const pid_t own = pid_t(quenta_.process().processId());
  ASSERT_EQ(::kill(own, SIGSTOP), 0);
  for (const char* suffix : {"-journal", "-wal", "-shm", ""}) QFile::remove(PendingPath() + QLatin1String(suffix));
  StartOtherSlot();
  const bool otherOnline =
      other_.WaitForRecord([](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == 1; }, 45000);
  ASSERT_EQ(::kill(own, SIGCONT), 0);
  ASSERT_TRUE(otherOnline);
  EXPECT_TRUE(Orphaned().isEmpty()) << Orphaned().join(' ').toStdString();
  ASSERT_TRUE(WaitFor([&] { return WaitingOnThisPc() == 1; }, 20000));
  const int changed = LastSec(Table(1));
  ASSERT_TRUE(WaitFor([&] { return LastSec(Table(1)) >= changed + 10; }, 60000));
  const Rows table = Table(1);
  lock.Release();
  EXPECT_GT(ExpectOneRowWithWholeLog(Serno(1903), table), 0);
  EXPECT_TRUE(Orphaned().isEmpty()) << Orphaned().join(' ').toStdString();
}

// A waiting charge's local log damaged by a disk fault (cut after its first
// pages): its row gets every sample the log still gives, once; the damaged
// log is kept in orphaned/, told once with the samples it gave, and nothing
// is left to try: no write to Pending.dat or the fleet's logs after it.
TEST_F(LocalLogTest, ADamagedLocalLogGivesWhatItStillHoldsOnce) {
  Start();
  FileLock lock;
  const qint32 key = WaitingCharge(lock, 1904);
  ASSERT_GT(key, 0);
  TakeOut();
  StopAndWait();
  // A long charge's log, as a day on the charger makes it, then cut.
  {
    Rows day;
    for (int i = 0; i < 3000; ++i) day.append({1000 + 5 * i, 16400, 1500, 4100, 4100, 4100, 4100, 25.5, 3});
    localdb::DbError error;
    ASSERT_TRUE(mDBOperations::FillChargeLog(-key, day, &error)) << error.description.toStdString();
    mDBOperations::ClosePendingDb();
  }
  const Rows whole = Log(-key);
  ASSERT_EQ(whole.size(), Table(1).size() + 3000);
  const QMap<qint32, qint64> pageOf = testsupport::PageOfEachLogRow(LocalLog(key));
  ASSERT_EQ(pageOf.size(), whole.size());
  qint64 cut = 0;
  {
    QFile file(LocalLog(key));
    cut = file.size() * 6 / 10 / 4096 * 4096;
    ASSERT_TRUE(file.resize(cut));
  }
  lock.Release();
  quenta_.process().readAllStandardError();
  Restart();

  ASSERT_TRUE(WaitFor([&] { return Charges(Serno(1904)).size() == 1 && WaitingOnThisPc() == 0; }, 30000))
      << Charges(Serno(1904)).size() << " rows, " << WaitingOnThisPc() << " waiting";
  const qint32 id = Charges(Serno(1904))[0].value(0).toInt();
  const Rows log = Log(id);
  // What the pages before the cut hold, every row of them: the charge's
  // first samples, and a good part of the long log after them, each as it
  // was taken.
  EXPECT_GT(log.size(), whole.size() / 3);
  EXPECT_LT(log.size(), whole.size());
  QMap<qint32, QVariantList> taken;
  for (const QVariantList& row : whole) taken.insert(row.value(0).toInt(), row);
  for (const QVariantList& row : log) {
    EXPECT_EQ(row, taken.value(row.value(0).toInt())) << row.value(0).toInt();
    taken.remove(row.value(0).toInt());
  }
  for (auto it = pageOf.cbegin(); it != pageOf.cend(); ++it)
    if (it.value() + 4096 <= cut) EXPECT_FALSE(taken.contains(it.key())) << it.key() << " is not in the row";
  EXPECT_TRUE(LocalLogs().isEmpty()) << LocalLogs().join(' ').toStdString();
  EXPECT_EQ(Orphaned(), QStringList{QFileInfo(LocalLog(key)).fileName()});

  // Nothing left to try: no write here, none into the fleet's logs.
  const auto stamps = [&] {
    return PendingStamps() + Stamps(QFileInfo(mDBOperations::SessionLogPath(id)).path(), QStringLiteral("*"));
  };
  const QStringList before = stamps();
  // Its output read meanwhile.
  mLibrary::WaitSeconds(20.0f);
  EXPECT_EQ(stamps(), before);
  const QStringList told = QString::fromLocal8Bit(quenta_.process().readAllStandardError())
                               .split('\n', Qt::SkipEmptyParts)
                               .filter(QStringLiteral("was damaged"));
  ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString();
  EXPECT_TRUE(told[0].contains(QStringLiteral("Pending/%1").arg(QFileInfo(LocalLog(key)).fileName())) &&
              told[0].contains(QStringLiteral("gave %1 of %2 samples").arg(log.size()).arg(whole.size())))
      << told[0].toStdString();
}

// The fleet took a waiting charge's row, but its log cannot be copied (the
// place of the fleet's log is taken): the copy is tried again only after a
// back-off of seconds, and a try writes nothing into Pending.dat. Once the
// place is free the row gets its whole log.
TEST_F(LocalLogTest, ALogCopyThatKeepsFailingBacksOffAndWritesNothingHere) {
  QProcessEnvironment counted = QProcessEnvironment::systemEnvironment();
  counted.insert(QStringLiteral("ORVANE_TEST_TELL_LOG_COPIES"), QStringLiteral("1"));
  StartWithTwoChargers(counted);
  const qint32 next =
      Query(mDBOperations::FleetDbPath(), "SELECT coalesce(max(ID), 0) + 1 FROM Datalog").value(0).value(0).toInt();
  ASSERT_GT(next, 0);
  FileLock lock;
  const qint32 key = WaitingCharge(lock, 1905);
  ASSERT_GT(key, 0);
  TakeOut();
  const Rows log = Log(-key);
  const QString place = mDBOperations::SessionLogPath(next);
  ASSERT_TRUE(QDir().mkpath(place));
  quenta_.process().readAllStandardError();
  lock.Release();
  ASSERT_TRUE(WaitFor([&] { return Charges(Serno(1905)).size() == 1; }, 30000));

  const auto tries = [&] {
    return QString::fromLocal8Bit(quenta_.process().readAllStandardError())
        .split('\n', Qt::SkipEmptyParts)
        .filter(QStringLiteral("log copy of local charge"))
        .size();
  };
  ASSERT_TRUE(WaitFor([&] { return tries() > 0; }, 20000));
  const QStringList written = PendingStamps();
  // Its output read meanwhile.
  mLibrary::WaitSeconds(20.0f);
  // 5 s, then 10 s, then 20 s between tries.
  const int later = tries();
  EXPECT_GE(later, 1);
  EXPECT_LE(later, 3);
  EXPECT_EQ(PendingStamps(), written);
  EXPECT_EQ(WaitingOnThisPc(), 1);

  ASSERT_TRUE(QDir(place).removeRecursively());
  EXPECT_EQ(ExpectOneRowWithWholeLog(Serno(1905), log), next);
}

// The local log of a charge that still runs is damaged (cut to its first
// page) while the fleet is held. The cut races the back-end's samples: a
// sample's write may meet the cut file (refused: the samples are held), or a
// transaction in flight may put back what it changed. Whatever the race
// gives, once the fleet is free the running session's channel table gives
// what the log lacks, and the row holds the whole charge; the log is kept in
// orphaned/ exactly when its copy met it damaged (told once).
TEST_F(LocalLogTest, ADamagedLogOfARunningChargeIsMadeWholeFromItsChannelTable) {
  Start();
  FileLock lock;
  const qint32 key = WaitingCharge(lock, 1906);
  ASSERT_GT(key, 0);
  {
    QFile file(LocalLog(key));
    ASSERT_TRUE(file.resize(4096));
  }
  const int cut = LastSec(Table(1));
  ASSERT_TRUE(WaitFor([&] { return LastSec(Table(1)) >= cut + 10; }, 60000));
  const Rows table = Table(1);
  lock.Release();
  EXPECT_GT(ExpectOneRowWithWholeLog(Serno(1906), table), 0);
  // The damage is told before the record goes: its line is read meanwhile.
  QStringList damaged;
  const auto keptAsTold = [&] {
    damaged += QString::fromLocal8Bit(quenta_.process().readAllStandardError())
                   .split('\n', Qt::SkipEmptyParts)
                   .filter(QStringLiteral("was damaged"));
    return Orphaned() == (damaged.isEmpty() ? QStringList() : QStringList{QFileInfo(LocalLog(key)).fileName()});
  };
  EXPECT_TRUE(WaitFor(keptAsTold, 10000)) << Orphaned().join(' ').toStdString() << "; told: "
                                          << damaged.join('\n').toStdString();
  EXPECT_LE(damaged.size(), 1) << damaged.join('\n').toStdString();
}

namespace {

// What a person, a file manager or a sync tool does to the local log of a
// charge that runs.
enum class LogMove {
  RenamedAwayAndBack,
  CopiedAwayAndBack,         // copied elsewhere, removed, copied back: another file
  WrittenBackBySyncTool,     // a copy written beside it and renamed over it
  FolderRenamedAwayAndBack,  // the whole local data folder
  WrittenBackInPlace,        // an older copy written over it (cp onto it, a restore): the same file
  ForeignWrittenInPlace,     // another charge's local log written over it: the same file
};
struct LogMoveCase {
  const char* name;
  LogMove how;
  int serial;
};
void PrintTo(const LogMoveCase& c, std::ostream* os) { *os << c.name; }
class RunningLogTest : public LocalLogTest, public ::testing::WithParamInterface<LogMoveCase> {
 protected:
  // The other charge's log of ForeignWrittenInPlace: its rows, each with a
  // current no sample of the simulated charge has.
  static constexpr int kForeignRows = 20;
  static constexpr int kForeignCurrent = 999;
  // Until the channel table at samples has a row it did not have.
  bool NextSample(const QString& samples) {
    const auto last = [&] { return LastSec(Query(samples, "SELECT Sec, I FROM B1 ORDER BY Sec")); };
    const int before = last();
    return WaitFor([&] { return last() > before; }, 30000);
  }
  // The back-end stopped between two writes of the local log of key, once
  // it holds at least rows rows; false when that is not met.
  bool StopBetweenWrites(qint32 key, int rows) {
    const pid_t pid = pid_t(quenta_.process().processId());
    for (int tries = 0; tries < 10; ++tries) {
      const int before = Log(-key).size();
      if (!WaitFor([&] { return Log(-key).size() > std::max(before, rows - 1); }, 30000)) return false;
      if (::kill(pid, SIGSTOP) != 0) return false;
      if (!QFile::exists(LocalLog(key) + QStringLiteral("-journal"))) return true;
      ::kill(pid, SIGCONT);
    }
    return false;
  }
  void Continue() { ::kill(pid_t(quenta_.process().processId()), SIGCONT); }
};

}  // namespace

// The log of a charge that runs, with the battery on charge and the fleet
// held, is not its file at its name for at least one sample, and comes
// back: the charge gets one row holding every sample of its channel table.
TEST_P(RunningLogTest, TheRowHoldsEverySampleOfTheChannelTable) {
  const LogMoveCase& c = GetParam();
  Start();
  FileLock lock;
  const qint32 key = WaitingCharge(lock, c.serial);
  ASSERT_GT(key, 0);
  const QString log = LocalLog(key);
  // The samples the log had and lost, told when it was put back.
  int lost = 0;
  switch (c.how) {
    case LogMove::RenamedAwayAndBack:
      ASSERT_TRUE(QFile::rename(log, AwayPath()));
      ASSERT_TRUE(NextSample(samples_));
      ASSERT_TRUE(QFile::rename(AwayPath(), log));
      break;
    case LogMove::CopiedAwayAndBack:
      ASSERT_TRUE(QFile::copy(log, AwayPath()));
      ASSERT_TRUE(QFile::remove(log));
      ASSERT_TRUE(NextSample(samples_));
      ASSERT_TRUE(QFile::copy(AwayPath(), log));
      break;
    case LogMove::WrittenBackBySyncTool: {
      const QString beside = log + QStringLiteral(".sync");
      ASSERT_TRUE(QFile::copy(log, beside));
      ASSERT_TRUE(NextSample(samples_));
      ASSERT_EQ(std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(log).constData()), 0);
      break;
    }
    case LogMove::FolderRenamedAwayAndBack: {
      const QString folder = mLibrary::GetLocalDataFolder().chopped(1);
      const QString away = folder + QStringLiteral(".away");
      ASSERT_TRUE(QDir().rename(folder, away));
      const bool sampled = NextSample(away + QStringLiteral("/QXLog%1.dat").arg(kSlot));
      ASSERT_TRUE(QDir().rename(away, folder));
      ASSERT_TRUE(sampled);
      break;
    }
    case LogMove::ForeignWrittenInPlace: {
      // Another charge's, with more rows than this one's has.
      Rows other;
      for (int i = 0; i < kForeignRows; ++i) other.append({5 * i, 15000, kForeignCurrent, 3900, 3900, 3900, 3900, 20.5, 3});
      const QString made = AwayPath();
      localdb::Connection conn;
      localdb::DbError error;
      ASSERT_TRUE(localdb::MakeDatabase(made, localdb::Journal::Shared, {mDBOperations::LocalLogTableDef()}, &error));
      ASSERT_TRUE(conn.Open(made, localdb::Journal::Shared));
      ASSERT_TRUE(mDBOperations::WriteLogRows(conn, other, &error)) << error.description.toStdString();
      conn.Close();
      QFile foreign(made);
      ASSERT_TRUE(foreign.open(QIODevice::ReadOnly));
      const QByteArray bytes = foreign.readAll();
      foreign.close();
      ASSERT_TRUE(StopBetweenWrites(key, 0));
      QFile file(log);
      const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
      file.close();
      Continue();
      ASSERT_TRUE(written);
      break;
    }
    case LogMove::WrittenBackInPlace: {
      QFile file(log);
      ASSERT_TRUE(StopBetweenWrites(key, 0));
      const bool read = file.open(QIODevice::ReadOnly);
      const QByteArray older = file.readAll();
      file.close();
      const int copied = Log(-key).size();
      Continue();
      ASSERT_TRUE(read);
      // Samples taken after the copy, then the copy written over the log.
      ASSERT_TRUE(StopBetweenWrites(key, copied + 3));
      lost = Log(-key).size() - copied;
      const std::optional<mLibrary::FileIdentity> before = mLibrary::IdentityOf(log);
      const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(older) == older.size();
      file.close();
      const bool wentBack = Log(-key).size() == copied;
      Continue();
      ASSERT_TRUE(written);
      ASSERT_TRUE(wentBack);
      ASSERT_EQ(mLibrary::IdentityOf(log), before);
      break;
    }
  }
  const int back = LastSec(Table(1));
  ASSERT_TRUE(WaitFor([&] { return LastSec(Table(1)) >= back + 10; }, 60000));
  const Rows table = Table(1);
  lock.Release();
  const qint32 id = ExpectOneRowWithWholeLog(Serno(c.serial), table);
  ASSERT_GT(id, 0);
  const QStringList stderrLines =
      QString::fromLocal8Bit(quenta_.process().readAllStandardError()).split('\n', Qt::SkipEmptyParts);
  if (c.how == LogMove::ForeignWrittenInPlace) {
    // Not one of its rows in this charge's, all of them kept aside.
    const Rows rows = Log(id);
    EXPECT_EQ(std::count_if(rows.cbegin(), rows.cend(),
                            [](const QVariantList& row) { return row.value(1).toInt() == kForeignCurrent; }),
              0);
    ASSERT_EQ(Orphaned().size(), 1);
    const QString kept = mDBOperations::OrphanedLogFolder() + Orphaned()[0];
    EXPECT_EQ(Query(kept, "SELECT count(*) FROM ZyLog WHERE I = ?", {kForeignCurrent}).value(0).value(0).toInt(),
              kForeignRows);
    EXPECT_EQ(stderrLines.filter(QStringLiteral("was written over with rows that are not its charge's")).size(), 1)
        << stderrLines.join('\n').toStdString();
  } else {
    EXPECT_TRUE(Orphaned().isEmpty()) << Orphaned().join(' ').toStdString();
  }
  const QStringList told = stderrLines.filter(QStringLiteral("was put back from an older copy"));
  ASSERT_EQ(told.size(), lost > 0 ? 1 : 0) << told.join('\n').toStdString();
  if (lost > 0) {
    EXPECT_TRUE(told[0].contains(QStringLiteral("Pending/%1").arg(QFileInfo(log).fileName())) &&
                told[0].contains(QStringLiteral("; %1 samples were written into it again").arg(lost)))
        << told[0].toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moves, RunningLogTest,
    ::testing::Values(LogMoveCase{"RenamedAwayAndBack", LogMove::RenamedAwayAndBack, 1911},
                      LogMoveCase{"CopiedAwayAndBack", LogMove::CopiedAwayAndBack, 1912},
                      LogMoveCase{"WrittenBackBySyncTool", LogMove::WrittenBackBySyncTool, 1913},
                      LogMoveCase{"LocalDataFolderRenamedAwayAndBack", LogMove::FolderRenamedAwayAndBack, 1914},
                      LogMoveCase{"WrittenBackInPlace", LogMove::WrittenBackInPlace, 1917},
                      LogMoveCase{"ForeignWrittenInPlace", LogMove::ForeignWrittenInPlace, 1918}),
    CaseName<LogMoveCase>);

// The fleet took a waiting charge's row, its log's copy failed (the place of
// the fleet's log taken for a moment) and backs off, and the local log is
// moved away meanwhile: a missing log is no log without samples. Once it is
// back the row gets the whole log, and nothing is left in orphaned/.
TEST_F(LocalLogTest, ALogAwayWhileItsCopyBacksOffIsCopiedWholeOnceItIsBack) {
  StartWithTwoChargers();
  const qint32 next =
      Query(mDBOperations::FleetDbPath(), "SELECT coalesce(max(ID), 0) + 1 FROM Datalog").value(0).value(0).toInt();
  FileLock lock;
  const qint32 key = WaitingCharge(lock, 1915);
  ASSERT_GT(key, 0);
  TakeOut();
  const Rows log = Log(-key);
  const QString place = mDBOperations::SessionLogPath(next);
  ASSERT_TRUE(QDir().mkpath(place));
  lock.Release();
  ASSERT_TRUE(WaitFor([&] { return Charges(Serno(1915)).size() == 1; }, 30000));
  // Its row noted as taken: the copy has failed.
  ASSERT_TRUE(WaitFor([&] { return Query(PendingPath(), "SELECT FleetId FROM PendingCharge").value(0).value(0).toInt() == next; },
                      20000));
  ASSERT_TRUE(QFile::rename(LocalLog(key), AwayPath()));
  ASSERT_TRUE(QDir(place).removeRecursively());
  // Over the copy's next tries, and the look that keeps a record aside.
  mLibrary::WaitSeconds(12.0f);
  EXPECT_EQ(WaitingOnThisPc(), 1);
  ASSERT_TRUE(QFile::rename(AwayPath(), LocalLog(key)));
  EXPECT_EQ(ExpectOneRowWithWholeLog(Serno(1915), log), next);
  EXPECT_TRUE(Orphaned().isEmpty()) << Orphaned().join(' ').toStdString();
}

// The fleet's folder is a share of its own, mounted read-only when the
// back-end opens the fleet: the engine opens it read-only. A charge begins
// and waits (its row refused), its battery is taken out and its log goes
// away; another charge begins. Nothing is set aside while the share takes no
// write. Once it does, the next tick or two open the fleet again: the record
// is set aside, and the other charge's row is written.
TEST_F(LocalLogTest, AFleetOpenedReadOnlyTakesTheWaitingWritesOnceItsShareDoes) {
  const QString share = env_.root() + QStringLiteral("/share/");
  ASSERT_TRUE(QDir().mkpath(share));
  mLibrary::SaveSetting(settingskeys::kAppOrvane, settingskeys::kSectionStartup, settingskeys::kKeyBackend, share);
  const QByteArray fleet = QFile::encodeName(share);
  bool mounted = false, readOnly = false;
  StartWithTwoChargers(QProcessEnvironment::systemEnvironment(), [&] {
    mounted = ::mount(fleet.constData(), fleet.constData(), nullptr, MS_BIND, nullptr) == 0;
    readOnly = mounted &&
               ::mount(nullptr, fleet.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  });
  struct Unmount {
    const QByteArray& folder;
    bool& mounted;
    void Now() {
      if (mounted) ::umount2(folder.constData(), MNT_DETACH);
      mounted = false;
    }
    ~Unmount() { Now(); }
  } unmount{fleet, mounted};
  if (!mounted) GTEST_SKIP() << "no bind mount allowed here";
  ASSERT_TRUE(readOnly);
  ASSERT_FALSE(HasFatalFailure());

  Sim(QStringLiteral("insert %1 1 serial=1917,date=2024-01-10,soc=30").arg(kAdapter));
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 3 && LocalLogs().size() == 1; }, 60000));
  const qint32 key = LocalLogs()[0].chopped(4).toInt();
  TakeOut();
  ASSERT_TRUE(QFile::rename(LocalLog(key), AwayPath()));
  Sim(QStringLiteral("insert %1 2 serial=1918,date=2024-01-10,soc=30").arg(kAdapter));
  // Twice the time after which a missing log's record is set aside.
  EXPECT_FALSE(WaitFor([&] { return Aside() > 0; }, 25000));
  EXPECT_TRUE(Charges(Serno(1918)).isEmpty());
  EXPECT_EQ(WaitingOnThisPc(), 2);

  unmount.Now();
  // A tick lasts a few seconds with a battery in.
  EXPECT_TRUE(WaitFor([&] { return Aside() == 1 && Charges(Serno(1918)).size() == 1; }, 20000))
      << Aside() << " set aside, " << Charges(Serno(1918)).size() << " rows";
  EXPECT_TRUE(Charges(Serno(1917)).isEmpty());
}

// A waiting charge's log is gone, and the fleet's folder is a share mounted
// read-only: its lock is granted, its writes are not. Nothing is set aside
// while the fleet takes no write; once it does, the record is.
TEST_F(LocalLogTest, ARecordIsNotSetAsideWhileTheFleetTakesNoWrite) {
  Start();
  FileLock lock;
  const qint32 key = WaitingCharge(lock, 1916);
  ASSERT_GT(key, 0);
  TakeOut();
  ASSERT_TRUE(QFile::rename(LocalLog(key), AwayPath()));
  const QByteArray fleet = QFile::encodeName(QFileInfo(mDBOperations::FleetDbPath()).path());
  if (::mount(fleet.constData(), fleet.constData(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mount allowed here";
  const bool readOnly = ::mount(nullptr, fleet.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  lock.Release();
  // Twice the time after which a missing log's record is set aside.
  const bool setAside = readOnly && WaitFor([&] { return Aside() > 0; }, 25000);
  ::umount2(fleet.constData(), MNT_DETACH);
  ASSERT_TRUE(readOnly);
  EXPECT_FALSE(setAside);
  EXPECT_TRUE(WaitFor([&] { return Aside() == 1; }, 40000));
  EXPECT_TRUE(Charges(Serno(1916)).isEmpty());
}
