// The back-end against faults met in the workshop, with real processes: the
// test plays the monitor, chargersim a control unit whose link can be made to
// fail, Quenta polls and logs offscreen; another program holds the fleet
// database.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QThread>
#include <QUdpSocket>
#include <cstdio>
#include <csignal>

#include "charger_comm/qx_link.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/window_token.h"
#include "tests/databases/db_test_support.h"
#include "tests/support/quenta_fixture.h"
#include "tests/support/wait_for.h"
#include "tests/backend_faults_e2e/backend_faults_fixture.h"

using namespace backendfaults;
using testsupport::WaitFor;

// The link fails while the charger is identified again: the identity comes
// through, the configuration code does not (every reply to it has a wrong
// checksum), so the charger comes back without channels. The poll ticks read
// it again until the channels are there, and both charges go on in their
// records: rows in the channel tables and datagrams within 20 s.
TEST_F(BackendFaultsTest, AChargerIdentifiedOnABadLinkGetsItsChannelsBack) {
  Start();
  QUdpSocket udp;
  ASSERT_TRUE(udp.bind(QHostAddress::AnyIPv4, kUdpPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
  Sim("insert " + kAdapter + " 1 serial=501,date=2024-01-10,soc=30");
  Sim("insert " + kAdapter + " 3 serial=502,date=2024-01-10,soc=30");
  ASSERT_TRUE(WaitFor([&] { return Charges("00501-24").size() == 1 && Charges("00502-24").size() == 1; }, 60000));
  const qint32 ids[2] = {Charges("00501-24")[0].value(0).toInt(), Charges("00502-24")[0].value(0).toInt()};
  ASSERT_TRUE(WaitFor([&] { return Table(1).size() >= 3 && Table(3).size() >= 3 && Log(ids[0]).size() >= 2 &&
                                   Log(ids[1]).size() >= 2; },
                      90000));

  Sim("fault " + kAdapter + " silent on");
  const QDateTime silent = QDateTime::currentDateTime();
  ASSERT_TRUE(WaitOnline(0, 30000));
  const int tableBefore[2] = {LastSec(Table(1)), LastSec(Table(3))};
  const int logBefore[2] = {LastSec(Log(ids[0])), LastSec(Log(ids[1]))};
  QThread::msleep(std::max<qint64>(0, 10000 - silent.msecsTo(QDateTime::currentDateTime())));

  // One good identity reply, then nine replies with a wrong checksum: the
  // three reads of the configuration code, three tries each.
  const QString identity = QStringLiteral("$HMI_") + kUnitSerial + QLatin1Char('*');
  const QString checksum =
      QString::number(mQXProtocol::FrameChecksum(identity), 16).toUpper().rightJustified(2, QLatin1Char('0'));
  Sim("fault " + kAdapter + " reply " + identity + checksum + "\\r\\n");
  for (int i = 0; i < 9; ++i) Sim("fault " + kAdapter + " reply $HMI_C4*00\\r\\n");
  DatagramChannels(udp);  // what came before
  Sim("fault " + kAdapter + " silent off");

  QSet<int> datagrams;
  const bool resumed = WaitFor(
      [&] {
        for (int ch : DatagramChannels(udp)) datagrams.insert(ch);
        return LastSec(Table(1)) > tableBefore[0] && LastSec(Table(3)) > tableBefore[1] &&
               datagrams.contains(1) && datagrams.contains(3);
      },
      20000);
  EXPECT_TRUE(resumed) << "table 1 " << LastSec(Table(1)) << " (was " << tableBefore[0] << "), table 3 "
                       << LastSec(Table(3)) << " (was " << tableBefore[1] << "), datagrams of channel 1 "
                       << datagrams.contains(1) << ", of channel 3 " << datagrams.contains(3);
  EXPECT_EQ(monitor_.ReadMonitorLink().ChargerOnline, 1);
  // The same charges: no new record, their own logs go on.
  ASSERT_TRUE(WaitFor([&] { return LastSec(Log(ids[0])) > logBefore[0] && LastSec(Log(ids[1])) > logBefore[1]; },
                      20000));
  EXPECT_EQ(Charges("00501-24").size(), 1);
  EXPECT_EQ(Charges("00502-24").size(), 1);
}

// Another program writes into the sample database while the back-end logs:
// a page in the middle of the file (the table of channel 3) is overwritten,
// and its write makes every connection read the file afresh. The back-end
// makes the file again once, with one message; the running charge's table
// is filled again from its own log, whose seconds only ever grow, and
// logging goes on in both channels.
TEST_F(BackendFaultsTest, ASampleDatabaseDamagedWhileLoggingIsMadeAgain) {
  Start();
  Sim("insert " + kAdapter + " 1 serial=601,date=2024-01-10,soc=30");
  ASSERT_TRUE(WaitFor([&] { return Charges("00601-24").size() == 1; }, 60000));
  const qint32 id = Charges("00601-24")[0].value(0).toInt();
  ASSERT_TRUE(WaitFor([&] { return Log(id).size() >= 3; }, 90000));

  // Every row that appears in the charge's log lies after all rows before it.
  QSet<int> seen;
  int lastSeen = -1;
  QStringList outOfOrder;
  const auto watchLog = [&] {
    int newest = lastSeen;
    for (const QVariantList& row : Log(id)) {
      const int sec = row.value(0).toInt();
      if (seen.contains(sec)) continue;
      seen.insert(sec);
      if (sec <= lastSeen) outOfOrder << QString::number(sec);
      newest = std::max(newest, sec);
    }
    lastSeen = newest;
  };
  watchLog();

  DamageTablePage("B3");
  ASSERT_TRUE(dbtest::Exec(samples_, "PRAGMA user_version = 19"));
  const Rows logAtDamage = Log(id);

  // A new charge on channel 3 needs its damaged table.
  Sim("insert " + kAdapter + " 3 serial=602,date=2024-01-10,soc=30");
  QByteArray told;
  ASSERT_TRUE(WaitFor(
      [&] {
        watchLog();
        told += quenta_.process().readAllStandardError();
        return told.contains("is made again");
      },
      60000))
      << told.constData();
  // Whole once the back-end's write in hand is done (a busy machine may
  // still hold it).
  EXPECT_TRUE(WaitFor(
      [&] {
        QList<QVariantList> check;
        return dbtest::Exec(samples_, "PRAGMA integrity_check", {}, &check) &&
               check.value(0).value(0).toString() == "ok";
      },
      30000));

  // The table of channel 1 holds its charge's log again, and both channels log on.
  ASSERT_TRUE(WaitFor([&] { return Charges("00602-24").size() == 1; }, 30000));
  const int logBefore = LastSec(Log(id));
  ASSERT_TRUE(WaitFor(
      [&] {
        watchLog();
        return LastSec(Log(id)) >= logBefore + 10 && Table(3).size() >= 3 && LastSec(Table(1)) > logBefore;
      },
      60000));
  QSet<int> table1;
  for (const QVariantList& row : Table(1)) table1.insert(row.value(0).toInt());
  for (const QVariantList& row : logAtDamage) EXPECT_TRUE(table1.contains(row.value(0).toInt())) << row.value(0).toInt();
  EXPECT_TRUE(outOfOrder.isEmpty()) << outOfOrder.join(' ').toStdString();
  told += quenta_.process().readAllStandardError();
  EXPECT_EQ(told.count("is made again"), 1) << told.constData();
  EXPECT_EQ(Charges("00601-24").size(), 1);
}

// A back-end ended by a signal, and a sample database damaged before the next
// back-end of the slot starts: the next one removes the window socket left
// behind, makes the file again with one message instead of failing on every
// table, and the interrupted charge resumes from its own log.
TEST_F(BackendFaultsTest, ABackEndStartedOnADamagedSampleDatabaseMakesItAgain) {
  Start();
  Sim("insert " + kAdapter + " 1 serial=701,date=2024-01-10,soc=30");
  ASSERT_TRUE(WaitFor([&] { return Charges("00701-24").size() == 1; }, 60000));
  const qint32 id = Charges("00701-24")[0].value(0).toInt();
  ASSERT_TRUE(WaitFor([&] { return Log(id).size() >= 3; }, 90000));

  const qint64 killed = quenta_.process().processId();
  const QString socket = mWindowToken::WindowTokenSocketPath(qint32(killed));
  ::kill(pid_t(killed), SIGKILL);
  ASSERT_TRUE(quenta_.process().waitForFinished(10000));
  EXPECT_TRUE(QFile::exists(socket));
  DamageTablePage("B3");
  const Rows logAtStart = Log(id);

  ASSERT_TRUE(quenta_.Start(kAdapter));
  ASSERT_TRUE(monitor_.WaitForRecord(
      [&](const mShareData::MonitorLinkRecord& r) { return r.BackEndHwnd == quenta_.process().processId(); },
      10000));
  EXPECT_FALSE(QFile::exists(socket));
  EXPECT_TRUE(QFile::exists(mWindowToken::WindowTokenSocketPath(qint32(quenta_.process().processId()))));

  ASSERT_TRUE(WaitFor([&] { return LastSec(Log(id)) > LastSec(logAtStart) && LastSec(Table(1)) > LastSec(logAtStart); },
                      60000));
  EXPECT_EQ(dbtest::Rows(samples_, "PRAGMA integrity_check").value(0).value(0).toString(), "ok");
  QSet<int> table1;
  for (const QVariantList& row : Table(1)) table1.insert(row.value(0).toInt());
  for (const QVariantList& row : logAtStart) EXPECT_TRUE(table1.contains(row.value(0).toInt())) << row.value(0).toInt();
  const QByteArray told = quenta_.process().readAllStandardError();
  EXPECT_EQ(told.count("is made again"), 1) << told.constData();
  EXPECT_LE(told.count("Error in "), 2) << told.constData();
  EXPECT_EQ(Charges("00701-24").size(), 1);
}

// Another program holds the fleet database (exclusively, longer than a busy
// file is waited for) while one charge ends and a new battery is put in. The
// back-end keeps polling and its heartbeat keeps its beat; once the file is
// free, the new charge has its row with the date it began, its log holds the
// samples taken meanwhile with their phases, it has its batteries-on-charge
// row, and the ended charge is marked complete. The fleet is of an older
// version without today's indexes: the back-end builds none.
TEST_F(BackendFaultsTest, NoChargeIsLostWhileAnotherProgramHoldsTheFleet) {
  StartOnOlderFleet();
  Sim("insert " + kAdapter + " 1 serial=801,date=2024-01-10,soc=90");
  ASSERT_TRUE(WaitFor([&] { return Charges("00801-24").size() == 1; }, 60000));
  const qint32 endingId = Charges("00801-24")[0].value(0).toInt();
  ASSERT_TRUE(WaitFor([&] { return Log(endingId).size() >= 2 && OnCharge(endingId).size() == 1; }, 60000));
  EXPECT_TRUE(FleetIndexes().isEmpty()) << FleetIndexes().join(' ').toStdString();

  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  const QDateTime held = QDateTime::currentDateTime();
  HeartbeatWatch beat(monitor_);
  const auto waitWatching = [&](const std::function<bool()>& test, int timeoutMs) {
    return WaitFor(
        [&] {
          beat.Look();
          return test();
        },
        timeoutMs);
  };
  // The first battery becomes full at once, then the batteries charge in real time again.
  Sim("speed 20000");
  ASSERT_TRUE(waitWatching([&] { return sim_.Command("battery " + kAdapter + " 1").contains("stage=full"); }, 10000));
  Sim("speed 1");
  const QDateTime inserted = QDateTime::currentDateTime();
  Sim("insert " + kAdapter + " 3 serial=802,date=2024-01-10,soc=30");
  // Held until the back-end has seen both (the end in the batteries-on-charge
  // row, the new charge's samples in its channel table), for 8 s at least.
  ASSERT_TRUE(waitWatching(
      [&] { return OnCharge(endingId).value(0).value(1).toBool() && SamplingState(3) == 1 && Table(3).size() >= 3; },
      60000));
  ASSERT_TRUE(waitWatching([&] { return held.msecsTo(QDateTime::currentDateTime()) >= 8000; }, 10000));
  beat.Look();
  const Rows tableWhileHeld = Table(3);
  const QDateTime released = QDateTime::currentDateTime();
  lock.Release();

  std::printf("fleet held %.1f s; largest heartbeat step meanwhile %.2f s\n", held.msecsTo(released) / 1000.0,
              beat.largestSeconds());
  RecordProperty("largest_heartbeat_step_ms", int(beat.largestSeconds() * 1000));
  EXPECT_LE(beat.largestSeconds(), 1.6);

  const qint32 newId = ExpectRecordedOnceFree("00802-24", inserted, released, tableWhileHeld);
  ASSERT_GT(newId, 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        return Query(mDBOperations::FleetDbPath(), "SELECT ChgEnd FROM Datalog WHERE ID = ?", {endingId})
                   .value(0)
                   .value(0)
                   .toInt() == 1;
      },
      20000));
  // The log goes on after the release.
  ASSERT_TRUE(WaitFor([&] { return LastSec(Log(newId)) > LastSec(tableWhileHeld); }, 30000));
  EXPECT_EQ(Charges("00802-24").size(), 1);
  EXPECT_EQ(Charges("00801-24").size(), 1);
  EXPECT_TRUE(FleetIndexes().isEmpty()) << FleetIndexes().join(' ').toStdString();
  const QByteArray told = quenta_.process().readAllStandardError();
  EXPECT_FALSE(told.contains("Error in ")) << told.constData();
}

// A back-end started while another program holds the fleet database cannot
// open it: it says nothing, opens it again on a later tick once it is free,
// and records the charge it saw meanwhile, with its samples; the charge ended
// before its row could be written, so the row is written complete.
TEST_F(BackendFaultsTest, ABackEndStartedWhileTheFleetIsHeldRecordsItsChargesOnceItIsFree) {
  FileLock lock;
  QDateTime held;
  StartOnOlderFleet([&] {
    ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
    held = QDateTime::currentDateTime();
  });
  const QDateTime inserted = QDateTime::currentDateTime();
  Sim("insert " + kAdapter + " 1 serial=901,date=2024-01-10,soc=40");
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 3; }, 60000));
  // Full at once; the back-end logs it (no current) while the file is still held.
  Sim("speed 20000");
  ASSERT_TRUE(WaitFor([&] { return sim_.Command("battery " + kAdapter + " 1").contains("stage=full"); }, 10000));
  Sim("speed 1");
  ASSERT_TRUE(WaitFor([&] { return Table(1).last().value(1).toInt() == 0; }, 30000));
  ASSERT_TRUE(WaitFor([&] { return held.msecsTo(QDateTime::currentDateTime()) >= 8000; }, 10000));
  const Rows tableWhileHeld = Table(1);
  const QDateTime released = QDateTime::currentDateTime();
  lock.Release();

  const qint32 id = ExpectRecordedOnceFree("00901-24", inserted, released, tableWhileHeld);
  EXPECT_EQ(Query(mDBOperations::FleetDbPath(), "SELECT ChgEnd FROM Datalog WHERE ID = ?", {id}).value(0).value(0).toInt(), 1);
  EXPECT_TRUE(FleetIndexes().isEmpty()) << FleetIndexes().join(' ').toStdString();
  const QByteArray told = quenta_.process().readAllStandardError();
  EXPECT_FALSE(told.contains("Error in ")) << told.constData();
}

// The monitor stops the back-end while another program still holds the fleet
// database and the charge record is still to be written: the back-end tries
// once more on its way out, waiting as long as any program waits for a busy
// file, and the row is written with its samples when the file comes free
// meanwhile.
TEST_F(BackendFaultsTest, ABackEndStoppedWhileTheFleetIsHeldWritesItsChargeOnItsWayOut) {
  Start();
  FileLock lock;
  ASSERT_TRUE(lock.Take(mDBOperations::FleetDbPath()));
  const QDateTime inserted = QDateTime::currentDateTime();
  Sim("insert " + kAdapter + " 1 serial=951,date=2024-01-10,soc=40");
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1 && Table(1).size() >= 2; }, 60000));
  const Rows tableWhileHeld = Table(1);

  monitor_.RequestStop(1, true);
  // The stop is seen within a second and obeyed a second later; the file
  // comes free while the last try waits for it.
  mLibrary::WaitSeconds(3.0f);
  const QDateTime released = QDateTime::currentDateTime();
  lock.Release();
  QProcess& quenta = quenta_.process();
  ASSERT_TRUE(quenta.state() == QProcess::NotRunning || quenta.waitForFinished(15000));
  EXPECT_EQ(quenta.exitCode(), 0);

  const Rows charges = Charges("00951-24");
  ASSERT_EQ(charges.size(), 1);
  const qint32 id = charges[0].value(0).toInt();
  const QDateTime began = ChargeDate(id);
  EXPECT_GE(began, inserted.addSecs(-1));
  EXPECT_LT(began, released);
  const Rows log = Log(id);
  ASSERT_GE(log.size(), tableWhileHeld.size());
  for (int i = 0; i < tableWhileHeld.size(); ++i) EXPECT_EQ(log[i].value(0), tableWhileHeld[i].value(0)) << i;
  const QByteArray told = quenta.readAllStandardError();
  EXPECT_FALSE(told.contains("is not recorded")) << told.constData();
  EXPECT_FALSE(told.contains("Error in ")) << told.constData();
}
