/*
 * Paints a drop shadow for a picture box. DrawDropShadow hides the box and captures the
 * container's background under the two strips to come. It then grows the box and fills an image
 * with those captures, darkened pixel by pixel through StripPainter and ShadeColor. A ShadowStrips
 * child found by its object name, or made on the first drawing, shows that image and follows the
 * box's resizes through an event filter.
 */
#include "common/mdropshadow.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QVariant>
#include <QWidget>
#include <cmath>

#include "common/mlibrary.h"

namespace mDropShadow {

namespace {

// The name lets a later drawing find and reuse the overlay instead of stacking a new one.
const char kStripsName[] = "mDropShadowStrips";

// Whole pixels, halves to the even neighbour.
int Round(double value) { return static_cast<int>(std::nearbyint(value)); }

// The painted strips ride on the box as its topmost child, clipped to the
// box: shrinking the box hides them, growing it shows them again.
class ShadowStrips : public QWidget {
 public:
  explicit ShadowStrips(QWidget* box) : QWidget(box) {
    setObjectName(kStripsName);
    // Clicks pass through the overlay to the box.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    box->installEventFilter(this);
  }

  void SetStrips(const QImage& strips) {
    strips_ = strips;
    setGeometry(parentWidget()->rect());
    // Kept above the box's other children so the strips are not covered.
    raise();
    show();
    update();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
      setGeometry(parentWidget()->rect());
    // Returning false lets the box go on handling its own resize.
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(0, 0, strips_);
  }

 private:
  QImage strips_;
};

// What the container shows in rect (its own coordinates), the box hidden;
// parts outside the container keep its background colour.
QImage CaptureBackground(QWidget* container, const QRect& rect) {
  QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(container->palette().color(container->backgroundRole()));
  const QRect inside = rect & container->rect();
  if (!inside.isEmpty()) {
    QPainter painter(&image);
    // Only the part of rect inside the container is rendered, shifted so that rect's top-left
    // lands at the image origin.
    container->render(&painter, inside.topLeft() - rect.topLeft(), QRegion(inside));
  }
  return image;
}

class StripPainter {
 public:
  StripPainter(QImage& target, const QImage& source, int sourceOffsetX, int sourceOffsetY)
      : target_(target), source_(source), dx_(sourceOffsetX), dy_(sourceOffsetY) {}

  // Box pixel (x, y) from the saved background, darkened by alpha.
  void Put(int x, int y, qint32 alpha) {
    const int sx = x - dx_;
    const int sy = y - dy_;
    // Pixels outside either image are skipped and stay as they were.
    if (!target_.rect().contains(x, y) || !source_.rect().contains(sx, sy)) return;
    const qint32 background = mLibrary::ToWinColour(QColor(source_.pixel(sx, sy)));
    // Put always starts from the saved background, so a pixel written twice takes only the last
    // alpha, never a compounded one.
    const qint32 shaded = alpha == 0 ? background : ShadeColor(alpha, background);
    target_.setPixel(x, y, mLibrary::WinColour(shaded).rgb());
  }

 private:
  QImage& target_;
  const QImage& source_;
  int dx_;
  int dy_;
};

}  // namespace

qint32 ShadeColor(qint32 alpha, qint32 colour) {
  // Example: colour 255 + 256*128 with alpha 51 gives 204 and round(102.4) = 102, so the result is
  // 204 + 102*256 = 26316.
  const qint32 components[3] = {colour % 256, (colour / 256) % 256, (colour / 65536) % 256};
  qint32 result = 0;
  qint32 weight = 1;
  for (qint32 c : components) {
    qint32 shaded = static_cast<qint32>(std::nearbyint((255.0 - alpha) * c / 255.0));
    // An alpha above 255 makes the product negative; clamping to 0 gives black.
    if (shaded < 0) shaded = 0;
    result += shaded * weight;
    weight *= 256;
  }
  return result;
}

void DrawDropShadow(QWidget* box, qint32 shadowWidth, qint32 darkStep) {
  QWidget* container = box ? box->parentWidget() : nullptr;
  if (!container || shadowWidth < 1) return;
  const int sw = shadowWidth;

  // The box is hidden so the container renders what lies behind it, not the box itself.
  box->hide();
  box->setProperty("Tag", QString::number(sw));
  const double left = box->x();
  const double top = box->y();
  const double w = box->width();
  const double h = box->height();
  // Below the box (A) and to its right (B), before the box grows over them.
  const QImage below = CaptureBackground(container, QRect(Round(left), Round(top + h), Round(w + sw), sw));
  const QImage right = CaptureBackground(container, QRect(Round(left + w), Round(top), sw, Round(h + sw)));

  const double w2 = w + sw;
  const double h2 = h + sw;
  box->resize(Round(w2), Round(h2));

  QImage strips(Round(w2), Round(h2), QImage::Format_ARGB32_Premultiplied);
  strips.fill(Qt::transparent);
  {
    // Pixels no segment reaches (odd widths) show the background unchanged.
    QPainter painter(&strips);
    painter.drawImage(Round(w), 0, right);
    painter.drawImage(0, Round(h), below);
  }

  // For sw 4 these are 2, 3, 5 and 6; for sw 5 they are 2, 4, 6 and 8.
  const int half = Round(sw / 2.0);
  const int h1 = Round(sw / 2.0 + 1);
  const int rampEnd = Round(sw / 2.0 + h1);
  const int fullStart = Round(sw / 2.0 + h1 + 1);

  StripPainter rightStrip(strips, right, Round(w), 0);
  // k = 1 is the outermost column with the faintest darkening, darkStep; k = sw is the column next
  // to the box with darkStep * sw.
  for (int k = 1; k <= sw; ++k) {
    const int x = Round(w2 - k);
    const qint32 full = darkStep * k;
    for (int y = 0; y <= half; ++y) rightStrip.Put(x, y, 0);
    for (int y = h1; y <= rampEnd; ++y) rightStrip.Put(x, y, Round(double(y - h1) / h1 * full));
    // Darkness fades over sw pixels from the box's old bottom, and each column ends at h2 - k,
    // which cuts the corner diagonally.
    const int s = Round(h2 - sw);
    for (int y = fullStart; y <= s; ++y) rightStrip.Put(x, y, full);
    for (int y = s; y <= Round(h2 - k); ++y)
      rightStrip.Put(x, y, Round(double(sw - (y - s)) / sw * full));
  }

  StripPainter bottomStrip(strips, below, 0, Round(h));
  for (int k = 1; k <= sw; ++k) {
    const int y = Round(h2 - k);
    const qint32 full = darkStep * k;
    for (int x = 0; x <= half; ++x) bottomStrip.Put(x, y, 0);
    for (int x = h1; x <= rampEnd; ++x) bottomStrip.Put(x, y, Round(double(x - h1) / h1 * full));
    const int s = Round(w2 - sw);
    for (int x = fullStart; x <= s; ++x) bottomStrip.Put(x, y, full);
    // This ends one pixel short of the right strip's diagonal end, so each diagonal pixel is left
    // to the right strip.
    for (int x = s; x <= Round(w2 - k - 1); ++x)
      bottomStrip.Put(x, y, Round(double(sw - (x - s)) / sw * full));
  }

  // A direct child with that name that is not a ShadowStrips gives null here, and a new overlay is
  // made.
  auto* overlay = dynamic_cast<ShadowStrips*>(
      box->findChild<QWidget*>(kStripsName, Qt::FindDirectChildrenOnly));
  if (!overlay) overlay = new ShadowStrips(box);
  overlay->SetStrips(strips);
  box->show();
}

}  // namespace mDropShadow
