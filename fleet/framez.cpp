#include "fleet/framez.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPaintEvent>
#include <QRegion>
#include <cmath>

#include "common/mlibrary.h"

namespace {

// The system's 3-D colours that an edge is drawn in.
constexpr qint32 kHighlight = 0xFFFFFF;  // white
constexpr qint32 kLight = 0xE3E3E3;
constexpr qint32 kShadow = 0xA0A0A0;
constexpr qint32 kDarkShadow = 0x696969;

// The caption's gap in the top line begins this far right of the frame's
// left; the caption itself two pixels further.
constexpr int kCaptionGapLeft = 8;
constexpr int kCaptionLeft = 10;
constexpr int kCaptionGapExtra = 4;

// One line of an edge: the top and left sides in one colour, the bottom and
// right sides (with the corners they meet) in the other. right and bottom are
// exclusive.
void DrawEdgeLine(QPainter& p, int left, int top, int right, int bottom, qint32 topLeft,
                  qint32 bottomRight) {
  if (right - left < 1 || bottom - top < 1) return;
  const QColor tl = mLibrary::WinColour(topLeft);
  const QColor br = mLibrary::WinColour(bottomRight);
  p.fillRect(QRect(left, top, right - left - 1, 1), tl);
  p.fillRect(QRect(left, top, 1, bottom - top - 1), tl);
  p.fillRect(QRect(left, bottom - 1, right - left, 1), br);
  p.fillRect(QRect(right - 1, top, 1, bottom - top), br);
}

// The colours of one line of the given raised and sunken flags; false when
// the line is not drawn (neither flag, or both).
bool LineColours(qint32 flags, qint32 raised, qint32 sunken, bool outer, qint32& topLeft,
                 qint32& bottomRight) {
  const bool isRaised = (flags & raised) != 0;
  const bool isSunken = (flags & sunken) != 0;
  if (isRaised == isSunken) return false;
  if (outer) {
    topLeft = isRaised ? kLight : kShadow;
    bottomRight = isRaised ? kDarkShadow : kHighlight;
  } else {
    topLeft = isRaised ? kHighlight : kDarkShadow;
    bottomRight = isRaised ? kShadow : kLight;
  }
  return true;
}

// An edge rectangle of the given flags on all four sides: the outer line at
// the rectangle, the inner line one pixel inside it (or at the rectangle when
// there is no outer line).
void DrawEdge(QPainter& p, const QRect& rect, qint32 flags) {
  int l = rect.left(), t = rect.top(), r = rect.left() + rect.width(), b = rect.top() + rect.height();
  qint32 tl = 0, br = 0;
  if (LineColours(flags, Framez::kRaisedOuter, Framez::kSunkenOuter, true, tl, br)) {
    DrawEdgeLine(p, l, t, r, b, tl, br);
    ++l;
    ++t;
    --r;
    --b;
  }
  if (LineColours(flags, Framez::kRaisedInner, Framez::kSunkenInner, false, tl, br))
    DrawEdgeLine(p, l, t, r, b, tl, br);
}

// Twips in one unit of a scale mode; 0 for an unknown mode.
double TwipsPerUnit(qint32 scaleMode, bool horizontal) {
  switch (scaleMode) {
    case Framez::kScaleUser:  // the frame's own scale is pixels
    case Framez::kScalePixels: return mLibrary::kTwipsPerPixel;
    case Framez::kScaleTwips: return 1.0;
    case Framez::kScalePoints: return 20.0;
    case Framez::kScaleCharacters: return horizontal ? 120.0 : 240.0;
    case Framez::kScaleInches: return 1440.0;
    case Framez::kScaleMillimeters: return 1440.0 / 25.4;
    case Framez::kScaleCentimeters: return 1440.0 / 2.54;
    default: return 0.0;
  }
}

float Convert(float value, qint32 fromScale, qint32 toScale, bool horizontal) {
  const double from = TwipsPerUnit(fromScale, horizontal);
  const double to = TwipsPerUnit(toScale, horizontal);
  if (from == 0.0 || to == 0.0) return 0.0f;
  return static_cast<float>(value * from / to / mLibrary::kTwipsPerPixel);
}

}  // namespace

Framez::Framez(QWidget* parent) : QWidget(parent) {}

void Framez::SetCaption(const QString& caption) {
  caption_ = caption;
  ReDraw();
  Changed(kKeyCaption);
}

void Framez::SetAutoReDraw(bool /*on*/) {}

void Framez::SetForeColor(qint32 colour) {
  foreColor_ = colour;
  ReDraw();
  Changed(kKeyForeColor);
}

void Framez::SetFont(const QFont& font) {
  setFont(font);
  Changed(kKeyFont);
  ReDraw();
}

void Framez::ReDraw() {
  if (drawReady_) update();
}

void Framez::SetEnabled(bool enabled) {
  enabled_ = enabled;
  setEnabled(enabled);
  ReDraw();
  Changed(kKeyEnabled);
}

float Framez::ScaleX(float width, qint32 fromScale, qint32 toScale) const {
  return Convert(width, fromScale, toScale, true);
}

float Framez::ScaleY(float height, qint32 fromScale, qint32 toScale) const {
  return Convert(height, fromScale, toScale, false);
}

void Framez::SetFrameStyle(qint32 flags) {
  frameStyle_ = flags;
  ReDraw();
  Changed(kKeyFrameStyle);
}

void Framez::SetForeColorDisabled(qint32 colour) {
  foreColorDisabled_ = colour;
  ReDraw();
  Changed(kKeyForeColorDisabled);
}

void Framez::ReadProperties(const QVariantMap& bag) {
  const QVariant font = bag.value(kKeyFont);
  setFont(font.canConvert<QFont>() ? font.value<QFont>() : HostFont());
  SetForeColor(bag.value(kKeyForeColor, kDefaultForeColor).toInt());
  SetForeColorDisabled(bag.value(kKeyForeColorDisabled, kDefaultForeColorDisabled).toInt());
  SetFrameStyle(bag.value(kKeyFrameStyle, kDefaultFrameStyle).toInt());
  SetCaption(bag.value(kKeyCaption, QString()).toString());
  SetEnabled(bag.value(kKeyEnabled, true).toBool());
  drawReady_ = true;
}

QVariantMap Framez::WriteProperties() const {
  QVariantMap bag;
  if (font() != HostFont()) bag.insert(kKeyFont, font());
  if (foreColor_ != kDefaultForeColor) bag.insert(kKeyForeColor, foreColor_);
  if (foreColorDisabled_ != kDefaultForeColorDisabled)
    bag.insert(kKeyForeColorDisabled, foreColorDisabled_);
  if (frameStyle_ != kDefaultFrameStyle) bag.insert(kKeyFrameStyle, frameStyle_);
  if (!caption_.isEmpty()) bag.insert(kKeyCaption, caption_);
  if (!enabled_) bag.insert(kKeyEnabled, enabled_);
  return bag;
}

void Framez::paintEvent(QPaintEvent* /*event*/) {
  if (!drawReady_) return;
  QPainter p(this);
  const QFontMetrics metrics(font());
  const int textHeight = metrics.height();
  // Half the caption's height, a half rounded to the even neighbour.
  const int edgeTop = static_cast<int>(std::nearbyint(textHeight / 2.0));
  if (!caption_.isEmpty()) {
    // The caption's place is left out of the top line.
    QRegion clip(rect());
    clip -= QRect(kCaptionGapLeft, 0, metrics.horizontalAdvance(caption_) + kCaptionGapExtra,
                  textHeight);
    p.setClipRegion(clip);
  }
  DrawEdge(p, QRect(0, edgeTop, width(), height() - edgeTop), frameStyle_);
  if (caption_.isEmpty()) return;
  p.setClipping(false);

  p.setFont(font());
  const QRect textRect(kCaptionLeft, 0, width() - kCaptionLeft, height());
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
  if (enabled_) {
    p.setPen(mLibrary::WinColour(foreColor_));
  } else {
    // Engraved: white one pixel left and down, then the disabled colour.
    p.setPen(mLibrary::WinColour(0xFFFFFF));
    p.drawText(textRect.translated(-1, 1), flags, caption_);
    p.setPen(mLibrary::WinColour(foreColorDisabled_));
  }
  p.drawText(textRect, flags, caption_);
}

void Framez::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ReDraw();
}

QFont Framez::HostFont() const {
  return parentWidget() ? parentWidget()->font() : QApplication::font();
}

void Framez::Changed(const QString& name) {
  emit PropertyChanged(name);
}
