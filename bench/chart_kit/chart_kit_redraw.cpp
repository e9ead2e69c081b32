// Redraw time of the chart kit for a 24-hour log at 5 s (17 280 rows, four
// series): the visible part cut out, thinned to two values per pixel column
// when longer than the plot is wide, drawn, and its hot spots listed. Prints
// the median and 95th percentile for a one-minute, a one-hour and the
// whole-day window, and for the whole day drawn without thinning.
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "chart_control/kit/chart_kit.h"

using namespace chartkit;

namespace {

// The plot is 110 px narrower than the image, which leaves room for the axes: 1000 - 110 = 890 px.
constexpr int kRows = 17280, kWidth = 1000, kHeight = 500;
constexpr int kPlotWidth = kWidth - 110;

struct Columns {
  DoubleArray sec, v, i, t;
};

Columns MakeDay() {
  Columns c;
  for (int r = 0; r < kRows; ++r) {
    const double s = r * 5.0;
    c.sec.push_back(s);
    c.v.push_back(6000 + 2000 * std::sin(s / 20000) + (r % 7) * 3);
    c.i.push_back(1500 - s / 100 + (r % 5) * 10);
    c.t.push_back(25 + 5 * std::sin(s / 5000));
  }
  return c;
}

double Redraw(const Columns& c, double start, double end, bool thin) {
  const auto t0 = std::chrono::steady_clock::now();
  // The cut keeps one extra row on each side of the window so the lines reach the plot edges. For
  // 40000..40060 s, lower_bound gives row 8000 and upper_bound row 8013, so from = 7999 and count
  // = 8014 - 7999 = 15. For the whole day, from clamps to 0 and the end to kRows.
  const auto first = std::lower_bound(c.sec.begin(), c.sec.end(), start) - c.sec.begin();
  const auto last = std::upper_bound(c.sec.begin(), c.sec.end(), end) - c.sec.begin();
  const int from = static_cast<int>(std::max<long>(0, first - 1));
  const int count = static_cast<int>(std::min<long>(kRows, last + 1) - from);
  DoubleArray sec = ArrayTool(c.sec).Trim(from, count).result();
  DoubleArray v = ArrayTool(c.v).Trim(from, count).result();
  DoubleArray i = ArrayTool(c.i).Trim(from, count).result();
  DoubleArray t = ArrayTool(c.t).Trim(from, count).result();
  // Only cuts longer than the plot is wide are thinned: the hour (about 722 rows) is drawn whole.
  // The day's 17280 rows give 17280 / 1780 ≈ 9.7 rows per group, two values per pixel column.
  if (thin && static_cast<int>(sec.size()) > kPlotWidth) {
    ArrayTool tool(sec);
    tool.SelectRegularSpacing(sec.size() / (2.0 * kPlotWidth), 0, 0);
    DoubleArray ts = tool.Aggregate(sec, ChartApi::AggregateTimeMode, 50);
    v = tool.Aggregate(v, ChartApi::AggregateValueMode, 50);
    i = tool.Aggregate(i, ChartApi::AggregateValueMode, 50);
    t = tool.Aggregate(t, ChartApi::AggregateValueMode, 50);
    // The time column is aggregated into ts and replaces sec only after the three value columns
    // have been aggregated.
    sec = std::move(ts);
  }
  auto chart = ChartApi::NewChart(kWidth, kHeight, 0x252525, ChartApi::TransparentColor, 0);
  chart->SetPlotArea(40, 55, kPlotWidth, kHeight - 98, 0x000000, -1, -1, 0x505050, ChartApi::TransparentColor);
  chart->SetClipping(0);
  chart->AddTitle("V o l t a g e   a n d   C u r r e n t", "impact.ttf", 14, 0x22CAD4)->SetHeight(24);
  chart->AddLegend((kPlotWidth - 150) / 2.0, 25, false, "arial.ttf", 8)->SetFontColor(0xC0C0C0);
  Axis* tempAxis = chart->AddAxis(ChartApi::ThirdAxisSide, 38);
  LineLayer* layers[3];
  const DoubleArray* data[3] = {&v, &i, &t};
  const Color colours[3] = {0x375EEF, 0xFF2B4E, 0xFFFF00};
  for (int k = 0; k < 3; ++k) {
    layers[k] = chart->AddLineLayer();
    layers[k]->SetLineWidth(3);
    layers[k]->SetXData(sec);
    layers[k]->AddDataSet(*data[k], colours[k], "series");
  }
  // Current uses the second y axis and temperature the third axis added 38 px out, so the three
  // scales stay separate.
  layers[1]->SetUseYAxis2(true);
  layers[2]->SetUseYAxis(tempAxis);
  // The x scale is fixed to the requested window, not to the cut's extent, with a tick every 1800
  // s; the labels show seconds divided by 60.
  chart->XAxis()->SetLinearScale(start, end, 1800, 0);
  chart->XAxis()->SetLabelFormat("{={value}/60|0}");
  const QImage image = chart->makeImage();
  QString map;
  for (LineLayer* layer : layers) map += layer->GetImageMap("clickable", "", "title='{={x}|0}sec, {value|0}mV'");
  // The end time is taken after both the image and the hot-spot listing, so both count in the
  // redraw.
  const auto t1 = std::chrono::steady_clock::now();
  if (image.isNull() || map.isEmpty()) std::printf("nothing drawn\n");
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// Sorted times give the median at size/2 and the 95th percentile at size*95/100, capped at the
// last index: 60 runs give indices 30 and 57, and 10 runs give 5 and 9.
void Measure(const char* what, const Columns& c, double start, double end, bool thin, int runs) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) times.push_back(Redraw(c, start, end, thin));
  std::sort(times.begin(), times.end());
  std::printf("%-34s median %7.2f ms   p95 %7.2f ms\n", what, times[times.size() / 2],
              times[std::min(times.size() - 1, times.size() * 95 / 100)]);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const Columns day = MakeDay();
  Measure("one minute", day, 40000, 40060, true, 60);
  Measure("one hour", day, 40000, 43600, true, 60);
  Measure("whole day, thinned", day, 0, kRows * 5.0, true, 60);
  // Fewer runs for the unthinned day, since every one of its 17280 rows is drawn.
  Measure("whole day, every sample", day, 0, kRows * 5.0, false, 10);
  return 0;
}
