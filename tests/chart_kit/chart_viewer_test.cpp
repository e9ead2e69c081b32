// The viewer: view port events, zoom clicks, drag scroll, the order of the
// events, positions in twips, pointers and hot-spot tooltips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

#include "chart_control/kit/chart_viewer.h"
#include "fixture_chart.h"
#include "tests/support/qt_app.h"

namespace {

using namespace chartkit;
using namespace charttest;

// Builds one viewer for each test with a fixture chart, zoom ratios of 1.2 and 0.833, and zoom and
// scroll in both directions. Every view port and mouse event it raises is recorded as a text line
// in log_, so tests can compare the exact order and arguments of events.
class ChartViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    // The second argument, 1, is the index that every logged event carries as its first field.
    viewer_ = std::make_unique<ChartViewer>(nullptr, 1);
    viewer_->resize(kWidth, kHeight);
    viewer_->SetChart(MakeFixtureChart().chart);
    viewer_->SetZoomInRatio(1.2);
    viewer_->SetZoomOutRatio(0.833);
    viewer_->SetZoomDirection(ChartViewer::DirectionBoth);
    viewer_->SetScrollDirection(ChartViewer::DirectionBoth);
    // The two flags are logged as 1 or 0, so UpdateViewPort(true, false) reads
    // "ViewPortChanged(1,1,0)".
    QObject::connect(viewer_.get(), &ChartViewer::ViewPortChanged, [this](int index, bool chart, bool map) {
      log_.push_back(QStringLiteral("ViewPortChanged(%1,%2,%3)").arg(index).arg(chart).arg(map));
    });
    // Makes one slot for each mouse signal; the slot logs the name with the index, button, shift
    // and twip position, for example "MouseDown(1,2,1,150,300)".
    auto mouse = [this](const char* name) {
      return [this, name](int index, int button, int shift, float x, float y) {
        log_.push_back(QStringLiteral("%1(%2,%3,%4,%5,%6)").arg(name).arg(index).arg(button).arg(shift).arg(x).arg(y));
      };
    };
    QObject::connect(viewer_.get(), &ChartViewer::MouseDown, mouse("MouseDown"));
    QObject::connect(viewer_.get(), &ChartViewer::MouseMove, mouse("MouseMove"));
    QObject::connect(viewer_.get(), &ChartViewer::MouseUp, mouse("MouseUp"));
  }

  void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
            Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // sendEvent delivers the event at once, so any events the viewer raises in answer are already
    // in log_ when Send returns.
    QMouseEvent event(type, QPointF(at), viewer_->mapToGlobal(QPointF(at)), button, buttons, mods);
    QCoreApplication::sendEvent(viewer_.get(), &event);
  }
  void Click(QPoint at) {
    // The release carries no held buttons, as after a real single-button click.
    Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  }
  void Drag(QPoint from, QPoint to) {
    Send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Two moves, first to the midpoint and then to the end, mean a drag gives two MouseMove events
    // and two view port changes before the release.
    Send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    Send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }
  void SetViewPort(double left, double width, double top, double height) {
    // This only sets the fractions; no ViewPortChanged is raised until UpdateViewPort or a mouse
    // action.
    viewer_->SetViewPortLeft(left);
    viewer_->SetViewPortWidth(width);
    viewer_->SetViewPortTop(top);
    viewer_->SetViewPortHeight(height);
  }
  QStringList Names() const {
    QStringList names;
    // Keeps the text before the first bracket, so "ViewPortChanged(1,1,1)" becomes
    // "ViewPortChanged".
    for (const QString& entry : log_) names << entry.section('(', 0, 0);
    return names;
  }

  std::unique_ptr<ChartViewer> viewer_;
  QStringList log_;
};

// With the fixture's 790 by 302 pixel plot at (40, 55) this is (435, 206), the exact middle in
// both directions.
const QPoint kPlotCentre(kPlotLeft + kPlotWidth / 2, kPlotTop + kPlotHeight / 2);

TEST_F(ChartViewerTest, UpdateViewPortRaisesTheEventAtOnceWithIndexAndFlags) {
  viewer_->UpdateViewPort(true, false);
  ASSERT_EQ(log_, QStringList{"ViewPortChanged(1,1,0)"});
  viewer_->UpdateViewPort(false, true);
  EXPECT_EQ(log_.last(), "ViewPortChanged(1,0,1)");
}

TEST_F(ChartViewerTest, ZoomClicksCentreOnThePointerAndKeepTheMinimumWidth) {
  viewer_->SetMouseUsage(ChartViewer::MouseUsageZoomIn);
  // The minimum applies only to the width. In the third step 1 / 1.728 ≈ 0.579 is below 0.6, so
  // the width stays 0.6 while the height still shrinks to 1 / 1.728.
  viewer_->SetMinViewPortWidth(0.6);
  // Each step starts from the view port the step before left, so the sizes compound: 1 / 1.2, then
  // 1 / 1.44, and so on. The first step gives left = 0.5 − 0.5 / 1.2 ≈ 0.083.
  struct Step {
    const char* what;
    int usage;
    QPoint at;
    double left, width, top, height;
  } steps[] = {
      // at the plot's centre: width 1 / 1.2 about the middle, both ways
      {"zoom in at the centre", 3, kPlotCentre, 0.5 - 0.5 / 1.2, 1 / 1.2, 0.5 - 0.5 / 1.2, 1 / 1.2},
      // near the left edge the window is held inside the range
      {"zoom in at the left", 3, {kPlotLeft + 2, kPlotTop + kPlotHeight / 2}, 0, 1 / 1.44, 0.5 - 0.5 / 1.44, 1 / 1.44},
      {"zoom in stops at the minimum width", 3, {kPlotLeft + 2, kPlotTop + kPlotHeight / 2}, 0, 0.6, 0.5 - 0.5 / 1.728, 1 / 1.728},
      {"at the minimum it stays", 3, {kPlotLeft + 2, kPlotTop + kPlotHeight / 2}, 0, 0.6, 0.5 - 0.5 / 2.0736, 1 / 2.0736},
      {"zoom out widens by 1 / 0.833", 4, {kPlotLeft + 2, kPlotTop + kPlotHeight / 2}, 0, 0.6 / 0.833, 0.5 - 0.5 / 2.0736 / 0.833, 1 / 2.0736 / 0.833},
  };
  for (const Step& s : steps) {
    viewer_->SetMouseUsage(s.usage);
    log_.clear();
    Click(s.at);
    EXPECT_NEAR(viewer_->ViewPortWidth(), s.width, 1e-9) << s.what;
    EXPECT_NEAR(viewer_->ViewPortLeft(), s.left, 1e-9) << s.what;
    EXPECT_NEAR(viewer_->ViewPortHeight(), s.height, 1e-9) << s.what;
    EXPECT_NEAR(viewer_->ViewPortTop(), s.top, 1e-3) << s.what;
    // The zoom is applied with the release: ViewPortChanged comes after MouseUp and has both flags
    // set.
    EXPECT_EQ(Names(), (QStringList{"MouseDown", "MouseUp", "ViewPortChanged"})) << s.what;
    EXPECT_EQ(log_.last(), "ViewPortChanged(1,1,1)") << s.what;
  }
  // Zooming out never goes beyond the whole range.
  viewer_->SetMouseUsage(ChartViewer::MouseUsageZoomOut);
  // Starting from a width of 0.6 / 0.833 ≈ 0.72, ten steps of about 1.2 each would go past 4, so
  // both sizes are held at the whole range with left 0.
  for (int i = 0; i < 10; ++i) Click(kPlotCentre);
  EXPECT_DOUBLE_EQ(viewer_->ViewPortWidth(), 1);
  EXPECT_DOUBLE_EQ(viewer_->ViewPortLeft(), 0);
  EXPECT_DOUBLE_EQ(viewer_->ViewPortHeight(), 1);
}

TEST_F(ChartViewerTest, ZoomInOnlyAlongTimeWhenTheDirectionIsHorizontal) {
  viewer_->SetZoomDirection(ChartViewer::DirectionHorizontal);
  viewer_->SetMouseUsage(ChartViewer::MouseUsageZoomIn);
  Click(kPlotCentre);
  // Only the width shrinks; the height stays at the whole range.
  EXPECT_NEAR(viewer_->ViewPortWidth(), 1 / 1.2, 1e-12);
  EXPECT_DOUBLE_EQ(viewer_->ViewPortHeight(), 1);
}

TEST_F(ChartViewerTest, DragScrollsWithThePointerInsideTheRange) {
  viewer_->SetMouseUsage(ChartViewer::MouseUsageScroll);
  SetViewPort(0.25, 0.5, 0.2, 0.5);
  // From left 0.25 with width 0.5, moving 100 pixels left across the 790-pixel plot adds 100 / 790
  // × 0.5 ≈ 0.063 to the left. Moving 30 pixels down takes 30 / 302 × 0.5 ≈ 0.050 from the top.
  Drag(kPlotCentre, kPlotCentre + QPoint(-100, 30));
  // Dragging left shows later times; dragging down shows higher values.
  EXPECT_NEAR(viewer_->ViewPortLeft(), 0.25 + 100.0 / kPlotWidth * 0.5, 1e-12);
  EXPECT_NEAR(viewer_->ViewPortTop(), 0.2 - 30.0 / kPlotHeight * 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(viewer_->ViewPortWidth(), 0.5);
  // Each move raises its MouseMove before the view port change it causes, and the release raises
  // one more change.
  EXPECT_EQ(Names(), (QStringList{"MouseDown", "MouseMove", "ViewPortChanged", "MouseMove", "ViewPortChanged",
                                  "MouseUp", "ViewPortChanged"}));
  EXPECT_EQ(log_[2], "ViewPortChanged(1,1,0)") << "a chart while dragging";
  EXPECT_EQ(log_.last(), "ViewPortChanged(1,0,1)") << "hot spots when the drag ends";

  // Far beyond the end the window stops at the edge of the range.
  Drag(kPlotCentre, kPlotCentre + QPoint(-5000, -5000));
  EXPECT_DOUBLE_EQ(viewer_->ViewPortLeft(), 0.5);
  EXPECT_DOUBLE_EQ(viewer_->ViewPortTop(), 0.5);
  // A click in scroll mode changes nothing.
  log_.clear();
  Click(kPlotCentre);
  // No ViewPortChanged is raised here.
  EXPECT_EQ(Names(), (QStringList{"MouseDown", "MouseUp"}));
  EXPECT_DOUBLE_EQ(viewer_->ViewPortLeft(), 0.5);
}

TEST_F(ChartViewerTest, MouseUsageNoneLeavesTheMouseToTheHostAndPassesTwips) {
  viewer_->SetMouseUsage(ChartViewer::MouseUsageDefault);
  SetViewPort(0.25, 0.5, 0, 1);
  // Positions come in twips, 15 per pixel by default, so (10, 20) gives 150, 300. Button 2 is the
  // right button and shift 1 is the held Shift key.
  Send(QEvent::MouseButtonPress, {10, 20}, Qt::RightButton, Qt::RightButton, Qt::ShiftModifier);
  Send(QEvent::MouseMove, {30, 20}, Qt::NoButton, Qt::RightButton);
  // The button field is the mask of held buttons: left 1 plus right 2 gives 3.
  Send(QEvent::MouseMove, {300, 21}, Qt::NoButton, Qt::RightButton | Qt::LeftButton);
  // The release reports the released right button as 2 even though the left one is still held.
  Send(QEvent::MouseButtonRelease, {300, 21}, Qt::RightButton, Qt::LeftButton);
  EXPECT_EQ(log_, (QStringList{"MouseDown(1,2,1,150,300)", "MouseMove(1,2,0,450,300)", "MouseMove(1,3,0,4500,315)",
                               "MouseUp(1,2,0,4500,315)"}));
  EXPECT_DOUBLE_EQ(viewer_->ViewPortLeft(), 0.25);

  // The horizontal and vertical scales are set separately: (10, 10) gives 120 and 200.
  viewer_->SetTwipsPerPixel(12, 20);
  log_.clear();
  Send(QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(log_, QStringList{"MouseMove(1,0,0,120,200)"});
}

TEST_F(ChartViewerTest, PointersFollowTheModeAndTheCustomPicture) {
  QPixmap zoomIn(16, 16), noZoom(16, 16), ruler(16, 16);
  zoomIn.fill(Qt::red);
  noZoom.fill(Qt::blue);
  ruler.fill(Qt::green);
  viewer_->SetZoomInCursorType(ChartViewer::PointerCustom);
  viewer_->SetZoomInCursor(zoomIn);
  viewer_->SetNoZoomCursorType(ChartViewer::PointerCustom);
  viewer_->SetNoZoomCursor(noZoom);
  viewer_->SetZoomDirection(ChartViewer::DirectionHorizontal);
  viewer_->SetMinViewPortWidth(0.5);
  viewer_->SetMouseUsage(ChartViewer::MouseUsageZoomIn);
  EXPECT_EQ(viewer_->cursor().pixmap().toImage(), zoomIn.toImage());
  SetViewPort(0, 0.5, 0, 1);
  // At width 0.5, equal to the minimum, the zoom-in pointer gives way to the no-zoom picture once
  // UpdateViewPort is called.
  viewer_->UpdateViewPort(false, false);
  EXPECT_EQ(viewer_->cursor().pixmap().toImage(), noZoom.toImage()) << "no zoom below the minimum width";

  viewer_->SetMouseUsage(ChartViewer::MouseUsageDefault);
  // With default usage and no custom pointer, the standard arrow shows.
  EXPECT_EQ(viewer_->cursor().shape(), Qt::ArrowCursor);
  viewer_->SetMousePointer(ChartViewer::PointerCustom);
  viewer_->SetMouseIcon(ruler);
  EXPECT_EQ(viewer_->cursor().pixmap().toImage(), ruler.toImage());
  viewer_->SetMousePointer(ChartViewer::PointerDefault);
  viewer_->SetMouseIcon(QPixmap());
  EXPECT_EQ(viewer_->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ChartViewerTest, HotSpotTooltipShowsTheTitleTextAndANewChartEmptiesTheMap) {
  const Fixture f = MakeFixtureChart();
  viewer_->SetChart(f.chart);
  // The map joins the spots of both layers. Each title shows the x value and the layer's value
  // with no decimals.
  viewer_->SetImageMap(f.volt->GetImageMap("clickable", "", "title='{={x}|0}sec, {value|0}mV'") +
                       f.curr->GetImageMap("clickable", "", "title='{={x}|0}sec, {value|0}mA'"));
  // Column round(40 + 100 / 600 × 790) = 172 is at 100 s. RowAt(0.4) = 175 is the voltage row,
  // since 7400 lies 0.4 of the way down the 5000..9000 scale.
  const QPoint voltPoint(static_cast<int>(std::lround(kPlotLeft + 100 / 600.0 * kPlotWidth)), RowAt(0.4));
  // Current 700 on the 0..2000 scale lies 0.65 of the way down, at row 251; one pixel up and one
  // to the right still hits its spot.
  const QPoint currPoint(voltPoint.x() + 1, RowAt(0.65) - 1);
  EXPECT_EQ(viewer_->HotSpotTextAt(voltPoint), "100sec, 7400mV");
  EXPECT_EQ(viewer_->HotSpotTextAt(currPoint), "100sec, 700mA");
  // XOf(250) = 369 falls in the voltage gap from 210 s to 290 s, where there is no spot.
  EXPECT_EQ(viewer_->HotSpotTextAt({XOf(250), RowAt(0.4)}), "") << "no spot in the gap";

  viewer_->show();
  QHelpEvent help(QEvent::ToolTip, voltPoint, viewer_->mapToGlobal(voltPoint));
  QCoreApplication::sendEvent(viewer_.get(), &help);
  EXPECT_EQ(QToolTip::text(), "100sec, 7400mV");
  // Hides the tooltip so its text does not carry into later tests.
  QToolTip::hideText();

  // Setting a new chart clears the image map, so hot spots from the old chart no longer answer.
  viewer_->SetChart(MakeFixtureChart().chart);
  EXPECT_EQ(viewer_->ImageMap(), "");
  EXPECT_EQ(viewer_->HotSpotTextAt(voltPoint), "");
}

TEST_F(ChartViewerTest, ShowsTheChartPicture) {
  viewer_->show();
  const QImage shown = viewer_->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // Both the painted widget and the viewer's image have the voltage line's colour at 100 s on row
  // 175, which the 3-pixel line covers fully.
  EXPECT_EQ(shown.pixel(XOf(100), RowAt(0.4)), qRgb(0x37, 0x5E, 0xEF));
  EXPECT_EQ(viewer_->image().pixel(XOf(100), RowAt(0.4)), qRgb(0x37, 0x5E, 0xEF));
}

}  // namespace
