// The main road of the back-end with real processes: the test plays the
// monitor, chargersim plays a control unit with eight channels whose
// batteries charge (sped up), Quenta polls it offscreen. Smart and analog
// batteries get their charge records, sample logs, batteries-on-charge rows
// and channel tables; a battery moved within 300 s continues its charge, one
// that comes back later starts a new one.
#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "tests/databases/db_test_support.h"
#include "tests/support/fleet_fill.h"
#include "tests/support/quenta_fixture.h"
#include "tests/support/wait_for.h"

// Built a second time with ORVANE_FLEET_CHARGES set: the same tests against a
// fleet database that already holds that many charges (of 5 000 batteries).
#ifdef ORVANE_FLEET_CHARGES
#define BackendMainRoadTest BackendMainRoadTestAtScale
#else
#define ORVANE_FLEET_CHARGES 0
#endif

namespace {

using testsupport::WaitFor;

constexpr int kSlot = 2;
const QString kAdapter = QStringLiteral("SIM008");
// A control unit with two classic 4-channel boards: the ten-digit code puts
// board 1 on front channels 1-4 and board 2 on 5-8. Channels 1-2, 3-4, 5-6
// and 7-8 share a charging section, so the test uses one of each pair.
const QString kCharger = kAdapter +
                         ",kind=unit,config=9856112340,bat1.phase=0,bat2.phase=0,bat3.phase=0,"
                         "bat4.phase=0,bat5.phase=0,bat6.phase=0,bat7.phase=0,bat8.phase=0";

using Rows = QList<QVariantList>;

// Reads the file through a connection of its own, as another process would;
// no rows while the file or the table is not there yet.
Rows Query(const QString& path, const QString& sql, const QVariantList& values = {}) {
  Rows rows;
  dbtest::Exec(path, sql, values, &rows);
  return rows;
}

using dbtest::Exec;

class BackendMainRoadTest : public testsupport::QuentaTest {
 protected:
  BackendMainRoadTest() : QuentaTest(kSlot) {}

  void Start(const QString& speed) {
    ASSERT_TRUE(sim_.Start({kCharger}, {"--speed", speed})) << sim_.error().toStdString();
    QString error;
    ASSERT_TRUE(monitor_.PrepareFiles(&error)) << error.toStdString();
    if (ORVANE_FLEET_CHARGES > 0) {
      ASSERT_TRUE(testsupport::FillFleet(mDBOperations::FleetDbPath(), ORVANE_FLEET_CHARGES, 5000, &error))
          << error.toStdString();
    }
    ASSERT_TRUE(monitor_.CreateMaps());
    monitor_.Assign(kAdapter);
    ASSERT_TRUE(quenta_.Start(kAdapter));
    ASSERT_TRUE(monitor_.WaitForRecord(
        [](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == 1; }, 45000));
    fleet_ = mDBOperations::FleetDbPath();
    rts_ = mDBOperations::RTSDBPath();
    samples_ = mLibrary::GetLocalDataFolder() + QStringLiteral("QXLog%1.dat").arg(kSlot);
  }

  void Sim(const QString& line) { ASSERT_EQ(sim_.Command(line), "OK") << line.toStdString(); }

  Rows Charges(const QString& serno) {
    return Query(fleet_,
                 "SELECT ID, Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, PStat, ChgEnd "
                 "FROM Datalog WHERE Serno = ? ORDER BY ID",
                 {serno});
  }
  Rows Table(int channel) {
    return Query(samples_, QStringLiteral("SELECT Sec, V, I, V1, T FROM B%1 ORDER BY Sec").arg(channel));
  }
  Rows Log(qint32 id) {
    return Query(mDBOperations::SessionLogPath(id), "SELECT Sec, V, I, CHS FROM ZyLog ORDER BY Sec");
  }
  Rows OnCharge(qint32 id) {
    return Query(rts_, "SELECT BattID, Serno, Mfgdate, LastLog, ChgEnd FROM RTSLog WHERE BattID = ?", {id});
  }
  qint16 SamplingState(int channel) { return monitor_.ReadChartLink().Channel(channel).SamplingState; }

  QString fleet_, rts_, samples_;
};

// Channel rows: second 0 with current 0, the first sample, then 5 s or more apart.
void ExpectChannelTableShape(const Rows& rows, int channel) {
  SCOPED_TRACE(channel);
  ASSERT_GE(rows.size(), 3);
  EXPECT_EQ(rows[0].value(0).toInt(), 0);
  EXPECT_EQ(rows[0].value(2).toInt(), 0);
  EXPECT_GE(rows[1].value(0).toInt(), 1);
  EXPECT_NE(rows[1].value(2).toInt(), 0);
  EXPECT_EQ(rows[1].value(1), rows[0].value(1));  // the same reading, without its current
  for (int i = 2; i < rows.size(); ++i)
    EXPECT_GE(rows[i].value(0).toInt() - rows[i - 1].value(0).toInt(), 5) << "row " << i;
}

}  // namespace

TEST_F(BackendMainRoadTest, ChargesAreRecordedLoggedResumedAndCompleted) {
  Start(QStringLiteral("40"));

  // A smart battery near its end (channel 1), one that is moved (channel 3),
  // and an analog battery (channel 7).
  Sim("insert " + kAdapter + " 1 serial=4711,date=2014-05-03,model=PACK-FULL,soc=97,end=300,cycles=33,fcc=4300,design=4600");
  Sim("insert " + kAdapter + " 3 serial=815,date=2019-11-20,model=PACK-MOVE,soc=20,cycles=5");
  Sim("insert " + kAdapter + " 7 serial=9,smart=0,soc=60");

  // ---- Exactly one charge record each, with its columns filled.
  ASSERT_TRUE(WaitFor([&] { return !Charges("04711-14").isEmpty() && !Charges("00815-19").isEmpty() &&
                                   !Charges("n/a").isEmpty(); },
                      40000));
  const Rows full = Charges("04711-14");
  ASSERT_EQ(full.size(), 1);
  const qint32 fullId = full[0].value(0).toInt();
  EXPECT_EQ(full[0].value(1).toString(), "PACK-FULL");
  EXPECT_LE(std::abs(full[0].value(3).toDateTime().secsTo(QDateTime::currentDateTime())), 60);
  EXPECT_EQ(full[0].value(4).toInt(), 33);    // cycle count
  EXPECT_EQ(full[0].value(5).toInt(), 4300);  // full charge capacity
  EXPECT_GE(full[0].value(6).toInt(), 97);    // state of charge
  EXPECT_EQ(full[0].value(7).toInt(), 4600);  // design capacity
  EXPECT_EQ(full[0].value(8).toInt() & 0x80, 0x80);  // battery status: initialised
  EXPECT_FALSE(full[0].value(10).toBool());
  EXPECT_TRUE(QFile::exists(mDBOperations::SessionLogPath(fullId)));
  const Rows fullOnCharge = OnCharge(fullId);
  ASSERT_EQ(fullOnCharge.size(), 1);
  EXPECT_EQ(fullOnCharge[0].value(1).toInt(), 4711);
  EXPECT_EQ(fullOnCharge[0].value(2).toInt(), (2014 - 1980) * 512 + 5 * 32 + 3);

  const Rows analog = Charges("n/a");
  ASSERT_EQ(analog.size(), 1);
  const qint32 analogId = analog[0].value(0).toInt();
  EXPECT_EQ(analog[0].value(1).toString(), "Unknown");
  EXPECT_EQ(analog[0].value(4).toInt(), 0);
  EXPECT_EQ(analog[0].value(5).toInt(), 0);
  EXPECT_GT(analog[0].value(6).toInt(), 0);  // estimated from the voltage
  EXPECT_TRUE(QFile::exists(mDBOperations::SessionLogPath(analogId)));
  EXPECT_TRUE(OnCharge(analogId).isEmpty());  // no serial number, no row

  const qint32 movedId = Charges("00815-19")[0].value(0).toInt();
  EXPECT_EQ(Charges("00815-19")[0].value(1).toString(), "PACK-MOVE");

  // ---- Samples: the channel tables fill, and the charges' own logs with them.
  ASSERT_TRUE(WaitFor([&] { return Table(3).size() >= 4 && Table(7).size() >= 3; }, 90000));
  ExpectChannelTableShape(Table(3), 3);
  ExpectChannelTableShape(Table(7), 7);
  EXPECT_GE(Log(movedId).size(), 3);
  EXPECT_GE(Log(analogId).size(), 2);
  EXPECT_EQ(SamplingState(3), 1);

  // ---- The battery near its end: its record is marked complete when full.
  ASSERT_TRUE(WaitFor([&] { return Charges("04711-14").value(0).value(10).toBool(); }, 120000));
  ExpectChannelTableShape(Table(1), 1);
  EXPECT_EQ(Charges("04711-14").size(), 1);
  ASSERT_TRUE(WaitFor([&] { return OnCharge(fullId).value(0).value(4).toBool(); }, 45000));

  // ---- Moved to another channel within 300 s: the same record continues,
  // the gap is filled with rows of current 0 and phase 1 every 5 s.
  const int movedRows = Log(movedId).size();
  const int lastSec = Log(movedId).last().value(0).toInt();
  Sim("remove " + kAdapter + " 3");
  ASSERT_TRUE(WaitFor([&] { return SamplingState(3) == 0; }, 60000));
  QThread::msleep(6000);
  Sim("insert " + kAdapter + " 5 serial=815");
  ASSERT_TRUE(WaitFor([&] { return Table(5).size() > movedRows; }, 90000));
  EXPECT_EQ(Charges("00815-19").size(), 1);
  const Rows log = Log(movedId);
  int fillers = 0;
  for (const QVariantList& row : log)
    if (row.value(0).toInt() > lastSec && row.value(2).toInt() == 0 && row.value(3).toInt() == 1) ++fillers;
  EXPECT_GE(fillers, 1);
  const Rows table5 = Table(5);
  EXPECT_EQ(table5.first().value(0).toInt(), 0);
  EXPECT_GT(table5.last().value(0).toInt(), lastSec);
  ASSERT_EQ(OnCharge(movedId).size(), 1);

  // ---- Back later than 300 s after its last log: a new charge.
  Sim("remove " + kAdapter + " 5");
  ASSERT_TRUE(WaitFor([&] { return SamplingState(5) == 0; }, 60000));
  ASSERT_TRUE(Exec(rts_, "UPDATE RTSLog SET LastLog = ? WHERE BattID = ?",
                   {QDateTime::currentDateTime().addSecs(-400).toString("yyyy-MM-dd HH:mm:ss"), movedId}));
  Sim("insert " + kAdapter + " 3 serial=815");
  ASSERT_TRUE(WaitFor([&] { return Charges("00815-19").size() == 2; }, 90000));
  const qint32 newId = Charges("00815-19")[1].value(0).toInt();
  EXPECT_NE(newId, movedId);
  ASSERT_TRUE(WaitFor([&] { return Table(3).size() >= 2; }, 60000));
  EXPECT_EQ(Table(3).first().value(0).toInt(), 0);
  EXPECT_EQ(Charges("04711-14").size(), 1);
  EXPECT_EQ(Charges("n/a").size(), 1);
}

// Two poll ticks without an answer take the charger out of service: the
// monitor sees it gone and every chart viewer stops; once it answers again,
// it is identified afresh.
TEST_F(BackendMainRoadTest, ChargerThatStopsAnsweringIsTakenOutOfService) {
  Start(QStringLiteral("1"));
  Sim("insert " + kAdapter + " 1 serial=321,soc=50");
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1; }, 90000));

  Sim("fault " + kAdapter + " silent on");
  ASSERT_TRUE(monitor_.WaitForRecord(
      [](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == 0; }, 120000));
  const mShareData::MonitorLinkRecord rec = monitor_.ReadMonitorLink();
  EXPECT_EQ(rec.ChargerModel.text(), QString(20, ' '));
  EXPECT_EQ(rec.ChargerSerial.text(), QString(20, ' '));
  EXPECT_EQ(rec.SerialAssigned, 1);
  EXPECT_LE(std::abs(mShareData::HeartbeatTime(rec).secsTo(QDateTime::currentDateTime())), 3);
  for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(SamplingState(ch), 0) << ch;
  EXPECT_EQ(quenta_.process().state(), QProcess::Running);

  Sim("fault " + kAdapter + " silent off");
  ASSERT_TRUE(monitor_.WaitForRecord(
      [](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == 1; }, 45000));
  // The battery's charge goes on: same record, logged again.
  ASSERT_TRUE(WaitFor([&] { return SamplingState(1) == 1; }, 120000));
  EXPECT_EQ(Charges("00321-24").size(), 1);
}
