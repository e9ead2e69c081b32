// The steps both charts share: visible window, thinning, time axis, value
// axes under the vertical view port, and the chart built from a recipe.
#include "chart_control/chart_builders.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "chart_control/kvbatchart_impl.h"

namespace glimora {

namespace {

using chartkit::ChartApi;
using chartkit::Color;

// Layout of the chart image (pixels): room left of the plot for the voltage
// axis, above it for the title and the legend, below it for the time axis.
constexpr int kPlotLeft = 40, kPlotTop = 55, kBottomSpace = 43;
constexpr Color kChartBackground = 0x252525, kPlotBackground = 0x000000, kGrid = 0x505050,
                kAxis = 0xC0C0C0, kTitleText = 0x22CAD4, kTitleBox = 0x20608F;
constexpr int kThirdAxisOffset = 38;
// The legend's top in pixels, inside the band kPlotTop leaves above the plot for the title and the
// legend.
constexpr double kLegendTop = 25;
// Lines are drawn wider on a wide plot.
constexpr int kWidePlot = 700;

}  // namespace

// The visible span picks the tick step and the unit. For example, 90 s gives seconds with a tick
// every 5 s, and 300 s gives minutes with one decimal and a tick every 30 s. A negative span, or
// one over 14400 s, falls through to the last row: whole minutes, a tick every 1800 s.
TimeAxisRow TimeAxisFor(qint32 span) {
  const QString secLabel = QStringLiteral("{value|0}"), secTip = QStringLiteral("{={x}|0}sec");
  const QString minLabel = QStringLiteral("{={value}/60|0}"),
                minTip = QStringLiteral("{={x}/60|0}min");
  const QString sec = QStringLiteral("(sec)"), min = QStringLiteral("(min)");
  if (span >= 0 && span <= 30) return {secLabel, secTip, sec, 1};
  if (span >= 31 && span <= 60) return {secLabel, secTip, sec, 2};
  if (span >= 61 && span <= 120) return {secLabel, secTip, sec, 5};
  if (span >= 121 && span <= 240) return {secLabel, secTip, sec, 10};
  if (span >= 241 && span <= 480)
    return {QStringLiteral("{={value}/60|1.}"), QStringLiteral("{={x}/60|1.}min"), min, 30};
  if (span >= 481 && span <= 1800) return {minLabel, minTip, min, 60};
  if (span >= 1801 && span <= 3600) return {minLabel, minTip, min, 120};
  if (span >= 3601 && span <= 7200) return {minLabel, minTip, min, 300};
  if (span >= 7201 && span <= 14400) return {minLabel, minTip, min, 600};
  return {minLabel, minTip, min, 1800};
}

VisibleWindow VisibleWindowOf(const chartkit::DoubleArray& sec, const ViewPort& view,
                              qint32 timeStart, qint32 duration) {
  VisibleWindow w;
  // With duration 600, timeStart 0, left 0.25 and width 0.5, the window is 150 to 450 s. viewEnd
  // is built from the rounded viewStart.
  w.viewStart = Whole(view.left * duration + timeStart);
  w.viewEnd = Whole(view.width * duration + w.viewStart);
  // With no samples the times are still set but count stays 0, so nothing is drawn.
  if (sec.empty()) return w;
  const int last = int(sec.size()) - 1;
  // -1, when the view starts before every sample, becomes the first sample.
  w.startIndex = std::max(0, FindSampleIndex(sec, w.viewStart));
  int end = FindSampleIndex(sec, w.viewEnd);
  // Below every sample (-1) the first sample, which lies after the view's end.
  if (end < last && (end < 0 || sec[size_t(end)] != w.viewEnd)) ++end;
  // Take times 0, 5, 10, 15 with a view from 7 to 12. start lands on 5 (index 1). end lands on 10,
  // which is not 12, so it steps to 15. count is 3: the samples 5, 10 and 15.
  w.count = std::max(0, end - w.startIndex + 1);
  return w;
}

ValueScale ValueScaleOf(double m, double M, const ViewPort& view) {
  if (view.height == 1) return {m, M};
  // top is measured from the high end. With 0..1000, top 0.25 and height 0.5, the scale is
  // 250..750. Height 1 returns the range itself, unrounded.
  return {M - (view.top + view.height) * (M - m), M - view.top * (M - m)};
}

VisibleSeries VisibleSeriesOf(const chartkit::DoubleArray& sec,
                              const std::vector<const chartkit::DoubleArray*>& values,
                              const VisibleWindow& window, int plotWidth) {
  VisibleSeries out;
  // The kit cuts the visible part out; the columns themselves are not copied.
  const auto cut = [&window](const chartkit::DoubleArray& column) {
    return ChartApi::NewArrayTool(column).Trim(window.startIndex, window.count).result();
  };
  out.sec = cut(sec);
  for (const chartkit::DoubleArray* column : values) out.values.push_back(cut(*column));
  const int n = int(out.sec.size());
  // Thinning happens only when there are more visible samples than pixel columns. For example,
  // 3000 samples on a 500-pixel plot give ratio 3: a group starts every 3 samples, leaving 1000
  // points, about two per column.
  if (n > plotWidth && plotWidth > 0) {
    out.ratio = n / (2.0 * plotWidth);
    chartkit::ArrayTool tool = ChartApi::NewArrayTool(out.sec);
    tool.SelectRegularSpacing(out.ratio, 0, 0);
    // Each group's time is its median (percentile 50 of its non-empty times).
    chartkit::DoubleArray times = tool.Aggregate(out.sec, ChartApi::AggregateTimeMode, 50);
    for (chartkit::DoubleArray& column : out.values)
      column = tool.Aggregate(column, ChartApi::AggregateValueMode, 50);
    out.sec = std::move(times);
  }
  return out;
}

QString HotSpotText(const QString& prefix, const QString& timeFormat, const QString& value) {
  return QStringLiteral("title='") + prefix + timeFormat + value + QLatin1Char('\'');
}

BuiltChart BuildChart(const ChartRecipe& recipe, const ChartInputs& in) {
  BuiltChart built;
  const int W = in.width, H = in.height;
  // For example, an 800 × 400 viewer with rightSpace 80 gets a plot 680 wide and 302 high,
  // starting at (40, 55).
  const QRect plot(kPlotLeft, kPlotTop, W - kPlotLeft - recipe.rightSpace,
                   H - kPlotTop - kBottomSpace);
  // A viewer without room for a plot gets no chart (and nothing is divided by
  // its width).
  if (plot.width() <= 0 || plot.height() <= 0 || !in.sec) return built;

  built.window = VisibleWindowOf(*in.sec, in.view, in.timeStart, in.duration);
  std::vector<const chartkit::DoubleArray*> columns;
  for (const ChartRecipe::Series& s : recipe.series) columns.push_back(s.values);
  VisibleSeries visible = VisibleSeriesOf(*in.sec, columns, built.window, plot.width());
  built.thinningRatio = visible.ratio;

  auto chart = ChartApi::NewChart(W, H, kChartBackground, ChartApi::TransparentColor, 0);
  chartkit::ChartPlotArea* area = chart->SetPlotArea(plot.left(), plot.top(), plot.width(),
                                                     plot.height(), kPlotBackground,
                                                     chartkit::DefaultColor, chartkit::DefaultColor,
                                                     kGrid, ChartApi::TransparentColor);
  if (!in.logoFile.isEmpty() && QFileInfo::exists(in.logoFile))
    area->SetBackgroundImage(in.logoFile, 5);
  chart->SetClipping(0);

  chartkit::TitleBox* title = chart->AddTitle(recipe.title, QStringLiteral("impact.ttf"), 14,
                                              kTitleText, ChartApi::TransparentColor,
                                              ChartApi::TransparentColor);
  title->SetBackground(kTitleBox, chartkit::DefaultColor, ChartApi::MakeTitleEffect(1, 2, 4));
  title->SetMargins(1, 1, 0, 1);
  title->SetHeight(24);

  // The legend's x is half the plot width left over beside legendWidth. A 680-wide plot with
  // legendWidth 300 puts it at 190.
  chartkit::Legend* legend = chart->AddLegend((plot.width() - recipe.legendWidth) / 2, kLegendTop,
                                              false, QStringLiteral("arial.ttf"), 8);
  legend->SetBackground(ChartApi::TransparentColor, ChartApi::TransparentColor, 0);
  legend->SetFontColor(kAxis);

  // This array is indexed by AxisSlot: 0 Primary, 1 Secondary, 2 Third. The third axis exists only
  // when a recipe axis names that slot.
  chartkit::Axis* axisOf[3] = {chart->YAxis(), chart->YAxis2(), nullptr};
  chart->XAxis()->SetWidth(1);
  chart->YAxis()->SetWidth(1);
  chart->YAxis2()->SetWidth(1);
  for (const ChartRecipe::ValueAxis& a : recipe.axes)
    if (a.slot == ChartRecipe::Third) {
      axisOf[2] = chart->AddAxis(ChartApi::ThirdAxisSide, kThirdAxisOffset);
      axisOf[2]->SetWidth(1);
    }

  chart->XAxis()->SetColors(kAxis, kAxis, chartkit::DefaultColor, chartkit::DefaultColor);
  // Colours, titles and labels are set in later passes, once every axis the recipe names exists.
  for (const ChartRecipe::ValueAxis& a : recipe.axes)
    axisOf[a.slot]->SetColors(kAxis, a.colour, chartkit::DefaultColor, chartkit::DefaultColor);
  for (const ChartRecipe::ValueAxis& a : recipe.axes) {
    chartkit::Axis* axis = axisOf[a.slot];
    axis->SetTitle(a.title, QStringLiteral("arial.ttf"), 8, a.colour);
    axis->SetTitlePosition(a.titlePosition, 0);
    axis->SetLabelStyle(QStringLiteral("arial.ttf"), 7, a.colour, 0);
    if (!a.labelFormat.isEmpty()) axis->SetLabelFormat(a.labelFormat);
  }

  // Lines are 3 pixels wide on a plot over 700 pixels wide, and 2 otherwise.
  const int lineWidth = plot.width() > kWidePlot ? 3 : 2;
  for (size_t k = 0; k < recipe.series.size(); ++k) {
    chartkit::LineLayer* layer = chart->AddLineLayer();
    layer->SetLineWidth(lineWidth);
    built.layers.push_back(layer);
  }

  // The ticks follow the visible span, not the whole charge, so zooming in gives finer ticks. A
  // window of 150..450 s gives a 30 s step.
  const TimeAxisRow row = TimeAxisFor(built.window.viewEnd - built.window.viewStart);
  built.hotSpotTimeFormat = row.hotSpotFormat;
  for (size_t k = 0; k < recipe.series.size(); ++k) {
    const ChartRecipe::Series& s = recipe.series[k];
    chartkit::LineLayer* layer = built.layers[k];
    // Every layer gets the same thinned time column. Each value column is moved into its own
    // layer, in recipe order, so layers[k] and hotSpotTexts[k] match series[k].
    layer->SetXData(visible.sec);
    layer->AddDataSet(std::move(visible.values[k]), s.colour, s.legend);
    if (s.axis == ChartRecipe::Secondary) layer->SetUseYAxis2(true);
    if (s.axis == ChartRecipe::Third) layer->SetUseYAxis(axisOf[2]);
    built.hotSpotTexts.push_back(HotSpotText(s.hotSpotPrefix, row.hotSpotFormat, s.hotSpotValue));
  }

  chartkit::Axis* x = chart->XAxis();
  x->SetLabelFormat(row.labelFormat);
  x->SetTitle(QStringLiteral("Time ") + row.unit, QStringLiteral("arial.ttf"), 8, kAxis);
  x->SetLabelStyle(QStringLiteral("arial.ttf"), 7, kAxis, 0);
  // The time axis spans exactly the visible window. Rounding is off so the axis ends are not
  // widened to round ticks.
  x->SetLinearScale(built.window.viewStart, built.window.viewEnd, row.step, 0);
  x->SetRounding(false, false);
  x->SetTitlePosition(ChartApi::TitlePositionTime, 0);

  for (const ChartRecipe::ValueAxis& a : recipe.axes) {
    const ValueScale scale = ValueScaleOf(a.min, a.max, in.view);
    // Each value axis shows its full range cut down by the same vertical view port, so all axes
    // zoom together.
    axisOf[a.slot]->SetLinearScale(scale.lower, scale.upper, 0, 0);
    axisOf[a.slot]->SetRounding(false, false);
  }

  // The chart is stored only here, so the early return leaves it null.
  built.chart = std::move(chart);
  built.plotArea = plot;
  return built;
}

}  // namespace glimora
