// Quenta as the monitor starts it: the test plays the monitor through the
// slot's maps and settings, chargersim plays the charger on a simulated adapter.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cstdio>

#include "common/md2xx.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "common/window_token.h"
#include "tests/support/chargersim_process.h"
#include "tests/support/map_exists.h"
#include "tests/support/monitor_harness.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

using mShareData::MonitorLinkRecord;
using testsupport::BinPath;
using testsupport::MapExists;

constexpr int kSlot = 1;
const QString kAdapter = QStringLiteral("SIM001");
const QString kModel = QStringLiteral("QXPL5");
const QString kChargerSerial = QStringLiteral("QX-4711");

qint64 SecondsOld(const MonitorLinkRecord& rec) {
  return mShareData::HeartbeatTime(rec).secsTo(QDateTime::currentDateTime());
}

class BackendE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::EnsureQApplication(); }

  void SetUp() override {
    quenta_.setProcessChannelMode(QProcess::SeparateChannels);
  }

  void TearDown() override {
    if (quenta_.state() != QProcess::NotRunning) {
      quenta_.terminate();
      if (!quenta_.waitForFinished(5000)) {
        quenta_.kill();
        quenta_.waitForFinished(5000);
      }
    }
    if (HasFailure() || qEnvironmentVariableIsSet("ORVANE_TEST_SHOW_STDERR"))
      std::fprintf(stderr, "Quenta's standard error:\n%s\n", quenta_.readAllStandardError().constData());
  }

  // The monitor's part before it starts a back-end, then the start.
  void StartAssigned(const QString& commandSerial, const QString& assignedSerial,
                     qint32 udpPort = 0) {
    QString error;
    ASSERT_TRUE(monitor_.PrepareFiles(&error)) << error.toStdString();
    ASSERT_TRUE(monitor_.CreateMaps());
    if (!assignedSerial.isEmpty()) monitor_.Assign(assignedSerial, udpPort);
    StartQuenta({QString::number(kSlot), commandSerial});
    monitor_.RecordBackEnd(commandSerial, pid_);
  }

  void StartQuenta(const QStringList& args) {
    quenta_.start(BinPath("Quenta"), args);
    ASSERT_TRUE(quenta_.waitForStarted(5000)) << quenta_.errorString().toStdString();
    pid_ = quenta_.processId();
  }

  bool WaitForEnd(int timeoutMs) {
    return quenta_.state() == QProcess::NotRunning || quenta_.waitForFinished(timeoutMs);
  }

  bool Running(int forMs) {
    return !quenta_.waitForFinished(forMs) && quenta_.state() == QProcess::Running;
  }

  bool WaitOnline(int timeoutMs = 8000) {
    return monitor_.WaitForRecord([](const MonitorLinkRecord& r) { return r.ChargerOnline == 1; },
                                  timeoutMs);
  }

  testsupport::ScopedTestEnv env_;
  testsupport::ChargerSimProcess sim_{env_.simDir()};
  testsupport::MonitorHarness monitor_{kSlot};
  QProcess quenta_;
  qint64 pid_ = 0;
};

TEST_F(BackendE2ETest, PublishesItselfAndItsChargerThenStopsOnRequest) {
  ASSERT_TRUE(sim_.Start({kAdapter + ",model=" + kModel + ",serial=" + kChargerSerial}))
      << sim_.error().toStdString();
  StartAssigned(kAdapter, kAdapter, 4711);

  // Window token and heartbeat come first, the charger within a few seconds.
  ASSERT_TRUE(monitor_.WaitForRecord([](const MonitorLinkRecord& r) { return r.BackEndHwnd != 0; },
                                     5000));
  ASSERT_TRUE(WaitOnline());
  MonitorLinkRecord rec = monitor_.ReadMonitorLink();
  EXPECT_EQ(rec.BackEndHwnd, pid_);
  EXPECT_EQ(rec.ChargerModel.trimmed(), kModel);
  EXPECT_EQ(rec.ChargerSerial.trimmed(), kChargerSerial);
  EXPECT_EQ(rec.ChargerModel.text().size(), 20);
  // The monitor's own fields survive the back-end's writes.
  EXPECT_EQ(rec.UsbSerial.trimmed(), kAdapter);
  EXPECT_EQ(rec.SerialAssigned, 1);
  EXPECT_EQ(rec.UdpPort, 4711);
  EXPECT_EQ(rec.StopRequest, 0);

  // The heartbeat is fresh and keeps moving.
  EXPECT_LE(std::abs(SecondsOld(rec)), 2);
  const double first = rec.Heartbeat;
  ASSERT_TRUE(monitor_.WaitForRecord(
      [first](const MonitorLinkRecord& r) { return r.Heartbeat > first; }, 10000));

  // The chart-link record was cleared at the start.
  const mShareData::ChartLinkRecord chart = monitor_.ReadChartLink();
  for (int ch = 1; ch <= 8; ++ch) {
    EXPECT_EQ(chart.Channel(ch).CloseRequest, 0) << ch;
    EXPECT_EQ(chart.Channel(ch).SamplingState, 0) << ch;
  }

  // The window answers the monitor through its token.
  EXPECT_TRUE(mWindowToken::ShowWindowByToken(rec.BackEndHwnd));
  EXPECT_TRUE(mWindowToken::HideWindowByToken(rec.BackEndHwnd));

  // The sample database of the slot is made at the start.
  EXPECT_TRUE(QFile::exists(mLibrary::GetLocalDataFolder() + "QXLog1.dat"));

  // Only 1 is a stop request.
  monitor_.RequestStop(2, false);
  EXPECT_TRUE(Running(2500));
  const double beforeStop = monitor_.ReadMonitorLink().Heartbeat;

  // The monitor's port change comes through the back-end's heartbeats.
  monitor_.WriteFields([](MonitorLinkRecord& r) { r.UdpPort = 5000; },
                       mShareData::MonitorField::UdpPort);
  ASSERT_TRUE(monitor_.WaitForRecord(
      [beforeStop](const MonitorLinkRecord& r) { return r.Heartbeat > beforeStop; }, 10000));
  EXPECT_EQ(monitor_.ReadMonitorLink().UdpPort, 5000);

  // Stop: the back-end ends within its second of grace plus a tick, and tells
  // every chart viewer of the slot to close (the monitor's close requests are
  // left out here, so these are the back-end's own).
  monitor_.RequestStop(1, false);
  ASSERT_TRUE(WaitForEnd(5000));
  EXPECT_EQ(quenta_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(quenta_.exitCode(), 0);
  const mShareData::ChartLinkRecord closed = monitor_.ReadChartLink();
  for (int ch = 1; ch <= 8; ++ch) {
    EXPECT_EQ(closed.Channel(ch).CloseRequest, 1) << ch;
    EXPECT_EQ(closed.Channel(ch).SamplingState, 0) << ch;
  }
  // The record keeps what it held; the settings are the monitor's.
  rec = monitor_.ReadMonitorLink();
  EXPECT_EQ(rec.ChargerOnline, 1);
  EXPECT_EQ(rec.SerialAssigned, 1);
  EXPECT_EQ(monitor_.RuntimeSetting("pid"), QString::number(pid_));
  // The window position of the identified model was saved at the end.
  EXPECT_NE(mLibrary::GetSetting("Orvane", "Startup-ZQ-" + kModel, "Width", "<none>"), "<none>");
}

TEST_F(BackendE2ETest, AdapterRemovalWithdrawsTheSlotAndEnds) {
  ASSERT_TRUE(sim_.Start({kAdapter + ",model=" + kModel + ",serial=" + kChargerSerial}))
      << sim_.error().toStdString();
  StartAssigned(kAdapter, kAdapter, 4711);
  ASSERT_TRUE(WaitOnline());

  ASSERT_TRUE(sim_.Command("unplug " + kAdapter).startsWith("OK"));
  ASSERT_TRUE(WaitForEnd(5000));
  EXPECT_EQ(quenta_.exitCode(), 0);

  const MonitorLinkRecord rec = monitor_.ReadMonitorLink();
  EXPECT_EQ(rec.UsbSerial.text(), QString(10, ' '));
  EXPECT_EQ(rec.ChargerModel.text(), QString(20, ' '));
  EXPECT_EQ(rec.ChargerSerial.text(), QString(20, ' '));
  EXPECT_EQ(rec.ChargerOnline, 0);
  EXPECT_EQ(rec.SerialAssigned, 0);
  EXPECT_LE(std::abs(SecondsOld(rec)), 3);
  // Fields the back-end does not own stay as the monitor wrote them.
  EXPECT_EQ(rec.UdpPort, 4711);
  EXPECT_EQ(monitor_.RuntimeSetting("usb"), "");
  EXPECT_EQ(monitor_.RuntimeSetting("pid"), "0");
  const mShareData::ChartLinkRecord chart = monitor_.ReadChartLink();
  for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(chart.Channel(ch).SamplingState, 0) << ch;
}

TEST_F(BackendE2ETest, EndOfSessionShutsDownInOrder) {
  ASSERT_TRUE(sim_.Start({kAdapter + ",model=" + kModel})) << sim_.error().toStdString();
  StartAssigned(kAdapter, kAdapter);
  ASSERT_TRUE(WaitOnline());
  quenta_.terminate();  // the desktop's end of the session
  ASSERT_TRUE(WaitForEnd(5000));
  EXPECT_EQ(quenta_.exitStatus(), QProcess::NormalExit);
  const mShareData::ChartLinkRecord closed = monitor_.ReadChartLink();
  for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(closed.Channel(ch).CloseRequest, 1) << ch;
  // The adapter is free again for the next back-end.
  const d2xx::FT_HANDLE h = mD2XX::OpenFTDevice(kAdapter);
  EXPECT_NE(h, 0) << mD2XX::FTLastError.toStdString();
  if (h) d2xx::Driver().FT_Close(h);
}

TEST_F(BackendE2ETest, AdapterAssignedLaterIsOpenedAndItsChargerFound) {
  // Started for an adapter that is attached but held by another program, and
  // not assigned in the record: only the heartbeat moves.
  ASSERT_TRUE(sim_.Start({kAdapter + ",model=QXN4DM,serial=N4-1"})) << sim_.error().toStdString();
  const d2xx::FT_HANDLE held = mD2XX::OpenFTDevice(kAdapter);
  ASSERT_NE(held, 0) << mD2XX::FTLastError.toStdString();
  StartAssigned(kAdapter, QString());
  ASSERT_TRUE(monitor_.WaitForRecord([](const MonitorLinkRecord& r) { return r.Heartbeat > 0; },
                                     5000));
  const auto nextBeat = [&] {
    const double last = monitor_.ReadMonitorLink().Heartbeat;
    return monitor_.WaitForRecord([last](const MonitorLinkRecord& r) { return r.Heartbeat > last; }, 10000);
  };
  // The map timer beats: the start is over. Let go, the adapter is still not
  // opened while the record does not assign it.
  ASSERT_TRUE(nextBeat());
  d2xx::Driver().FT_Close(held);
  ASSERT_TRUE(nextBeat());
  ASSERT_TRUE(nextBeat());
  EXPECT_EQ(monitor_.ReadMonitorLink().ChargerOnline, 0);

  // The monitor assigns it, blank-padded as the record holds it; the
  // back-end opens it by the serial without the blanks.
  monitor_.WriteFields(
      [](MonitorLinkRecord& r) {
        r.UsbSerial = kAdapter;
        r.SerialAssigned = 1;
      },
      mShareData::MonitorField::UsbSerial | mShareData::MonitorField::SerialAssigned);
  ASSERT_TRUE(WaitOnline());
  const MonitorLinkRecord rec = monitor_.ReadMonitorLink();
  EXPECT_EQ(rec.ChargerModel.trimmed(), "QXN4DM");
  EXPECT_EQ(rec.ChargerSerial.trimmed(), "N4-1");
}

TEST_F(BackendE2ETest, WithoutMapsItSaysSoAndEnds) {
  monitor_.RemoveMaps();
  StartQuenta({QString::number(kSlot), kAdapter});
  ASSERT_TRUE(WaitForEnd(10000));
  const QString err = QString::fromLocal8Bit(quenta_.readAllStandardError());
  EXPECT_TRUE(err.contains("Errors opening the Memory Files (01)! The program cannot work"))
      << err.toStdString();
  EXPECT_EQ(quenta_.exitCode(), 1);  // a failed start is not a success
  // Open-only: the back-end made no map.
  EXPECT_FALSE(MapExists(settingskeys::MonitorMapName(kSlot)));
  EXPECT_FALSE(MapExists(settingskeys::ChartMapName(kSlot)));
}

TEST_F(BackendE2ETest, WithoutTheChartMapItSaysSoAndEnds) {
  QString error;
  ASSERT_TRUE(monitor_.CreateMaps());
  mShareData::RemoveSharedMap(settingskeys::ChartMapName(kSlot));
  monitor_.Assign(kAdapter);
  StartQuenta({QString::number(kSlot), kAdapter});
  ASSERT_TRUE(WaitForEnd(10000));
  const QString err = QString::fromLocal8Bit(quenta_.readAllStandardError());
  EXPECT_TRUE(err.contains("Errors opening the Memory Files (02)! The program cannot work"))
      << err.toStdString();
  EXPECT_EQ(quenta_.exitCode(), 1);
  // The window token and a heartbeat of this start are in the record.
  const MonitorLinkRecord rec = monitor_.ReadMonitorLink();
  EXPECT_NE(rec.BackEndHwnd, 0);
  EXPECT_GT(rec.Heartbeat, 0);
  EXPECT_EQ(rec.SerialAssigned, 1);
}

TEST_F(BackendE2ETest, ASlotOutsideTheFourIsRefused) {
  StartQuenta({"7", kAdapter});
  ASSERT_TRUE(WaitForEnd(10000));
  const QString err = QString::fromLocal8Bit(quenta_.readAllStandardError());
  EXPECT_TRUE(err.contains("Errors opening the Memory Files (01)!")) << err.toStdString();
  EXPECT_EQ(quenta_.exitCode(), 1);
}

}  // namespace
