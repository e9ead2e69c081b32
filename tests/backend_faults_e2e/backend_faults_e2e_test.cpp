// The back-end against faults met in the workshop, with real processes: the
// test plays the monitor, chargersim a control unit whose link can be made to
// fail, Quenta polls and logs offscreen.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QThread>
#include <QUdpSocket>
#include <csignal>

#include "charger_comm/qx_link.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/window_token.h"
#include "tests/databases/db_test_support.h"
#include "tests/support/quenta_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using testsupport::WaitFor;
using Rows = QList<QVariantList>;

constexpr int kSlot = 3;
constexpr quint16 kUdpPort = 47019;
const QString kAdapter = QStringLiteral("SIM019");
const QString kUnitSerial = QStringLiteral("U-4242");
// A control unit of configuration C4: front channels 1-2 on board 1, 3-4 on
// board 2. No battery until the test puts one in.
const QString kCharger = kAdapter + QStringLiteral(",kind=unit,config=C4,serial=") + kUnitSerial +
                         QStringLiteral(",bat1.phase=0,bat2.phase=0,bat3.phase=0,bat4.phase=0");

Rows Query(const QString& path, const QString& sql, const QVariantList& values = {}) {
  Rows rows;
  dbtest::Exec(path, sql, values, &rows);
  return rows;
}

class BackendFaultsTest : public testsupport::QuentaTest {
 protected:
  BackendFaultsTest() : QuentaTest(kSlot) {}

  void Start() {
    ASSERT_TRUE(sim_.Start({kCharger})) << sim_.error().toStdString();
    ASSERT_TRUE(StartQuenta(kAdapter, kUdpPort));
    ASSERT_TRUE(WaitOnline(1, 45000));
    samples_ = mLibrary::GetLocalDataFolder() + QStringLiteral("QXLog%1.dat").arg(kSlot);
  }

  bool WaitOnline(qint16 online, int timeoutMs) {
    return monitor_.WaitForRecord(
        [online](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == online; }, timeoutMs);
  }

  // "OK", or "OK <queued replies>" for a reply.
  void Sim(const QString& line) { ASSERT_TRUE(sim_.Command(line).startsWith("OK")) << line.toStdString(); }

  // The charge records of a battery serial as the fleet shows it ("00501-24").
  Rows Charges(const QString& serno) {
    return Query(mDBOperations::FleetDbPath(), "SELECT ID FROM Datalog WHERE Serno = ? ORDER BY ID", {serno});
  }
  Rows Table(int channel) {
    return Query(samples_, QStringLiteral("SELECT Sec, I FROM B%1 ORDER BY Sec").arg(channel));
  }
  Rows Log(qint32 id) {
    return Query(mDBOperations::SessionLogPath(id), "SELECT Sec, I, CHS FROM ZyLog ORDER BY Sec");
  }
  int LastSec(const Rows& rows) { return rows.isEmpty() ? -1 : rows.last().value(0).toInt(); }

  // Overwrites the page that holds the table's root, in the middle of the
  // file, with a pattern no page has.
  void DamageTablePage(const QString& table) {
    const Rows page = Query(samples_, "PRAGMA page_size");
    const Rows root = Query(samples_, "SELECT rootpage FROM sqlite_master WHERE name = ?", {table});
    ASSERT_EQ(page.size(), 1);
    ASSERT_EQ(root.size(), 1);
    const qint64 pageSize = page[0].value(0).toLongLong();
    QFile file(samples_);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 at = (root[0].value(0).toLongLong() - 1) * pageSize;
    ASSERT_GT(at, 0);
    ASSERT_LT(at + pageSize, file.size());
    ASSERT_TRUE(file.seek(at));
    ASSERT_EQ(file.write(QByteArray(int(pageSize), char(0xA5))), pageSize);
  }

  QString samples_;
};

// The channels of the datagrams that came since the last call.
QList<int> DatagramChannels(QUdpSocket& socket) {
  QList<int> channels;
  while (socket.hasPendingDatagrams()) {
    QByteArray data(int(socket.pendingDatagramSize()), '\0');
    socket.readDatagram(data.data(), data.size());
    const QList<QByteArray> fields = data.split('|');
    if (fields.value(0) == "$ORVANE") channels << fields.last().toInt();
  }
  return channels;
}

}  // namespace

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
  EXPECT_TRUE(dbtest::Rows(samples_, "PRAGMA integrity_check").value(0).value(0).toString() == "ok");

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
