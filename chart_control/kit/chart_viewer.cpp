// The chart viewer widget.
#include "chart_control/kit/chart_viewer.h"

#include <QPainter>

namespace chartkit {

ChartViewer::ChartViewer(QWidget* parent, int index) : QWidget(parent), index_(index) {}
ChartViewer::~ChartViewer() = default;
void ChartViewer::UpdateViewPort(bool c, bool m) { emit ViewPortChanged(index_, c, m); }
void ChartViewer::SetMouseUsage(int usage) { mouseUsage_ = usage; }
void ChartViewer::SetTwipsPerPixel(double x, double y) { twipsX_ = x; twipsY_ = y; }
void ChartViewer::SetMousePointer(int type) { mousePointer_ = type; }
void ChartViewer::SetMouseIcon(const QPixmap& icon) { mouseIcon_ = icon; }
void ChartViewer::SetZoomInCursorType(int t) { zoomInCursor_.type = t; }
void ChartViewer::SetZoomInCursor(const QPixmap& p) { zoomInCursor_.picture = p; }
void ChartViewer::SetNoZoomCursorType(int t) { noZoomCursor_.type = t; }
void ChartViewer::SetNoZoomCursor(const QPixmap& p) { noZoomCursor_.picture = p; }
void ChartViewer::SetZoomOutCursorType(int t) { zoomOutCursor_.type = t; }
void ChartViewer::SetZoomOutCursor(const QPixmap& p) { zoomOutCursor_.picture = p; }
void ChartViewer::SetScrollCursorType(int t) { scrollCursor_.type = t; }
void ChartViewer::SetScrollCursor(const QPixmap& p) { scrollCursor_.picture = p; }
QCursor ChartViewer::currentCursor() const { return cursor(); }
void ChartViewer::SetChart(std::shared_ptr<Chart> chart) {
  chart_ = std::move(chart);
  image_ = chart_ ? chart_->makeImage() : QImage();
  SetImageMap({});
  update();
}
void ChartViewer::SetImageMap(const QString& map) { imageMap_ = map; }
QString ChartViewer::HotSpotTextAt(QPoint) const { return {}; }
void ChartViewer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!image_.isNull()) p.drawImage(0, 0, image_);
}
void ChartViewer::mousePressEvent(QMouseEvent*) {}
void ChartViewer::mouseMoveEvent(QMouseEvent*) {}
void ChartViewer::mouseReleaseEvent(QMouseEvent*) {}
bool ChartViewer::event(QEvent* e) { return QWidget::event(e); }
QRect ChartViewer::plotRect() const { return rect(); }
void ChartViewer::zoomAt(QPoint, bool) {}
void ChartViewer::dragTo(QPoint) {}
void ChartViewer::updateCursor() {}
QCursor ChartViewer::cursorOf(const CursorSetting&, Qt::CursorShape fallback) { return QCursor(fallback); }

}  // namespace chartkit
