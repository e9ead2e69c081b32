// The view port of each viewer with its two scroll bars, the redraw when it
// changes, and the tool buttons that choose what the mouse does on a chart:
// zoom to the whole charge, zoom in, zoom out, scroll, ruler, capacity ruler.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QScrollBar>
#include <QToolButton>
#include <cmath>
#include <exception>

#include "chart_control/kvbatchart_impl.h"

namespace glimora {

namespace {

using Viewer = chartkit::ChartViewer;

// The bars' whole range: view-port fractions are kept in these units.
constexpr int kBarMin = 0, kBarMax = 32767;
constexpr double kRoundUp = 0.99999999999;

// Places a bar for a view port of this width (or height) and left (or top):
// disabled while the whole range shows, keeping its last settings then.
// Setting its value raises its change handler, which writes the view port
// back at the bar's resolution.
void SetBar(QScrollBar* bar, double width, double left) {
  bar->setEnabled(width < 1);
  if (!bar->isEnabled()) return;
  const qint16 R = static_cast<qint16>(bar->maximum() - bar->minimum());
  const int page = static_cast<int>(std::floor(width * R + kRoundUp));
  bar->setPageStep(page);
  bar->setSingleStep(static_cast<int>(std::floor(page * 0.1 + kRoundUp)));
  const double value = std::nearbyint(left / (1 - width) * R);
  bar->setValue(static_cast<int>(std::clamp(value, 0.0, double(R))) + bar->minimum());
}

// The view port's left (or top) that a bar's value stands for, for a view
// port of this width (or height).
double FromBar(const QScrollBar* bar, double width) {
  return double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum()) * (1 - width);
}

// The option buttons form one group: the group lets none be cleared by itself.
void ClearOption(QButtonGroup* group, QAbstractButton* option) {
  group->setExclusive(false);
  option->setChecked(false);
  group->setExclusive(true);
}

}  // namespace

void KvBatChartImpl::CreateViewPortTools() {
  LogoFile = LibraryFolder() + QStringLiteral("Kvlogo.gif");
  for (int i = 0; i < 2; ++i) {
    for (QScrollBar* bar : {HScrollBar[i], VScrollBar[i]}) {
      bar->setRange(kBarMin, kBarMax);
      bar->setSingleStep(1);
      bar->setPageStep(1);
      bar->setValue(0);
    }
    // valueChanged comes while the thumb is dragged and when it is set: the
    // bar's scroll and change alike.
    connect(HScrollBar[i], &QScrollBar::valueChanged, this, [this, i] { HScrollBar_Change(i); });
    connect(VScrollBar[i], &QScrollBar::valueChanged, this, [this, i] { VScrollBar_Change(i); });
  }
  connect(cmdZoomExt, &QToolButton::clicked, this, [this] { cmdZoomExt_Click(); });
  connect(cmdZoomIn, &QToolButton::clicked, this, [this] { cmdZoomIn_Click(); });
  connect(cmdZoomOut, &QToolButton::clicked, this, [this] { cmdZoomOut_Click(); });
  connect(cmdScroll, &QToolButton::clicked, this, [this] { cmdScroll_Click(); });
  connect(optRuler, &QToolButton::toggled, this, [this](bool on) {
    if (on) optRuler_Click();
  });
  connect(optCapRuler, &QToolButton::toggled, this, [this](bool on) {
    if (on) optCapRuler_Click();
  });
}

void KvBatChartImpl::ChartViewer_ViewPortChanged(int index, bool needUpdateChart,
                                                 bool needUpdateImageMap) {
  if (index != 0 && index != 1) return;
  Viewer* v = ChartViewer[size_t(index)];
  const int drawnBefore = DrawCount[size_t(index)];
  SetBar(HScrollBar[size_t(index)], v->ViewPortWidth(), v->ViewPortLeft());
  SetBar(VScrollBar[size_t(index)], v->ViewPortHeight(), v->ViewPortTop());
  if (SampleCount <= 0) return;
  try {
    // A bar's write-back has drawn the chart for this very view port already
    // (the run nested in its change handler): the same picture again is skipped.
    if (needUpdateChart && DrawCount[size_t(index)] == drawnBefore) {
      if (index == 0)
        DrawVoltageCurrentChart();
      else
        DrawCellVoltageChart();
    }
    if (needUpdateImageMap) BuildImageMap(index);
  } catch (const std::exception& e) {
    // Inside the viewer's event: the viewer keeps the chart it showed.
    qWarning("Glimora: chart %d not drawn: %s", index, e.what());
  }
}

void KvBatChartImpl::HScrollBar_Change(int index) {
  Viewer* v = ChartViewer[size_t(index)];
  v->SetViewPortLeft(FromBar(HScrollBar[size_t(index)], v->ViewPortWidth()));
  v->UpdateViewPort(true, false);
}

void KvBatChartImpl::VScrollBar_Change(int index) {
  Viewer* v = ChartViewer[size_t(index)];
  v->SetViewPortTop(FromBar(VScrollBar[size_t(index)], v->ViewPortHeight()));
  v->UpdateViewPort(true, false);
}

void KvBatChartImpl::cmdZoomExt_Click() {
  if (SelectedChart != 0 && SelectedChart != 1) return;
  Viewer* v = ChartViewer[size_t(SelectedChart)];
  v->SetViewPortWidth(1);
  v->SetViewPortLeft(0);
  v->SetViewPortTop(0);
  v->SetViewPortHeight(1);
  v->UpdateViewPort(true, true);
  if (optRuler->isChecked()) HideRuler();
  if (optCapRuler->isChecked()) HideCapRuler();
}

void KvBatChartImpl::SetMouseTool(int usage) {
  for (Viewer* v : ChartViewer) v->SetMouseUsage(usage);
  if (optRuler->isChecked()) {
    ClearOption(rulerGroup, optRuler);
    ClearRulerMode();
    HideRuler();
  }
  if (optCapRuler->isChecked()) {
    ClearOption(rulerGroup, optCapRuler);
    ClearRulerMode();
    HideCapRuler();
  }
}

void KvBatChartImpl::cmdZoomIn_Click() { SetMouseTool(Viewer::MouseUsageZoomIn); }
void KvBatChartImpl::cmdZoomOut_Click() { SetMouseTool(Viewer::MouseUsageZoomOut); }
void KvBatChartImpl::cmdScroll_Click() { SetMouseTool(Viewer::MouseUsageScroll); }

void KvBatChartImpl::optRuler_Click() {
  for (Viewer* v : ChartViewer) v->SetMouseUsage(Viewer::MouseUsageDefault);
  HideCapRuler();
  SetRulerMode(QStringLiteral("Ruler"), kToolRuler);
}

void KvBatChartImpl::optCapRuler_Click() {
  for (Viewer* v : ChartViewer) v->SetMouseUsage(Viewer::MouseUsageDefault);
  SetRulerMode(QStringLiteral("Ruler"), kToolCapRuler);
  HideRuler();
}

void KvBatChartImpl::SetRulerMode(const QString& cursorKey, qint16 mode) {
  for (Viewer* v : ChartViewer) v->SetMousePointer(Viewer::PointerCustom);
  for (Viewer* v : ChartViewer) v->SetMouseIcon(ImgLIcon(cursorKey));
  ToolMode = {mode, mode};
}

void KvBatChartImpl::ClearRulerMode() {
  for (Viewer* v : ChartViewer) v->SetMousePointer(Viewer::PointerDefault);
  for (Viewer* v : ChartViewer) v->SetMouseIcon(QPixmap());
  ToolMode = {kToolNone, kToolNone};
}

}  // namespace glimora
