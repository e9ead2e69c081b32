// The renderer: a chart description into a picture. Nothing here keeps state;
// the same chart always gives the same pixels.
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "chart_control/kit/chart_kit.h"

namespace chartkit {

namespace {

// Length in pixels of every tick mark; labels start past it plus kLabelGap, on both the value and
// the time axes.
constexpr int kTickLength = 4;
constexpr int kLabelGap = 2;          // between tick and label
// Target spacing used when the kit picks a step: the plot width divided by 80 is the step count
// asked of NiceStep, so a 400-pixel plot asks for about 5 steps.
constexpr double kXPixelsPerTick = 80;  // the kit's choice of steps
constexpr double kYPixelsPerTick = 40;

// A colour is drawn only when it is not DefaultColor and its top byte is zero; any value with bits
// in the top byte counts as not drawn.
bool Visible(Color c) { return c != DefaultColor && (c & 0xFF000000u) == 0; }
// Only the low 24 bits are used as RGB; the top byte is forced to full opacity, so every drawn
// colour is opaque.
QColor ToQColor(Color c) { return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | c)); }
Color Or(Color c, Color fallback) { return c == DefaultColor ? fallback : c; }

// A step of 1, 2 or 5 times a power of ten near span / count.
double NiceStep(double span, double count) {
  // A non-positive or NaN span or count gives a step of 1. For span 37 and count 5, raw is 7.4 and
  // power 1, so 1, 2 and 5 fail and the step is 10; for span 100 and count 5, raw 20 and power 10
  // give 20. The tiny tolerance keeps an exact multiple from being pushed to the next choice by
  // rounding.
  if (!(span > 0) || !(count > 0)) return 1;
  // A count below one is treated as one, so the step never exceeds the whole span by more than the
  // rounding to 1, 2 or 5.
  const double raw = span / std::max(1.0, count);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * power * 1.0000001) return m * power;
  return 10 * power;
}

ChartLayout::Scale MakeScale(double lower, double upper, double major, double minor,
                             bool roundMin, bool roundMax, double pixels, double pixelsPerTick) {
  ChartLayout::Scale s;
  // Infinite or NaN bounds collapse to 0..0, which the padding below then widens to -1..1.
  if (!std::isfinite(lower) || !std::isfinite(upper)) lower = 0, upper = 0;
  if (lower > upper) std::swap(lower, upper);
  // Example: lower and upper both 50 pad by 2.5 to 47.5..52.5; both 0 become -1..1, so toPixel
  // never divides by a zero span for these cases.
  if (lower == upper) {  // a scale of no span still maps its one value
    const double pad = lower == 0 ? 1 : std::abs(lower) * 0.05;
    lower -= pad;
    upper += pad;
  }
  // A positive major step from the axis is used as is; otherwise NiceStep picks one from the span
  // and the number of ticks that fit the pixels.
  s.majorStep = major > 0 ? major : NiceStep(upper - lower, pixels / pixelsPerTick);
  s.minorStep = minor > 0 ? minor : 0;
  // Bounds are rounded out to step multiples only when the step was chosen here. Data 3..47 with
  // step 10 becomes 0..50; the 1e-9 keeps a bound that is already a multiple from moving a whole
  // step.
  if (major <= 0) {
    if (roundMin) lower = std::floor(lower / s.majorStep + 1e-9) * s.majorStep;
    if (roundMax) upper = std::ceil(upper / s.majorStep - 1e-9) * s.majorStep;
  }
  s.lower = lower;
  s.upper = upper;
  return s;
}

// Ticks at the multiples of the step inside the scale (at most a few thousand).
std::vector<double> Ticks(const ChartLayout::Scale& s, double step) {
  // Cap on the tick count; a range holding more steps than this gives no ticks at all rather than
  // a huge list.
  constexpr int kMaxTicks = 5000;
  std::vector<double> ticks;
  // Returns no ticks for a zero, negative, NaN or infinite step, or when the span holds more than
  // kMaxTicks steps (a NaN ratio also fails the test).
  if (!(step > 0) || !std::isfinite(step) || !((s.upper - s.lower) / step <= kMaxTicks)) return ticks;
  // Index of the first multiple at or above lower; the -1e-9 lets a lower bound that is a multiple
  // up to rounding get its tick. Scale 0..50 with step 10 gives ticks 0, 10, 20, 30, 40, 50.
  const double first = std::ceil(s.lower / step - 1e-9);
  for (int k = 0; k <= kMaxTicks; ++k) {
    const double v = (first + k) * step;
    // The same small tolerance above upper keeps the last multiple when upper lies on it up to
    // rounding.
    if (v > s.upper + step * 1e-9) break;
    ticks.push_back(v);
  }
  return ticks;
}

QString LabelText(const Axis& axis, double value, double step) {
  // A label format, when set, wins and receives the value for both of its fields; otherwise the
  // decimals follow the step.
  if (!axis.labelFormat.isEmpty()) return FormatFields(axis.labelFormat, value, value);
  int decimals = 0;
  // Steps of 1 or more get no decimals; smaller ones get enough to tell ticks apart, e.g. step
  // 0.05 gives ceil(1.301) = 2 decimals and step 0.2 gives 1.
  if (step > 0 && step < 1) decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return FormatNumber(value, decimals);
}

// A line `width` pixels wide is drawn as one-pixel lines shifted by these
// offsets (a disc of that diameter): far cheaper than stroking a wide pen,
// and a level line keeps its exact colour across its width.
std::vector<QPoint> LineBrush(int width) {
  // Width is held to 1..15. Width 1 gives the single offset (0,0); width 2 gives four offsets
  // (-1,-1), (0,-1), (-1,0), (0,0); width 3 keeps the five cells whose squared distance from the
  // centre is at most 1.5, a plus shape, dropping the corners at 2.
  width = std::clamp(width, 1, 15);
  const double centre = (width - 1) / 2.0;
  const double reach = centre * centre + 0.5;
  std::vector<QPoint> brush;
  for (int dy = 0; dy < width; ++dy)
    for (int dx = 0; dx < width; ++dx) {
      const double ex = dx - centre, ey = dy - centre;
      if (ex * ex + ey * ey <= reach) brush.emplace_back(dx - width / 2, dy - width / 2);
    }
  return brush;
}

// Sets font and pen on every call, so callers need not restore them between blocks; the text
// colour is always drawn opaque.
void DrawBlock(QPainter& p, const QRectF& box, int flags, const QString& text, const QFont& font,
               Color colour) {
  p.setFont(font);
  p.setPen(ToQColor(colour));
  p.drawText(box, flags, text);
}

// An axis is drawn when its scale is set, it has a title, it is the first value axis, or some
// layer plots on it (a layer with no yAxis plots on the first one). Otherwise only the second
// value axis is left out. The code reads axes[0] and axes[1], so valueAxes() must return at least
// two here.
bool AxisInUse(const Chart& chart, const Axis* axis) {
  if (axis->scaleSet || !axis->title.isEmpty()) return true;
  const std::vector<const Axis*> axes = chart.valueAxes();
  if (axis == axes[0]) return true;
  for (const auto& layer : chart.layers())
    if ((layer->yAxis ? layer->yAxis : axes[0]) == axis) return true;
  return axis != axes[1];  // an added axis was asked for
}

void DrawValueAxis(QPainter& p, const Chart& chart, const Axis& axis,
                   const ChartLayout::Scale& s) {
  const ChartPlotArea& pa = chart.plotArea();
  const bool left = axis.kind == Axis::Left;
  // A left axis stands offset pixels left of the plot, a right axis offset pixels right of it.
  const double x = left ? pa.left - axis.offset : pa.left + pa.width + axis.offset;
  const double top = pa.top, bottom = pa.top + pa.height;
  const Color line = axis.lineColor;
  const Color tick = Or(axis.tickColor, line);

  // The axis line is drawn only with a positive width and a drawn colour; the half-pixel shift
  // centres a one-pixel line on a pixel column.
  if (axis.width > 0 && Visible(line)) {
    p.setPen(QPen(ToQColor(line), axis.width, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x + 0.5, top), QPointF(x + 0.5, bottom + 0.5));
  }
  const QFont font = FontFromFile(axis.labelFont, axis.labelSize);
  const QFontMetricsF fm(font, p.device());
  const std::vector<double> ticks = Ticks(s, s.majorStep);
  const double pxPerTick = pa.height * s.majorStep / (s.upper - s.lower);
  // Labels are kept on every stride-th multiple so they are at least one font height plus a pixel
  // apart. With font height 14 and ticks 8 pixels apart, ceil(15/8) = 2, so every second multiple
  // is labelled; picking by the multiple's index keeps labels on the same values as the scale
  // moves.
  const int stride = std::max(1, static_cast<int>(std::ceil((fm.height() + 1) / std::max(pxPerTick, 1e-9))));
  for (double v : ticks) {
    // Bottom is passed as the low end, so larger values sit higher on screen.
    const double y = std::round(s.toPixel(v, bottom, top));
    if (Visible(tick)) {
      p.setPen(QPen(ToQColor(tick), 1));
      // Ticks point outward: leftward on a left axis, rightward on a right one.
      p.drawLine(QPointF(x + 0.5, y + 0.5), QPointF(x + 0.5 + (left ? -kTickLength : kTickLength), y + 0.5));
    }
    // Ticks are drawn at every multiple; only labels are thinned by the stride, and none are drawn
    // when the label colour is not drawn.
    if (std::llround(v / s.majorStep) % stride != 0 || !Visible(axis.labelColor)) continue;
    const QString text = LabelText(axis, v, s.majorStep);
    const double w = fm.horizontalAdvance(text) + 2;
    // A left axis's label box ends at the tick plus gap and is right-aligned against it; a right
    // axis's box starts there and is left-aligned.
    const double lx = left ? x - kTickLength - kLabelGap - w : x + kTickLength + kLabelGap;
    DrawBlock(p, QRectF(lx, y - fm.height() / 2, w, fm.height()),
              (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, text, font, axis.labelColor);
  }
  if (axis.title.isEmpty()) return;
  const QFont tf = FontFromFile(axis.titleFont, axis.titleSize);
  const QFontMetricsF tm(tf, p.device());
  // Measures the title inside a large box so multi-line titles get their full height and the
  // widest line's width.
  const QRectF size = tm.boundingRect(QRectF(0, 0, 1000, 1000), Qt::AlignCenter, axis.title);
  const Color colour = Or(axis.titleColor, axis.labelColor);
  if (axis.titlePosition == ChartApi::TitlePositionLeft || axis.titlePosition == ChartApi::TitlePositionRight) {
    // Above the axis' upper end and its top label, centred on the axis line,
    // kept in the picture.
    double bx = x - size.width() / 2;
    // Keeps the title at least one pixel inside the chart's width; the max guard handles a title
    // wider than the chart by pinning it at x = 1.
    bx = std::clamp(bx, 1.0, std::max(1.0, chart.width() - size.width() - 1));
    // Raised by half a label height so the top tick's label, centred on the axis end, stays clear,
    // plus the axis' titleGap.
    const double by = top - fm.height() / 2 - axis.titleGap - size.height();
    const int align = axis.titlePosition == ChartApi::TitlePositionLeft ? Qt::AlignLeft : Qt::AlignRight;
    DrawBlock(p, QRectF(bx, by, size.width() + 1, size.height()), align | Qt::AlignBottom, axis.title, tf, colour);
    return;
  }
  // Default: turned upright, outside the labels.
  double labelWidth = 0;
  // Widest label over all ticks, including those the stride skips, so the upright title clears any
  // label.
  for (double v : ticks) labelWidth = std::max(labelWidth, fm.horizontalAdvance(LabelText(axis, v, s.majorStep)));
  // Centre of the rotated title: past the tick, gap, widest label and 3 pixels, plus half the
  // title's height, which is its horizontal extent once turned.
  const double cx = left ? x - kTickLength - kLabelGap - labelWidth - 3 - size.height() / 2
                         : x + kTickLength + kLabelGap + labelWidth + 3 + size.height() / 2;
  p.save();
  p.translate(cx, (top + bottom) / 2);
  // A left title reads bottom to top, a right title top to bottom.
  p.rotate(left ? -90 : 90);
  DrawBlock(p, QRectF(-size.width() / 2, -size.height() / 2, size.width() + 1, size.height()),
            Qt::AlignCenter, axis.title, tf, colour);
  p.restore();
}

void DrawTimeAxis(QPainter& p, const Chart& chart, const ChartLayout::Scale& s) {
  const Axis& axis = chart.xAxis();
  const ChartPlotArea& pa = chart.plotArea();
  // The time axis lies along the bottom edge of the plot area.
  const double y = pa.top + pa.height;
  const double left = pa.left, right = pa.left + pa.width;
  const Color line = axis.lineColor;
  const Color tick = Or(axis.tickColor, line);
  if (axis.width > 0 && Visible(line)) {
    p.setPen(QPen(ToQColor(line), axis.width, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(left, y + 0.5), QPointF(right + 0.5, y + 0.5));
  }
  const QFont font = FontFromFile(axis.labelFont, axis.labelSize);
  const QFontMetricsF fm(font, p.device());
  const std::vector<double> ticks = Ticks(s, s.majorStep);
  double widest = 0;
  std::vector<QString> texts;
  texts.reserve(ticks.size());
  for (double v : ticks) {
    // Each label text is made once, used both to find the widest label and later to draw it.
    texts.push_back(LabelText(axis, v, s.majorStep));
    widest = std::max(widest, fm.horizontalAdvance(texts.back()));
  }
  // Labels that would overlap are left out; the kept ones stay on the same
  // multiples while the view scrolls.
  const double pxPerTick = pa.width * s.majorStep / (s.upper - s.lower);
  // Labels are spaced by the widest label plus 6 pixels: widest 40 and ticks 20 pixels apart give
  // ceil(46/20) = 3, so every third multiple is labelled.
  const int stride = std::max(1, static_cast<int>(std::ceil((widest + 6) / std::max(pxPerTick, 1e-9))));
  // Tick marks themselves are thinned to stay at least 3 pixels apart; ticks 1 pixel apart give
  // every third.
  const int tickStride = std::max(1, static_cast<int>(std::ceil(3 / std::max(pxPerTick, 1e-9))));
  for (size_t i = 0; i < ticks.size(); ++i) {
    const long long n = std::llround(ticks[i] / s.majorStep);
    // A label needs its multiple to pass both the tick stride and the label stride.
    if (n % tickStride != 0) continue;
    const double x = std::round(s.toPixel(ticks[i], left, right));
    if (Visible(tick)) {
      p.setPen(QPen(ToQColor(tick), 1));
      p.drawLine(QPointF(x + 0.5, y + 0.5), QPointF(x + 0.5, y + 0.5 + kTickLength));
    }
    if (n % stride != 0 || !Visible(axis.labelColor)) continue;
    const double w = fm.horizontalAdvance(texts[i]) + 2;
    DrawBlock(p, QRectF(x - w / 2, y + kTickLength + kLabelGap, w, fm.height()), Qt::AlignCenter, texts[i],
              font, axis.labelColor);
  }
  if (axis.title.isEmpty()) return;
  const QFont tf = FontFromFile(axis.titleFont, axis.titleSize);
  const QFontMetricsF tm(tf, p.device());
  // The title goes below the labels: tick length, gap, one label height and the axis' titleGap;
  // its box height counts the lines split by '\n'.
  const double ty = y + kTickLength + kLabelGap + fm.height() + axis.titleGap;
  DrawBlock(p, QRectF(left, ty, right - left, tm.height() * (axis.title.count('\n') + 1)),
            Qt::AlignHCenter | Qt::AlignTop, axis.title, tf, Or(axis.titleColor, axis.labelColor));
}

void DrawTitle(QPainter& p, const Chart& chart, const TitleBox& t, double top) {
  const QFont font = FontFromFile(t.font, t.fontSize);
  const QFontMetricsF fm(font, p.device());
  // A negative height means the font height plus 4 pixels; the box spans the chart width less both
  // side margins.
  const double h = t.height >= 0 ? t.height : fm.height() + 4;
  const QRectF box(t.marginLeft, top + t.marginTop, chart.width() - t.marginLeft - t.marginRight, h);
  if (Visible(t.background)) {
    const QColor base = ToQColor(t.background);
    p.fillRect(box, base);
    // Bit 0x01000000 of the effect turns on the bevel; bits 8 to 15 give its depth in rings, at
    // least 1.
    if (t.effect & 0x01000000) {
      // Raised bevel: a light upper-left and a dark lower-right rim.
      const int depth = std::max(1, (t.effect >> 8) & 0xFF);
      for (int i = 0; i < depth; ++i) {
        // Ring i is inset by i pixels, plus a half pixel so one-pixel lines fall on pixel centres;
        // its light and dark rims use factor 150 - 20i, so depth 2 uses 150 then 130.
        const QRectF r = box.adjusted(i + 0.5, i + 0.5, -i - 0.5, -i - 0.5);
        p.setPen(base.lighter(150 - i * 20));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(base.darker(150 - i * 20));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
      }
    }
  }
  // The edge is drawn after the fill and bevel so it lies over them.
  if (Visible(t.edge)) {
    p.setPen(ToQColor(t.edge));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  DrawBlock(p, box, Qt::AlignCenter, t.text, font, t.fontColor);
}

void DrawLegend(QPainter& p, const Chart& chart, const Legend& legend) {
  struct Entry {
    QString name;
    Color colour;
    int width;
  };
  std::vector<Entry> entries;
  // One entry per named data set, in layer then set order; unnamed sets get no entry, and with
  // none the legend is not drawn.
  for (const auto& layer : chart.layers())
    for (const auto& set : layer->dataSets)
      if (!set.name.isEmpty()) entries.push_back({set.name, set.colour, layer->lineWidth});
  if (entries.empty()) return;
  const QFont font = FontFromFile(legend.font, legend.fontSize);
  const QFontMetricsF fm(font, p.device());
  // Sample line length, gap to the name, spacing between side-by-side entries and inner padding,
  // all in pixels.
  constexpr double kSample = 14, kGap = 4, kSpacing = 12, kPad = 3;
  const double rowH = fm.height();
  double w = 0, h = 0;
  // A vertical legend stacks rows and is as wide as its widest entry; a horizontal one adds widths
  // with spacing between. Names 30 and 40 pixels wide give 48 + 12 + 58 = 118, a box 124 wide with
  // padding.
  for (const auto& e : entries) {
    const double ew = kSample + kGap + fm.horizontalAdvance(e.name);
    if (legend.vertical) {
      w = std::max(w, ew);
      h += rowH;
    } else {
      w += ew + (w > 0 ? kSpacing : 0);
      h = rowH;
    }
  }
  // The legend box sits at the legend's own x and y; nothing here keeps it inside the picture.
  const QRectF box(legend.x, legend.y, w + 2 * kPad, h + 2 * kPad);
  if (Visible(legend.background)) p.fillRect(box, ToQColor(legend.background));
  if (Visible(legend.edge)) {
    p.setPen(ToQColor(legend.edge));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  double x = box.left() + kPad, y = box.top() + kPad;
  for (const auto& e : entries) {
    // A set with DefaultColor shows black here, as its line does in RenderChart.
    const Color colour = Or(e.colour, 0x000000);
    // The sample stroke is at least 2 pixels thick so thin lines stay visible in the legend.
    p.setPen(QPen(ToQColor(colour), std::max(2, e.width), Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x, y + rowH / 2), QPointF(x + kSample, y + rowH / 2));
    const double tw = fm.horizontalAdvance(e.name) + 1;
    DrawBlock(p, QRectF(x + kSample + kGap, y, tw, rowH), Qt::AlignLeft | Qt::AlignVCenter, e.name, font,
              legend.fontColor);
    if (legend.vertical) y += rowH;
    else x += kSample + kGap + tw + kSpacing;
  }
}

void DrawBackgroundImage(QPainter& p, const ChartPlotArea& pa) {
  // The picture is loaded from its path on each render; an empty path or a file that fails to load
  // draws nothing.
  if (pa.backgroundImage.isEmpty()) return;
  const QImage picture(pa.backgroundImage);
  if (picture.isNull()) return;
  // Alignment follows a keypad, clamped to 1..9: 7 puts the picture top-left, 5 centres it, 3 puts
  // it bottom-right, 1 bottom-left.
  const int a = std::clamp(pa.backgroundAlignment, 1, 9);
  const int col = (a - 1) % 3;       // 0 left, 1 centre, 2 right
  const int row = 2 - (a - 1) / 3;   // keypad: 7 8 9 on top
  // Column 0, 1 or 2 adds none, half or all of the free width; a picture larger than the plot gets
  // a negative offset and is cut by the clip below.
  const double x = pa.left + col * (pa.width - picture.width()) / 2.0;
  const double y = pa.top + row * (pa.height - picture.height()) / 2.0;
  p.save();
  p.setClipRect(QRect(pa.left, pa.top, pa.width, pa.height));
  p.drawImage(QPointF(std::round(x), std::round(y)), picture);
  p.restore();
}

}  // namespace

double ChartLayout::Scale::toPixel(double v, double pixelLow, double pixelHigh) const {
  // Linear map from lower..upper onto pixelLow..pixelHigh. Scale 0..50 onto 300..100 puts 10 at
  // 300 + 0.2 * (-200) = 260; values outside the scale land outside the pixel span.
  return pixelLow + (v - lower) / (upper - lower) * (pixelHigh - pixelLow);
}

const ChartLayout::Scale* ChartLayout::scaleOf(const Axis* axis) const {
  // Searched by pointer; an axis with no scale of its own gets the first scale, and nullptr comes
  // back only when there are no value scales at all.
  for (const auto& [a, s] : yScales)
    if (a == axis) return &s;
  return yScales.empty() ? nullptr : &yScales.front().second;
}

ChartLayout Chart::layout() const {
  // Computed afresh on each call from the axes and data; nothing is cached.
  ChartLayout out;
  const std::vector<const Axis*> axes = valueAxes();
  // Data ranges for the axes the kit scales itself.
  auto range = [this, &axes](const Axis* axis, bool xRange) {
    double lo = NoValue, hi = NoValue;
    auto take = [&](double v) {
      // NoValue and non-finite numbers are ignored, so they never widen a range.
      if (IsNoValue(v) || !std::isfinite(v)) return;
      if (IsNoValue(lo) || v < lo) lo = v;
      if (IsNoValue(hi) || v > hi) hi = v;
    };
    for (const auto& layer : layers_) {
      if (xRange) {
        // The time range comes from xData when a layer has it, otherwise from indexes 0..size-1 of
        // each non-empty set; value ranges take only the layers plotted on this axis.
        if (!layer->xData.empty()) {
          for (double v : layer->xData) take(v);
        } else {
          for (const auto& set : layer->dataSets)
            if (!set.values.empty()) take(0), take(static_cast<double>(set.values.size() - 1));
        }
      } else if ((layer->yAxis ? layer->yAxis : axes[0]) == axis) {
        for (const auto& set : layer->dataSets)
          for (double v : set.values) take(v);
      }
    }
    // No usable data gives 0..0, which MakeScale widens to -1..1.
    if (IsNoValue(lo)) lo = 0, hi = 0;
    return std::pair{lo, hi};
  };
  {
    const Axis& a = xAxis_;
    // A set scale uses the axis' bounds as given; MakeScale still orders them and pads a zero
    // span.
    auto [lo, hi] = a.scaleSet ? std::pair{a.lower, a.upper} : range(&a, true);
    out.x = MakeScale(lo, hi, a.majorStep, a.minorStep, a.roundMin, a.roundMax, plotArea_.width, kXPixelsPerTick);
  }
  for (const Axis* a : axes) {
    auto [lo, hi] = a->scaleSet ? std::pair{a->lower, a->upper} : range(a, false);
    // One scale per value axis in valueAxes() order, which is what scaleOf searches.
    out.yScales.emplace_back(
        a, MakeScale(lo, hi, a->majorStep, a->minorStep, a->roundMin, a->roundMax, plotArea_.height,
                     kYPixelsPerTick));
  }
  return out;
}

QImage RenderChart(const Chart& chart) {
  // The formats QPainter blends fastest into.
  QImage image(std::max(1, chart.width()), std::max(1, chart.height()),
               Visible(chart.background()) ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  // 96 dots per inch whatever the screen: font points become the same pixels.
  image.setDotsPerMeterX(3780);
  image.setDotsPerMeterY(3780);
  // An opaque chart background fills the image; otherwise it starts fully transparent in a format
  // with alpha.
  image.fill(Visible(chart.background()) ? ToQColor(chart.background()) : QColor(Qt::transparent));
  // Computed once here and shared by the grid, the lines and the axes, so all three agree on
  // positions.
  const ChartLayout layout = chart.layout();
  const ChartPlotArea& pa = chart.plotArea();
  const QRectF plot(pa.left, pa.top, pa.width, pa.height);

  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  if (Visible(chart.edge())) {
    p.setPen(ToQColor(chart.edge()));
    // One-pixel frame along the picture's outer edge, on pixel centres.
    p.drawRect(QRectF(0.5, 0.5, image.width() - 1, image.height() - 1));
  }
  // Plot fill, background picture, grid and frame need a plot area of positive size; the lines
  // below are drawn regardless.
  if (pa.width > 0 && pa.height > 0) {
    if (Visible(pa.background)) p.fillRect(plot, ToQColor(pa.background));
    DrawBackgroundImage(p, pa);
    // Grid lines of the primary value axis and of the time axis.
    const ChartLayout::Scale* ys = layout.scaleOf(chart.valueAxes()[0]);
    // Horizontal grid lines follow the first value axis' major ticks; lines on the plot's top or
    // bottom edge are skipped so they don't double the frame.
    if (Visible(pa.hGrid) && ys) {
      p.setPen(QPen(ToQColor(pa.hGrid), 1));
      for (double v : Ticks(*ys, ys->majorStep)) {
        const double y = std::round(ys->toPixel(v, pa.top + pa.height, pa.top));
        if (y > pa.top && y < pa.top + pa.height) p.drawLine(QPointF(pa.left, y + 0.5), QPointF(pa.left + pa.width, y + 0.5));
      }
    }
    // Vertical grid lines follow the time axis' major ticks, again skipping the two edges.
    if (Visible(pa.vGrid)) {
      p.setPen(QPen(ToQColor(pa.vGrid), 1));
      for (double v : Ticks(layout.x, layout.x.majorStep)) {
        const double x = std::round(layout.x.toPixel(v, pa.left, pa.left + pa.width));
        if (x > pa.left && x < pa.left + pa.width) p.drawLine(QPointF(x + 0.5, pa.top), QPointF(x + 0.5, pa.top + pa.height));
      }
    }
    if (Visible(pa.edge)) {
      p.setPen(ToQColor(pa.edge));
      p.setBrush(Qt::NoBrush);
      p.drawRect(plot.adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }

  // Lines.
  p.save();
  // Lines are clipped to the plot widened by clipMargin on each side; without clipping they may be
  // drawn anywhere in the picture.
  if (chart.clipping()) {
    const int m = chart.clipMargin();
    p.setClipRect(QRect(pa.left - m, pa.top - m, std::max(0, pa.width + 2 * m), std::max(0, pa.height + 2 * m)));
  }
  // Antialiasing is on only inside this save/restore, so axes, titles and legends below are drawn
  // without it.
  p.setRenderHint(QPainter::Antialiasing, true);
  const double xl = pa.left, xr = pa.left + pa.width, yb = pa.top + pa.height, yt = pa.top;
  std::vector<QPointF> run;
  for (const auto& layer : chart.layers()) {
    // A layer with no axis of its own uses the first value axis; a layer with no scale is skipped.
    const ChartLayout::Scale* ys = layout.scaleOf(layer->yAxis ? layer->yAxis : chart.valueAxes()[0]);
    if (!ys) continue;
    // The brush depends only on the layer's width, so it is built once per layer and shared by its
    // sets.
    const std::vector<QPoint> brush = LineBrush(layer->lineWidth);
    for (const auto& set : layer->dataSets) {
      const QColor colour = ToQColor(Or(set.colour, 0x000000));
      QPen pen(colour, 1);
      // A cosmetic one-pixel pen stays one pixel under the brush translations; the thickness comes
      // only from the offsets.
      pen.setCosmetic(true);
      p.setPen(pen);
      // A null ends a run of points: the line leaves a gap.
      run.clear();
      run.reserve(set.values.size());
      // A run of one point becomes a filled square of the line width (at least 1) so an isolated
      // value still shows; a longer run is drawn once per brush offset.
      auto flush = [&] {
        if (run.size() == 1) {
          const QPointF c = run.front();
          const double w = std::max(1, layer->lineWidth);
          p.fillRect(QRectF(c.x() - w / 2, c.y() - w / 2, w, w), colour);
        } else if (run.size() > 1) {
          for (const QPoint& o : brush) {
            p.translate(o);
            p.drawPolyline(run.data(), static_cast<int>(run.size()));
            // Undoing each shift returns the painter to its earlier transform before the next
            // offset.
            p.translate(-o);
          }
        }
        run.clear();
      };
      for (size_t i = 0; i < set.values.size(); ++i) {
        // Without xData the index is the x; a set longer than xData has no x past its end, which
        // ends the run there.
        const double x = layer->xData.empty() ? static_cast<double>(i)
                         : i < layer->xData.size() ? layer->xData[i] : NoValue;
        const double v = set.values[i];
        // A missing or non-finite value, or a missing x, ends the current run, leaving a gap
        // before the next point.
        if (IsNoValue(v) || IsNoValue(x) || !std::isfinite(v)) {
          flush();
          continue;
        }
        // Points sit on pixel centres, so a level line fills whole rows in
        // its exact colour. Far-off points are held near the picture: the
        // painter's fixed-point coordinates must not overflow.
        const QPointF at(std::floor(std::clamp(layout.x.toPixel(x, xl, xr), -1e6, 1e6)) + 0.5,
                         std::floor(std::clamp(ys->toPixel(v, yb, yt), -1e6, 1e6)) + 0.5);
        // A point landing on the same pixel as the last adds nothing and is dropped.
        if (!run.empty() && run.back() == at) continue;
        // A point in line with the two before it adds nothing but a seam.
        if (run.size() >= 2) {
          const QPointF a = run[run.size() - 2], b = run.back();
          // Cross zero means the three points lie on a line, dot positive that the line keeps its
          // direction. With a (0.5,10.5), b (1.5,10.5) and (2.5,10.5), cross is 0 and dot 1, so b
          // moves forward instead of adding a vertex; a turn back (dot below zero) keeps its
          // vertex.
          const double cross = (b.x() - a.x()) * (at.y() - b.y()) - (b.y() - a.y()) * (at.x() - b.x());
          const double dot = (b.x() - a.x()) * (at.x() - b.x()) + (b.y() - a.y()) * (at.y() - b.y());
          if (cross == 0 && dot > 0) run.back() = at;
          else run.push_back(at);
        } else {
          run.push_back(at);
        }
      }
      // Draws the run left after the last value.
      flush();
    }
  }
  // Drops the clip and antialiasing set for the lines.
  p.restore();

  // Axes over the lines.
  if (pa.width > 0 && pa.height > 0) {
    // Axes are drawn after the lines so they lie over them, and only with a plot area of positive
    // size.
    DrawTimeAxis(p, chart, layout.x);
    // The layout holds a scale for each axis in valueAxes(), so scaleOf finds one for each axis
    // here.
    for (const Axis* axis : chart.valueAxes())
      if (AxisInUse(chart, axis)) DrawValueAxis(p, chart, *axis, *layout.scaleOf(axis));
  }
  // Titles stack from the top of the picture; each moves the next down by its margins and the same
  // height DrawTitle uses.
  double titleTop = 0;
  for (const auto& title : chart.titles()) {
    DrawTitle(p, chart, *title, titleTop);
    const QFontMetricsF fm(FontFromFile(title->font, title->fontSize), p.device());
    titleTop += title->marginTop + (title->height >= 0 ? title->height : fm.height() + 4) + title->marginBottom;
  }
  // Legends are drawn last, over everything else.
  for (const auto& legend : chart.legends()) DrawLegend(p, chart, *legend);
  p.end();
  return image;
}

QString LineLayer::GetImageMap(const QString& url, const QString&, const QString& extraAttr,
                               int offsetX, int offsetY) const {
  // The second argument is not used; the text is the written form of GetHotSpots.
  return GetHotSpots(url, extraAttr, offsetX, offsetY).Text();
}

HotSpotMap LineLayer::GetHotSpots(const QString& url, const QString& extraAttr, int offsetX,
                                  int offsetY) const {
  HotSpotMap map;
  // No chart, an empty plot area or no value scale each give an empty map.
  if (!chart) return map;
  const ChartPlotArea& pa = chart->plotArea();
  if (pa.width <= 0 || pa.height <= 0) return map;  // nothing to point at
  // Uses the same layout RenderChart would compute for this chart, so spots fall on the drawn
  // points.
  const ChartLayout layout = chart->layout();
  const ChartLayout::Scale* ys = layout.scaleOf(yAxis ? yAxis : chart->valueAxes()[0]);
  if (!ys) return map;
  const double xl = pa.left, xr = pa.left + pa.width, yb = pa.top + pa.height, yt = pa.top;
  // Spot radius is at least 3 pixels, else the line width plus one: width 4 gives 5.
  const int radius = std::max(3, lineWidth + 1);
  // All spots of this layer share one group carrying the url and extra attributes.
  const int group = map.AddGroup(url, extraAttr);
  for (const auto& set : dataSets) {
    for (size_t i = 0; i < set.values.size(); ++i) {
      const double x = xData.empty() ? static_cast<double>(i) : i < xData.size() ? xData[i] : NoValue;
      const double v = set.values[i];
      if (IsNoValue(v) || IsNoValue(x)) continue;
      const double px = layout.x.toPixel(x, xl, xr), py = ys->toPixel(v, yb, yt);
      // Only what the picture shows can be pointed at.
      if (px < xl - 0.5 || px > xr + 0.5 || py < yt - 0.5 || py > yb + 0.5) continue;
      // The pixel position is rounded and shifted by the offsets; the spot also keeps the point's
      // x and value.
      map.AddArea(group, QPoint(int(std::lround(px)) + offsetX, int(std::lround(py)) + offsetY),
                  radius, x, v);
    }
  }
  return map;
}

}  // namespace chartkit
