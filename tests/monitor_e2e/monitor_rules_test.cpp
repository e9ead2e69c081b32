// The monitor's command line, the back-end's arguments it makes, where its
// window first shows, and when it counts a back-end as running.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <cstdlib>

#include "common/mlibrary.h"
#include <unistd.h>

#include "common/mshare_data.h"
#include "monitor/frm_main.h"
#include "tests/support/qt_app.h"

namespace {

TEST(MonitorRulesTest, DebugModeOnlyForTheWordAlone) {
  const struct {
    const char* commandLine;
    bool debug;
  } cases[] = {
      {"DEBUG", true}, {"debug", true}, {"  Debug  ", true}, {"", false},
      {"DEBUG x", false}, {"x DEBUG", false}, {"DEBUGGING", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frmMain::IsDebugCommandLine(QString::fromLatin1(c.commandLine)), c.debug) << c.commandLine;
}

TEST(MonitorRulesTest, BackEndArgumentsAreSlotSerialAndDebug) {
  testsupport::EnsureQApplication();
  frmMain w;
  w.ProgramFolder = QStringLiteral("/opt/with blanks/");
  w.Slots[2].UsbSerial = QStringLiteral("A1B2C3D4  ");
  EXPECT_EQ(w.BackEndProgramPath(), QStringLiteral("/opt/with blanks/Quenta"));
  EXPECT_EQ(w.BackEndArguments(2), QStringList({"--", "2", "A1B2C3D4"}));
  w.DebugMode = true;
  EXPECT_EQ(w.BackEndArguments(2), QStringList({"--", "2", "A1B2C3D4", "DEBUG"}));
}

// What the status bar's tooltip says of an adapter the listing left out:
// the reason and what to do, never the driver's call and status code; with
// every slot busy, that too; a back-end of this program that no slot records
// as what it is.
TEST(MonitorRulesTest, AnAdapterLeftOutIsToldInATechniciansWords) {
  using Why = mD2XX::FTLeftOut::Why;
  using Fault = d2xx::D2xxDriver::OpenFault;
  struct Row {
    Why why;
    Fault fault;
    const char* detail;
    const char* line;
    bool slotsBusy = false;
    bool ownBackEnd = false;
  };
  const Row rows[] = {
      {Why::HeldElsewhere, Fault::InUse, "minicom (process 812)",
       "adapter FT12AB is in use by another program, minicom (process 812): its charger is served once that "
       "program lets it go"},
      {Why::HeldElsewhere, Fault::InUse, "minicom (process 812)",
       "adapter FT12AB is in use by another program, minicom (process 812); all four slots are busy", true},
      {Why::HeldElsewhere, Fault::InUse, "",
       "adapter FT12AB is in use by another program: its charger is served once that program lets it go"},
      {Why::HeldElsewhere, Fault::InUse, "Quenta (process 812)",
       "adapter FT12AB is held by a back-end of this program that no slot records (process 812): its charger "
       "is served once that back-end has ended",
       false, true},
      {Why::HeldElsewhere, Fault::InUse, "Quenta (process 812)",
       "adapter FT12AB is held by a back-end of this program that no slot records (process 812); all four "
       "slots are busy",
       true, true},
      {Why::NoFreeEntry, Fault::Other, "", "adapter FT12AB waits for a free slot"},
      {Why::CannotOpen, Fault::NoAccess, "permission denied on /dev/ttyUSB0",
       "adapter FT12AB cannot be opened: permission denied on /dev/ttyUSB0. Install the udev rule of the "
       "README's \"Real adapters\" section; the charger is then served by itself"},
      {Why::CannotOpen, Fault::Other, "Device Not Found",
       "adapter FT12AB cannot be opened: Device Not Found. Its charger is served as soon as it opens; else "
       "unplug the adapter and plug it in again"},
  };
  for (const Row& r : rows) {
    mD2XX::FTLeftOut left;
    left.Serial = QStringLiteral("FT12AB");
    left.Reason = r.why;
    left.Fault = r.fault;
    left.Detail = QLatin1String(r.detail);
    left.HolderPid = 812;
    EXPECT_EQ(frmMain::LeftOutLine(left, r.slotsBusy, r.ownBackEnd), QLatin1String(r.line)) << r.line;
  }
  // One without a serial number is named by its port and USB place.
  mD2XX::FTLeftOut unnamed;
  unnamed.Reason = Why::NoSerial;
  unnamed.Port = QStringLiteral("/dev/ttyUSB3");
  unnamed.Location = 0x01210000;
  EXPECT_EQ(frmMain::LeftOutLine(unnamed),
            QStringLiteral("an adapter without a serial number cannot be used (on /dev/ttyUSB3, USB location "
                           "0x01210000)"));
}

// Without a window manager (offscreen) the window has no frame: its own
// rectangle is centred on the screen's free area. With one, the end-to-end
// test of the README's commands measures the frame.
TEST(MonitorRulesTest, TheWindowIsCentredOnTheScreenAtItsFirstShow) {
  testsupport::EnsureQApplication();
  frmMain w;
  // Its face as the start gives it, for the screenshot.
  mLibrary::PaintGradient(w.Client, mLibrary::kGradientTop, mLibrary::kGradientBottom);
  w.CreateChargerButtons();
  for (qint16 s = 0; s < 4; ++s) w.ResetSlot(s);
  w.show();
  QApplication::processEvents();
  const QRect screen = w.screen()->availableGeometry();
  const QPoint off = w.frameGeometry().center() - screen.center();
  EXPECT_LE(std::abs(off.x()), 1) << w.frameGeometry().x() << " in " << screen.width();
  EXPECT_LE(std::abs(off.y()), 1) << w.frameGeometry().y() << " in " << screen.height();
  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  EXPECT_TRUE(w.screen()->grabWindow(0).save(ORVANE_TEST_OUTPUT_DIR "/monitor_centred.png"));

  // Only the first show: a window put elsewhere comes back where it was.
  w.move(10, 20);
  w.hide();
  w.show();
  QApplication::processEvents();
  EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(10, 20));
}

// Every text of the status bar's message panel fits it at the window's fixed
// width, measured with the panel's own font: a text cut at the panel's edge
// hides what it says.
TEST(MonitorRulesTest, EveryStatusTextFitsItsPanel) {
  testsupport::EnsureQApplication();
  frmMain w;
  w.MainStatBar->layout()->activate();
  const QLabel& panel = *w.StatPanel[4];
  const QFontMetrics metrics(panel.font());
  // A framed label leaves half an "x" before its text.
  const int room = panel.contentsRect().width() - metrics.horizontalAdvance(QLatin1Char('x')) / 2;
  // The counts as large as a lab meets them: the charges of a day's outage,
  // every channel of four chargers.
  const QString texts[] = {
      QStringLiteral("Ready"),
      QStringLiteral("Opening USB devices"),
      QStringLiteral("Monitoring chargers"),
      QStringLiteral("USB device detected..."),
      QStringLiteral("Closing..."),
      frmMain::HeldText(1),
      frmMain::HeldText(32),
      QStringLiteral("Waiting charges unreadable"),
      frmMain::WaitingText(1),
      frmMain::WaitingText(9999),
      frmMain::AsideText(1),
      frmMain::AsideText(99),
      frmMain::DamagedText(1),
      frmMain::DamagedText(99),
      QStringLiteral("1 adapter cannot be served"),
      QStringLiteral("9 adapters cannot be served"),
  };
  for (const QString& text : texts)
    EXPECT_LE(metrics.horizontalAdvance(text), room)
        << text.toStdString() << " in a panel of " << panel.width() << " pixels, font "
        << panel.font().toString().toStdString();
}

TEST(MonitorRulesTest, ABackEndRunsFromItsStartOn) {
  testsupport::EnsureQApplication();
  // A process that runs the back-end's program file.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString program = dir.filePath(QStringLiteral("Quenta"));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
  QProcess backEnd;
  backEnd.start(program, {QStringLiteral("60")});
  ASSERT_TRUE(backEnd.waitForStarted(5000));
  const auto running = static_cast<qint32>(backEnd.processId());
  const auto other = static_cast<qint32>(::getpid());

  frmMain w;
  const struct {
    const char* what;
    bool inUse;
    qint32 pid;
    bool counts;
  } cases[] = {
      {"no slot in use", false, 0, false},
      // Started, its window not published yet.
      {"a slot in use with its back-end started", true, other, true},
      // Its start (or restart) failed: nothing writes.
      {"a slot in use whose back-end could not be started", true, 0, false},
      {"a freed slot whose back-end still ends", false, running, true},
      {"a freed slot whose process is no back-end", false, other, false},
  };
  for (const auto& c : cases) {
    w.Slots[1].InUse = c.inUse;
    w.Slots[1].Pid = c.pid;
    mShareData::MonitorLinkRecs[1].BackEndHwnd = 0;
    EXPECT_EQ(w.IsOneMonitorRunning(), c.counts) << c.what;
  }
  backEnd.kill();
  backEnd.waitForFinished(5000);
}

// A back-end's command line as the take-over reads it: the slot and the
// whole serial, in each form the monitor writes it.
TEST(MonitorRulesTest, TheTakeOverReadsTheSlotAndSerialOfABackEndsLine) {
  const struct {
    QStringList words;
    int slot;  // -1: not a back-end line to take over
    const char* serial;
  } cases[] = {
      {{"/p/Quenta", "2", "A1B2C3D4"}, 2, "A1B2C3D4"},
      {{"/p/Quenta", "0", "SP AC", "DEBUG"}, 0, "SP AC"},
      {{"/p/Quenta", "1", "-h"}, 1, "-h"},
      {{"/p/Quenta", "3", "--", "--X"}, 3, "--X"},
      {{"/p/Quenta", "1", "--serial=-reverse", "DEBUG"}, 1, "-reverse"},
      {{"/p/Quenta", "4", "A1"}, -1, ""},
      {{"/p/Quenta", "x", "A1"}, -1, ""},
      {{"/p/Quenta", "1"}, -1, ""},
      {{"/p/Quenta", "1", "   "}, -1, ""},
      {{"/p/Quenta"}, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.join(QLatin1Char('|')).toStdString());
    const std::optional<frmMain::BackEndLine> line = frmMain::ParseBackEndLine(c.words);
    ASSERT_EQ(line.has_value(), c.slot >= 0);
    if (!line) continue;
    EXPECT_EQ(line->slot, c.slot);
    EXPECT_EQ(line->serial, QString::fromUtf8(c.serial));
  }
}

}  // namespace
