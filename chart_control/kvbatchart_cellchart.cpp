// The cell-voltage chart (the four cell voltages and the temperature against
// time, for viewer 1) and the hot-spot maps of both viewers.
#include "chart_control/chart_builders.h"
#include "chart_control/kvbatchart_impl.h"

namespace glimora {

namespace {

using chartkit::ChartApi;

constexpr chartkit::Color kCellAxis = 0x375EEF, kTemperature = 0xFFFF00;

}  // namespace

ChartRecipe CellVoltageRecipe(const KvBatChartImpl& c) {
  ChartRecipe r;
  r.title = QStringLiteral("S i n g l e   C e l l   V o l t a g e");
  r.rightSpace = 40;  // the temperature axis only
  r.legendWidth = 250;
  r.axes = {
      {ChartRecipe::Primary, QStringLiteral("Voltage\n(mV)"), ChartApi::TitlePositionLeft,
       kCellAxis, double(c.CellAxisMin), double(c.CellAxisMax), QString()},
      {ChartRecipe::Secondary, QStringLiteral("Temp\n(°C)"), ChartApi::TitlePositionRight,
       kTemperature, double(c.TempAxisMin), double(c.TempAxisMax),
       QStringLiteral("{={value}|1.}")},
  };
  const QString mV = QStringLiteral(", {value|0}mV");
  r.series = {
      {&c.ColV1, 0x375EEF, QStringLiteral("Cell-1"), ChartRecipe::Primary, QStringLiteral("V1:"), mV},
      {&c.ColV2, 0xFF7000, QStringLiteral("Cell-2"), ChartRecipe::Primary, QStringLiteral("V2:"), mV},
      {&c.ColV3, 0x40EE00, QStringLiteral("Cell-3"), ChartRecipe::Primary, QStringLiteral("V3:"), mV},
      {&c.ColV4, 0xFF2B4E, QStringLiteral("Cell-4"), ChartRecipe::Primary, QStringLiteral("V4:"), mV},
      {&c.ColT, kTemperature, QStringLiteral("Temperature"), ChartRecipe::Secondary, QString(),
       QStringLiteral(", {value|1.}°C")},
  };
  return r;
}

void KvBatChartImpl::DrawCellVoltageChart() {
  ++DrawCount[1];
  ShowChart(1, BuildChart(CellVoltageRecipe(*this), InputsOf(1)));
}

void KvBatChartImpl::BuildImageMap(int index) {
  if (index != 0 && index != 1) return;
  chartkit::ChartViewer* viewer = ChartViewer[size_t(index)];
  // Built only into an empty viewer: a new chart or a ruler drag empties it.
  if (!viewer->ImageMapEmpty()) return;
  const DrawnChart& drawn = Drawn[size_t(index)];
  // A chart never drawn has no layers and no hot spots.
  if (!drawn.chart || drawn.chart != viewer->GetChart()) return;
  // As data: the tooltip texts are made for the spot under the pointer only.
  chartkit::HotSpotMap map;
  for (size_t k = 0; k < drawn.layers.size(); ++k)
    map.Append(drawn.layers[k]->GetHotSpots(QStringLiteral("clickable"), drawn.hotSpotTexts[k]));
  viewer->SetHotSpots(std::move(map));
}

}  // namespace glimora
