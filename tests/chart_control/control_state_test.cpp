// The control's states and public members: what OpenData leaves on each kind
// of bad input, sampling, closing, the export folder, the debug read-out, the
// logo file and the refresh timer's failures.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "tests/chart_control/chart_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using namespace charttest;

// Tools, viewers and the lamp as one picture of the state.
struct Shown {
  // Whether all tools are enabled, whether both chart viewers are visible, and whether the
  // activity lamp is visible.
  bool tools, viewers, lamp;
  bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{tools " << s.tools << ", viewers " << s.viewers << ", lamp " << s.lamp << "}";
}
// Tools is true only when all eight buttons are enabled; any mix of enabled and disabled buttons
// also fails the check below. The lamp needs both its shape and its label visible.
Shown ShownOf(glimora::KvBatChartImpl& c) {
  bool tools = true, anyTool = false;
  for (QToolButton* b : {c.cmdZoomExt, c.cmdZoomOut, c.cmdZoomIn, c.cmdScroll, c.optRuler,
                         c.optCapRuler, c.cmdSavePic, c.cmdSaveData}) {
    tools = tools && b->isEnabled();
    anyTool = anyTool || b->isEnabled();
  }
  EXPECT_EQ(tools, anyTool) << "the tools are switched together";
  return {tools, !c.ChartViewer[0]->isHidden() && !c.ChartViewer[1]->isHidden(),
          !c.shActivity->isHidden() && !c.lblActivity[0]->isHidden()};
}
// Nothing open; a table open but not sampling; sampling.
const Shown kEmpty{false, false, false};
const Shown kShowing{true, true, false};
const Shown kSampling{true, true, true};

class ControlStateTest : public ChartTest {};

TEST_F(ControlStateTest, StartsEmpty) {
  auto& c = Impl();
  EXPECT_EQ(ShownOf(c), kEmpty);
  EXPECT_EQ(c.SelectedChart, 0);
  EXPECT_TRUE(c.optChart[0]->isChecked());
  EXPECT_FALSE(c.lblNoData[0]->isHidden());
  EXPECT_TRUE(c.lDebug->isHidden());
  EXPECT_FALSE(c.tmrRefresh->isActive());
  EXPECT_EQ(c.SampleCount, 0);
  EXPECT_EQ(c.cmdZoomExt->toolTip(), "Zoom Extent");
  EXPECT_EQ(c.lMouse[1]->text(), "Current:");
  EXPECT_EQ(c.lblActivity[1]->text(), "Sampling");
  // Each of the four zoom and pan icons must be loaded.
  for (const char* key : {"ZIn", "NoZ", "ZOut", "Pan"}) EXPECT_FALSE(c.ImgLIcon(key).isNull()) << key;
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(ControlStateTest, BadInputEndsEmptyWithItsMessage) {
  const QString good = MakeSampleDb("good.dat", Ramp(4));
  const QString notDb = env_.dataHome() + "/notdb.dat";
  {
    QFile f(notDb);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' make a file that exists but has no database header.
    f.write(QByteArray(4096, 'x'));
  }
  ASSERT_TRUE(Exec(good, "CREATE TABLE Seven (Sec INTEGER, V INTEGER, I INTEGER, V1 INTEGER, "
                         "V2 INTEGER, V3 INTEGER, V4 INTEGER)"));
  ASSERT_TRUE(Exec(good, "CREATE TABLE NoSec (Secs INTEGER, V INTEGER, I INTEGER, V1 INTEGER, "
                         "V2 INTEGER, V3 INTEGER, V4 INTEGER, T REAL)"));
  const QString open = "Error in OpenData (ActiveX): ";
  const QString noField = "Item cannot be found in the collection corresponding to the requested "
                          "name or ordinal.";
  struct Row {
    QString file, table, text;
    // Each row first reopens the good table, so every failure is seen to clear a showing chart
    // back to kEmpty.
    int number;  // 0: the text is the whole box
  };
  const Row rows[] = {
      {env_.dataHome() + "/none.dat", "B1", "No data available!", 0},
      {notDb, "B1", open + "file is not a database", 26},
      {good, "B9", open + "no such table: B9", 1},
      {good, "Seven", open + noField, 3265},
      {good, "NoSec", open + noField, 3265},
  };
  for (const Row& r : rows) {
    Control().OpenData(good, "B1", 14);
    ASSERT_EQ(ShownOf(Impl()), kShowing);
    Control().OpenData(r.file, r.table, 14);
    const QStringList texts = TakeTexts();
    ASSERT_EQ(texts.size(), 1) << r.table.toStdString();
    if (r.number == 0)
      EXPECT_EQ(texts[0], r.text);
    else
      EXPECT_TRUE(IsError(texts[0], r.text, r.number));
    EXPECT_EQ(ShownOf(Impl()), kEmpty) << r.text.toStdString();
  }
  // The table that failed is not open: the refresh timer does nothing with it.
  Control().StartSampling();
  // After the failures the recordset state is 0, so a tick finds no open table and shows no box.
  Impl().tmrRefresh_Timer();
  EXPECT_EQ(Impl().DataRecordset.State(), 0);
  EXPECT_TRUE(TakeTexts().isEmpty());
  Control().StopSampling();
  // The missing file's box carries the exclamation icon and the library's title.
  Control().OpenData(env_.dataHome() + "/none.dat", "B1");
  ASSERT_EQ(ui_->Boxes().size(), 1);
  EXPECT_EQ(ui_->Boxes()[0].title, "Glimora");
  EXPECT_EQ(ui_->Boxes()[0].icon, mUi::Icon::Exclamation);
  EXPECT_EQ(ui_->Boxes()[0].buttons, mUi::Buttons::OK);
}

TEST_F(ControlStateTest, OffscreenTheBoxesGoToStderr) {
  testing::internal::CaptureStderr();
  Control().OpenData(env_.dataHome() + "/none.dat", "B1");
  const std::string err = testing::internal::GetCapturedStderr();
  // The box is written as its title in brackets, the text, and the button taken.
  EXPECT_NE(err.find("[Glimora] No data available! -> OK"), std::string::npos) << err;
}

TEST_F(ControlStateTest, AFileLockedBeyondTheBusyTimeoutIsAnError) {
  // A charge log in the fleet folder keeps the rollback journal, where a
  // writer's lock keeps readers out.
  const QString db = MakeSampleDb("log.dat", Ramp(3));
  // The test switches the file out of WAL so that the exclusive write lock also blocks the
  // control's read.
  ASSERT_TRUE(Exec(db, "PRAGMA journal_mode=DELETE"));
  localdb::Connection writer;
  ASSERT_TRUE(writer.Open(db, localdb::Journal::AsIs));
  ASSERT_TRUE(writer.Execute("BEGIN EXCLUSIVE"));
  Control().OpenData(db, "B1");
  const QStringList texts = TakeTexts();
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(IsError(texts[0], "Error in OpenData (ActiveX): database is locked", 5));
  EXPECT_EQ(ShownOf(Impl()), kEmpty);
  // Ends the writer's transaction and releases the lock.
  writer.Execute("ROLLBACK");
}

TEST_F(ControlStateTest, AMissingFileLeavesThePreviousTableOpenAndRefreshing) {
  const QString db = MakeSampleDb("QXLog0.dat", Ramp(4));
  auto& c = Impl();
  Control().OpenData(db, "B1", 14);
  Control().StartSampling();
  Control().OpenData(env_.dataHome() + "/gone.dat", "B1", 14);
  EXPECT_EQ(TakeTexts(), QStringList{"No data available!"});
  // The missing file switches the tools off and hides the viewers, while sampling and the lamp
  // stay on.
  EXPECT_EQ(ShownOf(c), (Shown{false, false, true}));
  Append(db, Ramp(2, 5, 100));
  c.tmrRefresh_Timer();
  // The previous table is still open: 4 rows plus the 2 appended give 6.
  EXPECT_EQ(c.SampleCount, 6);
  // The tools stay off although rows arrived, because the failed open left them off.
  EXPECT_FALSE(c.cmdZoomIn->isEnabled());
}

TEST_F(ControlStateTest, SamplingAndClosing) {
  auto& c = Impl();
  // Nothing open: tools and lamp on, the ticks change nothing.
  Control().StartSampling();
  EXPECT_EQ(ShownOf(c), kSampling);
  EXPECT_TRUE(c.Sampling);
  EXPECT_TRUE(c.tmrRefresh->isActive());
  EXPECT_EQ(c.tmrRefresh->interval(), 1000);
  c.tmrRefresh_Timer();
  EXPECT_EQ(c.SampleCount, 0);
  // With nothing to read, a tick leaves the lamp label's window colour black.
  EXPECT_EQ(c.lblActivity[0]->palette().color(QPalette::Window), QColor(0, 0, 0));
  Control().StopSampling();
  EXPECT_EQ(ShownOf(c), kShowing);  // the tools stay on
  EXPECT_FALSE(c.tmrRefresh->isActive());
  // A second stop changes nothing.
  Control().StopSampling();
  EXPECT_EQ(ShownOf(c), kShowing);

  Control().CloseData();  // nothing open
  EXPECT_EQ(ShownOf(c), kEmpty);
  EXPECT_EQ(c.SampleCount, 0);

  const QString db = MakeSampleDb("QXLog0.dat", Ramp(4));
  Control().OpenData(db, "B1", 14);
  Control().StartSampling();
  EXPECT_EQ(ShownOf(c), kSampling);
  Control().CloseData();
  EXPECT_EQ(ShownOf(c), kEmpty);
  EXPECT_EQ(c.SampleCount, 0);
  EXPECT_FALSE(c.Sampling);
  EXPECT_EQ(c.DataRecordset.State(), 0);
  // Ramp(4) ends at 15 s (rows at 0, 5, 10, 15), and CloseData leaves that value alone.
  EXPECT_EQ(c.Duration, 15);  // kept until the next refresh
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(ControlStateTest, TheRefreshTimerRefreshesEverySecond) {
  const QString db = MakeSampleDb("QXLog0.dat", Ramp(4));
  auto& c = Impl();
  Control().OpenData(db, "B1", 14);
  Control().StartSampling();
  Append(db, Ramp(3, 5, 100));
  // Only the real one-second timer runs here: it must pick up the 3 new rows (4 + 3 = 7) within
  // three seconds.
  EXPECT_TRUE(testsupport::WaitFor([&] { return c.SampleCount == 7; }, 3000));
}

TEST_F(ControlStateTest, AFailingTimerRefreshKeepsThePictureAndIsReportedOnce) {
  const QString db = MakeSampleDb("QXLog0.dat", Ramp(4));
  auto& c = Impl();
  Control().OpenData(db, "B1", 14);
  Control().StartSampling();
  const auto drawn = c.DrawCount;
  ASSERT_TRUE(localdb::RemoveDatabaseFile(db));
  // Three failing ticks give one box; the old samples and the picture stay as they were.
  for (int tick = 0; tick < 3; ++tick) c.tmrRefresh_Timer();
  EXPECT_EQ(TakeTexts(), QStringList{"Error in RefreshData: Could not find file '" + db +
                                     "'. [3024]"});
  EXPECT_EQ(c.SampleCount, 4);
  EXPECT_EQ(c.DrawCount, drawn);

  // The back-end makes the file again: the next tick reads the new file.
  MakeSampleDb("QXLog0.dat", Ramp(2, 5, 0));
  // The recreated file is read afresh: 2 rows, and only the visible chart 0 is redrawn.
  c.tmrRefresh_Timer();
  EXPECT_EQ(c.SampleCount, 2);
  EXPECT_EQ(c.DrawCount[0], drawn[0] + 1);
  ASSERT_TRUE(localdb::RemoveDatabaseFile(db));
  c.tmrRefresh_Timer();
  // A success between the failures resets the reporting, so the next failure shows a box again.
  EXPECT_EQ(TakeTexts().size(), 1);  // a new run of failures is reported again
}

TEST_F(ControlStateTest, TheExportFolderIsTakenOnce) {
  const QString app = settingskeys::kAppKvBatChart;
  const QString section = settingskeys::kSectionStartup;
  const QString key = settingskeys::kKeyDefaultDir;
  Control().SetDefaultSavedir("/srv/first/");
  EXPECT_EQ(Impl().DefaultDir, "/srv/first/");
  EXPECT_EQ(mLibrary::GetSetting(app, section, key, "-"), "/srv/first/");
  // Once a folder is stored, later calls leave both the member and the setting unchanged.
  Control().SetDefaultSavedir("/srv/second/");
  EXPECT_EQ(Impl().DefaultDir, "/srv/first/");
  EXPECT_EQ(mLibrary::GetSetting(app, section, key, "-"), "/srv/first/");
  // A second control reads the same setting at creation.
  KvBatChart other;
  EXPECT_EQ(ImplOf(other).DefaultDir, "/srv/first/");
}

TEST_F(ControlStateTest, DebugReadOut) {
  auto& c = Impl();
  Control().SetDebugMode(true);
  EXPECT_FALSE(c.lDebug->isHidden());
  EXPECT_EQ(c.lDebug->text(), "Debug data:");
  Control().SetDebugMode(false);
  EXPECT_TRUE(c.lDebug->isHidden());
  // Hiding the read-out keeps its text.
  EXPECT_EQ(c.lDebug->text(), "Debug data:");
}

TEST_F(ControlStateTest, TheLogoIsWrittenOnceIntoTheLibraryFolder) {
  const QString logo = libraryFolder_.path() + "/Kvlogo.gif";
  Control();
  QFile f(logo);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The logo is written when the control is created, and the file starts with a GIF signature.
  EXPECT_TRUE(f.readAll().startsWith("GIF8"));
  f.close();
  // A second control finds it and leaves it as it is.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("kept");
  f.close();
  { KvBatChart second; }
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "kept");
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(ControlStateTest, AFolderThatCannotBeWrittenMeansNoLogoAndNoMessage) {
  // A folder below a file cannot be made, not even by root.
  const QString file = libraryFolder_.path() + "/plain";
  // The regular file "plain" means no folder can be created below it.
  QFile(file).open(QIODevice::WriteOnly);
  glimora::SetLibraryFolder(file + "/lib");
  KvBatChart control;
  EXPECT_FALSE(QFile::exists(file + "/lib/Kvlogo.gif"));
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(ControlStateTest, AResizeLaysOutAndRedrawsBothCharts) {
  auto& c = Impl();
  Control().OpenData(MakeSampleDb("QXLog0.dat", Ramp(3)), "B1", 14);
  const auto drawn = c.DrawCount;
  Control().resize(900, 600);
  // Delivers the queued resize so layout and redraw happen before the checks.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(c.DrawCount[0], drawn[0] + 1);
  EXPECT_EQ(c.DrawCount[1], drawn[1] + 1);
  // 600 twips of tool bar (40 px); scroll bars of 250 twips (17 px).
  EXPECT_EQ(c.frChart[0]->geometry(), QRect(0, 40, 900, 560));
  // 600 twips make 40 px (15 per px) and 250 twips about 17 px: the frame is 600 − 40 = 560 high,
  // and the viewer is 900 − 17 = 883 wide and 560 − 17 = 543 high.
  EXPECT_EQ(c.ChartViewer[0]->geometry(), QRect(0, 0, 883, 543));
  EXPECT_EQ(c.HScrollBar[1]->geometry(), QRect(0, 543, 883, 17));
  EXPECT_EQ(c.VScrollBar[1]->geometry(), QRect(883, 0, 17, 543));
  // The "no data" label is centred in the frame to within two pixels.
  EXPECT_LE((c.lblNoData[0]->geometry().center() - c.frChart[0]->rect().center()).manhattanLength(),
            2);
  // The gradient behind the tool bar: white at the top, the back colour below
  // a quarter of the height.
  const QImage surface = c.UserControl->palette().window().texture().toImage();
  // Allows ±3 per colour channel for the gradient's interpolation.
  const auto near = [](QRgb pixel, QColor want) {
    const QColor got(pixel);
    return std::abs(got.red() - want.red()) <= 3 && std::abs(got.green() - want.green()) <= 3 &&
           std::abs(got.blue() - want.blue()) <= 3;
  };
  // The top row and row 149 are gradient samples; from row 150, a quarter of 600, the fill is
  // flat.
  EXPECT_TRUE(near(surface.pixel(600, 0), QColor(255, 255, 255)));
  EXPECT_TRUE(near(surface.pixel(600, 149), QColor(0, 124, 195)));
  EXPECT_EQ(QColor(surface.pixel(5, 150)), QColor(224, 224, 224));
  EXPECT_EQ(QColor(surface.pixel(5, 599)), QColor(224, 224, 224));
}

}  // namespace
