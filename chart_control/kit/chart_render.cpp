// The renderer: a chart description into a picture.
#include "chart_control/kit/chart_kit.h"

namespace chartkit {

double ChartLayout::Scale::toPixel(double v, double pixelLow, double pixelHigh) const {
  return pixelLow + (v - lower) / (upper - lower) * (pixelHigh - pixelLow);
}
const ChartLayout::Scale* ChartLayout::scaleOf(const Axis*) const { return nullptr; }
ChartLayout Chart::layout() const { return {}; }
QImage RenderChart(const Chart& chart) {
  QImage image(chart.width(), chart.height(), QImage::Format_ARGB32);
  image.fill(Qt::black);
  return image;
}
QString LineLayer::GetImageMap(const QString&, const QString&, const QString&, int, int) const {
  return {};
}

}  // namespace chartkit
