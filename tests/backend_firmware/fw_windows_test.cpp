// The firmware upgrade window up to the upload: its version lines, the file
// check with the download window, the battery-removal countdown and the ways
// out without an upload; the download window on its own.
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "common/clsswupdate.h"
#include "common/firmware_server.h"
#include "tests/backend_firmware/fw_fixture.h"

namespace fwtest {
namespace {

// Marks a unit as needing an update to the given version from the given file, by passing true as
// the first argument to Entry.
FwUnitEntry Needs(const QString& file, const QString& version) { return Entry(true, file, version); }

// Each test starts with the main window loaded and the charger state set by hand through
// SetCharger, not by detection.
class FwWindowsTest : public FirmwareWindowTest {
 protected:
  void SetUp() override {
    FirmwareWindowTest::SetUp();
    // The default locale is saved and set to US English so that sizes come out as "1,500 kb";
    // TearDown puts the saved one back, so later tests keep their own locale.
    saved_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    LoadWithoutLink();
  }
  void TearDown() override {
    QLocale::setDefault(saved_);
    FirmwareWindowTest::TearDown();
  }
  // Writes the link mode, versions and board mask straight into the main window; the rows of
  // VersionLinesByMode show mask bit 0 standing for board 1 and bit 1 for board 2. ChannelCount is
  // always 4.
  void SetCharger(int mode, const QString& unit, const QString& b1, const QString& b2, int mask) {
    window_->ChargerLink.Mode = mode;
    window_->ChargerInfo.UnitVersion = unit;
    window_->ChargerInfo.Board1Version = b1;
    window_->ChargerInfo.Board2Version = b2;
    window_->ChargerInfo.BoardMask = mask;
    window_->ChargerInfo.ChannelCount = 4;
  }
  // Lets deleteLater() do its work.
  static void Settle() {
    // A plain processEvents call does not run DeferredDelete events, so they are sent explicitly;
    // only then does the window's QPointer to a closed window read null.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Like a unit check without the underline: the mark must be visible to the window, and both
  // texts must match.
  static bool MarkShown(frmFwupdate* w, int i, const QString& mark, const QString& text) {
    return w->lblmark[i]->isVisibleTo(w) && w->lblmark[i]->text() == mark && w->lblMsg[i]->text() == text;
  }

  QLocale saved_;
};

// Sizes are divided by 1024 and rounded, and so is the share. For example, 1536000 / 1024 = 1500
// and 75%; 255 bytes is 0.25 kb, shown as 0, while 1000 bytes is 0.98 kb, shown as 1, at 25.5%,
// shown as 26%; 512 bytes is 0.5 kb, which rounds up to 1.
TEST(DownloadProgress, KilobytesAndShare) {
  QLocale saved;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const struct {
    qint32 current, total;
    const char* expected;
  } rows[] = {{1536000, 2048000, "Downloaded so far: 1,500 kb / 2,000 kb (75%)"},
              {255, 1000, "Downloaded so far: 0 kb / 1 kb (26%)"},
              {512, 512, "Downloaded so far: 1 kb / 1 kb (100%)"}};
  for (const auto& r : rows) EXPECT_EQ(mSwUpdate::DownloadProgressText(r.current, r.total), r.expected);
  // Every check above is an EXPECT, so this restore always runs.
  QLocale::setDefault(saved);
}

// A present unit that needs an update reads "fw old  >>  fw new", a present unit with nothing
// newer reads "- latest", and an absent one reads "not present". Mode 1 shows only board 1, and
// mode 0 shows nothing even with mask 3.
TEST_F(FwWindowsTest, VersionLinesByMode) {
  const struct {
    const char* what;
    int mode, mask;
    std::array<FwUnitEntry, 3> units;
    const char *hmi, *chg1, *chg2;
  } rows[] = {
      {"direct board", 1, 0, {FwUnitEntry{}, Needs("b.hex", "1.4.88"), FwUnitEntry{}},
       "not present", "fw 1.3.42  >>  fw 1.4.88", "not present"},
      {"unit newer, board 1 latest, board 2 absent", 2, 1,
       {Needs("u.hex", "3.2"), FwUnitEntry{}, FwUnitEntry{}}, "fw 3.1  >>  fw 3.2", "fw 1.3.42 - latest",
       "not present"},
      {"board 1 absent, board 2 newer", 2, 2, {FwUnitEntry{}, FwUnitEntry{}, Needs("b.hex", "2.0")},
       "fw 3.1 - latest", "not present", "fw 1.9  >>  fw 2.0"},
      {"no charger", 0, 3, {}, "not present", "not present", "not present"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SetCharger(r.mode, "3.1", "1.3.42", "1.9", r.mask);
    // Replaces all three entries; an empty row clears every unit.
    FwUnit = r.units;
    frmFwupdate w(*window_);
    w.Form_Load();
    EXPECT_EQ(w.lblHMI->text(), r.hmi);
    EXPECT_EQ(w.lblChg1->text(), r.chg1);
    EXPECT_EQ(w.lblChg2->text(), r.chg2);
    EXPECT_EQ(w.tMessage->text(), "checking...");
    EXPECT_TRUE(w.tmrStart->isActive());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(w.lblmark[i]->isVisibleTo(&w));
    EXPECT_FALSE(w.cmdClose->isVisibleTo(&w));
    EXPECT_EQ(w.FwFolder, FwFolder());
    EXPECT_TRUE(QDir(FwFolder()).exists());
    // Stops the load's start timer before this row's window goes out of scope.
    w.tmrStart->stop();
  }
}

// Opened through DEBUGFW with nothing newer: one second later only Close is
// offered, and closing leaves the polling as it was.
TEST_F(FwWindowsTest, NothingToUploadOffersCloseOnly) {
  // All versions are equal and FwUnit keeps its defaults, so no unit needs anything.
  SetCharger(2, "3.1", "2.0", "2.0", 3);
  frmFwupdate* w = ClickNewFirmwareButton();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->lblHMI->text(), "fw 3.1 - latest");
  // Here the window's own start timer runs, not the test.
  ASSERT_TRUE(WaitFor([w] { return w->cmdClose->isVisibleTo(w); }, 10000));
  EXPECT_TRUE(w->NoRestart);
  EXPECT_FALSE(w->tmrCheckEmpty->isActive());
  EXPECT_EQ(w->tMessage->text(), "checking...");
  w->cmdClose_Click();
  Settle();
  EXPECT_TRUE(window_->frmFwupdate.isNull());
  EXPECT_FALSE(window_->tmrCharger->isActive());
}

// Batteries still in: the countdown with its dots; at 0 the upgrade is called
// off and the polling never stopped.
TEST_F(FwWindowsTest, CountdownRunsOutWithBatteriesInside) {
  // Mode 1 is a direct board; phase 3 on channel 2 counts as a battery still in.
  SetCharger(1, "", "1.0", "", 0);
  window_->ChargerInfo.ChannelPhase[2] = 3;
  FwUnit[1] = Needs("board.hex", "1.1");
  ASSERT_TRUE(QDir().mkpath(FwFolder()));
  ASSERT_TRUE(WriteFile(FwFolder() + "board.hex", SmallImage()));
  frmFwupdate* w = ClickNewFirmwareButton();
  ASSERT_NE(w, nullptr);
  // The file is already in the folder, so the check finds it without a download window.
  w->tmrStart_Timer();
  EXPECT_TRUE(MarkShown(w, 1, frmFwupdate::kMarkTicked, "Firmware available"));
  EXPECT_FALSE(w->lblmark[0]->isVisibleTo(w));
  EXPECT_TRUE(FwUnit[1].FileAvailable);
  EXPECT_FALSE(FwUnit[1].Upgraded);
  EXPECT_EQ(w->tMessage->text(), "Check if no batteries are present");
  EXPECT_TRUE(w->tmrCheckEmpty->isActive());
  EXPECT_EQ(w->RemoveDeadline, clock_.now.addSecs(60));
  w->tmrCheckEmpty->stop();  // the test ticks

  window_->tmrRead->start();
  // The deadline is 60 s away, so advancing the fake clock 18 s leaves 42 s in the message.
  clock_.now = clock_.now.addSecs(18);
  // The dots grow from one to five and then start again at one, which is why DotCount is 1 after
  // six ticks.
  const char* dots[] = {".", "..", "...", "....", ".....", "."};
  for (const char* d : dots) {
    w->tmrCheckEmpty_Timer();
    EXPECT_EQ(w->tMessage->text(), QString("Batteries installed: please remove all batteries (42sec)") + d);
  }
  EXPECT_EQ(w->DotCount, 1);
  // 18 + 43 = 61 s, past the 60 s deadline, so this tick aborts the upgrade.
  clock_.now = clock_.now.addSecs(43);
  w->tmrCheckEmpty_Timer();
  EXPECT_EQ(w->tMessage->text(), "Batteries not removed: operation aborted!");
  EXPECT_FALSE(w->tmrCheckEmpty->isActive());
  EXPECT_TRUE(w->cmdClose->isVisibleTo(w));
  EXPECT_TRUE(w->NoRestart);
  EXPECT_TRUE(window_->tmrRead->isActive()) << "the polling was never stopped";
  window_->tmrRead->stop();
  w->close();
  Settle();
  EXPECT_TRUE(window_->frmFwupdate.isNull());
  // The countdown had already ended with NoRestart set, so closing does not restart detection.
  EXPECT_FALSE(window_->tmrCharger->isActive());

  // Closed during the countdown: the detection timer runs again.
  w = ClickNewFirmwareButton();
  w->tmrStart_Timer();
  ASSERT_TRUE(w->tmrCheckEmpty->isActive());
  w->close();
  Settle();
  EXPECT_TRUE(window_->frmFwupdate.isNull());
  EXPECT_TRUE(window_->tmrCharger->isActive());
}

// The download window on its own: the file replaces one of that name in the
// firmware folder, nothing stays in the temporary folder, the window closes
// itself; closing it while the transfer runs is refused.
TEST_F(FwWindowsTest, DownloadWindowReplacesTheFileAndClosesItself) {
  // Built from varied small images until it holds at least 3000 bytes, which shows as 3 kb.
  QByteArray image;
  while (image.size() < 3000) image += SmallImage(image.size() & 0x7F);
  PutRemote("board.hex", image);
  // Throttled so that the transfer is still running when its first progress signal arrives.
  StartFtp({"--throttle", "4096"});
  ASSERT_TRUE(QDir().mkpath(FwFolder()));
  // A stale file of the same name must be overwritten.
  ASSERT_TRUE(WriteFile(FwFolder() + "board.hex", "OLD"));

  frmFwupdate owner(*window_);
  owner.tFwName->setText("board.hex");
  // On the heap, because the window may delete itself; alive tracks that, and deleting a null
  // pointer at the end is harmless.
  auto* dlg = new frmFwDnload(owner);
  QPointer<frmFwDnload> alive(dlg);
  dlg->Form_Load();
  EXPECT_EQ(dlg->windowTitle(), "Getting firmware");
  EXPECT_EQ(dlg->lblFname->text(), "board.hex");
  EXPECT_EQ(dlg->tMessage->text(), "connecting...");
  EXPECT_FALSE(dlg->ProgressBar1->isVisibleTo(dlg));
  EXPECT_TRUE(dlg->Animation1->isVisibleTo(dlg));
  bool refused = false;
  // Only on the first progress signal: it tries to reject, and it counts as refused if the window
  // is still visible and still downloading afterwards.
  QObject::connect(dlg->mFwUpdate, &clsSwUpdate::FileTransferProgress, dlg, [&refused, dlg] {
    if (refused) return;
    dlg->reject();
    refused = dlg->isVisible() && dlg->Downloading();
  });
  // Returns once the window closes itself after the transfer.
  dlg->exec();
  EXPECT_TRUE(refused);
  EXPECT_EQ(dlg->tMessage->text(), "Done!");
  EXPECT_EQ(dlg->lblDownload->text(), "Downloaded so far: 3 kb / 3 kb (100%)");
  EXPECT_EQ(dlg->ProgressBar1->maximum(), image.size());
  EXPECT_EQ(dlg->ProgressBar1->value(), image.size());
  EXPECT_FALSE(dlg->Animation1->isVisibleTo(dlg));
  EXPECT_EQ(ReadFile(FwFolder() + "board.hex"), image);
  EXPECT_TRUE(QDir(mLibrary::GetLocalDataFolder() + "tmp").entryList(QDir::Files).isEmpty());
  delete alive.data();
}

// Files missing in the firmware folder go through the download window; a
// name with folders in it lands under its last part; a failed download
// leaves its window open until the operator closes it, and marks its unit.
TEST_F(FwWindowsTest, FileCheckFetchesMissingFiles) {
  PutRemote("board.hex", SmallImage());
  StartFtp();
  SetCharger(2, "3.0", "1.0", "1.0", 1);
  // The server has no unit.hex, so this download fails; the folder parts must not let it land
  // outside the firmware folder.
  FwUnit[0] = Needs("../../unit.hex", "3.1");
  // Only the last part, board.hex, is fetched and stored.
  FwUnit[1] = Needs("sub\\..\\board.hex", "1.1");
  frmFwupdate* w = ClickNewFirmwareButton();
  ASSERT_NE(w, nullptr);

  // The operator closes the download window once it shows the failure.
  QStringList seen;
  QTimer operatorHand;
  // Records each distinct name and message pair once, and closes the window only when it shows
  // "Error!".
  QObject::connect(&operatorHand, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<frmFwDnload*>(window_->frmFwDnload.data());
    if (!dlg || !dlg->isVisible() || dlg->Downloading()) return;
    const QString state = dlg->lblFname->text() + "|" + dlg->tMessage->text();
    if (seen.isEmpty() || seen.back() != state) seen << state;
    if (dlg->tMessage->text() == "Error!") dlg->close();
  });
  operatorHand.start(50);
  w->tmrStart->stop();
  // Runs the file check inside this call; the download windows run their own event loops, and
  // operatorHand fires within them.
  w->tmrStart_Timer();
  operatorHand.stop();

  EXPECT_TRUE(seen.contains("../../unit.hex|Error!")) << seen.join(", ").toStdString();
  EXPECT_TRUE(MarkShown(w, 0, frmFwupdate::kMarkCrossed, "Firmware cannot be downloaded"));
  EXPECT_FALSE(FwUnit[0].FileAvailable);
  EXPECT_TRUE(MarkShown(w, 1, frmFwupdate::kMarkTicked, "Firmware available"));
  EXPECT_TRUE(FwUnit[1].FileAvailable);
  EXPECT_EQ(ReadFile(FwFolder() + "board.hex"), SmallImage());
  EXPECT_EQ(QDir(FwFolder()).entryList(QDir::Files), QStringList{"board.hex"});
  EXPECT_FALSE(QFile::exists(env_.dataHome() + "/unit.hex"));
  EXPECT_EQ(w->tMessage->text(), "Check if no batteries are present");
  w->tmrCheckEmpty->stop();
  w->close();
  Settle();

  // Nothing can be fetched: only Close is offered.
  QFile::remove(FwFolder() + "board.hex");
  // With the file gone from the server's folder as well, the check below cannot fetch it.
  QFile::remove(remote_ + "/orvane/board.hex");
  // Clears the control unit, so only board 1 is checked.
  FwUnit = {};
  FwUnit[1] = Needs("board.hex", "1.1");
  w = ClickNewFirmwareButton();
  operatorHand.start(50);
  w->tmrStart->stop();
  w->tmrStart_Timer();
  operatorHand.stop();
  EXPECT_TRUE(MarkShown(w, 1, frmFwupdate::kMarkCrossed, "Firmware cannot be downloaded"));
  EXPECT_EQ(w->tMessage->text(), "Firmware cannot be downloaded: try later");
  EXPECT_TRUE(w->cmdClose->isVisibleTo(w));
  EXPECT_TRUE(w->NoRestart);
  EXPECT_FALSE(w->tmrCheckEmpty->isActive());
  EXPECT_TRUE(QDir(FwFolder()).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace fwtest
