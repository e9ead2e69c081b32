// The firmware check of the poll tick: the charger's versions against the
// definitions of its model, the new-firmware button, NewFirmware in the
// monitor-link record; at most once a minute and never while FwBusy is set.
#include "tests/backend_firmware/fw_fixture.h"

namespace fwtest {
namespace {

using mShareData::MonitorLinkRecord;

const FwUnitEntry kEmpty{};

class FwCheckTest : public FirmwareWindowTest {
 protected:
  void SetUp() override {
    FirmwareWindowTest::SetUp();
    LoadWithoutLink();  // the check works on the state the test sets
  }
  void SetCharger(int mode, const QString& unit, const QString& b1, const QString& b2, int mask) {
    window_->ChargerLink.Mode = mode;
    window_->ChargerInfo.Model = "QX-T1";
    window_->ChargerInfo.UnitVersion = unit;
    window_->ChargerInfo.Board1Version = b1;
    window_->ChargerInfo.Board2Version = b2;
    window_->ChargerInfo.BoardMask = mask;
  }
  bool ButtonShown() const { return window_->ExclamBtn->Visible(); }
  MonitorLinkRecord Record() { return monitor_.ReadMonitorLink(); }
};

TEST(FwVersion, ComparedAsPlainText) {
  const struct {
    const char* listed;
    const char* reported;
    bool newer;
  } rows[] = {{"1.10", "1.9", false}, {"2.1", "2.0", true}, {"1.0", "", true},  {"", "1.0", false},
              {"1.0", "1.0", false},  {"1.0a", "1.0", true}, {"V2", "v1", false}, {"10", "9", false}};
  for (const auto& r : rows)
    EXPECT_EQ(FwVersionIsNewer(r.listed, r.reported), r.newer) << r.listed << " vs " << r.reported;
}

TEST_F(FwCheckTest, UnitsButtonAndFlagByMode) {
  MakeFwDef({{"QX-T1", "3.1", "hmi31.hex", "2.1", "chg21.hex", "unit notes", "board notes"},
             {"QX-OLD", "", "", "1.10", "old.hex", "", ""}});
  const FwUnitEntry stale = Entry(true, "stale.hex", "9.9");
  struct Row {
    const char* what;
    int mode;
    QString model, unit, b1, b2;
    int mask;
    bool debugFw;
    std::array<FwUnitEntry, 3> units;
    bool newer;
  };
  const Row rows[] = {
      {"direct, board older", 1, "QX-T1", "", "2.0", "", 0, false,
       {kEmpty, Entry(true, "chg21.hex", "2.1"), kEmpty}, true},
      {"direct, board version empty", 1, "QX-T1", "", "", "", 0, false,
       {kEmpty, Entry(true, "chg21.hex", "2.1"), kEmpty}, true},
      {"direct, 1.10 listed against 1.9", 1, "QX-OLD", "", "1.9", "", 0, false,
       {kEmpty, Entry(false, "old.hex", "1.10"), kEmpty}, false},
      {"unit and both boards older", 2, "QX-T1", "3.0", "2.0", "1.5", 3, false,
       {Entry(true, "hmi31.hex", "3.1"), Entry(true, "chg21.hex", "2.1"), Entry(true, "chg21.hex", "2.1")}, true},
      {"unit without version, boards latest", 2, "QX-T1", "  ", "2.1", "2.1", 3, false,
       {Entry(false, "hmi31.hex", "3.1"), Entry(false, "chg21.hex", "2.1"), Entry(false, "chg21.hex", "2.1")}, false},
      {"board 2 absent clears what an earlier charger left", 2, "QX-T1", "3.1", "2.0", "1.0", 1, false,
       {Entry(false, "hmi31.hex", "3.1"), Entry(true, "chg21.hex", "2.1"), kEmpty}, true},
      {"board 1 absent", 2, "QX-T1", "3.1", "1.0", "2.1", 2, false,
       {Entry(false, "hmi31.hex", "3.1"), kEmpty, Entry(false, "chg21.hex", "2.1")}, false},
      {"model not listed", 2, "QX-NEW", "1.0", "1.0", "1.0", 3, false, {kEmpty, kEmpty, kEmpty}, false},
      {"DEBUGFW and nothing newer", 1, "QX-T1", "", "2.1", "", 0, true,
       {kEmpty, Entry(false, "chg21.hex", "2.1"), kEmpty}, false},
      {"no charger: the table stays", 0, "QX-T1", "", "", "", 0, false, {stale, stale, stale}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FwUnit = {stale, stale, stale};
    SetCharger(r.mode, r.unit, r.b1, r.b2, r.mask);
    window_->ChargerInfo.Model = r.model;
    window_->DebugFw = r.debugFw ? kBackendTrue : kBackendFalse;
    // The monitor's last word was the opposite, so every row must write it.
    monitor_.WriteFields([&r](MonitorLinkRecord& rec) { rec.NewFirmware = r.newer ? 0 : 1; },
                         mShareData::MonitorField::NewFirmware);
    window_->ExclamBtn->SetVisible(!(r.newer || r.debugFw));
    clock_.now = clock_.now.addSecs(100);
    CheckNow();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FwUnit[i], r.units[i]) << "unit " << i;
    EXPECT_EQ(ButtonShown(), r.newer || r.debugFw);
    const MonitorLinkRecord rec = Record();
    EXPECT_EQ(rec.NewFirmware, r.newer ? 1 : 0);
    EXPECT_EQ(mShareData::HeartbeatTime(rec), clock_.now);
    EXPECT_EQ(window_->LastFwCheck, clock_.now);
  }
}

// At most once a minute; FwBusy or a definitions file that cannot be read
// leave table, button and flag alone, and the next try comes a minute later.
TEST_F(FwCheckTest, OncePerMinuteAndNotWhileBusyOrWithoutDefinitions) {
  MakeFwDef({{"QX-T1", "", "", "2.1", "chg21.hex", "", ""}});
  SetCharger(1, "", "2.0", "", 0);
  monitor_.WriteFields([](MonitorLinkRecord& rec) { rec.UsbSerial = QStringLiteral("MON-1"); },
                       mShareData::MonitorField::UsbSerial);
  window_->tmrMap_Timer();  // the back-end's copy of the record learns the monitor's fields

  const QDateTime start = clock_.now;
  window_->LastFwCheck = start.addSecs(-60);
  window_->CheckFirmwareUpdate();
  EXPECT_EQ(window_->LastFwCheck, start.addSecs(-60)) << "60 s are not enough";
  EXPECT_EQ(FwUnit[1], kEmpty);
  EXPECT_FALSE(ButtonShown());

  window_->LastFwCheck = start.addSecs(-61);
  window_->CheckFirmwareUpdate();
  EXPECT_EQ(window_->LastFwCheck, start);
  EXPECT_TRUE(FwUnit[1].NeedsUpdate);
  EXPECT_TRUE(ButtonShown());
  MonitorLinkRecord rec = Record();
  EXPECT_EQ(rec.NewFirmware, 1);
  EXPECT_EQ(rec.UsbSerial.trimmed(), "MON-1") << "only the back-end's fields are written";

  // The monitor fetches new definitions: the check is skipped, but counts.
  MakeFwDef({{"QX-T1", "", "", "2.0", "chg20.hex", "", ""}});
  monitor_.WriteFields([](MonitorLinkRecord& r) { r.FwBusy = 1; }, mShareData::MonitorField::FwBusy);
  window_->tmrMap_Timer();
  clock_.now = start.addSecs(62);
  window_->CheckFirmwareUpdate();
  EXPECT_EQ(window_->LastFwCheck, clock_.now);
  EXPECT_EQ(FwUnit[1], Entry(true, "chg21.hex", "2.1"));
  EXPECT_TRUE(ButtonShown());
  EXPECT_EQ(Record().NewFirmware, 1);
  clock_.now = start.addSecs(64);
  window_->CheckFirmwareUpdate();
  EXPECT_EQ(window_->LastFwCheck, start.addSecs(62)) << "not retried on the next tick";

  // Not busy any more, but the file is gone: nothing changes either.
  monitor_.WriteFields([](MonitorLinkRecord& r) { r.FwBusy = 0; }, mShareData::MonitorField::FwBusy);
  window_->tmrMap_Timer();
  localdb::RemoveDatabaseFile(mDBOperations::FwDefDBPath());
  clock_.now = start.addSecs(130);
  window_->CheckFirmwareUpdate();
  EXPECT_EQ(window_->LastFwCheck, clock_.now);
  EXPECT_EQ(FwUnit[1], Entry(true, "chg21.hex", "2.1"));
  EXPECT_TRUE(ButtonShown());
  EXPECT_EQ(Record().NewFirmware, 1);
  EXPECT_FALSE(QFile::exists(mDBOperations::FwDefDBPath())) << "never made by a reader";
}

// A charger of the simulator: the first check comes with the first poll tick
// after the identification; its versions decide, as texts.
class FwCheckSimTest : public FirmwareWindowTest {};

TEST_F(FwCheckSimTest, SimulatorVersionsAgainstTheDefinitions) {
  MakeFwDef({{"QXU-8", "1.10", "unit110.hex", "2.1", "board21.hex", "", ""}});
  ASSERT_TRUE(StartCharger("SIM001,kind=unit,config=C8,model=QXU-8,version=1.9,b1.version=2.1,"
                           "b2.version=2.0"));
  ASSERT_TRUE(Detect());
  ASSERT_EQ(window_->ChargerLink.Mode, 2);
  window_->CheckFirmwareUpdate();  // LastFwCheck lies five minutes back
  EXPECT_EQ(window_->LastFwCheck, clock_.now);
  EXPECT_EQ(FwUnit[0], Entry(false, "unit110.hex", "1.10")) << "\"1.10\" sorts before \"1.9\"";
  EXPECT_EQ(FwUnit[1], Entry(false, "board21.hex", "2.1"));
  EXPECT_EQ(FwUnit[2], Entry(true, "board21.hex", "2.1"));
  EXPECT_TRUE(window_->ExclamBtn->Visible());
  EXPECT_TRUE(window_->picExclamation->isVisibleTo(window_.get()));
  EXPECT_EQ(monitor_.ReadMonitorLink().NewFirmware, 1);

  // Board 2 upgraded elsewhere: identified again, the button goes.
  ASSERT_TRUE(Sim("set SIM001 b2.version 2.1").startsWith("OK"));
  window_->OnChargerDetected();
  window_->CheckFirmwareUpdate();
  EXPECT_FALSE(FwUnit[2].NeedsUpdate);
  EXPECT_FALSE(window_->ExclamBtn->Visible());
  EXPECT_EQ(monitor_.ReadMonitorLink().NewFirmware, 0);
}

// A click on the button opens the upgrade window; a second click only
// brings the open one forward.
TEST_F(FwCheckSimTest, ButtonClickOpensOneUpgradeWindow) {
  MakeFwDef({{"QX4", "", "", "1.50", "b150.hex", "", ""}});
  ASSERT_TRUE(StartCharger("SIM001,kind=direct4,model=QX4,version=1.40"));
  ASSERT_TRUE(Detect());
  window_->CheckFirmwareUpdate();
  ASSERT_TRUE(window_->ExclamBtn->Visible());
  frmFwupdate* first = ClickNewFirmwareButton();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle(), "Firmware upgrade");
  EXPECT_EQ(first->lblChg1->text(), "fw 1.40  >>  fw 1.50");
  EXPECT_EQ(ClickNewFirmwareButton(), first);
  EXPECT_EQ(window_->findChildren<frmFwupdate*>().size(), 1);
  first->tmrStart->stop();
}

}  // namespace
}  // namespace fwtest
