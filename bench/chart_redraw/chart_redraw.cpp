// The chart control's redraw of a log at one row per 5 s on a plot 1400 px
// wide, whole charge in view: the view-port event's whole drawing of the
// voltage-current chart (cut, thinning, chart, picture), offscreen, and the
// same with the hot-spot map (what a zoom click, zoom extent and the end of a
// drag draw). Both logs are thinned (more rows than pixel columns), so the
// drawing should cost about the same for 24 hours as for 12.
//
//   chart_redraw [runs]     default 60
//
// Prints the median and 95th percentile of each, the ratio of the 24-hour to
// the 12-hour median, and for the 24-hour map what is made only when asked:
// the tooltip under the pointer and the map's text form.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "chart_control/kvbatchart_impl.h"

namespace {

constexpr int kStep = 5;
constexpr int kPlotWidth = 1400;
constexpr int kViewerWidth = kPlotWidth + 110, kViewerHeight = 600;

struct Figures {
  double median, p95;
};

Figures Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// A charge of `rows` samples: voltage rising, current falling, both with the
// noise of real readings (so the thinned lines zigzag), temperature slow.
void Fill(glimora::KvBatChartImpl& c, int rows) {
  for (chartkit::DoubleArray* col : {&c.ColSec, &c.ColV, &c.ColI, &c.ColV1, &c.ColV2, &c.ColV3,
                                     &c.ColV4, &c.ColT})
    col->clear();
  for (int r = 0; r < rows; ++r) {
    const double s = r * double(kStep);
    const double cell = 3300 + 900 * (1 - std::exp(-s / 20000)) + (r * 7919 % 13) - 6;
    c.ColSec.push_back(s);
    c.ColV.push_back(4 * cell);
    c.ColI.push_back(2500 * std::exp(-s / 40000) + (r * 104729 % 41) - 20);
    c.ColV1.push_back(cell);
    c.ColV2.push_back(cell - 20);
    c.ColV3.push_back(cell + 15);
    c.ColV4.push_back(cell - 5);
    c.ColT.push_back(25 + 8 * std::sin(s / 9000) + (r % 3) * 0.1);
  }
  c.SampleCount = rows;
  c.Duration = (rows - 1) * kStep;
  c.TimeStart = 0;
  c.VoltAxisMin = 10000, c.VoltAxisMax = 17200;
  c.CurrAxisMin = 0, c.CurrAxisMax = 2800;
  c.TempAxisMin = 12, c.TempAxisMax = 43;
  c.CellAxisMin = 2500, c.CellAxisMax = 4300;
}

Figures Measure(glimora::KvBatChartImpl& c, int rows, bool withMap, int runs) {
  Fill(c, rows);
  chartkit::ChartViewer* v = c.ChartViewer[0];
  std::vector<double> ms;
  QElapsedTimer t;
  for (int i = 0; i < runs + 3; ++i) {
    t.start();
    v->UpdateViewPort(true, withMap);
    if (i >= 3) ms.push_back(double(t.nsecsElapsed()) / 1e6);  // the first few warm up
  }
  return Summarise(ms);
}

// A function's median time over `runs` calls, in milliseconds.
template <typename F>
Figures Time(int runs, F&& f) {
  std::vector<double> ms;
  QElapsedTimer t;
  for (int i = 0; i < runs; ++i) {
    t.start();
    f();
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  return Summarise(ms);
}

}  // namespace

int main(int argc, char* argv[]) {
  const int runs = argc > 1 ? std::max(10, atoi(argv[1])) : 60;
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  glimora::SetLibraryFolder(home.path());

  KvBatChart control;
  glimora::KvBatChartImpl& c = ImplOf(control);
  c.LogoFile.clear();
  c.ChartViewer[0]->resize(kViewerWidth, kViewerHeight);

  const int day = 24 * 3600 / kStep, half = day / 2;
  const Figures d = Measure(c, day, false, runs);
  const double dayRatio = c.Drawn[0].thinningRatio;
  const Figures h = Measure(c, half, false, runs);
  const double halfRatio = c.Drawn[0].thinningRatio;
  const Figures dm = Measure(c, day, true, runs);
  chartkit::ChartViewer* v = c.ChartViewer[0];
  const size_t areas = c.Drawn[0].layers.empty() ? 0 : [&] {
    size_t n = 0;
    for (size_t k = 0; k < c.Drawn[0].layers.size(); ++k)
      n += c.Drawn[0].layers[k]->GetHotSpots("clickable", c.Drawn[0].hotSpotTexts[k]).size();
    return n;
  }();
  // The pointer on the middle point of the voltage line, and a map asked for
  // as text (each run on a new map: the text is kept once made).
  const chartkit::LineLayer& volt = *c.Drawn[0].layers[0];
  const chartkit::ChartLayout layout = c.Drawn[0].chart->layout();
  const QRect plot = c.PlotArea[0];
  const size_t mid = volt.xData.size() / 2;
  const QPoint middle(
      int(std::lround(layout.x.toPixel(volt.xData[mid], plot.left(), plot.left() + plot.width()))),
      int(std::lround(layout.scaleOf(c.Drawn[0].chart->valueAxes()[0])
                          ->toPixel(volt.dataSets[0].values[mid], plot.top() + plot.height(),
                                    plot.top()))));
  QString tip;
  const Figures tooltip = Time(runs, [&] { tip = v->HotSpotTextAt(middle); });
  qsizetype textLength = 0;
  const Figures text = Time(runs, [&] {
    v->SetImageMap({});
    c.BuildImageMap(0);
    textLength = v->ImageMap().size();
  });
  std::printf("plot %d px wide, %d runs each\n", kPlotWidth, runs);
  std::printf("24 h (%5d rows, %.2f per group): redraw median %6.2f ms, p95 %6.2f ms\n", day,
              dayRatio, d.median, d.p95);
  std::printf("12 h (%5d rows, %.2f per group): redraw median %6.2f ms, p95 %6.2f ms\n", half,
              halfRatio, h.median, h.p95);
  std::printf("24 h with the hot-spot map:          median %6.2f ms, p95 %6.2f ms "
              "(goal: median at most 15 ms)\n",
              dm.median, dm.p95);
  std::printf("  %zu areas; tooltip under the pointer (\"%s\"): median %.3f ms\n", areas,
              qPrintable(tip), tooltip.median);
  std::printf("  map built and asked for as text (%lld characters): median %6.2f ms\n",
              static_cast<long long>(textLength), text.median);
  std::printf("ratio 24 h / 12 h: %.2f (goal: median under 30 ms, ratio under 1.3)\n",
              d.median / h.median);
  return 0;
}
