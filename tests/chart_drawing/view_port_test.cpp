// The view port of each viewer with its scroll bars and the mouse tools:
// bar settings and their write-back, redraws, zoom extent, zoom, scroll and
// the two ruler options.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>

#include "tests/chart_control/chart_fixture.h"

namespace {

using namespace charttest;
using chartkit::ChartViewer;

class ViewPortTest : public ChartTest {
 protected:
  // Ramp(121) gives 121 samples 5 s apart, so the time axis spans 0..600 s; pending events are
  // processed after the logo is cleared and before the data opens.
  void OpenCharge() {
    const QString db = MakeSampleDb("vp.db", Ramp(121));  // 0..600 s
    Impl().LogoFile.clear();
    QCoreApplication::processEvents();
    Control().OpenData(db, "B1", 14);
    ASSERT_EQ(Impl().SampleCount, 121);
  }
  ChartViewer* Viewer(int i) { return Impl().ChartViewer[size_t(i)]; }
};

// Without OpenCharge no samples are loaded, so this checks only the bars and their write-back to
// the viewer.
TEST_F(ViewPortTest, BarsFollowTheViewPortAndWriteItBack) {
  auto& c = Impl();
  Control();
  ChartViewer* v = Viewer(0);
  QScrollBar* h = c.HScrollBar[0];
  QScrollBar* vert = c.VScrollBar[0];
  EXPECT_EQ(h->minimum(), 0);
  EXPECT_EQ(h->maximum(), 32767);

  // No samples: only the bars are set, nothing is drawn.
  const auto drawn = c.DrawCount;
  // Width 0.25 gives a page step of 0.25 × 32767 = 8191.75, rounded to 8192; left 0.375 over the
  // free range 0.75 gives 0.5 × 32767 = 16383.5 for the bar, which rounds to 16384. Writing that
  // back makes the left 16384 / 32767 × 0.75 = 0.3750114, not 0.375.
  v->SetViewPortWidth(0.25);
  v->SetViewPortLeft(0.375);
  v->UpdateViewPort(true, true);
  // With no samples loaded the update sets the bars but draws nothing, so the counters stay equal.
  EXPECT_EQ(c.DrawCount, drawn);
  EXPECT_TRUE(h->isEnabled());
  EXPECT_EQ(h->pageStep(), 8192);
  EXPECT_EQ(h->singleStep(), 820);
  EXPECT_EQ(h->value(), 16384);  // 16 383.5, a half to even
  EXPECT_NEAR(v->ViewPortLeft(), 16384.0 / 32767 * 0.75, 1e-12);
  EXPECT_NEAR(v->ViewPortLeft(), 0.3750114, 1e-7);
  EXPECT_FALSE(vert->isEnabled());  // height 1

  // Width 1: disabled, its settings kept.
  v->SetViewPortWidth(1);
  v->SetViewPortLeft(0);
  v->UpdateViewPort(true, false);
  EXPECT_FALSE(h->isEnabled());
  EXPECT_EQ(h->pageStep(), 8192);
  EXPECT_EQ(h->value(), 16384);

  // A tiny width still gives whole steps.
  v->SetViewPortHeight(0.00003);
  v->SetViewPortTop(0);
  v->UpdateViewPort(false, false);
  EXPECT_TRUE(vert->isEnabled());
  EXPECT_EQ(vert->pageStep(), 1);
  EXPECT_EQ(vert->singleStep(), 1);
  EXPECT_EQ(vert->value(), 0);
}

// Unlike the test above, data is loaded here, so the bar's write-back leads to a draw.
TEST_F(ViewPortTest, MovingABarRedrawsItsChartOnce) {
  OpenCharge();
  auto& c = Impl();
  ChartViewer* v = Viewer(0);
  v->SetViewPortWidth(0.25);
  v->SetViewPortLeft(0.375);
  auto drawn = c.DrawCount;
  v->UpdateViewPort(true, false);
  // The bar's write-back drew the chart; the same picture is not drawn twice.
  EXPECT_EQ(c.DrawCount[0], drawn[0] + 1);
  EXPECT_EQ(c.DrawCount[1], drawn[1]);
  const auto& x = c.Drawn[0].chart->xAxis();
  // The written-back left 0.3750114 × 600 s lands on 225 s, and the width 0.25 × 600 = 150 s gives
  // the upper bound 375 s.
  EXPECT_EQ(x.lower, 225);  // 0.3750114 x 600 s
  EXPECT_EQ(x.upper, 375);

  drawn = c.DrawCount;
  // Setting the bar directly draws once, sets the left back to 0 and builds no image map.
  c.HScrollBar[0]->setValue(0);
  EXPECT_EQ(c.DrawCount[0], drawn[0] + 1);
  EXPECT_EQ(v->ViewPortLeft(), 0);
  EXPECT_EQ(c.Drawn[0].chart->xAxis().lower, 0);
  EXPECT_TRUE(v->ImageMap().isEmpty()) << "a bar asks for no map";

  // Height 1 had left the vertical bar disabled, so it is enabled by hand. At its maximum with
  // height 0.5 the top becomes (1 − 0.5) = 0.5, which lowers the y axis top by half of its 7200
  // span.
  c.VScrollBar[0]->setEnabled(true);
  v->SetViewPortHeight(0.5);
  c.VScrollBar[0]->setValue(32767);
  EXPECT_DOUBLE_EQ(v->ViewPortTop(), 0.5);
  EXPECT_DOUBLE_EQ(c.Drawn[0].chart->YAxis()->upper, 17200 - 0.5 * 7200);
}

// Every viewer gets half width and height first, so the test can tell that zoom extent resets only
// the selected chart 1 and leaves chart 0 and the mouse usage unchanged.
TEST_F(ViewPortTest, ZoomExtentTouchesOnlyTheChartOnShow) {
  OpenCharge();
  auto& c = Impl();
  for (int i = 0; i < 2; ++i) {
    Viewer(i)->SetViewPortWidth(0.5);
    Viewer(i)->SetViewPortLeft(0.25);
    Viewer(i)->SetViewPortHeight(0.5);
    Viewer(i)->UpdateViewPort(true, false);
  }
  c.optChart[1]->click();
  ASSERT_EQ(c.SelectedChart, 1);
  const int usage = Viewer(1)->MouseUsage();
  c.cmdZoomExt->click();
  EXPECT_EQ(Viewer(1)->ViewPortLeft(), 0);
  EXPECT_EQ(Viewer(1)->ViewPortWidth(), 1);
  EXPECT_EQ(Viewer(1)->ViewPortTop(), 0);
  EXPECT_EQ(Viewer(1)->ViewPortHeight(), 1);
  EXPECT_FALSE(Viewer(1)->ImageMap().isEmpty()) << "zoom extent builds the hot spots";
  EXPECT_EQ(c.Drawn[1].chart->xAxis().upper, 600);
  EXPECT_DOUBLE_EQ(Viewer(0)->ViewPortWidth(), 0.5);
  EXPECT_DOUBLE_EQ(Viewer(0)->ViewPortHeight(), 0.5);
  EXPECT_EQ(Viewer(1)->MouseUsage(), usage);
}

TEST_F(ViewPortTest, MouseToolsAndRulerOptions) {
  OpenCharge();
  auto& c = Impl();
  // Both viewers must agree on mouse usage, ToolMode and pointer after each button, since the tool
  // buttons apply to the two charts together.
  auto expectBoth = [&](int usage, qint16 mode, int pointer, const char* what) {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Viewer(i)->MouseUsage(), usage) << what;
      EXPECT_EQ(c.ToolMode[size_t(i)], mode) << what;
      EXPECT_EQ(Viewer(i)->MousePointer(), pointer) << what;
    }
  };
  expectBoth(ChartViewer::MouseUsageScroll, 0, ChartViewer::PointerDefault, "at start");

  c.cmdZoomOut->click();
  expectBoth(ChartViewer::MouseUsageZoomOut, 0, ChartViewer::PointerDefault, "zoom out");

  c.optRuler->click();
  EXPECT_TRUE(c.optRuler->isChecked());
  expectBoth(ChartViewer::MouseUsageDefault, 4, ChartViewer::PointerCustom, "ruler");
  EXPECT_FALSE(Viewer(0)->currentCursor().pixmap().isNull()) << "the ruler pointer";

  // The two ruler options exclude each other: checking the capacity ruler unchecks the ruler and
  // moves ToolMode from 4 to 5.
  c.optCapRuler->click();
  EXPECT_FALSE(c.optRuler->isChecked());
  EXPECT_TRUE(c.optCapRuler->isChecked());
  expectBoth(ChartViewer::MouseUsageDefault, 5, ChartViewer::PointerCustom, "capacity ruler");

  // Zoom extent keeps the option and the mode.
  c.cmdZoomExt->click();
  EXPECT_TRUE(c.optCapRuler->isChecked());
  expectBoth(ChartViewer::MouseUsageDefault, 5, ChartViewer::PointerCustom, "zoom extent");

  // The ruler is checked again first, so the zoom-in button is seen clearing a checked option.
  c.optRuler->click();
  c.cmdZoomIn->click();
  EXPECT_FALSE(c.optRuler->isChecked());
  EXPECT_FALSE(c.optCapRuler->isChecked());
  expectBoth(ChartViewer::MouseUsageZoomIn, 0, ChartViewer::PointerDefault, "zoom in ends the ruler");

  c.optCapRuler->click();
  c.cmdScroll->click();
  EXPECT_FALSE(c.optCapRuler->isChecked());
  expectBoth(ChartViewer::MouseUsageScroll, 0, ChartViewer::PointerDefault, "scroll ends the capacity ruler");
}

TEST_F(ViewPortTest, AZoomClickRedrawsWithHotSpotsAndSetsTheBars) {
  OpenCharge();
  auto& c = Impl();
  c.cmdZoomIn->click();
  ChartViewer* v = Viewer(0);
  const auto drawn = c.DrawCount;
  const QPoint at(300, 200);
  // A press followed by a release makes one click; the press reports the left button as held, the
  // release reports none.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, v->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(v, &e);
  }
  // One zoom-in click shrinks the width by a factor of 1.2. That gives a page step of 32767 / 1.2
  // = 27305.8, rounded to 27306, and about 600 / 1.2 = 500 s of time on the axis.
  EXPECT_NEAR(v->ViewPortWidth(), 1 / 1.2, 1e-9);
  EXPECT_EQ(c.DrawCount[0], drawn[0] + 1);
  EXPECT_FALSE(v->ImageMap().isEmpty());
  EXPECT_TRUE(c.HScrollBar[0]->isEnabled());
  EXPECT_EQ(c.HScrollBar[0]->pageStep(), 27306);
  const auto& x = c.Drawn[0].chart->xAxis();
  EXPECT_NEAR(x.upper - x.lower, 500, 1);
}

}  // namespace
