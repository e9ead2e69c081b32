// The firmware upgrade end to end: the new-firmware button, the file fetched
// from the loopback FTP server, the batteries taken out, the upload to the
// simulated charger (a direct board, a control unit and both its boards),
// and the charger identified afresh with its new versions once the window
// closes. Failed uploads report in the window; closing it, a stop request or
// the back-end's end wait for an upload that runs.
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "charger_comm/qx_firmware.h"
#include "tests/backend_firmware/fw_fixture.h"

namespace fwtest {
namespace {

using mShareData::MonitorLinkRecord;

class FwUpgradeTest : public FirmwareWindowTest {
 protected:
  // Collects every text the window's action line shows, in order.
  void WatchActionLine(frmFwupdate* w) {
    actions_.clear();
    watch_ = std::make_unique<QTimer>();
    QObject::connect(watch_.get(), &QTimer::timeout, [this, w] {
      const QString text = w->tMessage->text();
      if (actions_.isEmpty() || actions_.back() != text) actions_ << text;
    });
    watch_->start(20);
  }
  bool UnitShows(frmFwupdate* w, int i, const QString& mark, const QString& text, bool underlined) {
    return w->lblmark[i]->isVisibleTo(w) && w->lblmark[i]->text() == mark && w->lblMsg[i]->text() == text &&
           w->lblMsg[i]->font().underline() == underlined;
  }
  // Batteries out, as the next poll tick would find it.
  void BatteriesOut() { window_->ChargerInfo.ChannelPhase.fill(0); }
  // After Close the detection timer looks for the charger again.
  bool IdentifiedAgain(const std::function<bool(const mQXProtocol::ChargerInfo&)>& test) {
    return WaitFor([&] { return window_->tmrRead->isActive() && test(window_->ChargerInfo); }, 120000);
  }

  QStringList actions_;
  std::unique_ptr<QTimer> watch_;
};

// Everything on the window's own timers, as the operator sees it.
TEST_F(FwUpgradeTest, DirectBoardIsUpgradedWithAFileFromTheServer) {
  MakeFwDef({{"QX4D", "", "", "1.50", "fw/qx4d_150.hex", "", "Charger board firmware 1.50"}});
  PutRemote("qx4d_150.hex", SmallImage());
  StartFtp();
  ASSERT_TRUE(StartCharger("SIM001,kind=direct4,model=QX4D,version=1.40,fwafter=1.50,bat1.phase=3"));
  ASSERT_TRUE(Detect());
  ASSERT_EQ(window_->ChargerLink.Mode, 1);
  window_->CheckFirmwareUpdate();
  ASSERT_TRUE(window_->ExclamBtn->Visible());
  ASSERT_EQ(monitor_.ReadMonitorLink().NewFirmware, 1);
  window_->ChargerInfo.ChannelPhase[1] = 3;

  window_->tmrRead->start();
  frmFwupdate* w = ClickNewFirmwareButton();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->lblChg1->text(), "fw 1.40  >>  fw 1.50");
  WatchActionLine(w);
  ASSERT_TRUE(WaitFor([w] { return w->tMessage->text().startsWith("Batteries installed"); }, 90000))
      << actions_.join(" / ").toStdString();
  EXPECT_TRUE(UnitShows(w, 1, frmFwupdate::kMarkTicked, "Firmware available", false));
  EXPECT_EQ(ReadFile(FwFolder() + "qx4d_150.hex"), SmallImage());
  EXPECT_TRUE(window_->tmrRead->isActive()) << "polling goes on during the countdown";

  // What the window looks like while the upload runs (the upload runs
  // inside the countdown's tick, so only a timer sees it).
  struct {
    bool seen = false, polling = true, bar = false;
    int height = 0;
    QString description;
  } upload;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (!w->Uploading() || upload.seen) return;
    upload = {true, window_->tmrRead->isActive(), w->prgBar->isVisibleTo(w), w->height(),
              w->tFwdef->toPlainText()};
  });
  look.start(100);

  // Every battery comes out of the charger (a poll tick that runs meanwhile
  // reads them all gone too): the next second starts the upload.
  for (int ch = 1; ch <= 4; ++ch)
    ASSERT_TRUE(Sim(QStringLiteral("set SIM001 bat%1.phase 0").arg(ch)).startsWith("OK")) << ch;
  BatteriesOut();
  ASSERT_TRUE(WaitFor([w] { return w->cmdClose->isVisibleTo(w); }, 120000)) << actions_.join(" / ").toStdString();
  watch_->stop();
  ASSERT_TRUE(upload.seen);
  EXPECT_FALSE(upload.polling);
  EXPECT_TRUE(upload.bar);
  EXPECT_EQ(upload.height, TwipsToNearestPixel(frmFwupdate::kUploadHeightTw));
  EXPECT_EQ(upload.description, "Charger board firmware 1.50");
  EXPECT_TRUE(actions_.contains("Uploading firmware to Charger board")) << actions_.join(" / ").toStdString();
  EXPECT_EQ(w->tMessage->text(), "Uploading firmware to Charger board: Done!");
  EXPECT_TRUE(UnitShows(w, 1, frmFwupdate::kMarkTicked, "Firmware upgraded!", true));
  EXPECT_FALSE(w->prgBar->isVisibleTo(w));
  EXPECT_TRUE(FwUnit[1].Upgraded);
  EXPECT_EQ(SimGet("bootloader"), "-");

  w->cmdClose_Click();
  ASSERT_TRUE(IdentifiedAgain([](const auto& info) { return info.Board1Version == "1.50"; }));
  EXPECT_TRUE(window_->frmFwupdate.isNull());
  CheckNow();
  EXPECT_FALSE(FwUnit[1].NeedsUpdate);
  EXPECT_FALSE(window_->ExclamBtn->Visible());
  EXPECT_EQ(monitor_.ReadMonitorLink().NewFirmware, 0);
}

// The control unit and both boards behind it, in that order; the boards
// through gateway sessions. The test calls the window's handlers.
TEST_F(FwUpgradeTest, ControlUnitAndBothBoardsAreUpgraded) {
  MakeFwDef({{"QXU8", "3.10", "qxu8_310.hex", "1.50", "qxu8b_150.hex", "Control unit 3.10", "Boards 1.50"}});
  PutRemote("qxu8_310.hex", SmallImage(1));
  PutRemote("qxu8b_150.hex", SmallImage(2));
  StartFtp();
  ASSERT_TRUE(StartCharger("SIM001,kind=unit,config=C8,model=QXU8,version=3.05,fwafter=3.10,"
                           "b1.version=1.42,b1.fwafter=1.50,b2.version=1.42,b2.fwafter=1.50"));
  ASSERT_TRUE(Detect());
  ASSERT_EQ(window_->ChargerLink.Mode, 2);
  window_->CheckFirmwareUpdate();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(FwUnit[i].NeedsUpdate) << i;

  frmFwupdate* w = ClickNewFirmwareButton();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->lblHMI->text(), "fw 3.05  >>  fw 3.10");
  EXPECT_EQ(w->lblChg2->text(), "fw 1.42  >>  fw 1.50");
  w->tmrStart->stop();
  w->tmrStart_Timer();
  w->tmrCheckEmpty->stop();
  EXPECT_EQ(QDir(FwFolder()).entryList(QDir::Files), (QStringList{"qxu8_310.hex", "qxu8b_150.hex"}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(UnitShows(w, i, frmFwupdate::kMarkTicked, "Firmware available", false));

  BatteriesOut();
  WatchActionLine(w);
  w->tmrCheckEmpty_Timer();
  watch_->stop();
  const QStringList expected = {"Uploading firmware to Control unit",
                                "Uploading firmware to Control unit: Done!",
                                "Uploading firmware to Charger board 1",
                                "Uploading firmware to Charger board 1: Done!",
                                "Uploading firmware to Charger board 2",
                                "Uploading firmware to Charger board 2: Done!"};
  QStringList uploads;
  for (const QString& a : actions_)
    if (a.startsWith("Uploading")) uploads << a;
  EXPECT_EQ(uploads, expected) << actions_.join(" / ").toStdString();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(UnitShows(w, i, frmFwupdate::kMarkTicked, "Firmware upgraded!", true)) << i;
    EXPECT_TRUE(FwUnit[i].Upgraded) << i;
  }
  EXPECT_EQ(w->tFwdef->toPlainText(), "Boards 1.50");
  EXPECT_FALSE(window_->ChargerLink.GatewayOn);
  EXPECT_TRUE(w->cmdClose->isVisibleTo(w));

  w->cmdClose_Click();
  ASSERT_TRUE(IdentifiedAgain([](const auto& info) {
    return info.UnitVersion == "3.10" && info.Board1Version == "1.50" && info.Board2Version == "1.50";
  })) << window_->ChargerInfo.UnitVersion.toStdString();
  CheckNow();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(FwUnit[i].NeedsUpdate) << i;
  EXPECT_EQ(monitor_.ReadMonitorLink().NewFirmware, 0);
}

// A line refused three times, or a charger that falls silent, ends the upload
// with the window's report; the charger stays in its boot loader.
TEST_F(FwUpgradeTest, FailedUploadsAreReportedPerUnit) {
  MakeFwDef({{"QX2E", "", "", "2.30", "qx2e_230.hex", "", ""}});
  ASSERT_TRUE(QDir().mkpath(FwFolder()));
  ASSERT_TRUE(WriteFile(FwFolder() + "qx2e_230.hex", SmallImage()));
  ASSERT_TRUE(StartCharger("SIM001,kind=direct2e,model=QX2E,version=2.20,fwafter=2.30"));
  ASSERT_TRUE(Detect());
  window_->CheckFirmwareUpdate();
  ASSERT_TRUE(FwUnit[1].NeedsUpdate);

  for (const char* fault : {"nak 3", "bootsilent 2"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(Sim("fault SIM001 clear").startsWith("OK"));
    ASSERT_TRUE(Sim(QString("fault SIM001 ") + fault).startsWith("OK"));
    frmFwupdate* w = ClickNewFirmwareButton();
    ASSERT_NE(w, nullptr);
    w->tmrStart->stop();
    w->tmrStart_Timer();
    BatteriesOut();
    w->tmrCheckEmpty_Timer();
    EXPECT_EQ(w->tMessage->text(), "Uploading firmware to Charger board: errors occurred");
    EXPECT_TRUE(UnitShows(w, 1, frmFwupdate::kMarkCrossed, "Firmware not upgraded: errors occurred", false));
    EXPECT_FALSE(FwUnit[1].Upgraded);
    EXPECT_FALSE(w->prgBar->isVisibleTo(w));
    EXPECT_TRUE(w->cmdClose->isVisibleTo(w));
    EXPECT_EQ(SimGet("bootloader"), "board");
    w->cmdClose_Click();
    EXPECT_TRUE(window_->tmrCharger->isActive());
    window_->tmrCharger->stop();  // the test's next window goes on from here
    QCoreApplication::processEvents();
  }
}

// While the upload runs the window does not close, and neither the monitor's
// stop request nor the back-end's own end break it off: the end comes once
// the upload is over, with the charger out of its boot loader.
TEST_F(FwUpgradeTest, StopAndEndWaitForTheUpload) {
  MakeFwDef({{"QX4D", "", "", "1.50", "qx4d_150.hex", "", ""}});
  ASSERT_TRUE(QDir().mkpath(FwFolder()));
  ASSERT_TRUE(WriteFile(FwFolder() + "qx4d_150.hex", SmallImage()));
  ASSERT_TRUE(StartCharger("SIM001,kind=direct4,model=QX4D,version=1.40,fwafter=1.50"));
  ASSERT_TRUE(Detect());
  window_->CheckFirmwareUpdate();
  frmFwupdate* w = ClickNewFirmwareButton();
  ASSERT_NE(w, nullptr);
  w->tmrStart->stop();
  w->tmrStart_Timer();
  BatteriesOut();

  struct {
    bool ran = false, stillOpen = false, busy = false, endedEarly = true;
    QDateTime beat;
  } during;
  QTimer::singleShot(3500, [&] {
    during.ran = true;
    w->close();
    during.stillOpen = w->isVisible() && !window_->frmFwupdate.isNull();
    monitor_.RequestStop(1, false);
    clock_.now = clock_.now.addSecs(5);
    window_->tmrMap_Timer();
    during.beat = mShareData::HeartbeatTime(monitor_.ReadMonitorLink());
    window_->Form_Unload();
    during.busy = mQXProtocol::FirmwareUploadInProgress();
    during.endedEarly = ended_.has_value();
  });
  w->tmrCheckEmpty_Timer();
  ASSERT_TRUE(during.ran);
  EXPECT_TRUE(during.stillOpen);
  EXPECT_TRUE(during.busy);
  EXPECT_FALSE(during.endedEarly);
  EXPECT_EQ(during.beat, clock_.now) << "the heartbeat goes on";
  EXPECT_TRUE(FwUnit[1].Upgraded);
  EXPECT_EQ(SimGet("bootloader"), "-");
  EXPECT_EQ(SimGet("version"), "1.50");

  // Over: the end that waited comes now.
  ASSERT_TRUE(WaitFor([this] { return ended_.has_value(); }, 10000));
  EXPECT_EQ(*ended_, 0);
  EXPECT_TRUE(window_->frmFwupdate.isNull());
}

// The countdown's second can fall inside a poll tick that waits for the
// charger's reply: the upload must not start on the link in the middle of
// that transaction, but in the first second after the tick has ended.
TEST_F(FwUpgradeTest, UploadWaitsForThePollTickInProgress) {
  MakeFwDef({{"QX4D", "", "", "1.50", "qx4d_150.hex", "", "Charger board firmware 1.50"}});
  ASSERT_TRUE(QDir().mkpath(FwFolder()));
  ASSERT_TRUE(WriteFile(FwFolder() + "qx4d_150.hex", SmallImage()));
  ASSERT_TRUE(StartCharger("SIM001,kind=direct4,model=QX4D,version=1.40,fwafter=1.50"));
  ASSERT_TRUE(Detect());
  window_->CheckFirmwareUpdate();
  ASSERT_TRUE(FwUnit[1].NeedsUpdate);
  frmFwupdate* w = ClickNewFirmwareButton();
  ASSERT_NE(w, nullptr);
  w->tmrStart->stop();
  w->tmrStart_Timer();
  ASSERT_TRUE(w->tmrCheckEmpty->isActive());
  w->tmrCheckEmpty->stop();  // the test ticks
  BatteriesOut();

  struct {
    bool ran = false, tickBusy = false, uploaded = false;
    QString message;
  } inside;
  window_->tmrRead->start();
  QTimer::singleShot(0, [&] {
    inside.ran = true;
    inside.tickBusy = window_->LinkTickInProgress();
    w->tmrCheckEmpty_Timer();
    inside.uploaded = FwUnit[1].Upgraded || w->Uploading();
    inside.message = w->tMessage->text();
  });
  window_->tmrRead_Timer();
  ASSERT_TRUE(inside.ran) << "the poll tick waits for replies in an event loop";
  EXPECT_TRUE(inside.tickBusy);
  EXPECT_FALSE(inside.uploaded);
  EXPECT_EQ(inside.message, "Check if no batteries are present");
  EXPECT_FALSE(FwUnit[1].Upgraded);
  EXPECT_EQ(SimGet("version"), "1.40");
  EXPECT_TRUE(window_->tmrRead->isActive()) << "the polling goes on until the upload starts";

  // The tick is over: the next second uploads.
  ASSERT_FALSE(window_->LinkTickInProgress());
  BatteriesOut();
  w->tmrCheckEmpty_Timer();
  EXPECT_FALSE(window_->tmrRead->isActive());
  EXPECT_TRUE(FwUnit[1].Upgraded);
  EXPECT_EQ(w->tMessage->text(), "Uploading firmware to Charger board: Done!");
  EXPECT_EQ(SimGet("version"), "1.50");
}

}  // namespace
}  // namespace fwtest
