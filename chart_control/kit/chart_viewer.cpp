// The chart viewer widget: view port, mouse zoom and scroll, pointers and
// hot-spot tooltips.
#include "chart_control/kit/chart_viewer.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace chartkit {

namespace {

// A press that moves no further than this is a click.
constexpr int kClickSlop = 2;

int ButtonMask(Qt::MouseButtons buttons) {
  // On press and release this gets the one button that changed; on move it gets every button held.
  return (buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::RightButton ? 2 : 0) |
         (buttons & Qt::MiddleButton ? 4 : 0);
}

int ShiftMask(Qt::KeyboardModifiers mods) {
  return (mods & Qt::ShiftModifier ? 1 : 0) | (mods & Qt::ControlModifier ? 2 : 0) |
         (mods & Qt::AltModifier ? 4 : 0);
}

// Any direction other than vertical counts as horizontal, so DirectionBoth and unknown values zoom
// and scroll along time.
bool Horizontal(int direction) { return direction != ChartViewer::DirectionVertical; }
bool Vertical(int direction) {
  return direction == ChartViewer::DirectionVertical || direction == ChartViewer::DirectionBoth;
}

}  // namespace

ChartViewer::ChartViewer(QWidget* parent, int index) : QWidget(parent), index_(index) {
  // Mouse tracking makes MouseMove fire with no button held; paintEvent fills the whole widget
  // itself, as the opaque flag requires.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

ChartViewer::~ChartViewer() = default;

void ChartViewer::UpdateViewPort(bool needUpdateChart, bool needUpdateImageMap) {
  // The cursor is refreshed first since the zoom cursors depend on the view port; the signal is
  // delivered before this returns.
  updateCursor();
  emit ViewPortChanged(index_, needUpdateChart, needUpdateImageMap);
}

void ChartViewer::SetMouseUsage(int usage) {
  mouseUsage_ = usage;
  updateCursor();
}

void ChartViewer::SetTwipsPerPixel(double x, double y) {
  // Factors that turn pixel positions into the twips passed by the mouse signals.
  twipsX_ = x;
  twipsY_ = y;
}

void ChartViewer::SetMousePointer(int type) {
  mousePointer_ = type;
  updateCursor();
}

void ChartViewer::SetMouseIcon(const QPixmap& icon) {
  mouseIcon_ = icon;
  updateCursor();
}

void ChartViewer::SetZoomInCursorType(int t) { zoomInCursor_.type = t; updateCursor(); }
void ChartViewer::SetZoomInCursor(const QPixmap& p) { zoomInCursor_.picture = p; updateCursor(); }
void ChartViewer::SetNoZoomCursorType(int t) { noZoomCursor_.type = t; updateCursor(); }
void ChartViewer::SetNoZoomCursor(const QPixmap& p) { noZoomCursor_.picture = p; updateCursor(); }
void ChartViewer::SetZoomOutCursorType(int t) { zoomOutCursor_.type = t; updateCursor(); }
void ChartViewer::SetZoomOutCursor(const QPixmap& p) { zoomOutCursor_.picture = p; updateCursor(); }
void ChartViewer::SetScrollCursorType(int t) { scrollCursor_.type = t; updateCursor(); }
void ChartViewer::SetScrollCursor(const QPixmap& p) { scrollCursor_.picture = p; updateCursor(); }

QCursor ChartViewer::cursorOf(const CursorSetting& setting, Qt::CursorShape fallback) {
  // A mode's picture is used only when its type is PointerCustom and the picture is not null;
  // otherwise the given shape.
  if (setting.type == PointerCustom && !setting.picture.isNull()) return QCursor(setting.picture);
  return QCursor(fallback);
}

QCursor ChartViewer::currentCursor() const {
  // A custom mouse icon overrides every mode's cursor.
  if (mousePointer_ == PointerCustom && !mouseIcon_.isNull()) return QCursor(mouseIcon_);
  switch (mouseUsage_) {
    case MouseUsageScroll:
      return cursorOf(scrollCursor_, dragging_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
    case MouseUsageZoomIn: {
      // Zoom in is shown as forbidden only when zooming is horizontal alone and the width is
      // already at the minimum: minimum 0.1 and width 0.1 give the forbidden cursor; vertical zoom
      // never does.
      const bool atMin = (!Horizontal(zoomDirection_) || vpWidth_ <= minWidth_ * (1 + 1e-9)) &&
                         !Vertical(zoomDirection_);
      return atMin ? cursorOf(noZoomCursor_, Qt::ForbiddenCursor) : cursorOf(zoomInCursor_, Qt::CrossCursor);
    }
    case MouseUsageZoomOut: {
      // Zoom out is forbidden once each direction it acts on already shows the whole range.
      const bool whole = (!Horizontal(zoomDirection_) || vpWidth_ >= 1) &&
                         (!Vertical(zoomDirection_) || vpHeight_ >= 1);
      return whole ? cursorOf(noZoomCursor_, Qt::ForbiddenCursor) : cursorOf(zoomOutCursor_, Qt::CrossCursor);
    }
    default:
      return QCursor(Qt::ArrowCursor);
  }
}

void ChartViewer::updateCursor() { setCursor(currentCursor()); }

void ChartViewer::SetChart(std::shared_ptr<Chart> chart) {
  // Drawn before anything changes: a chart that fails to draw leaves the
  // viewer as it was.
  QImage image = chart ? chart->makeImage() : QImage();
  chart_ = std::move(chart);
  image_ = std::move(image);
  // Hot spots of the previous picture are dropped; a null chart leaves a null image and only the
  // window fill is painted.
  SetImageMap({});
  update();
}

void ChartViewer::SetImageMap(const QString& map) { hotSpots_ = HotSpotMap::FromText(map); }

void ChartViewer::SetHotSpots(HotSpotMap map) { hotSpots_ = std::move(map); }

QRect ChartViewer::plotRect() const {
  if (chart_) {
    const ChartPlotArea& pa = chart_->plotArea();
    if (pa.width > 0 && pa.height > 0) return QRect(pa.left, pa.top, pa.width, pa.height);
  }
  // Falls back to the whole widget, or to a 1 x 1 rectangle when the widget is empty, so zoomAt
  // and dragTo never divide by zero.
  return rect().isEmpty() ? QRect(0, 0, 1, 1) : rect();
}

void ChartViewer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  // The image is drawn unscaled at the top-left corner.
  if (!image_.isNull()) p.drawImage(0, 0, image_);
}

void ChartViewer::mousePressEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  // The host hears the press first, before the viewer's own handling.
  emit MouseDown(index_, ButtonMask(event->button()), ShiftMask(event->modifiers()),
                 static_cast<float>(pos.x() * twipsX_), static_cast<float>(pos.y() * twipsY_));
  const bool kitMode = mouseUsage_ == MouseUsageScroll || mouseUsage_ == MouseUsageZoomIn ||
                       mouseUsage_ == MouseUsageZoomOut;
  // Only the left button in scroll or zoom modes starts a press; the view port at that moment is
  // stored so a drag is measured from its start.
  if (event->button() == Qt::LeftButton && kitMode) {
    pressed_ = true;
    dragging_ = false;
    pressPos_ = pos.toPoint();
    pressLeft_ = vpLeft_;
    pressTop_ = vpTop_;
  }
}

void ChartViewer::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  emit MouseMove(index_, ButtonMask(event->buttons()), ShiftMask(event->modifiers()),
                 static_cast<float>(pos.x() * twipsX_), static_cast<float>(pos.y() * twipsY_));
  if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
  // A press turns into a drag once the pointer moves more than kClickSlop pixels by Manhattan
  // distance: 2 right and 1 down makes 3, a drag.
  if (!dragging_ && (pos.toPoint() - pressPos_).manhattanLength() > kClickSlop) {
    dragging_ = true;
    updateCursor();
  }
  if (dragging_) dragTo(pos.toPoint());
}

void ChartViewer::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  emit MouseUp(index_, ButtonMask(event->button()), ShiftMask(event->modifiers()),
               static_cast<float>(pos.x() * twipsX_), static_cast<float>(pos.y() * twipsY_));
  if (!pressed_ || event->button() != Qt::LeftButton) return;
  const bool dragged = dragging_;
  pressed_ = dragging_ = false;
  // A drag's end asks only for new hot spots, since dragTo already asked for the chart at each
  // move; a click zooms in zoom modes and only resets the cursor in scroll mode.
  if (dragged) {
    // The scroll has ended: the host may build the hot spots again.
    UpdateViewPort(false, true);
  } else if (mouseUsage_ == MouseUsageZoomIn || mouseUsage_ == MouseUsageZoomOut) {
    zoomAt(pos.toPoint(), mouseUsage_ == MouseUsageZoomIn);
  } else {
    updateCursor();
  }
}

bool ChartViewer::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = HotSpotTextAt(help->pos());
    // No spot under the pointer hides any tooltip; the event is always reported handled.
    if (text.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      // The tooltip stays only while the pointer remains in a 7 x 7 square around where it
      // appeared.
      QToolTip::showText(help->globalPos(), text, this, QRect(help->pos() - QPoint(3, 3), QSize(7, 7)));
    }
    return true;
  }
  return QWidget::event(event);
}

void ChartViewer::zoomAt(QPoint pos, bool zoomIn) {
  const QRect plot = plotRect();
  // Pointer position as a fraction of the plot, held to 0..1 when the click lies outside it.
  const double fx = std::clamp((pos.x() - plot.left()) / double(plot.width()), 0.0, 1.0);
  const double fy = std::clamp((pos.y() - plot.top()) / double(plot.height()), 0.0, 1.0);
  const double ratio = zoomIn ? zoomInRatio_ : zoomOutRatio_;
  if (ratio > 0) {
    if (Horizontal(zoomDirection_)) {
      // The data under the pointer becomes the centre of the new view port. Width 1, ratio 2 and
      // the pointer at 0.75 give width 0.5 centred at 0.75, so left 0.5, held in 0..0.5.
      const double centre = vpLeft_ + fx * vpWidth_;
      double width = vpWidth_ / ratio;
      // Zooming in never goes below the minimum width, nor widens a view port already narrower
      // than it; the width is capped at the whole range.
      if (zoomIn) width = std::max(width, std::min(vpWidth_, minWidth_));
      width = std::min(width, 1.0);
      vpWidth_ = width;
      vpLeft_ = std::clamp(centre - width / 2, 0.0, 1.0 - width);
    }
    if (Vertical(zoomDirection_)) {
      const double centre = vpTop_ + fy * vpHeight_;
      // The vertical direction has no minimum, only the cap at the whole range.
      const double height = std::min(vpHeight_ / ratio, 1.0);
      vpHeight_ = height;
      vpTop_ = std::clamp(centre - height / 2, 0.0, 1.0 - height);
    }
  }
  // Raised even when the ratio is not positive and nothing moved.
  UpdateViewPort(true, true);
}

void ChartViewer::dragTo(QPoint pos) {
  const QRect plot = plotRect();
  const double oldLeft = vpLeft_, oldTop = vpTop_;
  if (Horizontal(scrollDirection_) && vpWidth_ < 1) {
    const double dx = pos.x() - pressPos_.x();
    // Dragging right moves the view port toward earlier data: a 500-pixel plot, width 0.2 and 100
    // pixels right lower left by 0.04, held inside 0..1 - width.
    vpLeft_ = std::clamp(pressLeft_ - dx / plot.width() * vpWidth_, 0.0, 1.0 - vpWidth_);
  }
  if (Vertical(scrollDirection_) && vpHeight_ < 1) {
    const double dy = pos.y() - pressPos_.y();
    vpTop_ = std::clamp(pressTop_ - dy / plot.height() * vpHeight_, 0.0, 1.0 - vpHeight_);
  }
  // Only an actual move asks for a redraw, and without hot spots, which mouseReleaseEvent asks for
  // when the drag ends.
  if (vpLeft_ != oldLeft || vpTop_ != oldTop) UpdateViewPort(true, false);
}

}  // namespace chartkit
