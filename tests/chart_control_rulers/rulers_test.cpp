// The mouse read-out and the ruler figure on a chart whose plot rectangle is
// known: viewer 610 x 398 px, plot (40, 55, 500, 300) px, an hour of data.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <functional>

#include "tests/chart_control/chart_fixture.h"

namespace {

using namespace charttest;

constexpr float kTw = 15;  // twips per pixel

class RulerTest : public ChartTest {
 protected:
  // An hour at 60 s: pack 8000 mV, 1000 mA, 25 °C; viewer `index` 610 x 398.
  void OpenHour(const QVariant& voltageMode = 7, int index = 0) {
    QList<Sample> rows;
    for (int s = 0; s <= 3600; s += 60) rows.append(Sample{s, 8000, 1000 + s / 60});
    OpenRows(rows, voltageMode, index);
  }
  void OpenRows(const QList<Sample>& rows, const QVariant& voltageMode = 7, int index = 0) {
    const QString db = MakeSampleDb(QStringLiteral("hour%1.db").arg(files_++), rows);
    auto& c = Impl();
    c.LogoFile.clear();
    Control().OpenData(db, "B1", voltageMode);
    ASSERT_EQ(c.SampleCount, rows.size());
    ASSERT_EQ(c.Duration, 3600);
    if (index == 1) c.optChart[1]->click();
    auto* v = c.ChartViewer[size_t(index)];
    v->resize(610, 398);
    v->UpdateViewPort(true, false);
    // The cell chart's right margin is narrower.
    const QRect plot = c.PlotArea[size_t(index)];
    ASSERT_EQ(index == 0 ? plot : plot.adjusted(0, 0, 500 - plot.width(), 0), QRect(40, 55, 500, 300));
  }
  void Mouse(int index, QEvent::Type type, QPointF px, Qt::MouseButton button,
             Qt::MouseButtons buttons) {
    auto* v = Impl().ChartViewer[size_t(index)];
    QMouseEvent event(type, px, v->mapToGlobal(px), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(v, &event);
  }
  QString Pos(int k) { return Impl().lMousePos[size_t(k)]->text(); }
  int files_ = 0;
  // Left, top, width, height of the four lines (twips).
  std::vector<QRect> Lines() {
    auto& c = Impl();
    std::vector<QRect> r;
    for (QFrame* f : {c.lineVL, c.lineVR, c.lineHT, c.lineHB}) r.push_back(f->geometry());
    return r;
  }
};

TEST(NumberPatterns, RoundHalvesAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {{2.5, 0, "3"},       {-2.5, 0, "-3"},    {0.25, 1, "0.3"},  {-0.25, 1, "-0.3"},
               {1.59, 1, "1.6"},    {95.4, 0, "95"},    {-0.04, 1, "0.0"}, {124.99998, 0, "125"},
               {-0.5, 1, "-0.5"},   {1800, 0, "1800"}};
  for (const Case& k : cases)
    EXPECT_EQ(glimora::FormatFixed(k.value, k.decimals), k.text) << k.value;
}

TEST_F(RulerTest, ReadOutAtKnownPointerPositions) {
  OpenHour();
  auto& c = Impl();
  // A real move over the viewer: (290, 205) px is the middle of the plot.
  Mouse(0, QEvent::MouseMove, QPointF(290, 205), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(Pos(2), "30.0m (1800s)");
  EXPECT_EQ(Pos(0), "6800.0mV");
  EXPECT_FALSE(c.ChartViewer[0]->ImageMap().isEmpty());  // a move without button builds it

  struct Case {
    float x, y;  // twips in the viewer
    const char* time;
    const char* volts;
  } cases[] = {
      {600 + 95.4f * 7500 / 3600, 3075, "1.6m (95s)", "6800.0mV"},
      {600, 825, "0.0m (0s)", "8600.0mV"},      // top-left corner of the plot
      {8100, 5325, "60.0m (3600s)", "5000.0mV"},  // bottom-right corner
      {0, 0, "-4.8m (-288s)", "9260.0mV"},       // the margin: before 0, above the maximum
  };
  for (const Case& k : cases) {
    c.ChartViewer_MouseMove(0, 0, 0, k.x, k.y);
    EXPECT_EQ(Pos(2), k.time) << k.x;
    EXPECT_EQ(Pos(0), k.volts) << k.y;
  }
  // The current axis: its maximum at the top of the plot.
  c.ChartViewer_MouseMove(0, 0, 0, 600, 825);
  EXPECT_EQ(Pos(1), QString::number(c.CurrAxisMax) + ".0mA");

  // Half the view port, scrolled to its right half: the middle reads 45 min.
  c.ChartViewer[0]->SetViewPortLeft(0.5);
  c.ChartViewer[0]->SetViewPortWidth(0.5);
  c.ChartViewer_MouseMove(0, 0, 0, 4350, 3075);
  EXPECT_EQ(Pos(2), "45.0m (2700s)");
}

TEST_F(RulerTest, WithoutVoltageModeThePackAxisFollowsTheData) {
  OpenHour(QVariant());
  auto& c = Impl();
  ASSERT_EQ(c.VoltAxisMin, 7800);
  ASSERT_EQ(c.VoltAxisMax, 8200);
  c.ChartViewer_MouseMove(0, 0, 0, 4350, 3075);
  EXPECT_EQ(Pos(0), "8000.0mV");
  c.ChartViewer_MouseMove(0, 0, 0, 4350, 825);
  EXPECT_EQ(Pos(0), "8200.0mV");
}

TEST_F(RulerTest, CellChartReadsCellsAndTemperature) {
  OpenHour(7, 1);
  auto& c = Impl();
  c.ChartViewer_MouseMove(1, 0, 0, 600, 825);
  EXPECT_EQ(Pos(0), QString::number(c.CellAxisMax) + ".0mV");
  EXPECT_EQ(Pos(1), QString::number(c.TempAxisMax) + ".0°C");
  EXPECT_EQ(Pos(2), "0.0m (0s)");
}

TEST_F(RulerTest, RulerDragsWriteTimeAndValueDifferences) {
  OpenHour();
  auto& c = Impl();
  c.optRuler->click();
  ASSERT_EQ(c.ToolMode[0], 4);
  ASSERT_EQ(std::pair(c.CurrAxisMin, c.CurrAxisMax), std::pair(800, 1260));
  ASSERT_EQ(std::pair(c.TempAxisMin, c.TempAxisMax), std::pair(20, 35));
  const float x0 = 4350, y0 = 3075;
  // 0.48 s, 0.8 mV, 0.1022 mA and 0.00333 °C per twip; below the anchor the
  // differences are positive, above it negative.
  struct Case {
    float dx, dy;
    const char* time;
    const char* volts;
    const char* amps;
    const char* degrees;
  } cases[] = {
      {125 / 0.48f, 150, "dt:125sec [2.1min]", "dV:120mV", "dI:15mA", "dT:0.5°C"},
      {-30 / 0.48f, -150, "dt:-30sec [-0.5min]", "dV:-120mV", "dI:-15mA", "dT:-0.5°C"},
      {0, 0, "dt:0sec [0.0min]", "dV:0mV", "dI:0mA", "dT:0.0°C"},
      {0, 1200, "dt:0sec [0.0min]", "dV:960mV", "dI:123mA", "dT:4.0°C"},
      {0, -36, "dt:0sec [0.0min]", "dV:-29mV", "dI:-4mA", "dT:-0.1°C"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dy);
    c.ChartViewer_MouseDown(0, 1, 0, x0, y0);
    EXPECT_TRUE(c.RulerDragging);
    EXPECT_TRUE(c.ChartViewer[0]->ImageMap().isEmpty());
    c.ChartViewer_MouseMove(0, 1, 0, x0 + k.dx, y0 + k.dy);
    EXPECT_EQ(c.RulerText[1], k.time);
    EXPECT_EQ(c.RulerText[0].split("\r\n"), QStringList({k.volts, k.amps, k.degrees}));
    EXPECT_TRUE(c.tRulerText[0]->isVisible() && c.tRulerText[1]->isVisible());
    c.ChartViewer_MouseUp(0, 1, 0, x0 + k.dx, y0 + k.dy);
    EXPECT_FALSE(c.RulerDragging);
    EXPECT_EQ(c.RulerEnd, QPointF(0, 0));
    EXPECT_EQ(c.RulerStart, QPointF(0, 0));
    EXPECT_EQ(c.RulerAnchor, QPointF(x0, y0 + 600));  // viewer 600 twips below the control's top
    EXPECT_TRUE(c.lineVL->isVisible());  // the figure stays after the release
  }
}

TEST_F(RulerTest, AxesOfADamagedLogSpanMoreThanA32BitInteger) {
  // Currents at the ends of a 32-bit integer: the axis is held there, and
  // its span (2^32 - 1 mA) is measured whole.
  QList<Sample> rows;
  for (int s = 0; s <= 3600; s += 60)
    rows.append(Sample{s, 8000, s == 60 ? -2147483647 - 1 : 2147483647});
  OpenRows(rows);
  auto& c = Impl();
  ASSERT_EQ(std::pair(c.CurrAxisMin, c.CurrAxisMax), std::pair(-2147483647 - 1, 2147483647));
  c.optRuler->click();
  c.ChartViewer_MouseDown(0, 1, 0, 4350, 3075);
  c.ChartViewer_MouseMove(0, 1, 0, 4350, 3075 + 45);  // 4294967295 mA x 45 / 4500
  EXPECT_EQ(c.RulerText[0].split("\r\n").value(1), "dI:42949673mA");
  // Half way down the plot: 2147483647 - 4294967295 / 2.
  c.ChartViewer_MouseMove(0, 0, 0, 600, 3075);
  EXPECT_EQ(Pos(1), "-0.5mA");
}

TEST_F(RulerTest, FigureIsTheSameRectangleEitherWayAndBoxesSitBesideIt) {
  OpenHour();
  auto& c = Impl();
  c.optRuler->click();
  auto drag = [&](QPointF from, QPointF to) {
    c.ChartViewer_MouseDown(0, 1, 0, float(from.x()), float(from.y()));
    c.ChartViewer_MouseMove(0, 1, 0, float(to.x()), float(to.y()));
    c.ChartViewer_MouseUp(0, 1, 0, float(to.x()), float(to.y()));
    return Lines();
  };
  const QPointF a(3000, 2400), b(4500, 3300);
  const auto forward = drag(a, b);
  EXPECT_EQ(drag(b, a), forward);
  EXPECT_EQ(drag(QPointF(a.x(), b.y()), QPointF(b.x(), a.y())), forward);
  // Control pixels: the viewer lies 40 px below the control's top.
  EXPECT_EQ(forward[0], QRect(200, 200, 1, 60));  // left vertical
  EXPECT_EQ(forward[1], QRect(300, 200, 1, 60));  // right vertical
  EXPECT_EQ(forward[2], QRect(200, 200, 100, 1));  // top
  EXPECT_EQ(forward[3], QRect(200, 260, 100, 1));  // bottom
  const QRect values = c.tRulerText[0]->geometry(), time = c.tRulerText[1]->geometry();
  EXPECT_NEAR(values.right() + 1, 200 - 50 / kTw, 1);  // 50 twips left of the figure
  EXPECT_NEAR(values.center().y(), 230, 1);
  EXPECT_GE(values.width(), (500 + 50) / kTw - 1);
  EXPECT_NEAR(time.bottom() + 1, 200 - 50 / kTw, 1);  // 50 twips above it
  EXPECT_NEAR(time.center().x(), 250, 1);
  EXPECT_NEAR(time.height(), 220 / kTw, 1);

  // Any other measuring choice removes the figure.
  c.cmdZoomIn->click();
  for (QFrame* f : {c.lineVL, c.lineVR, c.lineHT, c.lineHB}) EXPECT_FALSE(f->isVisible());
  EXPECT_FALSE(c.tRulerText[0]->isVisible());
  EXPECT_FALSE(c.tRulerText[1]->isVisible());
}

TEST_F(RulerTest, EveryHidingStepRemovesTheFigureAndClosesTheCapacityWindow) {
  struct Row {
    const char* what;
    std::function<void(KvBatChart&, glimora::KvBatChartImpl&)> step;
  };
  const Row rows[] = {
      {"zoom extent", [](KvBatChart&, glimora::KvBatChartImpl& c) { c.cmdZoomExt->click(); }},
      {"zoom in", [](KvBatChart&, glimora::KvBatChartImpl& c) { c.cmdZoomIn->click(); }},
      {"scroll", [](KvBatChart&, glimora::KvBatChartImpl& c) { c.cmdScroll->click(); }},
      {"the other chart", [](KvBatChart&, glimora::KvBatChartImpl& c) { c.optChart[1]->click(); }},
      {"CloseData", [](KvBatChart& k, glimora::KvBatChartImpl&) { k.CloseData(); }},
      // The fleet window moving to another charge.
      {"OpenData", [](KvBatChart& k, glimora::KvBatChartImpl& c) {
         k.OpenData(c.DataConnection().Path(), "B1", 7);
       }},
      {"StartSampling", [](KvBatChart& k, glimora::KvBatChartImpl&) { k.StartSampling(); }},
  };
  for (const Row& r : rows) {
    for (const bool capacity : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (capacity ? " (capacity ruler)" : " (ruler)"));
      control_.reset();
      OpenHour();
      auto& c = Impl();
      (capacity ? c.optCapRuler : c.optRuler)->click();
      c.ChartViewer_MouseDown(0, 1, 0, 3000, 2400);
      c.ChartViewer_MouseMove(0, 1, 0, 4500, 3300);
      c.ChartViewer_MouseUp(0, 1, 0, 4500, 3300);
      ASSERT_TRUE(c.lineVL->isVisible() && c.lineHT->isVisible() && c.tRulerText[1]->isVisible());
      ASSERT_EQ(bool(c.capacityWindow), capacity);
      r.step(Control(), c);
      for (QFrame* f : {c.lineVL, c.lineVR, c.lineHT, c.lineHB}) EXPECT_FALSE(f->isVisible());
      EXPECT_FALSE(c.tRulerText[0]->isVisible());
      EXPECT_FALSE(c.tRulerText[1]->isVisible());
      EXPECT_FALSE(c.capacityWindow);
    }
  }
}

TEST_F(RulerTest, RightButtonStartsADragThatMovesNothing) {
  OpenHour();
  auto& c = Impl();
  c.optRuler->click();
  Mouse(0, QEvent::MouseButtonPress, QPointF(290, 205), Qt::RightButton, Qt::RightButton);
  EXPECT_TRUE(c.RulerDragging);
  EXPECT_EQ(c.RulerAnchor, QPointF(4350, 3075 + 600));
  Mouse(0, QEvent::MouseMove, QPointF(350, 250), Qt::NoButton, Qt::RightButton);
  EXPECT_EQ(c.RulerEnd, QPointF(0, 0));
  EXPECT_FALSE(c.lineVL->isVisible());
  EXPECT_EQ(Pos(2), "37.2m (2232s)");  // the read-out still follows
  Mouse(0, QEvent::MouseButtonRelease, QPointF(350, 250), Qt::RightButton, Qt::NoButton);
  EXPECT_FALSE(c.RulerDragging);
}

TEST_F(RulerTest, CellChartBoxHasTwoLinesAndCapacityModeOnlyTheTime) {
  OpenHour(7, 1);
  auto& c = Impl();
  c.optRuler->click();
  c.ChartViewer_MouseDown(1, 1, 0, 3000, 2400);
  c.ChartViewer_MouseMove(1, 1, 0, 4500, 3300);
  EXPECT_EQ(c.RulerText[0].split("\r\n").size(), 2);
  EXPECT_TRUE(c.RulerText[0].startsWith("dV:"));
  c.ChartViewer_MouseUp(1, 1, 0, 4500, 3300);

  c.optCapRuler->click();  // hides the ruler figure
  EXPECT_FALSE(c.lineVL->isVisible());
  // 720 s to the right, purely horizontal.
  const float dx = 720.0f * float(c.PlotArea[1].width()) * 15 / 3600;
  c.ChartViewer_MouseDown(1, 1, 0, 3000, 2400);
  c.ChartViewer_MouseMove(1, 1, 0, 3000 + dx, 2400);
  EXPECT_EQ(c.RulerText[1], "dt:720sec [12.0min]");
  EXPECT_TRUE(c.lineHT->isVisible());
  EXPECT_FALSE(c.lineHB->isVisible());
  EXPECT_FALSE(c.tRulerText[0]->isVisible());
  EXPECT_EQ(c.lineVL->height(), 0);
  c.ChartViewer_MouseUp(1, 1, 0, 4500, 2400);
  ASSERT_TRUE(c.capacityWindow);

  c.optRuler->click();  // hides the capacity figure and closes the window
  EXPECT_FALSE(c.lineHT->isVisible());
  EXPECT_FALSE(c.capacityWindow);
}

TEST_F(RulerTest, NoPlotNoReadOut) {
  auto& c = Impl();
  Control();
  c.ToolMode = {4, 4};
  c.ChartViewer_MouseDown(0, 1, 0, 100, 100);
  c.ChartViewer_MouseMove(0, 1, 0, 400, 400);
  EXPECT_EQ(Pos(0), "no data");
  EXPECT_FALSE(c.lineVL->isVisible());
}

TEST_F(RulerTest, Screenshot) {
  OpenHour();
  auto& c = Impl();
  // OpenHour gave the viewer the size its figures are reckoned for; the
  // picture shows the chart as the control lays it out, filling it.
  c.UserControl_Resize();
  ASSERT_EQ(c.ChartViewer[0]->width() + c.VScrollBar[0]->width(), Control().width());
  c.optRuler->click();
  Mouse(0, QEvent::MouseButtonPress, QPointF(200, 150), Qt::LeftButton, Qt::LeftButton);
  Mouse(0, QEvent::MouseMove, QPointF(330, 260), Qt::NoButton, Qt::LeftButton);
  Mouse(0, QEvent::MouseButtonRelease, QPointF(330, 260), Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(c.lineHB->isVisible());
  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  EXPECT_TRUE(Control().grab().save(ORVANE_TEST_OUTPUT_DIR "/chart_control_ruler.png"));
}

}  // namespace
