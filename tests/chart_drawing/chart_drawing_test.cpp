// The two charts as pictures and as chart models: colours at known rows,
// the time-axis table, thinning, the value axes under the vertical view
// port, the visible window, and the hot-spot tooltips of each chart.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <cmath>

#include "chart_control/chart_builders.h"
#include "tests/chart_control/chart_fixture.h"

namespace {

using namespace charttest;
using chartkit::Color;
using chartkit::DoubleArray;
using glimora::ViewPort;

// Series colours as 0xRRGGBB without alpha, so they can be matched against picture pixels through
// Rgb.
constexpr Color kBlue = 0x375EEF, kRed = 0xFF2B4E, kYellow = 0xFFFF00, kOrange = 0xFF7000,
                kGreen = 0x40EE00;

// QImage::pixel gives 0xAARRGGBB; setting the alpha byte to 0xFF makes a Color equal to an opaque
// pixel of the same colour.
QRgb Rgb(Color c) { return 0xFF000000u | c; }

// Rows of column x whose pixel has exactly this colour.
std::vector<int> RowsOf(const QImage& image, int x, Color colour, int from = 0, int to = -1) {
  std::vector<int> rows;
  // A negative `to` means the last row, and the range is inclusive at both ends.
  if (to < 0) to = image.height() - 1;
  for (int y = from; y <= to; ++y)
    if (image.pixel(x, y) == Rgb(colour)) rows.push_back(y);
  return rows;
}

::testing::AssertionResult LineNear(const QImage& image, int x, Color colour, int row) {
  // Searches seven rows centred on the expected one: for row 155 it checks 152 to 158. Returning
  // an AssertionResult lets a failure name the colour, row and column.
  const std::vector<int> rows = RowsOf(image, x, colour, row - 3, row + 3);
  if (!rows.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no 0x" << std::hex << colour << std::dec << " within 3 rows of "
                                       << row << " at x " << x;
}

class ChartDrawingTest : public ChartTest {
 protected:
  // Ten minutes at 5 s: pack 15 400 mV, 1000 mA, 25 °C, cells 3700 to 3400 mV.
  void OpenLevelCharge() {
    QList<Sample> rows;
    // Samples from 0 to 600 s every 5 s give 121 rows, each with the same values, so every series
    // draws as a flat line.
    for (int s = 0; s <= 600; s += 5) {
      Sample x{s, 15400, 1000, 3700, 3600, 3500, 3400, 25.0};
      rows.append(x);
    }
    Open(rows);
  }
  void Open(const QList<Sample>& rows, int voltageMode = 14) {
    // Every call writes the same file name, so each test opens only one charge through this
    // helper.
    const QString db = MakeSampleDb("level.db", rows);
    auto& c = Impl();
    c.LogoFile.clear();
    QCoreApplication::processEvents();
    Control().OpenData(db, "B1", voltageMode);
    ASSERT_EQ(c.SampleCount, rows.size());
  }
  // Viewer `index` at this size, redrawn.
  void Size(int index, int width, int height) {
    auto* v = Impl().ChartViewer[size_t(index)];
    v->resize(width, height);
    // The viewer is resized before the redraw, so the picture and PlotArea are reckoned at the new
    // size.
    v->UpdateViewPort(true, false);
  }
  const QImage& Picture(int index) { return Impl().ChartViewer[size_t(index)]->image(); }
  // Dereferences the chart of Drawn, so the viewer must have been drawn before this is called.
  chartkit::Chart& ChartOf(int index) { return *Impl().Drawn[size_t(index)].chart; }
};

TEST_F(ChartDrawingTest, VoltageCurrentChartAtKnownPixels) {
  OpenLevelCharge();
  Size(0, 700, 498);
  const QImage& image = Picture(0);
  ASSERT_EQ(image.size(), QSize(700, 498));
  EXPECT_EQ(Impl().PlotArea[0], QRect(40, 55, 590, 400));
  // Column 335 lies inside the 590 px plot. 15 400 is a quarter of the way down 10 000..17 200 mV,
  // so 55 + 0.25 x 400 = 155. The current is half way (255), and the temperature two thirds of the
  // way (55 + 266.7 ≈ 322).
  EXPECT_TRUE(LineNear(image, 335, kBlue, 155));    // 15 400 on 10 000..17 200 mV
  EXPECT_TRUE(LineNear(image, 335, kRed, 255));     // 1000 on 800..1200 mA
  EXPECT_TRUE(LineNear(image, 335, kYellow, 322));  // 25 on 20..35 °C
  // Above the pack line, the rows of that column hold only the two background and grid colours, so
  // no series is drawn there.
  for (int y = 60; y <= 150; ++y) {
    const QRgb p = image.pixel(335, y);
    EXPECT_TRUE(p == Rgb(0x000000) || p == Rgb(0x505050)) << "row " << y << ": " << std::hex << p;
  }
  EXPECT_EQ(image.pixel(2, 495), Rgb(0x252525));

  chartkit::Chart& chart = ChartOf(0);
  EXPECT_EQ(chart.xAxis().title, "Time (min)");
  EXPECT_EQ(chart.xAxis().majorStep, 60);
  EXPECT_EQ(chart.xAxis().lower, 0);
  EXPECT_EQ(chart.xAxis().upper, 600);
  EXPECT_TRUE(chart.plotArea().backgroundImage.isEmpty());
  const auto axes = chart.valueAxes();
  ASSERT_EQ(axes.size(), 3u);
  EXPECT_EQ(axes[0]->title, "Voltage\n(mV)");
  EXPECT_EQ(axes[1]->title, "Current\n(mA)");
  EXPECT_EQ(axes[2]->title, "Temp\n(°C)");
  EXPECT_EQ(axes[2]->labelFormat, "{={value}|1.}");
  ASSERT_EQ(chart.titles().size(), 1u);
  EXPECT_EQ(chart.titles()[0]->text, "V o l t a g e   a n d   C u r r e n t");
  ASSERT_EQ(chart.legends().size(), 1u);
  // The expected legend x is the gap left when a 150 px width is centred in the 590 px plot width,
  // which is 220.
  EXPECT_EQ(chart.legends()[0]->x, (590 - 150) / 2.0);
}

TEST_F(ChartDrawingTest, CellVoltageChartAtKnownPixels) {
  OpenLevelCharge();
  Size(1, 700, 498);
  const QImage& image = Picture(1);
  EXPECT_EQ(Impl().PlotArea[1], QRect(40, 55, 620, 400));
  // 3700, 3600, 3500, 3400 on 2500..4300 mV.
  EXPECT_TRUE(LineNear(image, 335, kBlue, 188));
  EXPECT_TRUE(LineNear(image, 335, kOrange, 211));
  EXPECT_TRUE(LineNear(image, 335, kGreen, 233));
  EXPECT_TRUE(LineNear(image, 335, kRed, 255));
  EXPECT_TRUE(LineNear(image, 335, kYellow, 322));
  chartkit::Chart& chart = ChartOf(1);
  EXPECT_EQ(chart.titles()[0]->text, "S i n g l e   C e l l   V o l t a g e");
  EXPECT_EQ(chart.valueAxes().size(), 2u);
  EXPECT_EQ(chart.legends()[0]->x, (620 - 250) / 2.0);
  ASSERT_EQ(chart.layers().size(), 5u);
  const char* names[] = {"Cell-1", "Cell-2", "Cell-3", "Cell-4", "Temperature"};
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(chart.layers()[k]->dataSets[0].name, names[k]);
  // Only the temperature layer is tied to the second value axis; the four cell layers use the
  // first.
  EXPECT_EQ(chart.layers()[4]->yAxis, chart.YAxis2());
}

TEST_F(ChartDrawingTest, TheLogoLiesBehindThePlotWhenItsFileIsThere) {
  OpenLevelCharge();
  Impl().LogoFile = glimora::LibraryFolder() + "Kvlogo.gif";  // written by the control's start
  Size(0, 700, 498);
  EXPECT_EQ(ChartOf(0).plotArea().backgroundImage, Impl().LogoFile);
  // A path to a file that does not exist leaves the plot without a background image, and does not
  // keep the old one.
  Impl().LogoFile = glimora::LibraryFolder() + "gone.gif";
  Size(0, 700, 498);
  EXPECT_TRUE(ChartOf(0).plotArea().backgroundImage.isEmpty());
}

TEST(TimeAxisTable, SpansGiveStepsUnitsAndFormats) {
  struct Case {
    qint32 span;
    qint16 step;
    const char* unit;
    const char* tip;
  } cases[] = {
      {0, 1, "(sec)", "{={x}|0}sec"},        {30, 1, "(sec)", "{={x}|0}sec"},
      {31, 2, "(sec)", "{={x}|0}sec"},       {120, 5, "(sec)", "{={x}|0}sec"},
      {240, 10, "(sec)", "{={x}|0}sec"},     {480, 30, "(min)", "{={x}/60|1.}min"},
      {481, 60, "(min)", "{={x}/60|0}min"},  {3600, 120, "(min)", "{={x}/60|0}min"},
      {7200, 300, "(min)", "{={x}/60|0}min"}, {14400, 600, "(min)", "{={x}/60|0}min"},
      {14401, 1800, "(min)", "{={x}/60|0}min"}, {-1, 1800, "(min)", "{={x}/60|0}min"},
  };
  // Each span maps to a step, a unit and a tooltip pattern. Up to 480 s the tooltip shows minutes
  // with one decimal; 481 s switches to whole minutes with a 60 s step. A negative span falls into
  // the widest row.
  for (const Case& c : cases) {
    const glimora::TimeAxisRow row = glimora::TimeAxisFor(c.span);
    EXPECT_EQ(row.step, c.step) << c.span;
    EXPECT_EQ(row.unit, c.unit) << c.span;
    EXPECT_EQ(row.hotSpotFormat, c.tip) << c.span;
  }
}

TEST(VisibleWindow, KeepsTheSamplesBeyondEachEdge) {
  const DoubleArray sec = {0, 10, 20, 30, 40};
  struct Case {
    const char* what;
    ViewPort view;
    qint32 start, end;
    int startIndex, count;
  } cases[] = {
      {"whole range", {0, 1, 0, 1}, 0, 40, 0, 5},
      {"between two samples", {0.3, 0.15, 0, 1}, 12, 18, 1, 2},
      {"ending on a sample", {0.25, 0.25, 0, 1}, 10, 20, 1, 2},
      {"ending between samples", {0.25, 0.3, 0, 1}, 10, 22, 1, 3},
      {"a start rounded half to even", {0.0625, 0.25, 0, 1}, 2, 12, 0, 3},  // 2.5 s -> 2
  };
  for (const Case& c : cases) {
    // The view's left and width scale the 0..40 s range. For "between two samples" 0.3 and 0.15
    // give 12..18 s, and the window keeps 10 s and 20 s, the nearest samples outside each edge. In
    // the last case 0.0625 x 40 = 2.5 rounds to 2, and 0.3125 x 40 = 12.5 rounds to 12.
    const glimora::VisibleWindow w = glimora::VisibleWindowOf(sec, c.view, 0, 40);
    EXPECT_EQ(w.viewStart, c.start) << c.what;
    EXPECT_EQ(w.viewEnd, c.end) << c.what;
    EXPECT_EQ(w.startIndex, c.startIndex) << c.what;
    EXPECT_EQ(w.count, c.count) << c.what;
  }
  // A view ending before the first sample still takes that sample.
  const glimora::VisibleWindow early = glimora::VisibleWindowOf({50, 60}, {0, 0.5, 0, 1}, 0, 60);
  EXPECT_EQ(early.startIndex, 0);
  EXPECT_EQ(early.count, 1);
  EXPECT_EQ(glimora::VisibleWindowOf({}, {0, 1, 0, 1}, 0, 10).count, 0);
}

TEST(ValueScale, FollowsTheVerticalViewPort) {
  EXPECT_EQ(glimora::ValueScaleOf(10000, 17200, {0, 1, 0.25, 1}).lower, 10000);  // height 1: full
  // The top of the view is measured down from the maximum: 17 200 - 0.25 x 7200 = 15 400, and 17
  // 200 - 0.75 x 7200 = 11 800.
  const glimora::ValueScale half = glimora::ValueScaleOf(10000, 17200, {0, 1, 0.25, 0.5});
  EXPECT_DOUBLE_EQ(half.lower, 11800);
  EXPECT_DOUBLE_EQ(half.upper, 15400);
}

TEST_F(ChartDrawingTest, ThinningOnlyAboveThePlotWidthAndWiderLinesAbove700) {
  auto& c = Impl();
  struct Case {
    int samples, viewerWidth;
    double ratio;
    int lineWidth;
  } cases[] = {
      {700, 810, 0, 2},              // plot 700: every sample
      {701, 810, 701 / 1400.0, 2},   // thinned at n / (2 x width)
      {701, 811, 0, 3},              // plot 701
      {17280, 1510, 17280 / 2800.0, 3},
  };
  // Plot width is the viewer width less 110 (810 gives 700). Thinning starts only when there are
  // more samples than that width.
  for (const Case& k : cases) {
    DoubleArray sec, v;
    for (int i = 0; i < k.samples; ++i) sec.push_back(i), v.push_back(12000);
    // All four columns get the same length as the time column; then only the voltage is set to a
    // constant 12 000.
    c.ColSec = c.ColV = c.ColI = c.ColT = sec;
    c.ColV = v;
    glimora::ChartInputs in;
    in.width = k.viewerWidth;
    in.height = 498;
    in.duration = k.samples - 1;
    in.sec = &c.ColSec;
    const glimora::BuiltChart built = glimora::BuildChart(glimora::VoltageCurrentRecipe(c), in);
    ASSERT_TRUE(built.chart);
    EXPECT_DOUBLE_EQ(built.thinningRatio, k.ratio) << k.samples << " on " << k.viewerWidth;
    EXPECT_EQ(built.layers[0]->lineWidth, k.lineWidth) << k.viewerWidth;
    const size_t drawn = built.layers[0]->xData.size();
    // Below a ratio of 1 every sample is drawn. Above it, about two points are drawn per plot
    // column, so 17 280 samples on 1400 px give about 2800.
    if (k.ratio == 0 || k.ratio < 1)
      EXPECT_EQ(drawn, size_t(k.samples));
    else
      EXPECT_NEAR(double(drawn), 2.0 * (k.viewerWidth - 110), 2);
  }
}

TEST_F(ChartDrawingTest, AOneSampleSpikeSurvivesTheThinning) {
  QList<Sample> rows;
  for (int i = 0; i < 4000; ++i) {
    Sample s{i * 5, i == 2000 ? 17000 : 12000};
    rows.append(s);
  }
  Open(rows);
  Size(0, 700, 498);
  EXPECT_GT(Impl().Drawn[0].thinningRatio, 1);
  // 17 000 mV on 10 000..17 200: 11 rows below the plot's top.
  const int x = int(std::lround(40 + 590 * (2000 * 5.0) / (3999 * 5.0)));
  bool found = false;
  for (int dx = -2; dx <= 2 && !found; ++dx) found = !RowsOf(Picture(0), x + dx, kBlue, 62, 70).empty();
  EXPECT_TRUE(found) << "the spike at column " << x;
}

TEST_F(ChartDrawingTest, ValueAxesFollowTheVerticalViewPort) {
  OpenLevelCharge();
  auto* v = Impl().ChartViewer[0];
  v->SetViewPortTop(0.25);
  v->SetViewPortHeight(0.5);
  Size(0, 700, 498);
  // The vertical bar writes the top back at its resolution (0.2500076).
  const auto axes = ChartOf(0).valueAxes();
  EXPECT_NEAR(axes[0]->lower, 11800, 0.1);
  EXPECT_NEAR(axes[0]->upper, 15400, 0.1);
  // Rounding is off at both ends, so the axis ends stay at the view port's values. For the
  // current, 1200 - 0.25 x 400 is the upper end and 1200 - 0.75 x 400 the lower end.
  EXPECT_FALSE(axes[0]->roundMin || axes[0]->roundMax);
  EXPECT_NEAR(axes[1]->lower, 1200 - 0.75 * 400, 0.01);
  EXPECT_NEAR(axes[2]->upper, 35 - 0.25 * 15, 0.01);
}

TEST_F(ChartDrawingTest, AViewerWithoutRoomForAPlotDrawsNoChart) {
  OpenLevelCharge();
  Size(0, 700, 498);
  const auto shown = Impl().ChartViewer[0]->GetChart();
  // A width of 110 leaves no plot width, and a height of 98 leaves no plot height. In each case
  // the shown chart and the plot area are kept from the last real drawing.
  for (QSize tiny : {QSize(110, 300), QSize(300, 98), QSize(0, 0)}) {
    Size(0, tiny.width(), tiny.height());
    EXPECT_EQ(Impl().ChartViewer[0]->GetChart(), shown) << tiny.width() << "x" << tiny.height();
    EXPECT_EQ(Impl().PlotArea[0], QRect(40, 55, 590, 400));
  }
}

// The tooltip of the hot spot nearest to a time in viewer `index`'s map.
QString TipAt(glimora::KvBatChartImpl& c, int index, int layer, double seconds) {
  const auto& drawn = c.Drawn[size_t(index)];
  const chartkit::LineLayer* l = drawn.layers[size_t(layer)];
  const chartkit::ChartLayout layout = drawn.chart->layout();
  const QRect pa = c.PlotArea[size_t(index)];
  // A layer without its own axis is scaled on the first value axis. The y pixel is mapped with the
  // bottom of the plot as the low end.
  const auto* ys = layout.scaleOf(l->yAxis ? l->yAxis : drawn.chart->valueAxes()[0]);
  for (size_t i = 0; i < l->xData.size(); ++i) {
    // Only a sample whose time matches exactly is used; otherwise the fixed text after the loop is
    // returned.
    if (l->xData[i] != seconds) continue;
    const double px = layout.x.toPixel(seconds, pa.left(), pa.left() + pa.width());
    const double py = ys->toPixel(l->dataSets[0].values[i], pa.top() + pa.height(), pa.top());
    return c.ChartViewer[size_t(index)]->HotSpotTextAt(QPoint(int(std::lround(px)), int(std::lround(py))));
  }
  return "no sample at that time";
}

TEST_F(ChartDrawingTest, HotSpotTooltipsOfBothCharts) {
  QList<Sample> rows;
  for (int s = 0; s <= 600; s += 5) {
    // Only the sample at 95 s differs, so its tooltips can be told apart from those of every other
    // sample.
    Sample x{s, 15400, 1000, 3700, s == 95 ? 3712 : 3600, 3500, 3400, s == 95 ? 25.5 : 25.0};
    rows.append(x);
  }
  Open(rows);
  auto& c = Impl();
  Size(0, 700, 498);
  Size(1, 700, 498);
  // A minute from 60 s on both viewers.
  for (auto* v : c.ChartViewer) {
    v->SetViewPortLeft(0.1);
    v->SetViewPortWidth(0.1);
    v->UpdateViewPort(true, true);
  }
  EXPECT_EQ(c.Drawn[1].HotSpotTimeFormat, "{={x}|0}sec");
  EXPECT_EQ(TipAt(c, 1, 1, 95), "V2:95sec, 3712mV");
  EXPECT_EQ(TipAt(c, 1, 4, 95), "95sec, 25.5°C");
  EXPECT_EQ(TipAt(c, 0, 0, 95), "95sec, 15400mV");
  EXPECT_EQ(TipAt(c, 0, 1, 95), "95sec, 1000mA");

  // Five minutes on viewer 0, the whole ten on viewer 1, drawn in this order:
  // viewer 0's temperature tips keep its own time format.
  c.ChartViewer[0]->SetViewPortLeft(0);
  c.ChartViewer[0]->SetViewPortWidth(0.5);
  c.ChartViewer[0]->UpdateViewPort(true, false);
  c.ChartViewer[1]->SetViewPortLeft(0);
  c.ChartViewer[1]->SetViewPortWidth(1);
  c.ChartViewer[1]->UpdateViewPort(true, false);
  // Viewer 0 spans 300 s, so its tips show minutes with one decimal. Viewer 1 spans 600 s, so its
  // tips show whole minutes. Both maps are built after both redraws.
  c.BuildImageMap(0);
  c.BuildImageMap(1);
  EXPECT_EQ(TipAt(c, 0, 2, 300), "5.0min, 25.0°C");
  EXPECT_EQ(TipAt(c, 1, 4, 300), "5min, 25.0°C");
}

TEST_F(ChartDrawingTest, AMapIsBuiltOnlyIntoAnEmptyViewerOfADrawnChart) {
  // A chart never drawn: nothing to point at, and no failure.
  Impl().BuildImageMap(1);
  EXPECT_TRUE(Impl().ChartViewer[1]->ImageMap().isEmpty());

  OpenLevelCharge();
  auto* v = Impl().ChartViewer[0];
  // The built map holds a tip for the sample at 600 s in whole minutes, because the charge spans
  // 600 s.
  Impl().BuildImageMap(0);
  const QString built = v->ImageMap();
  EXPECT_TRUE(built.contains("title='10min, 15400mV'")) << built.left(300).toStdString();
  v->SetImageMap("<area shape=\"circle\" coords=\"1,1,3\" title='kept'>");
  // An existing map is left as it is, so the hand-set area and its title survive the call.
  Impl().BuildImageMap(0);
  EXPECT_EQ(v->HotSpotTextAt(QPoint(1, 1)), "kept");
  // A new chart empties the map; the next call builds it again.
  v->UpdateViewPort(true, true);
  // After the redraw the map equals the first build again, and the hand-set area is gone.
  EXPECT_EQ(v->ImageMap(), built);
}

}  // namespace
