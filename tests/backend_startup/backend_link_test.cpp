// The back-end window on the monitor link, in this process: the test plays
// the monitor through the slot's maps and runs the window's ticks itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <functional>

#include "backend/backend_rules.h"
#include "charger_logging/logging_status.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/md2xx.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/ui_services.h"
#include "tests/support/backend_window_fixture.h"
#include "tests/support/chargersim_process.h"
#include "tests/support/fake_d2xx.h"

namespace {

using mShareData::MonitorField::SerialAssigned;
using mShareData::MonitorField::UsbSerial;
using mShareData::MonitorLinkRecord;
using platform::DeviceEvent;

constexpr int kSlot = 2;

class BackendLinkTest : public testsupport::BackendWindowTest {
 protected:
  BackendLinkTest() : BackendWindowTest(kSlot, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))) {}

  QString Setting(const QString& section, const QString& key) {
    return mLibrary::GetSetting("Orvane", section, key, "<none>");
  }
};

class BackendLinkFakeTest : public BackendLinkTest {
 protected:
  void SetUp() override {
    BackendLinkTest::SetUp();
    fake_.devices = {{"FT12AB"}};
  }
  testsupport::FakeD2xx fake_;
  testsupport::ScopedD2xxDriver driver_{fake_};
};

TEST_F(BackendLinkFakeTest, MapTickBeatsAndEndsOnlyOnStopRequestOne) {
  monitor_.Assign("FT12AB", 4711);
  Load("FT12AB");
  ASSERT_FALSE(window_->NoDevice);
  EXPECT_EQ(window_->wskRemotePort, 4711);

  monitor_.RequestStop(2, false);
  clock_.now = clock_.now.addSecs(10);
  window_->tmrMap_Timer();
  EXPECT_FALSE(ended_);
  MonitorLinkRecord rec = monitor_.ReadMonitorLink();
  EXPECT_EQ(mShareData::HeartbeatTime(rec), clock_.now);
  EXPECT_EQ(rec.StopRequest, 2);  // the heartbeat leaves the monitor's field alone
  EXPECT_EQ(rec.UdpPort, 4711);

  // Stop: a second of grace, then the shutdown; no heartbeat in this tick.
  const QDateTime lastBeat = clock_.now;
  clock_.now = clock_.now.addSecs(10);
  monitor_.RequestStop(1, false);
  QElapsedTimer t;
  t.start();
  window_->tmrMap_Timer();
  EXPECT_GE(t.elapsed(), 1000);
  ASSERT_EQ(ended_, 0);
  EXPECT_TRUE(window_->NoDevice);
  EXPECT_FALSE(window_->tmrCharger->isActive());
  EXPECT_FALSE(window_->tmrRead->isActive());
  EXPECT_EQ(mShareData::HeartbeatTime(monitor_.ReadMonitorLink()), lastBeat);
  const mShareData::ChartLinkRecord chart = monitor_.ReadChartLink();
  for (int ch = 1; ch <= 8; ++ch) {
    EXPECT_EQ(chart.Channel(ch).CloseRequest, 1) << ch;
    EXPECT_EQ(chart.Channel(ch).SamplingState, 0) << ch;
  }
  EXPECT_EQ(fake_.Calls("FT_Close"), 1);
}

TEST_F(BackendLinkFakeTest, AdapterIsOpenedOnlyOnceAssignedAndByItsSerialWithoutBlanks) {
  // Attached but held by another program, and not assigned.
  fake_.devices.push_back({"GONE01"});
  fake_.failingOpen["GONE01"] = d2xx::FT_DEVICE_NOT_OPENED;
  Load("GONE01");
  ASSERT_TRUE(window_->NoDevice);
  EXPECT_EQ(window_->StatPanel[3]->findChild<QLabel*>("usbText")->text(), "No USB cable");
  EXPECT_EQ(window_->StatPanel[4]->text(), "Opening USB device");

  fake_.log.clear();
  window_->tmrMap_Timer();
  EXPECT_EQ(fake_.Calls("FT_OpenEx"), 0);
  EXPECT_EQ(mShareData::HeartbeatTime(monitor_.ReadMonitorLink()), clock_.now);

  // The record holds the serial blank-filled to ten characters.
  monitor_.WriteFields(
      [](MonitorLinkRecord& r) {
        r.UsbSerial = QStringLiteral("FT12AB");
        r.SerialAssigned = 1;
      },
      UsbSerial | SerialAssigned);
  ASSERT_EQ(monitor_.ReadMonitorLink().UsbSerial.text(), "FT12AB    ");
  window_->tmrMap_Timer();
  EXPECT_EQ(fake_.Calls("FT_OpenEx"), 1);
  EXPECT_NE(std::find(fake_.log.begin(), fake_.log.end(), "FT_OpenEx FT12AB"), fake_.log.end());
  EXPECT_FALSE(window_->NoDevice);
  EXPECT_EQ(window_->UsbSerial, "FT12AB");
  EXPECT_TRUE(window_->tmrCharger->isActive());
  EXPECT_EQ(window_->StatPanel[4]->text(), "Waiting for a charger to be connected");
  EXPECT_EQ(window_->ChargerLink.Handle, mD2XX::FTDevices[kSlot].Handle);
  EXPECT_TRUE(window_->ChargerLink.Silent);

  // Open now: the next tick opens nothing more.
  window_->tmrMap_Timer();
  EXPECT_EQ(fake_.Calls("FT_OpenEx"), 1);
}

// A port another program uses is tried again every third map tick, each try
// a look at every process; a port that does not open for another reason on
// every tick.
TEST_F(BackendLinkFakeTest, APortAnotherProgramUsesIsTriedAgainEveryThirdTick) {
  monitor_.Assign("FT12AB", 0);
  fake_.holderOfOpen = {4242, "minicom (process 4242)"};
  Load("FT12AB");
  ASSERT_TRUE(window_->NoDevice);
  EXPECT_EQ(fake_.Calls("FT_ResetDevice"), 0);
  const auto opensIn = [&](int ticks) {
    fake_.log.clear();
    for (int i = 0; i < ticks; ++i) window_->tmrMap_Timer();
    return fake_.Calls("FT_OpenEx");
  };
  EXPECT_EQ(opensIn(2), 0);
  EXPECT_EQ(opensIn(1), 1);
  EXPECT_EQ(opensIn(3), 1);
  EXPECT_TRUE(window_->NoDevice);
  EXPECT_EQ(window_->StatPanel[3]->findChild<QLabel*>("usbText")->text(), "No USB cable");
  // Another failure: every tick.
  fake_.holderOfOpen = {};
  fake_.failingOpen["FT12AB"] = d2xx::FT_DEVICE_NOT_FOUND;
  EXPECT_EQ(opensIn(3), 1);
  EXPECT_EQ(opensIn(2), 2);
  // Let go: opened at the next try and set up.
  fake_.failingOpen.clear();
  EXPECT_EQ(opensIn(1), 1);
  EXPECT_FALSE(window_->NoDevice);
  EXPECT_EQ(fake_.Calls("FT_SetTimeouts"), 1);
}

TEST_F(BackendLinkFakeTest, OnlyTheRemovalOfItsOwnAdapterWithdrawsTheSlot) {
  monitor_.Assign("FT12AB", 4711);
  Load("FT12AB");
  monitor_.RecordBackEnd("FT12AB", 1234);

  window_->SysInfo1_DeviceRemoved({DeviceEvent::Kind::Tty, "ttyS0", "/dev/ttyS0"});
  window_->SysInfo1_DeviceRemoved({DeviceEvent::Kind::Tty, "ttyUSB3", "/dev/ttyUSB3"});
  EXPECT_FALSE(ended_);  // ours still answers
  EXPECT_EQ(monitor_.ReadMonitorLink().SerialAssigned, 1);

  fake_.failing["FT_GetQueueStatus"] = d2xx::FT_IO_ERROR;  // unplugged
  window_->SysInfo1_DeviceRemoved({DeviceEvent::Kind::Tty, "ttyS1", "/dev/ttyS1"});
  EXPECT_FALSE(ended_);  // not a serial adapter, whatever our adapter's state

  clock_.now = clock_.now.addSecs(30);
  window_->SysInfo1_DeviceRemoved({DeviceEvent::Kind::Tty, "ttyUSB0", "/dev/ttyUSB0"});
  ASSERT_EQ(ended_, 0);
  const MonitorLinkRecord rec = monitor_.ReadMonitorLink();
  EXPECT_EQ(rec.SerialAssigned, 0);
  EXPECT_EQ(rec.ChargerOnline, 0);
  EXPECT_EQ(rec.UsbSerial.text(), QString(10, ' '));
  EXPECT_EQ(mShareData::HeartbeatTime(rec), clock_.now);
  EXPECT_EQ(rec.UdpPort, 4711);
  EXPECT_EQ(monitor_.RuntimeSetting("usb"), "");
  EXPECT_EQ(monitor_.RuntimeSetting("pid"), "0");
}

TEST_F(BackendLinkFakeTest, WithoutAnAdapterAnySerialAdapterRemovalCountsAsItsOwn) {
  fake_.devices.push_back({"GONE01"});
  fake_.failingOpen["GONE01"] = d2xx::FT_DEVICE_NOT_OPENED;
  monitor_.Assign("GONE01");
  Load("GONE01");
  ASSERT_TRUE(window_->NoDevice);
  window_->SysInfo1_DeviceRemoved({DeviceEvent::Kind::SimulatedAdapter, "OTHER.adapter", "/x"});
  ASSERT_EQ(ended_, 0);
  EXPECT_EQ(monitor_.ReadMonitorLink().SerialAssigned, 0);
}

// An adapter that leaves before the back-end's device watch starts is removed
// unseen: the start looks for it once the watch runs. Attached means listed,
// whether it opens or not; a listing that fails decides nothing.
TEST_F(BackendLinkFakeTest, AtTheStartAnAdapterThatIsNotAttachedWithdrawsTheSlot) {
  const struct {
    const char* what;
    std::function<void(testsupport::FakeD2xx&)> adapter;
    bool withdrawn;
  } rows[] = {
      {"not listed", [](testsupport::FakeD2xx&) {}, true},
      {"listed, held by another program",
       [](testsupport::FakeD2xx& f) {
         f.devices.push_back({"GONE01"});
         f.failingOpen["GONE01"] = d2xx::FT_DEVICE_NOT_OPENED;
       },
       false},
      {"the driver cannot list",
       [](testsupport::FakeD2xx& f) { f.failing["FT_CreateDeviceInfoList"] = d2xx::FT_IO_ERROR; }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fake_.devices = {{"FT12AB"}};
    fake_.failing.clear();
    fake_.failingOpen.clear();
    row.adapter(fake_);
    monitor_.Assign("GONE01", 4711);
    monitor_.RecordBackEnd("GONE01", 1234);
    ended_.reset();
    Load("GONE01");
    const MonitorLinkRecord rec = monitor_.ReadMonitorLink();
    if (row.withdrawn) {
      EXPECT_EQ(ended_, 0);
      EXPECT_EQ(rec.SerialAssigned, 0);
      EXPECT_EQ(rec.UsbSerial.text(), QString(10, ' '));
      EXPECT_EQ(rec.UdpPort, 4711);
      EXPECT_EQ(monitor_.RuntimeSetting("usb"), "");
      EXPECT_EQ(monitor_.RuntimeSetting("pid"), "0");
    } else {
      EXPECT_FALSE(ended_.has_value());
      EXPECT_TRUE(window_->NoDevice);
      EXPECT_EQ(rec.SerialAssigned, 1);
      EXPECT_EQ(monitor_.RuntimeSetting("pid"), "1234");
      window_->Form_Unload();
    }
  }
}

TEST_F(BackendLinkFakeTest, DebugWordsAreKeptAndTheWindowShownOnlyWithDebugFw) {
  monitor_.Assign("FT12AB");
  Load("FT12AB DEBUG");
  EXPECT_TRUE(window_->DebugMode);
  EXPECT_FALSE(window_->DebugFw);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->grBat->Model()->Rows(), 20);  // the debug rows
  window_->Form_Unload();
  ended_.reset();

  Load("FT12AB debug DEBUGFW");
  EXPECT_TRUE(window_->DebugFw);
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(BackendLinkFakeTest, HideButtonSavesThePositionOnlyForAnIdentifiedCharger) {
  monitor_.Assign("FT12AB");
  Load("FT12AB");
  window_->show();
  window_->cmdHide_Click();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(Setting("Startup-ZQ-", "Top"), "<none>");

  window_->ChargerInfo.Model = "QXN8D";
  mShareData::MonitorLinkRecs[kSlot].ChargerModel = QStringLiteral("QXN8D");
  window_->show();
  window_->move(100, 60);
  window_->cmdHide_Click();
  EXPECT_FALSE(window_->isVisible());
  const QRect frame = window_->frameGeometry();
  EXPECT_EQ(Setting("Startup-ZQ-QXN8D", "Left"), QString::number(frame.x() * 15));
  EXPECT_EQ(Setting("Startup-ZQ-QXN8D", "Top"), QString::number(frame.y() * 15));
  EXPECT_EQ(Setting("Startup-ZQ-QXN8D", "Width"), QString::number(frame.width() * 15));
  EXPECT_EQ(Setting("Startup-ZQ-QXN8D", "Height"), QString::number(frame.height() * 15));
}

TEST_F(BackendLinkFakeTest, F1OpensItsHelpTopicAndTheLogoTheMakersPage) {
  monitor_.Assign("FT12AB");
  Load("FT12AB");
  mUi::ClearRecordedLaunches();
  QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
  EXPECT_TRUE(QApplication::sendEvent(window_->grBat, &f1));  // key preview: the grid never sees it
  window_->imgLogo_Click();
  const QStringList launches = mUi::RecordedLaunches();
  ASSERT_EQ(launches.size(), 2) << launches.join("; ").toStdString();
  EXPECT_TRUE(launches[0].endsWith("help/context-22.html")) << launches[0].toStdString();
  EXPECT_EQ(launches[1], "https://www.kestrivon.com/");

  mLibrary::SaveSetting("Orvane", "Startup", "MakerWebPage", "https://example.org/chargers");
  window_->imgLogo_Click();
  EXPECT_EQ(mUi::RecordedLaunches().value(2), "https://example.org/chargers");
}

TEST_F(BackendLinkFakeTest, SampleTablesOfTheLastRunAreKeptAndCounted) {
  // What the slot's last back-end left: three samples on channel 3, 10 s apart.
  mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();
  mDBOperations::CreateQXLogDB(kSlot);
  mDBOperations::OpenLogDB(kSlot, 3);
  const QDateTime start = QDateTime::currentDateTime().addSecs(-100);
  for (int i = 0; i < 3; ++i)
    mDBOperations::LogChannelSample(i, start, start.addSecs(10 * i), 3, 16000, 1000, 4000, 4000,
                                    4000, 4000, 25.0f, 3, false);
  mDBOperations::CloseLogDB(3);
  mDBOperations::CloseBEConnection();

  monitor_.Assign("FT12AB");
  Load("FT12AB");
  const BatteryRecord& b = window_->Battery(3);
  EXPECT_EQ(b.SampleCount, 3);
  EXPECT_LE(std::abs(b.SessionStart.secsTo(QDateTime::currentDateTime()) - 20), 2);
  EXPECT_EQ(window_->Battery(4).SampleCount, 0);
  EXPECT_EQ(mDBOperations::ChannelLogRs(3).RecordCount(), 3);
}

// A real charger on a simulated adapter: the detection tick identifies it.
class BackendDetectTest : public BackendLinkTest {
 protected:
  bool StartCharger(const QString& spec) {
    if (!sim_.Start({spec})) {
      ADD_FAILURE() << sim_.error().toStdString();
      return false;
    }
    monitor_.Assign("SIM001");
    Load("SIM001");
    return !window_->NoDevice;
  }
  // The detection tick until it finds the charger.
  bool Detect() {
    for (int i = 0; i < 5 && !window_->tmrRead->isActive(); ++i) window_->tmrCharger_Timer();
    return window_->tmrRead->isActive();
  }
  testsupport::ChargerSimProcess sim_{env_.simDir()};
};

TEST_F(BackendDetectTest, IdentifiedChargerIsPublishedAndShapesTheWindow) {
  // A control unit whose board feeds front channels 3 to 6 only.
  ASSERT_TRUE(StartCharger("SIM001,kind=unit,config=5612100000,model=QXN8DY-B,serial=U-77"));
  ASSERT_TRUE(Detect());
  frmMain& w = *window_;
  EXPECT_FALSE(w.tmrCharger->isActive());
  EXPECT_EQ(w.MissCount, 0);
  EXPECT_EQ(w.StatPanel[4]->text(), "Charger detected");

  const MonitorLinkRecord rec = monitor_.ReadMonitorLink();
  EXPECT_EQ(rec.ChargerModel.text(), QString("QXN8DY-B").leftJustified(20));
  EXPECT_EQ(rec.ChargerSerial.trimmed(), "U-77");
  EXPECT_EQ(rec.ChargerOnline, 1);
  EXPECT_EQ(mShareData::HeartbeatTime(rec), clock_.now);

  EXPECT_EQ(w.lblTitle->text(), "QXN8DY-B");
  FlexGridModel* m = w.grBat->Model();
  for (int ch = 1; ch <= 8; ++ch) {
    const bool shown = ch >= 3 && ch <= 6;
    EXPECT_EQ(m->ColWidth(ch), shown ? 1600 : 0) << ch;
    EXPECT_EQ(m->CellPictureKey(0, ch), shown ? "BCHART01" : "") << ch;
  }
  EXPECT_EQ(w.HiddenLeadingColumns, 2);
  EXPECT_EQ(w.BatGridColsWidth, 1500 + 4 * 1602 + 4 * 2);
  EXPECT_EQ(m->CellForeColor(5, 3), WinRGB(33, 174, 212));

  FlexGridModel* c = w.grCharger->Model();
  EXPECT_EQ(c->TextMatrix(1, 1), "QXN8DY-B");
  EXPECT_EQ(c->TextMatrix(2, 1), "U-77");
  EXPECT_EQ(c->TextMatrix(3, 1), QString::number(w.ChargerInfo.ChannelCount));
  EXPECT_EQ(c->TextMatrix(4, 1), w.ChargerInfo.FirmwareText);

  EXPECT_EQ(w.imgCharger->pixmap().toImage(), w.ImageList1.Picture("QXN8DY-B").toImage());
  EXPECT_FALSE(w.imgCharger->isHidden());
  EXPECT_EQ(w.LastFwCheck, clock_.now.addSecs(-300));

  // No stored position for the model: top and left 500 twips, default size.
  const QRect frame = w.frameGeometry();
  EXPECT_EQ(frame.topLeft(), QPoint(33, 33));
  EXPECT_EQ(frame.width(), TwipsToNearestPixel(DefaultWindowWidthTw(w.ChargerInfo.ChannelCount)));
  EXPECT_EQ(frame.height(), TwipsToNearestPixel(9100));
  // Shown by the monitor later, it stays where the model's place put it.
  w.show();
  EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(33, 33));
}

TEST_F(BackendDetectTest, StoredPositionOfTheModelIsRestoredAndAModelWithoutPictureGetsNoImg) {
  const QString section = "Startup-ZQ-ZZ-9000";
  mLibrary::SaveSetting("Orvane", section, "Top", "1500");
  mLibrary::SaveSetting("Orvane", section, "Left", "3000");
  mLibrary::SaveSetting("Orvane", section, "Width", "12000");
  mLibrary::SaveSetting("Orvane", section, "Height", "9495.6");
  ASSERT_TRUE(StartCharger("SIM001,kind=direct4,model=ZZ-9000,serial=D-1"));
  ASSERT_TRUE(Detect());
  frmMain& w = *window_;
  EXPECT_EQ(w.frameGeometry(), QRect(200, 100, 800, 633));
  EXPECT_EQ(w.imgCharger->pixmap().toImage(), w.ImageList1.Picture("NOIMG").toImage());
  EXPECT_EQ(w.HiddenLeadingColumns, 0);
  for (int ch = 5; ch <= 8; ++ch) EXPECT_EQ(w.grBat->Model()->ColWidth(ch), 0) << ch;
}

TEST_F(BackendDetectTest, AnotherChargerOnTheSameAdapterIsShownAfreshWhenIdentifiedAgain) {
  ASSERT_TRUE(StartCharger("SIM001,kind=direct4,model=QXN4D,serial=D-1"));
  ASSERT_TRUE(Detect());
  frmMain& w = *window_;
  EXPECT_EQ(w.grBat->Model()->ColWidth(8), 0);

  // The charger behind the adapter changes to a control unit with all eight
  // channels; its identity check notices, and the identification runs again
  // as the poll tick has it do.
  for (const char* line : {"set SIM001 kind unit", "set SIM001 config 9856112340", "set SIM001 model QXN8D",
                           "set SIM001 serial U-2"})
    ASSERT_TRUE(sim_.Command(line).startsWith("OK")) << line;
  ASSERT_TRUE(mQXProtocol::DetectCharger(w.ChargerLink, w.ChargerInfo));
  ASSERT_TRUE(w.ChargerInfo.Changed);
  w.OnChargerDetected();

  const MonitorLinkRecord rec = monitor_.ReadMonitorLink();
  EXPECT_EQ(rec.ChargerModel.trimmed(), "QXN8D");
  EXPECT_EQ(rec.ChargerSerial.trimmed(), "U-2");
  for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(w.grBat->Model()->ColWidth(ch), 1600) << ch;
  EXPECT_EQ(w.HiddenLeadingColumns, 0);
  EXPECT_EQ(w.lblTitle->text(), "QXN8D");
  EXPECT_EQ(w.imgCharger->pixmap().toImage(), w.ImageList1.Picture("QXN8D").toImage());
  EXPECT_EQ(w.frameGeometry().width(), TwipsToNearestPixel(14655));
}

// The boxes of the process name the slot as the monitor numbers it until a
// charger is identified, then the charger, and the slot again once it has
// gone.
TEST_F(BackendDetectTest, BoxesNameTheChargerOrItsSlot) {
  ASSERT_TRUE(StartCharger("SIM001,kind=direct4,model=QXN4D,serial=D-1"));
  const QString slot = mUi::ProgramTitle() + QStringLiteral(" - charger #%1").arg(kSlot + 1);
  EXPECT_EQ(mUi::BoxTitle(), slot);
  ASSERT_TRUE(Detect());
  EXPECT_EQ(mUi::BoxTitle(), mUi::ProgramTitle() + QStringLiteral(" - QXN4D D-1"));
  mUi::UiScript script;
  mUi::ShowModeless(QStringLiteral("Error in Step: it failed [1]"));
  ASSERT_EQ(script.Boxes().size(), 1);
  EXPECT_EQ(script.Boxes()[0].title, mUi::ProgramTitle() + QStringLiteral(" - QXN4D D-1"));
  window_->ChargerRemoved();
  EXPECT_EQ(mUi::BoxTitle(), slot);
}

// A write's failure is told once on the status line, which the next activity
// text overwrites; the mark beside it stays, each standing failure whole on
// its tooltip, until a write to the same file succeeds.
TEST_F(BackendLinkFakeTest, AFaultStaysMarkedUntilTheSameWriteSucceeds) {
  monitor_.Assign("FT12AB");
  Load("FT12AB");
  frmMain& w = *window_;
  EXPECT_FALSE(w.lblFault->isVisibleTo(&w));
  const localdb::DbError held{localdb::kErrSqliteBusy, QStringLiteral("database is locked")};
  const localdb::DbError full{13, QStringLiteral("database or disk is full")};
  mDBOperations::NoteSampleWrite(QStringLiteral("the fleet database"), false, held, QStringLiteral("Charge records"));
  const QString fleetText = QStringLiteral("Charge records cannot be written to the fleet database: database is locked [5]");
  w.WriteStatusMsg(QStringLiteral("Reading battery #1"));
  EXPECT_TRUE(w.lblFault->isVisibleTo(&w));
  EXPECT_EQ(w.lblFault->toolTip(), fleetText);

  mDBOperations::NoteSampleWrite(QStringLiteral("Pending.dat"), false, full, QStringLiteral("Waiting charges"));
  const QString localText = QStringLiteral("Waiting charges cannot be written to Pending.dat: database or disk is full [13]");
  EXPECT_EQ(w.lblFault->toolTip(), fleetText + QLatin1Char('\n') + localText);
  // Another write succeeding clears nothing; the fleet's clears its own.
  mDBOperations::NoteSampleWrite(QStringLiteral("QXLog2.dat B1"), true, {});
  EXPECT_EQ(w.lblFault->toolTip(), fleetText + QLatin1Char('\n') + localText);
  mDBOperations::NoteSampleWrite(QStringLiteral("the fleet database"), true, {}, QStringLiteral("Charge records"));
  EXPECT_EQ(w.lblFault->toolTip(), localText);
  EXPECT_TRUE(w.lblFault->isVisibleTo(&w));
  mDBOperations::NoteSampleWrite(QStringLiteral("Pending.dat"), true, {}, QStringLiteral("Waiting charges"));
  EXPECT_FALSE(w.lblFault->isVisibleTo(&w));
}

}  // namespace
