// The viewer of the chart kit: shows one chart (top-left at the widget's
// corner), keeps a view port over the chart's full range, zooms and scrolls
// it with the mouse, and shows hot-spot tooltips.
//
// View port: four fractions 0..1 of the full range; left and width along
// time, top and height down from the high end of the values (top 0 = the
// highest values). The viewer only changes the numbers and raises
// ViewPortChanged; the host redraws the chart for the new view port.
//
// Mouse: in MouseUsage 1 (scroll), 3 (zoom in) and 4 (zoom out) a drag
// moves the view port with the pointer; a click (no move beyond 2 pixels)
// in 3 or 4 zooms in or out by ZoomInRatio / ZoomOutRatio around the
// pointer. Direction 0 is horizontal, 1 vertical, 2 both. The events
// MouseDown, MouseMove, MouseUp pass positions in twips (the host's
// factor, 15 twips per pixel unless SetTwipsPerPixel says otherwise) and
// come before the viewer's own handling: MouseUp, then a zoom and its
// ViewPortChanged. Slots connected to these signals run inside Qt's event
// delivery and must not let an exception (KitError) out.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <memory>
#include <vector>

#include "chart_control/kit/chart_kit.h"

namespace chartkit {

class ChartViewer : public QWidget {
  Q_OBJECT

 public:
  // MouseUsage values.
  static constexpr int MouseUsageDefault = 0;  // the host handles the mouse
  static constexpr int MouseUsageScroll = 1;
  static constexpr int MouseUsageZoomIn = 3;
  static constexpr int MouseUsageZoomOut = 4;
  // Direction values.
  static constexpr int DirectionHorizontal = 0;
  static constexpr int DirectionVertical = 1;
  static constexpr int DirectionBoth = 2;
  // Pointer and cursor types: 0 the default pointer, 99 the custom picture.
  static constexpr int PointerDefault = 0;
  static constexpr int PointerCustom = 99;

  explicit ChartViewer(QWidget* parent = nullptr, int index = 0);
  ~ChartViewer() override;

  // The viewer's place in the host's viewer array, passed with every event.
  int Index() const { return index_; }
  void SetIndex(int index) { index_ = index; }

  // A text the host keeps with the viewer (the chart control keeps the
  // duration its view port was last scaled to).
  QString Tag() const { return tag_; }
  void SetTag(const QString& tag) { tag_ = tag; }

  // --- view port
  double ViewPortLeft() const { return vpLeft_; }
  double ViewPortWidth() const { return vpWidth_; }
  double ViewPortTop() const { return vpTop_; }
  double ViewPortHeight() const { return vpHeight_; }
  void SetViewPortLeft(double v) { vpLeft_ = v; }
  void SetViewPortWidth(double v) { vpWidth_ = v; }
  void SetViewPortTop(double v) { vpTop_ = v; }
  void SetViewPortHeight(double v) { vpHeight_ = v; }
  // Raises ViewPortChanged at once (before returning).
  void UpdateViewPort(bool needUpdateChart, bool needUpdateImageMap);

  double ZoomInRatio() const { return zoomInRatio_; }
  double ZoomOutRatio() const { return zoomOutRatio_; }
  double MinViewPortWidth() const { return minWidth_; }
  void SetZoomInRatio(double r) { zoomInRatio_ = r; }
  void SetZoomOutRatio(double r) { zoomOutRatio_ = r; }
  void SetMinViewPortWidth(double w) { minWidth_ = w; }

  // --- mouse
  int MouseUsage() const { return mouseUsage_; }
  void SetMouseUsage(int usage);
  int ZoomDirection() const { return zoomDirection_; }
  int ScrollDirection() const { return scrollDirection_; }
  void SetZoomDirection(int d) { zoomDirection_ = d; }
  void SetScrollDirection(int d) { scrollDirection_ = d; }
  int ViewerMode() const { return viewerMode_; }
  void SetViewerMode(int mode) { viewerMode_ = mode; }  // kept for the host
  Color SelectionBorderColor() const { return selectionColour_; }
  int SelectionBorderWidth() const { return selectionWidth_; }
  // Kept for the host; the viewer draws no selection rectangle.
  void SetSelectionBorderColor(Color c) { selectionColour_ = c; }
  void SetSelectionBorderWidth(int w) { selectionWidth_ = w; }
  void SetTwipsPerPixel(double x, double y);

  // --- pointers. MousePointer 99 with a MouseIcon shows that picture over
  // every mode; otherwise the mode's cursor (its picture when its type is 99).
  int MousePointer() const { return mousePointer_; }
  void SetMousePointer(int type);
  void SetMouseIcon(const QPixmap& icon);  // null pixmap: no picture
  void SetZoomInCursorType(int type);
  void SetZoomInCursor(const QPixmap& picture);
  void SetNoZoomCursorType(int type);
  void SetNoZoomCursor(const QPixmap& picture);
  void SetZoomOutCursorType(int type);
  void SetZoomOutCursor(const QPixmap& picture);
  void SetScrollCursorType(int type);
  void SetScrollCursor(const QPixmap& picture);
  // The cursor the viewer shows now (what the mode and the view port give).
  QCursor currentCursor() const;

  // --- chart and hot spots
  // Shows `chart` (drawn once, here) and empties the image map.
  void SetChart(std::shared_ptr<Chart> chart);
  std::shared_ptr<Chart> GetChart() const { return chart_; }
  const QImage& image() const { return image_; }

  // Hot spots; the text of each "title='...'" attribute is the tooltip over
  // that spot. As data (LineLayer::GetHotSpots), or as the text that
  // LineLayer::GetImageMap writes; ImageMap() makes the text form when asked.
  QString ImageMap() const { return hotSpots_.Text(); }
  bool ImageMapEmpty() const { return hotSpots_.empty(); }
  void SetImageMap(const QString& map);
  void SetHotSpots(HotSpotMap map);
  // The tooltip text at a widget position (pixels); empty over no spot.
  QString HotSpotTextAt(QPoint pos) const { return hotSpots_.TitleAt(pos); }

 signals:
  void ViewPortChanged(int index, bool needUpdateChart, bool needUpdateImageMap);
  // button: 1 left, 2 right, 4 middle (mask); shift: 1 Shift, 2 Ctrl, 4 Alt;
  // x, y in twips from the viewer's top-left corner.
  void MouseDown(int index, int button, int shift, float x, float y);
  void MouseMove(int index, int button, int shift, float x, float y);
  void MouseUp(int index, int button, int shift, float x, float y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct CursorSetting {
    int type = PointerDefault;
    QPixmap picture;
  };

  QRect plotRect() const;
  void zoomAt(QPoint pos, bool zoomIn);
  void dragTo(QPoint pos);
  void updateCursor();
  static QCursor cursorOf(const CursorSetting& setting, Qt::CursorShape fallback);

  int index_;
  QString tag_;
  double vpLeft_ = 0, vpWidth_ = 1, vpTop_ = 0, vpHeight_ = 1;
  double zoomInRatio_ = 2, zoomOutRatio_ = 0.5, minWidth_ = 0;
  int mouseUsage_ = MouseUsageDefault;
  int zoomDirection_ = DirectionHorizontal, scrollDirection_ = DirectionHorizontal;
  int viewerMode_ = 0;
  Color selectionColour_ = 0x000000;
  int selectionWidth_ = 1;
  double twipsX_ = 15, twipsY_ = 15;

  int mousePointer_ = PointerDefault;
  QPixmap mouseIcon_;
  CursorSetting zoomInCursor_, noZoomCursor_, zoomOutCursor_, scrollCursor_;

  std::shared_ptr<Chart> chart_;
  QImage image_;
  HotSpotMap hotSpots_;

  // A press in scroll or zoom mode: where it started and the view port then.
  bool pressed_ = false, dragging_ = false;
  QPoint pressPos_;
  double pressLeft_ = 0, pressTop_ = 0;
};

}  // namespace chartkit
