// The fleet-location dialog between two temporary folders: move, copy, merge,
// restore, and what it refuses.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QCheckBox>

#include "common/mlibrary.h"
#include "tests/fleet_location/location_fixture.h"

namespace fleettest {
namespace {

// Exercises the fleet-location dialog with gtest fixtures built on LocationTest. Each test builds
// fleets in the local_ and server_ folders with MakeFleet and WriteLog, and stages the folder
// picker and message-box answers through ui_. It then calls the dialog's click handlers directly
// and checks folder snapshots, the Backend setting, the mLibrary globals and the recorded message
// texts. A staged answer must be set before the click that consumes it. LocationPicture loads a
// named option picture from resources and converts it to RGB32, so pixel comparisons compare like
// formats.
QImage LocationPicture(const QString& name) {
  return QImage(":/fleet/location_" + name + ".png").convertToFormat(QImage::Format_RGB32);
}

// The button shows picture, pixel for pixel inside its edge.
::testing::AssertionResult Shows(QWidget* button, const QImage& picture) {
  // The grab is converted to the same RGB32 format as LocationPicture, so the pixel values compare
  // directly.
  const QImage shown = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The size check runs first, so the pixel loop never reads outside either image.
  if (shown.size() != picture.size())
    return ::testing::AssertionFailure() << "size " << shown.width() << "x" << shown.height();
  // A 3-pixel border is skipped on every side: a 289x209 button compares x from 3 to 285 and y
  // from 3 to 205.
  for (int y = 3; y < shown.height() - 3; ++y)
    for (int x = 3; x < shown.width() - 3; ++x)
      if (shown.pixel(x, y) != picture.pixel(x, y))
        return ::testing::AssertionFailure() << "differs at " << x << "," << y;
  return ::testing::AssertionSuccess();
}

// Shared by both fixtures, so a local charge and server charge 7 can carry the same logging date.
const QString kZyk01Date = QStringLiteral("2024-01-01 10:00:00");

// A fleet of two charges with their logs in the local folder.
class MoveTest : public LocationTest {
 protected:
  // Two charges, ids 1 and 2, each with a log. before_ records the local folder's contents for
  // later tests to compare against.
  void SetUp() override {
    LocationTest::SetUp();
    MakeFleet(local_, {{1, "ZYK01", "100", kZyk01Date, 10}, {2, "QX8", "A7", "2024-02-03 23:59:59", 3}});
    WriteLog(local_, 1, 1);
    WriteLog(local_, 2, 2);
    before_ = Snapshot(local_);
  }
  // Keyed by path relative to the folder, such as "Log/0000007.dat", with each file's bytes.
  QMap<QString, QByteArray> before_;
};

TEST_F(MoveTest, MoveToEmptyFolderMakesItTheFleet) {
  // At opening the fleet is local: its button is disabled, its marker is shown, and the delete box
  // is checked, so a transfer moves rather than copies.
  frmLocation& dlg = Dialog();
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Fleet Location"));
  EXPECT_FALSE(dlg.cmdLocal->isEnabled());
  EXPECT_TRUE(dlg.cmdServer->isEnabled());
  EXPECT_FALSE(dlg.shpActual[0]->isHidden());
  EXPECT_TRUE(dlg.shpActual[1]->isHidden());
  EXPECT_TRUE(dlg.chkDelete->isChecked());

  // The picker's folder comes without the trailing slash.
  ui_->Folder(server_.chopped(1));
  // Consumes the staged folder. Since the destination holds no fleet, the local files are moved
  // over unchanged.
  dlg.cmdServer_Click();

  EXPECT_EQ(Snapshot(server_), before_);
  EXPECT_TRUE(Snapshot(local_).isEmpty());
  // Unlike a move that merges, where the Log folder stays, a move into an empty folder leaves no
  // local Log folder behind.
  EXPECT_FALSE(QFileInfo::exists(local_ + "Log"));
  // The setting and FleetFolder carry the trailing slash even though the picker gave the folder
  // without it.
  EXPECT_EQ(BackendSetting(), server_);
  EXPECT_EQ(mLibrary::FleetFolder, server_);
  EXPECT_FALSE(mLibrary::FleetIsLocal);
  EXPECT_EQ(statusCalls_, 1);
  // Before the transfer, and again before the location changes.
  EXPECT_EQ(closeCalls_, 2);
  ASSERT_FALSE(ui_->Texts().isEmpty());
  EXPECT_EQ(ui_->Texts().last(), QStringLiteral("FleetDB moved successfully"));
  // Success is reported with the Exclamation icon.
  EXPECT_EQ(ui_->Boxes().last().icon, mUi::Icon::Exclamation);
  EXPECT_TRUE(dlg.cmdLocal->isEnabled());
  EXPECT_FALSE(dlg.cmdServer->isEnabled());
  EXPECT_FALSE(dlg.lblActual[1]->isHidden());
  EXPECT_TRUE(dlg.lblActual[0]->isHidden());
  // Exactly one picker was opened, with this caption.
  ASSERT_EQ(ui_->Dialogs().size(), 1);
  EXPECT_EQ(ui_->Dialogs().first().caption, QStringLiteral("Please select a folder"));
}

TEST_F(MoveTest, CopyKeepsTheSourceAndRestoreAsksFirst) {
  frmLocation& dlg = Dialog();
  // Unchecking delete turns the transfer into a copy, which leaves the local files in place.
  dlg.chkDelete->setChecked(false);
  // This time the folder is given with its trailing slash, and it is accepted as well.
  ui_->Folder(server_);
  dlg.cmdServer_Click();
  EXPECT_EQ(Snapshot(server_), before_);
  EXPECT_EQ(Snapshot(local_), before_);
  EXPECT_EQ(BackendSetting(), server_);

  // Back home: No changes nothing; Yes merges the server's fleet into the
  // copy left here (the same charges), with the delete box checked again.
  ui_->ClearShown();
  // Answering No must leave the setting on the server.
  ui_->Answer(mUi::Answer::No);
  dlg.cmdLocal_Click();
  EXPECT_EQ(ui_->Texts(), QStringList{"Are you sure you want to restore the fleet in the local PC ?"});
  EXPECT_EQ(ui_->Boxes().first().buttons, mUi::Buttons::YesNo);
  EXPECT_EQ(BackendSetting(), server_);

  ui_->ClearShown();
  ui_->Answer(mUi::Answer::Yes);
  // With delete checked again, the restore removes the server's database after merging it back.
  dlg.chkDelete->setChecked(true);
  dlg.cmdLocal_Click();
  // From the server's folder: the other PCs are to be pointed here.
  EXPECT_EQ(ui_->Texts().last(),
            "FleetDB restored successfully\nOther PCs that record into this fleet still name " + server_ +
                " in their \"Backend\" setting: point them at " + local_ +
                "; what they write into the old folder is not carried over.");
  EXPECT_EQ(BackendSetting(), local_);
  EXPECT_TRUE(mLibrary::FleetIsLocal);
  EXPECT_FALSE(QFileInfo::exists(server_ + "ZyFleet.dat"));
  // Still two charges: the server's charges match the copies left here and replace them rather
  // than being added.
  EXPECT_EQ(Charges(local_).size(), 2);
  EXPECT_EQ(LogTag(local_, 2), 2);
}

TEST_F(MoveTest, RefusedDestinationsTouchNothing) {
  // A symbolic link to the local folder, used as one of the refused spellings.
  QFile::link(QDir::cleanPath(local_), env_->root() + "/link");
  // A subfolder inside Log; before_ is taken again so it is included in the comparison.
  QDir().mkpath(local_ + "Log/old");
  before_ = Snapshot(local_);
  const QStringList refused = {
      local_,                                 // the fleet folder itself
      env_->root() + "/./server/../local",    // another spelling
      env_->root() + "/link",                 // a link to it
      local_ + "Log",                         // its log folder
      local_ + "Log/old",                     // inside its log folder
  };
  // Every spelling gets the refused text followed by "FleetDB not moved", with the local files,
  // the setting and FleetFolder left as they were.
  for (const QString& folder : refused) {
    SCOPED_TRACE(folder.toStdString());
    ui_->ClearShown();
    ui_->Folder(folder);
    Dialog().cmdServer_Click();
    EXPECT_EQ(ui_->Texts(), (QStringList{frmLocation::kRefusedText, "FleetDB not moved"}));
    EXPECT_EQ(Snapshot(local_), before_);
    EXPECT_EQ(BackendSetting(), "<none>");
    EXPECT_EQ(mLibrary::FleetFolder, local_);
  }
  // Cancelled picker: nothing at all.
  ui_->ClearShown();
  // An empty folder from the picker means it was cancelled, so no message is shown at all.
  ui_->Folder(QString());
  Dialog().cmdServer_Click();
  EXPECT_TRUE(ui_->Texts().isEmpty());
}

TEST_F(MoveTest, RunningBackEndDisablesBothButtons) {
  // Set before the dialog opens, so the check made at opening reports the running back-end with a
  // Critical icon and disables both buttons.
  running_ = true;
  frmLocation& dlg = Dialog();
  EXPECT_EQ(ui_->Texts(), QStringList{frmLocation::kRunningText});
  EXPECT_EQ(ui_->Boxes().first().icon, mUi::Icon::Critical);
  EXPECT_FALSE(dlg.cmdLocal->isEnabled());
  EXPECT_FALSE(dlg.cmdServer->isEnabled());
  // Both show their greyed pictures.
  EXPECT_TRUE(Shows(dlg.cmdLocal, LocationPicture("local_off")));
  EXPECT_TRUE(Shows(dlg.cmdServer, LocationPicture("server_off")));
  // Saves a screenshot into the test output folder. Only the success of the save is checked.
  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  EXPECT_TRUE(dlg.grab().save(ORVANE_TEST_OUTPUT_DIR "/fleet_location_disabled.png"));
}

// The two option pictures at their buttons' size: in colour with the
// caption, or greyed without it.
TEST_F(MoveTest, OptionPicturesWithCaptionOrGreyed) {
  // Called only for its side effect of loading the pictures.
  Dialog();  // loads the pictures
  // True when any pixel from row fromY down is darker than grey level 120, which is how a
  // caption's ink is detected.
  const auto ink = [](const QImage& image, int fromY) {
    for (int y = fromY; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 120) return true;
    return false;
  };
  // True only when every pixel has equal red, green and blue and a grey level of at least 100,
  // meaning a light, uncoloured picture.
  const auto grey = [](const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y);
        if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c) || qGray(c) < 100) return false;
      }
    return true;
  };
  // Rows 170 to 208 of the 209-row pictures hold the caption.
  constexpr int kCaptionTop = 170;
  for (const char* name : {"local", "server"}) {
    SCOPED_TRACE(name);
    const QImage picture = LocationPicture(name), off = LocationPicture(QString(name) + "_off");
    EXPECT_EQ(picture.size(), QSize(289, 209));
    EXPECT_EQ(off.size(), QSize(289, 209));
    EXPECT_TRUE(ink(picture, kCaptionTop));
    EXPECT_FALSE(grey(picture));
    EXPECT_FALSE(ink(off, kCaptionTop));
    EXPECT_TRUE(grey(off));
  }
}

// Wherever a button's state changes (the current option, a running
// back-end, a transfer that disables both), its picture follows.
TEST_F(MoveTest, OptionPicturesFollowTheButtonsState) {
  frmLocation& dlg = Dialog();
  // The button is exactly the pictures' size, so the size check in Shows can pass.
  EXPECT_EQ(dlg.cmdServer->size(), QSize(289, 209));
  EXPECT_TRUE(Shows(dlg.cmdLocal, LocationPicture("local_off")));
  EXPECT_TRUE(Shows(dlg.cmdServer, LocationPicture("server")));
  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  EXPECT_TRUE(dlg.grab().save(ORVANE_TEST_OUTPUT_DIR "/fleet_location.png"));

  // Changing the enabled state alone swaps the picture; no other call is needed.
  dlg.cmdServer->setEnabled(false);
  EXPECT_TRUE(Shows(dlg.cmdServer, LocationPicture("server_off")));
  dlg.cmdServer->setEnabled(true);
  dlg.cmdLocal->setEnabled(true);
  EXPECT_TRUE(Shows(dlg.cmdServer, LocationPicture("server")));
  EXPECT_TRUE(Shows(dlg.cmdLocal, LocationPicture("local")));
}

TEST_F(MoveTest, BackEndStartedAfterOpeningStopsTheTransfer) {
  frmLocation& dlg = Dialog();
  EXPECT_TRUE(dlg.cmdServer->isEnabled());
  // Set only after opening, so the button is enabled at first and the check made at click time is
  // the one that refuses.
  running_ = true;
  ui_->Folder(server_);
  dlg.cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), (QStringList{frmLocation::kRunningText, "FleetDB not moved"}));
  EXPECT_FALSE(dlg.cmdLocal->isEnabled());
  EXPECT_FALSE(dlg.cmdServer->isEnabled());
  EXPECT_EQ(Snapshot(local_), before_);
  // Nothing has been written to the server and the setting is unchanged.
  EXPECT_TRUE(Snapshot(server_).isEmpty());
  EXPECT_EQ(BackendSetting(), "<none>");
}

// The monitor starts the back-ends it held during the transfer when the
// dialog hands over: the new location is shown by then, and its check for
// running back-ends does not see them.
TEST_F(MoveTest, BackEndsHeldDuringTheTransferStartAfterTheLocationIsShown) {
  // A value of -1 shows that the handover callback never ran.
  int statusCallsBefore = -1;
  qsizetype boxesBefore = -1;
  // Runs when the dialog hands over. It records how far the dialog had got and starts a back-end,
  // which a later running check would refuse.
  whenHandedOver_ = [&] {
    statusCallsBefore = statusCalls_;
    boxesBefore = ui_->Texts().size();
    running_ = true;
  };
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), QStringList{"FleetDB moved successfully"});
  EXPECT_EQ(endCalls_, 1);
  EXPECT_EQ(statusCallsBefore, 1);  // after the status bar was told
  EXPECT_EQ(boxesBefore, 0);        // before the message
  EXPECT_EQ(BackendSetting(), server_);
  // The local button is enabled even though running_ is now true, so no running check happens
  // after the handover.
  EXPECT_TRUE(Dialog().cmdLocal->isEnabled());
}

TEST_F(MoveTest, ShownModalUntilTheMonitorClosesIt) {
  bool wasOpen = false;
  // A zero timer fires inside ShowModal's event loop. It checks the active modal dialog and then
  // closes it, which lets ShowModal return.
  QTimer::singleShot(0, [&] {
    const auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    wasOpen = open && open->objectName() == "frmLocation" && open->isModal();
    frmLocation::CloseIfOpen();
  });
  // Every callback passed here is a stub that does nothing, and the first one returns false.
  frmLocation::ShowModal(nullptr, {[] { return false; }, [] {}, [] {}, [] {}, {}});
  EXPECT_TRUE(wasOpen);
  frmLocation::CloseIfOpen();  // none open: nothing happens
}

TEST_F(MoveTest, MissingSourceDatabaseFailsWithItsNumber) {
  // Without the source database, the transfer fails with error number 2 and the file's reason in
  // the text.
  QFile::remove(local_ + "ZyFleet.dat");
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  const QString reason = local_ + "ZyFleet.dat: No such file or directory";
  EXPECT_EQ(ui_->Texts(), (QStringList{"Operation Failed (Fleet), (Err:2)\n" + reason,
                                       "FleetDB not moved"}));
  EXPECT_TRUE(Snapshot(server_).isEmpty());
  // Not even an empty file or folder is left in the server folder.
  EXPECT_TRUE(QDir(server_).isEmpty());
  EXPECT_EQ(BackendSetting(), "<none>");
}

// ---- Merge -------------------------------------------------------------------

class MergeTest : public LocationTest {
 protected:
  // The server holds charges 5 and 7. Charge 7's model is lower case, yet it still has the same
  // serial and date as the local ZYK01 charges.
  void SetUp() override {
    LocationTest::SetUp();
    // The server's fleet: charge 7 is the ZYK01 charge logged there first.
    MakeFleet(server_, {{5, "QX8", "B1", "2023-05-05 08:00:00", 1},
                        {7, "zyk01", "100", kZyk01Date, 50}});
    WriteLog(server_, 5, 5);
    WriteLog(server_, 7, 70);
  }
};

TEST_F(MergeTest, MatchingChargeIsReplacedAndNewOneNumbered) {
  // Charge 3 matches server charge 7. Charge 4 is logged one second later, so it counts as a new
  // charge. Charge 6 has quotes in its model and serial.
  MakeFleet(local_, {{3, "ZYK01", "100", kZyk01Date, 51},
                     {4, "ZYK01", "100", "2024-01-01 10:00:01", 52},
                     {6, "O'Brien", "X'1", "2024-03-01 12:00:00", 1}});
  WriteLog(local_, 3, 3);
  WriteLog(local_, 4, 4);
  // Charge 6 has no log: passed over.

  frmLocation& dlg = Dialog();
  QStringList shown;
  // A zero-interval timer fires whenever the transfer lets events run, collecting each distinct
  // activity text the label shows.
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!dlg.lblActivity->text().isEmpty() && !shown.contains(dlg.lblActivity->text()))
      shown.append(dlg.lblActivity->text());
  });
  watch.start();
  ui_->Folder(server_);
  dlg.cmdServer_Click();
  watch.stop();

  EXPECT_EQ(ui_->Texts().last(), QStringLiteral("FleetDB moved successfully"));
  // The activity text is built from the model, "#" and serial, then "logged on" and the date.
  EXPECT_TRUE(shown.contains("Transferring: ZYK01 #100 logged on 2024-01-01 10:00:00"))
      << shown.join(" | ").toStdString();
  const QList<Charge> rows = Charges(server_);
  ASSERT_EQ(rows.size(), 4);
  // Charge 7 keeps its id but takes the local row's model spelling and cycles of 51.
  EXPECT_EQ(rows[1].id, 7);
  EXPECT_EQ(rows[1].model, "ZYK01");  // the source row, whole
  EXPECT_EQ(rows[1].cycles, 51);
  // New charges are numbered after the highest existing id of 7, giving ids 8 and 9.
  EXPECT_EQ(rows[2].id, 8);  // one second later is another charge
  EXPECT_EQ(rows[2].cycles, 52);
  EXPECT_EQ(rows[3].id, 9);
  EXPECT_EQ(rows[3].model, "O'Brien");
  EXPECT_EQ(rows[3].serno, "X'1");
  // Charge 7's log is now local charge 3's log, with tag 3 replacing 70.
  EXPECT_EQ(LogTag(server_, 7), 3);
  EXPECT_EQ(LogTag(server_, 8), 4);
  EXPECT_EQ(LogTag(server_, 5), 5);
  // Charge 9 gets no log, since local charge 6 had none.
  EXPECT_FALSE(Snapshot(server_).contains("Log/0000009.dat"));
  // Moved: the source database and the copied logs are gone, the folder stays.
  EXPECT_TRUE(Snapshot(local_).isEmpty());
  EXPECT_TRUE(QFileInfo::exists(local_ + "Log"));
  EXPECT_EQ(BackendSetting(), server_);
  // After the transfer the progress bar is hidden again and the activity text is cleared.
  EXPECT_TRUE(dlg.ProgressBar1->isHidden());
  EXPECT_TRUE(dlg.lblActivity->text().isEmpty());
}

TEST_F(MergeTest, EmptySourceIsDeleted) {
  // A source fleet with no charges is still deleted, and the server's charges and logs stay byte
  // for byte.
  MakeFleet(local_, {});
  const auto serverBefore = Snapshot(server_);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts().last(), QStringLiteral("FleetDB moved successfully"));
  EXPECT_FALSE(QFileInfo::exists(local_ + "ZyFleet.dat"));
  EXPECT_EQ(Charges(server_).size(), 2);
  EXPECT_EQ(Snapshot(server_).value("Log/0000007.dat"), serverBefore.value("Log/0000007.dat"));
  EXPECT_EQ(BackendSetting(), server_);
}

TEST_F(MergeTest, DamagedDatabaseOnEitherSideEndsTheMerge) {
  MakeFleet(local_, {{3, "ZYK01", "100", kZyk01Date, 51}});
  WriteLog(local_, 3, 3);
  const auto localBefore = Snapshot(local_);
  // 4096 bytes of 'x' overwrite the database file so it cannot be read.
  const QByteArray garbage(4096, 'x');

  // Each round damages one side: the server first, then the local database.
  for (const QString& damaged : {server_, local_}) {
    SCOPED_TRACE(damaged.toStdString());
    const QString db = damaged + "ZyFleet.dat";
    // A good copy is kept so it can be put back after the round.
    QFile::copy(db, db + ".good");
    {
      QFile f(db);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(garbage);
    }
    ui_->ClearShown();
    ui_->Folder(server_);
    Dialog().cmdServer_Click();
    // The message names the damaged file.
    const QString text = ui_->Texts().join('\n');
    EXPECT_TRUE(ui_->Texts().last().startsWith("FleetDB not moved")) << text.toStdString();
    // The damaged file's path appears exactly once across all the shown texts.
    EXPECT_EQ(text.count(db), 1) << text.toStdString();
    EXPECT_EQ(BackendSetting(), "<none>");
    EXPECT_EQ(mLibrary::FleetFolder, local_);
    // Putting the good copy back ensures the next round has only one damaged side.
    QFile::remove(db);
    QFile::rename(db + ".good", db);
  }
  // After both rounds the local fleet is exactly as it was.
  EXPECT_EQ(Snapshot(local_), localBefore);
}

}  // namespace
}  // namespace fleettest
