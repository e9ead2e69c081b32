// The mouse read-out over both charts and the two measuring figures (ruler,
// capacity ruler). The figures are child widgets of the control lying over
// the viewers, so a drag moves widgets and never draws a chart again.
//
// Units: the viewers report the pointer in twips from their top-left corner;
// the figures' corners are twips in the control; the plot rectangles are
// pixels of the chart image.
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <cmath>
#include <exception>

#include "chart_control/kvbatchart_impl.h"
#include "common/form_geometry.h"

namespace glimora {

namespace {

using formgeometry::HeightTw;
using formgeometry::LeftTw;
using formgeometry::PixelsToTwips;
using formgeometry::SetGeometryTw;
using formgeometry::TopTw;
using formgeometry::WidthTw;

constexpr qint32 RGB(int r, int g, int b) { return r + 256 * g + 65536 * b; }
constexpr double kLineTw = 15;
constexpr double kBoxWidthTw = 495, kBoxHeightTw = 220;
constexpr double kGapTw = 50;      // between the figure and its boxes
constexpr double kMinBoxTw = 500;  // narrowest measure of the value box
const QString kCrLf = QStringLiteral("\r\n");

double RoundAway(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;  // std::round takes halves away from 0
}

// The plot rectangle of a viewer in twips; false when it has no area.
struct PlotTw {
  double left, top, width, height;
};
bool PlotOf(const QRect& area, PlotTw& plot) {
  plot = {PixelsToTwips(area.left()), PixelsToTwips(area.top()), PixelsToTwips(area.width()),
          PixelsToTwips(area.height())};
  return area.width() > 0 && area.height() > 0;
}

// The span of an axis Min..Max: in 64 bits, as the ends of a 32-bit range
// lie further apart than a 32-bit integer reaches.
qint64 SpanOf(qint32 min, qint32 max) { return qint64(max) - qint64(min); }

// The value at y (twips in the viewer) on an axis Min..Max under the
// viewer's vertical view port.
float ValueAt(const chartkit::ChartViewer& v, const PlotTw& plot, qint32 min, qint32 max, float y) {
  const double r = double(SpanOf(min, max));
  return float((max - v.ViewPortTop() * r) - v.ViewPortHeight() * r * (y - plot.top) / plot.height);
}

// Value per twip of height on an axis Min..Max.
double ScaleOf(const chartkit::ChartViewer& v, const PlotTw& plot, qint32 min, qint32 max) {
  return double(SpanOf(min, max)) * v.ViewPortHeight() / plot.height;
}

QFrame* RulerLine(QWidget* parent, const QString& name) {
  auto* line = new QFrame(parent);
  line->setObjectName(name);
  formgeometry::SetBackColour(line, RGB(0, 255, 255));
  line->setCursor(Qt::CrossCursor);
  SetGeometryTw(line, 0, 0, kLineTw, kLineTw);
  line->hide();
  return line;
}

}  // namespace

QString FormatFixed(double value, int decimals) {
  const double rounded = RoundAway(value, decimals);
  return QString::number(rounded == 0 ? 0.0 : rounded, 'f', decimals);
}

QString FormatLocal(double value, int decimals) {
  const double rounded = RoundAway(value, decimals);
  QLocale locale = QLocale::system();
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(rounded == 0 ? 0.0 : rounded, 'f', decimals);
}

void KvBatChartImpl::CreateRulerControls() {
  QWidget* uc = UserControl;
  lineVL = RulerLine(uc, QStringLiteral("lineVL"));
  lineVR = RulerLine(uc, QStringLiteral("lineVR"));
  lineHT = RulerLine(uc, QStringLiteral("lineHT"));
  lineHB = RulerLine(uc, QStringLiteral("lineHB"));
  const QFont font = mLibrary::FormFont(QStringLiteral("Arial"), 8.25, false);
  for (int i = 0; i < 2; ++i) {
    auto* box = new QLabel(uc);
    box->setObjectName(QStringLiteral("tRulerText%1").arg(i));
    box->setFont(font);
    box->setAlignment(Qt::AlignCenter);
    formgeometry::SetBackColour(box, RGB(192, 255, 255));
    formgeometry::SetTextColour(box, RGB(0, 0, 192));
    SetGeometryTw(box, 0, 0, kBoxWidthTw, kBoxHeightTw);
    box->hide();
    tRulerText[size_t(i)] = box;
  }
  lblAutoSize = new QLabel(uc);
  lblAutoSize->setObjectName(QStringLiteral("lblAutoSize"));
  lblAutoSize->setFont(font);
  lblAutoSize->hide();

  for (chartkit::ChartViewer* v : ChartViewer) {
    // Slots run inside Qt's event delivery: nothing may escape them.
    connect(v, &chartkit::ChartViewer::MouseMove, this,
            [this](int index, int button, int shift, float x, float y) {
              try {
                ChartViewer_MouseMove(index, button, shift, x, y);
              } catch (const std::exception&) {
              }
            });
    connect(v, &chartkit::ChartViewer::MouseDown, this,
            [this](int index, int button, int shift, float x, float y) {
              ChartViewer_MouseDown(index, button, shift, x, y);
            });
    connect(v, &chartkit::ChartViewer::MouseUp, this,
            [this](int index, int button, int shift, float x, float y) {
              try {
                ChartViewer_MouseUp(index, button, shift, x, y);
              } catch (const std::exception&) {
              }
            });
  }
}

void KvBatChartImpl::ChartViewer_MouseMove(int index, int button, int /*shift*/, float x,
                                           float y) {
  if (index < 0 || index > 1) return;
  const chartkit::ChartViewer& v = *ChartViewer[size_t(index)];
  if (button == 0) BuildImageMap(index);
  PlotTw plot{};
  // A viewer no larger than its margins has no plot to read.
  if (!PlotOf(PlotArea[size_t(index)], plot)) return;

  const float t = float(Duration * v.ViewPortLeft() +
                        Duration * v.ViewPortWidth() * (x - plot.left) / plot.width);
  lMousePos[2]->setText(FormatFixed(t / 60.0f, 1) + QStringLiteral("m (") + FormatFixed(t, 0) +
                        QStringLiteral("s)"));
  if (index == 0) {
    lMousePos[0]->setText(FormatFixed(ValueAt(v, plot, VoltAxisMin, VoltAxisMax, y), 1) +
                          QStringLiteral("mV"));
    lMousePos[1]->setText(FormatFixed(ValueAt(v, plot, CurrAxisMin, CurrAxisMax, y), 1) +
                          QStringLiteral("mA"));
  } else {
    lMousePos[0]->setText(FormatFixed(ValueAt(v, plot, CellAxisMin, CellAxisMax, y), 1) +
                          QStringLiteral("mV"));
    lMousePos[1]->setText(FormatFixed(ValueAt(v, plot, TempAxisMin, TempAxisMax, y), 1) +
                          QStringLiteral("°C"));
  }

  const qint16 mode = ToolMode[size_t(index)];
  if (button != 1 || !RulerDragging || (mode != kToolRuler && mode != kToolCapRuler)) return;

  // Drag step: the corner follows the pointer, over the margins too.
  const QWidget* viewer = ChartViewer[size_t(index)];
  const QWidget* frame = frChart[size_t(index)];
  RulerEnd = QPointF(float(LeftTw(frame) + LeftTw(viewer) + x),
                     float(TopTw(frame) + TopTw(viewer) + y));
  const double secondsPerTwip = v.ViewPortWidth() * Duration / plot.width;
  const double dt = (RulerEnd.x() - RulerAnchor.x()) * secondsPerTwip;
  RulerText[1] = QStringLiteral("dt:") + FormatFixed(dt, 0) + QStringLiteral("sec [") +
                 FormatFixed(dt / 60, 1) + QStringLiteral("min]");
  if (mode == kToolCapRuler) {
    DrawCapRuler(true);
    return;
  }
  // Anchor minus pointer: positive when the pointer is below the anchor.
  const double dy = RulerEnd.y() - RulerAnchor.y();
  QString text;
  if (index == 0) {
    text = QStringLiteral("dV:") + FormatFixed(dy * ScaleOf(v, plot, VoltAxisMin, VoltAxisMax), 0) +
           QStringLiteral("mV") + kCrLf + QStringLiteral("dI:") +
           FormatFixed(dy * ScaleOf(v, plot, CurrAxisMin, CurrAxisMax), 0) + QStringLiteral("mA");
  } else {
    text = QStringLiteral("dV:") + FormatFixed(dy * ScaleOf(v, plot, CellAxisMin, CellAxisMax), 0) +
           QStringLiteral("mV");
  }
  text += kCrLf + QStringLiteral("dT:") +
          FormatFixed(dy * ScaleOf(v, plot, TempAxisMin, TempAxisMax), 1) + QStringLiteral("°C");
  RulerText[0] = text;
  DrawRuler(true);
}

void KvBatChartImpl::ChartViewer_MouseDown(int index, int /*button*/, int /*shift*/, float x,
                                           float y) {
  if (index < 0 || index > 1) return;
  const qint16 mode = ToolMode[size_t(index)];
  if (mode != kToolRuler && mode != kToolCapRuler) return;
  const QWidget* viewer = ChartViewer[size_t(index)];
  const QWidget* frame = frChart[size_t(index)];
  const QPointF at(float(LeftTw(frame) + LeftTw(viewer) + x), float(TopTw(frame) + TopTw(viewer) + y));
  RulerStart = at;
  RulerAnchor = at;
  RulerDragging = true;
  // No tooltips while measuring; the next move without a button builds them.
  ChartViewer[size_t(index)]->SetImageMap(QString());
}

void KvBatChartImpl::ChartViewer_MouseUp(int index, int /*button*/, int /*shift*/, float /*x*/,
                                         float /*y*/) {
  if (index < 0 || index > 1) return;
  const qint16 mode = ToolMode[size_t(index)];
  if (mode != kToolRuler && mode != kToolCapRuler) return;
  RulerDragging = false;
  if (mode == kToolCapRuler) EvaluateCapacity();
  RulerEnd = QPointF(0, 0);
  RulerStart = QPointF(0, 0);
}

void KvBatChartImpl::SizeRulerText(int index) {
  QLabel* box = tRulerText[size_t(index)];
  const QString& text = RulerText[size_t(index)];
  const QFontMetrics metrics(lblAutoSize->font());
  if (index == 0) {
    // A block of lines: the widest line, at least the starting width; the
    // lines hold no blanks, so none is broken.
    const QStringList lines = text.split(kCrLf);
    double widest = kMinBoxTw;
    for (const QString& line : lines)
      widest = std::max(widest, PixelsToTwips(metrics.horizontalAdvance(line)));
    SetGeometryTw(box, LeftTw(box), TopTw(box), widest + kGapTw,
                  PixelsToTwips(metrics.height() * lines.size()));
  } else {
    SetGeometryTw(box, LeftTw(box), TopTw(box),
                  PixelsToTwips(metrics.horizontalAdvance(text)) + kGapTw, HeightTw(box));
  }
  box->setText(QString(text).replace(kCrLf, QStringLiteral("\n")));
}

std::array<double, 4> KvBatChartImpl::PlaceVerticals() {
  // The corners in order, whichever way the drag went.
  const double top = std::min(RulerStart.y(), RulerEnd.y());
  const double height = std::abs(RulerEnd.y() - RulerStart.y());
  const double left = std::min(RulerStart.x(), RulerEnd.x());
  const double width = std::abs(RulerEnd.x() - RulerStart.x());
  SetGeometryTw(lineVL, left, top, kLineTw, height);
  SetGeometryTw(lineVR, left + width, top, kLineTw, height);
  return {left, top, width, height};
}

void KvBatChartImpl::DrawRuler(bool show) {
  if (!show) {
    for (QWidget* w : {static_cast<QWidget*>(lineVL), static_cast<QWidget*>(lineHT),
                       static_cast<QWidget*>(lineVR), static_cast<QWidget*>(lineHB),
                       static_cast<QWidget*>(tRulerText[0]), static_cast<QWidget*>(tRulerText[1])})
      w->hide();
    return;
  }
  const auto [left, top, width, height] = PlaceVerticals();
  SetGeometryTw(lineHT, left, top, width, kLineTw);
  SetGeometryTw(lineHB, left, top + height, width, kLineTw);
  for (QWidget* line : {lineVL, lineVR, lineHT, lineHB}) {
    line->show();
    line->raise();
  }
  SizeRulerText(0);
  SizeRulerText(1);
  QLabel* values = tRulerText[0];
  SetGeometryTw(values, left - WidthTw(values) - kGapTw, top + height / 2 - HeightTw(values) / 2,
                WidthTw(values), HeightTw(values));
  QLabel* time = tRulerText[1];
  SetGeometryTw(time, left + width / 2 - WidthTw(time) / 2, top - HeightTw(time) - kGapTw,
                WidthTw(time), HeightTw(time));
  for (QLabel* box : tRulerText) {
    box->show();
    box->raise();
  }
}

void KvBatChartImpl::DrawCapRuler(bool show) {
  if (!show) {
    DrawRuler(false);
    return;
  }
  const auto [left, top, width, height] = PlaceVerticals();
  SetGeometryTw(lineHT, left, top + height / 2, width, kLineTw);
  for (QWidget* line : {lineVL, lineHT, lineVR}) {
    line->show();
    line->raise();
  }
  SizeRulerText(1);
  QLabel* time = tRulerText[1];
  SetGeometryTw(time, left + width / 2 - WidthTw(time) / 2, TopTw(lineHT) - HeightTw(time) - kGapTw,
                WidthTw(time), HeightTw(time));
  time->show();
  time->raise();
}

void KvBatChartImpl::HideRuler() { DrawRuler(false); }

void KvBatChartImpl::HideCapRuler() {
  DrawCapRuler(false);
  delete capacityWindow.data();
}

}  // namespace glimora
