// The voltage-current chart: pack voltage, current and temperature against
// time, for the window the view port of viewer 0 shows.
#include "chart_control/chart_builders.h"
#include "chart_control/kvbatchart_impl.h"

namespace glimora {

namespace {

using chartkit::ChartApi;

constexpr chartkit::Color kVoltage = 0x375EEF, kCurrent = 0xFF2B4E, kTemperature = 0xFFFF00;

}  // namespace

ChartRecipe VoltageCurrentRecipe(const KvBatChartImpl& c) {
  ChartRecipe r;
  r.title = QStringLiteral("V o l t a g e   a n d   C u r r e n t");
  r.rightSpace = 70;  // the current axis and the temperature axis
  r.legendWidth = 150;
  r.axes = {
      {ChartRecipe::Primary, QStringLiteral("Voltage\n(mV)"), ChartApi::TitlePositionLeft,
       kVoltage, double(c.VoltAxisMin), double(c.VoltAxisMax), QString()},
      {ChartRecipe::Secondary, QStringLiteral("Current\n(mA)"), ChartApi::TitlePositionRight,
       kCurrent, double(c.CurrAxisMin), double(c.CurrAxisMax), QString()},
      {ChartRecipe::Third, QStringLiteral("Temp\n(°C)"), ChartApi::TitlePositionRight,
       kTemperature, double(c.TempAxisMin), double(c.TempAxisMax),
       QStringLiteral("{={value}|1.}")},
  };
  r.series = {
      {&c.ColV, kVoltage, QStringLiteral("Voltage"), ChartRecipe::Primary, QString(),
       QStringLiteral(", {value|0}mV")},
      {&c.ColI, kCurrent, QStringLiteral("Current"), ChartRecipe::Secondary, QString(),
       QStringLiteral(", {value|0}mA")},
      {&c.ColT, kTemperature, QStringLiteral("Temperature"), ChartRecipe::Third, QString(),
       QStringLiteral(", {value|1.}°C")},
  };
  return r;
}

void KvBatChartImpl::DrawVoltageCurrentChart() {
  ++DrawCount[0];
  ShowChart(0, BuildChart(VoltageCurrentRecipe(*this), InputsOf(0)));
}

ChartInputs KvBatChartImpl::InputsOf(int index) const {
  const chartkit::ChartViewer* v = ChartViewer[size_t(index)];
  ChartInputs in;
  in.width = v->width();
  in.height = v->height();
  in.view = {v->ViewPortLeft(), v->ViewPortWidth(), v->ViewPortTop(), v->ViewPortHeight()};
  in.timeStart = TimeStart;
  in.duration = Duration;
  in.sec = &ColSec;
  in.logoFile = LogoFile;
  return in;
}

void KvBatChartImpl::ShowChart(int index, BuiltChart built) {
  if (!built.chart) return;  // no room for a plot: the viewer keeps what it shows
  // The viewer takes the chart first: a chart it cannot show changes nothing.
  ChartViewer[size_t(index)]->SetChart(built.chart);
  PlotArea[size_t(index)] = built.plotArea;
  Drawn[size_t(index)] = {std::move(built.chart), std::move(built.layers),
                          std::move(built.hotSpotTexts), std::move(built.hotSpotTimeFormat),
                          built.thinningRatio};
}

}  // namespace glimora
