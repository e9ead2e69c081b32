// The remote-data settings: what OK stores, which ports it accepts, and the
// port in force written into every slot's monitor-link record, and only
// that field of it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>

#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "monitor/frm_settings.h"
#include "tests/monitor_update/update_test_support.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

using namespace settingskeys;
using updatetest::Boxes;
using mShareData::MonitorLinkRecs;

// Marks an absent setting: Startup returns it as the default, and SetStartup deletes the key when
// given it, so a case can start from no stored value.
const QString kMissing = QStringLiteral("<none>");
// The single box text expected whenever the typed port is rejected.
const QString kBadPort = QStringLiteral("Please enter a UDP port number from 1 to 65535.");

// Reads a key of the startup section as text, giving kMissing when the key is not stored.
QString Startup(const char* key) {
  return mLibrary::GetSetting(kAppOrvane, kSectionStartup, QLatin1String(key), kMissing);
}

void SetStartup(const char* key, const QString& value) {
  if (value == kMissing)
    mLibrary::DeleteSetting(kAppOrvane, kSectionStartup, QLatin1String(key));
  else
    ASSERT_TRUE(mLibrary::SaveSetting(kAppOrvane, kSectionStartup, QLatin1String(key), value));
}

class RemoteDataSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    // maps_ has already created and filled the four maps in its constructor; ok() is false if any
    // map could not be created.
    ASSERT_TRUE(maps_.ok());
  }

  // The UdpPort of every map, after checking that the other fields are as
  // the fixture wrote them.
  static std::vector<qint32> MapPorts() {
    std::vector<qint32> ports;
    int slot = 0;
    for (const auto& rec : updatetest::SlotMaps::Read()) {
      // The serial, heartbeat and busy flag must still hold what the fixture wrote, which shows
      // that OK changed no field but UdpPort.
      EXPECT_EQ(rec.ChargerSerial.trimmed(), QStringLiteral("SN%1").arg(slot++));
      EXPECT_EQ(rec.Heartbeat, 46100.25);
      EXPECT_EQ(rec.FwBusy, 1);
      ports.push_back(rec.UdpPort);
    }
    return ports;
  }

  // Declared before maps_, so the test environment exists before the maps are created and is
  // destroyed after they are removed.
  testsupport::ScopedTestEnv env_;
  // Every slot starts with UdpPort 4000, the value a rejected OK must leave in place.
  updatetest::SlotMaps maps_{[](qint16 slot, mShareData::MonitorLinkRecord& rec) {
    rec.ChargerSerial = QStringLiteral("SN%1").arg(slot);
    rec.Heartbeat = 46100.25;
    rec.FwBusy = 1;
    rec.UdpPort = 4000;
  }};
};

TEST_F(RemoteDataSettingsTest, OkStoresAndHandsThePortToEveryRecord) {
  struct Case {
    const char* label;
    QString storedOn;    // "RemoteData" before
    QString storedPort;  // "RemoteUDPPort" before
    bool loadedTicked;   // what the window shows at first
    bool tick;
    QString typed;
    bool accepted;       // else a box, the window stays, nothing changes
    QString portInForce; // RemoteUdpPort and every record's UdpPort after OK
  };
  // For example "a stored 01 counts as on" loads a ticked box from the text "01". "Off with any
  // text" stores the typed text unchanged but puts port 0 in force, as every unticked case does.
  // "Blanks around the digits" stores " 7000 " as typed and puts 7000 in force.
  const Case cases[] = {
      {"switch on at 9000", kMissing, kMissing, false, true, "9000", true, "9000"},
      {"switch off keeps the port text", "1", "9000", true, false, "9000", true, "0"},
      {"lowest port", "0", "", false, true, "1", true, "1"},
      {"highest port", "1", "1", true, true, "65535", true, "65535"},
      {"blanks around the digits", "1", "1", true, true, " 7000 ", true, "7000"},
      {"off with any text", "1", "5000", true, false, "later", true, "0"},
      {"a stored 01 counts as on", "01", "5000", true, true, "5001", true, "5001"},
      {"a stored 2 counts as off", "2", "5000", false, true, "5002", true, "5002"},
      {"port 0", "0", "", false, true, "0", false, ""},
      {"port 65536", "0", "", false, true, "65536", false, ""},
      {"negative", "0", "", false, true, "-5", false, ""},
      {"not a number", "0", "", false, true, "90a", false, ""},
      {"empty", "0", "", false, true, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetStartup(kKeyRemoteData, c.storedOn);
    SetStartup(kKeyRemoteUdpPort, c.storedPort);
    // Resets the module copies and every map's UdpPort to 4000, undoing the previous case's OK
    // before the next window opens.
    for (auto& rec : MonitorLinkRecs) rec.UdpPort = 4000;
    for (qint16 slot = 0; slot < mShareData::kSlotCount; ++slot)
      mShareData::WriteSharedMap01(slot, mShareData::MonitorField::UdpPort);
    // The caller's port variable that OK updates; starting at 4000 lets a rejected case show that
    // it is untouched.
    qint32 remoteUdpPort = 4000;

    frmSettings window(nullptr, &remoteUdpPort);
    window.show();
    EXPECT_EQ(window.chkUDP->isChecked(), c.loadedTicked);
    EXPECT_EQ(window.tUDPport->text(), c.storedPort == kMissing ? QString() : c.storedPort);
    window.chkUDP->setChecked(c.tick);
    window.tUDPport->setText(c.typed);
    // Message boxes are printed to stderr here, so capturing it around OK collects the boxes
    // shown.
    testing::internal::CaptureStderr();
    window.cmdOK_Click();
    const QStringList boxes = Boxes(testing::internal::GetCapturedStderr());

    if (c.accepted) {
      EXPECT_TRUE(boxes.isEmpty());
      EXPECT_FALSE(window.isVisible());
      EXPECT_EQ(Startup(kKeyRemoteData), c.tick ? "1" : "0");
      EXPECT_EQ(Startup(kKeyRemoteUdpPort), c.typed);
      const qint32 port = c.portInForce.toInt();
      EXPECT_EQ(remoteUdpPort, port);
      // All four slot maps must carry the same port after OK.
      EXPECT_EQ(MapPorts(), std::vector<qint32>(4, port));
    } else {
      EXPECT_EQ(boxes, QStringList{kBadPort});
      EXPECT_TRUE(window.isVisible());
      EXPECT_EQ(Startup(kKeyRemoteData), c.storedOn);
      EXPECT_EQ(Startup(kKeyRemoteUdpPort), c.storedPort);
      EXPECT_EQ(remoteUdpPort, 4000);
      EXPECT_EQ(MapPorts(), std::vector<qint32>(4, 4000));
      // A rejected window stays open, so it is closed before the next case builds a new one.
      window.close();
    }
  }
}

TEST_F(RemoteDataSettingsTest, CancelChangesNothing) {
  SetStartup(kKeyRemoteData, "1");
  SetStartup(kKeyRemoteUdpPort, "9000");
  qint32 remoteUdpPort = 4000;
  // ShowSettings returns a shared non-modal window; a second call must return the same pointer
  // instead of a new window.
  frmSettings* window = frmSettings::ShowSettings(nullptr, &remoteUdpPort);
  ASSERT_NE(window, nullptr);
  // A second command brings the same window.
  EXPECT_EQ(frmSettings::ShowSettings(nullptr, &remoteUdpPort), window);
  EXPECT_EQ(window->windowTitle(), "Settings");
  EXPECT_FALSE(window->isModal());
  window->chkUDP->setChecked(false);
  window->tUDPport->setText("1234");
  // Cancel hides the window, and the settings, the caller's variable and the maps keep their old
  // values despite the edits above.
  window->cmdCancel_Click();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Startup(kKeyRemoteData), "1");
  EXPECT_EQ(Startup(kKeyRemoteUdpPort), "9000");
  EXPECT_EQ(remoteUdpPort, 4000);
  EXPECT_EQ(MapPorts(), std::vector<qint32>(4, 4000));
}

}  // namespace
