// The battery grid under the mouse: which chart button a press finds, the
// tips, and the chart viewer started on a release. This program is built into
// a program folder of its own that holds a link to the real viewer Dravik, so
// the back-end window in this process starts the viewer as the back-end
// program does. The viewers' arguments are read from /proc/<pid>/cmdline; in
// the test's own process namespace every Dravik there is one of the test's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QScrollBar>
#include <QThread>
#include <map>
#include <memory>

#include <signal.h>

#include "backend/frm_main.h"
#include "common/mlibrary.h"
#include "common/mqxprocess.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "tests/support/monitor_harness.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

using mShareData::ChartLinkRecord;

constexpr int kSlot = 1;
const QString kViewer = QStringLiteral("Dravik");

void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QThread::msleep(20);
  }
  return true;
}

class ChartButtonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::EnsureQApplication(); }

  void SetUp() override {
    ASSERT_TRUE(monitor_.CreateMaps());
    ASSERT_TRUE(QFile::exists(mLibrary::AppPathSlash() + kViewer)) << "the viewer is missing";
    ASSERT_TRUE(mShareData::OpenSharedMap02(kSlot, settingskeys::ChartMapName(kSlot)));
    mShareData::ReadSharedMap02(kSlot);
    BuildWindow();
  }

  void TearDown() override {
    for (qint32 pid : ViewerPids())
      if (mQXProcess::IsProcessExe(pid, kViewer)) ::kill(pid, SIGKILL);
    mShareData::DeleteSharedMap02(kSlot);
    w_.reset();
  }

  // A fresh window of the slot with its grids and tips, shown.
  void BuildWindow() {
    w_ = std::make_unique<frmMain>();
    w_->Slot = kSlot;
    w_->SetupBatteryGrid();
    w_->SetupChargerGrid();
    w_->grBat->show();
    w_->grCharger->show();
    w_->CreateGridTooltips();
    w_->ChargerInfo.Model = QStringLiteral("  QXN8D ");
    w_->ChargerInfo.Serial = QStringLiteral(" A1234  ");
    w_->show();
    Settle();
  }

  // The viewers that run: process id -> their arguments.
  std::map<qint32, QStringList> Viewers() const {
    std::map<qint32, QStringList> found;
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool number = false;
      const qint32 pid = name.toInt(&number);
      if (!number || !mQXProcess::IsProcessExe(pid, kViewer)) continue;
      QFile f("/proc/" + name + "/cmdline");
      if (!f.open(QIODevice::ReadOnly)) continue;
      // Arguments end with a NUL each; the first is the program.
      QStringList args = QString::fromLocal8Bit(f.readAll()).split(QChar(0));
      if (args.size() < 2) continue;
      args.removeLast();
      args.removeFirst();
      found[pid] = args;
    }
    return found;
  }
  std::vector<qint32> ViewerPids() const {
    std::vector<qint32> pids;
    for (const auto& [pid, args] : Viewers()) pids.push_back(pid);
    return pids;
  }

  // Centre of a cell of grBat in its viewport, as drawn now.
  QPoint CellCentre(int row, int col) const {
    const FlexGrid* g = w_->grBat;
    return {g->columnViewportPosition(col) + g->columnWidth(col) / 2,
            g->rowViewportPosition(row) + g->rowHeight(row) / 2};
  }

  void Mouse(QEvent::Type type, const QPoint& at, Qt::MouseButton button = Qt::LeftButton) {
    QWidget* viewport = w_->grBat->viewport();
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(at), viewport->mapToGlobal(QPointF(at)),
                  type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
  }
  void Press(const QPoint& at, Qt::MouseButton button = Qt::LeftButton) {
    Mouse(QEvent::MouseButtonPress, at, button);
  }
  void Release(const QPoint& at) { Mouse(QEvent::MouseButtonRelease, at); }
  void Move(const QPoint& at) { Mouse(QEvent::MouseMove, at); }

  QString HeaderPicture(int ch) const { return w_->grBat->Model()->CellPictureKey(0, ch); }

  ChartLinkRecord ReadChartLink() { return monitor_.ReadChartLink(); }

  // Writes one field of the chart-link map, as the monitor or another writer does.
  void WriteCloseRequest(int ch, qint16 value) {
    mShareData::ChartLinkRecs[kSlot].Channel(ch).CloseRequest = value;
    mShareData::WriteSharedMap02(kSlot, mShareData::CloseRequestField(ch));
  }

  testsupport::ScopedTestEnv env_;
  testsupport::MonitorHarness monitor_{kSlot};
  std::unique_ptr<frmMain> w_;
};

TEST_F(ChartButtonTest, PressFindsTheChannelOfTheHeaderCellUnderThePointer) {
  struct Row {
    const char* what;
    std::vector<int> missing;  // channels the charger lacks
    int scrollToCol;           // battery column scrolled to the left edge, 0 for none
    int row;                   // the cell pressed: its row,
    int shownCol;              // and the nth battery column in view (0 the label column)
    int expected;              // pressed channel, 0 for none
  };
  const Row rows[] = {
      {"third header", {}, 0, 0, 3, 3},
      {"last header", {}, 0, 0, 8, 8},
      {"Parameter cell", {}, 0, 0, 0, 0},
      {"status row", {}, 0, 1, 3, 0},
      {"value row", {}, 0, 5, 2, 0},
      {"two leading channels missing", {1, 2}, 0, 0, 1, 3},
      {"channel missing between present ones", {5}, 0, 0, 5, 6},
      {"two missing between present ones", {3, 4}, 0, 0, 4, 6},
      {"scrolled sideways by two columns", {}, 3, 0, 1, 3},
      {"scrolled, with a channel missing further on", {5}, 4, 0, 2, 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    BuildWindow();
    FlexGrid* g = w_->grBat;
    for (int ch : r.missing) {
      g->Model()->SetColWidth(ch, 0);
      g->Model()->SetPicture(0, ch, QString(), Qt::AlignRight | Qt::AlignVCenter);
    }
    if (r.scrollToCol > 0) {
      // Narrow enough to scroll sideways.
      g->resize(g->columnWidth(0) + 3 * g->columnWidth(1), g->height());
      Settle();
      QScrollBar* bar = g->horizontalScrollBar();
      bar->setValue(bar->value() + g->columnViewportPosition(r.scrollToCol));
      Settle();
      ASSERT_EQ(g->columnViewportPosition(r.scrollToCol), 0);
    }
    Settle();
    std::vector<int> inView;
    for (int c = 1; c <= 8; ++c)
      if (g->columnWidth(c) > 0 && g->columnViewportPosition(c) >= 0) inView.push_back(c);
    const int col = r.shownCol == 0 ? 0 : inView.at(static_cast<size_t>(r.shownCol - 1));

    Press(CellCentre(r.row, col), Qt::RightButton);
    EXPECT_EQ(w_->PressedChannel, r.expected);
    if (r.expected > 0) {
      EXPECT_EQ(HeaderPicture(r.expected), "BCHART02");
    }
    // No viewer from the table: the window goes without a release.
  }
  EXPECT_TRUE(Viewers().empty());
}

TEST_F(ChartButtonTest, TipsOfHeaderAndStatusRow) {
  w_->ChargerInfo.ChannelPhase[2] = 3;
  w_->Battery(2).BatteryPresent = kBackendTrue;
  w_->Battery(2).Current = 1850;
  w_->ChargerInfo.ChannelPhase[4] = 3;
  w_->Battery(4).BatteryPresent = kBackendFalse;
  const auto tip = [this] { return w_->BatTooltip->ToolText(w_->grBat); };

  Move(CellCentre(0, 4));
  EXPECT_EQ(tip(), "Click to watch the chart");
  Move(CellCentre(1, 2));
  EXPECT_EQ(tip(), w_->BatteryStatusHint(2));
  EXPECT_FALSE(tip().isEmpty());
  Move(CellCentre(1, 4));
  EXPECT_EQ(tip(), "");
  Move(CellCentre(0, 0));
  EXPECT_EQ(tip(), "");
  Move(CellCentre(1, 2));
  Move(CellCentre(3, 2));
  EXPECT_EQ(tip(), "");
}

TEST_F(ChartButtonTest, ReleaseStartsTheViewerOfThePressedChannelAndSetsItsEntry) {
  // Close requests for every channel, written by the monitor: the back-end
  // clears channel 3's only.
  monitor_.RequestStop(0, true);
  w_->Battery(3).BatteryPresent = kBackendTrue;
  w_->Battery(3).Logging = kBackendTrue;

  Press(CellCentre(0, 3));
  EXPECT_EQ(HeaderPicture(3), "BCHART02");
  EXPECT_TRUE(Viewers().empty());
  // Let go over the Parameter cell: still the pressed channel's viewer.
  QElapsedTimer t;
  t.start();
  Release(CellCentre(0, 0));
  EXPECT_GE(t.elapsed(), 450);  // the start waits half a second
  EXPECT_EQ(w_->PressedChannel, 0);
  EXPECT_EQ(HeaderPicture(3), "BCHART01");

  const ChartLinkRecord chart = ReadChartLink();
  for (int ch = 1; ch <= 8; ++ch) EXPECT_EQ(chart.Channel(ch).CloseRequest, ch == 3 ? 0 : 1) << ch;
  EXPECT_EQ(chart.Channel(3).SamplingState, 1);

  ASSERT_TRUE(WaitFor([&] { return Viewers().size() == 1; }, 15000));
  const auto [pid, args] = *Viewers().begin();
  EXPECT_EQ(args, QStringList({QString::number(kSlot), "3", "QXN8D #A1234"}));
  EXPECT_EQ(mQXProcess::ProcessExeName(pid), kViewer);

  // A second release without a press starts nothing.
  Release(CellCentre(0, 3));
  Settle();
  QThread::msleep(300);
  EXPECT_EQ(Viewers().size(), 1u);

  // The viewer follows its own channel's entry only: the others ask to close.
  QThread::msleep(2500);
  EXPECT_TRUE(mQXProcess::IsProcessExe(pid, kViewer));
  WriteCloseRequest(3, 1);
  EXPECT_TRUE(WaitFor([pid] { return !mQXProcess::IsProcessExe(pid, kViewer); }, 15000));
}

TEST_F(ChartButtonTest, EveryPressAndReleaseStartsAViewerWithTheTitleAsOneArgument) {
  // Blanks inside, quotes and shell characters: the title reaches the viewer whole.
  w_->ChargerInfo.Model = QStringLiteral(" QX \"N8\" ");
  w_->ChargerInfo.Serial = QStringLiteral("$(id) `x`; 'y'");
  w_->Battery(7).BatteryPresent = kBackendFalse;
  w_->Battery(7).Logging = kBackendFalse;
  mShareData::ChartLinkRecs[kSlot].Channel(7).SamplingState = 1;
  mShareData::WriteSharedMap02(kSlot, mShareData::SamplingStateField(7));

  for (int i = 0; i < 2; ++i) {
    Press(CellCentre(0, 7));
    Release(CellCentre(4, 7));
  }
  ASSERT_TRUE(WaitFor([&] { return Viewers().size() == 2; }, 15000));
  for (const auto& [pid, args] : Viewers())
    EXPECT_EQ(args, QStringList({QString::number(kSlot), "7", "QX \"N8\" #$(id) `x`; 'y'"})) << pid;
  // No battery, so nothing to sample.
  EXPECT_EQ(ReadChartLink().Channel(7).SamplingState, 0);

  // Without model and serial the title is " #".
  w_->ChargerInfo.Model.clear();
  w_->ChargerInfo.Serial = QStringLiteral("   ");
  w_->OpenChartViewer(1);
  ASSERT_TRUE(WaitFor([&] { return Viewers().size() == 3; }, 15000));
  int withoutName = 0;
  for (const auto& [pid, args] : Viewers())
    if (args == QStringList({QString::number(kSlot), "1", " #"})) ++withoutName;
  EXPECT_EQ(withoutName, 1);

  // Every viewer of the slot goes on the back-end's close requests.
  for (int ch = 1; ch <= 8; ++ch) WriteCloseRequest(ch, 1);
  for (qint32 pid : ViewerPids())
    EXPECT_TRUE(WaitFor([pid] { return !mQXProcess::IsProcessExe(pid, kViewer); }, 15000)) << pid;
}

}  // namespace
