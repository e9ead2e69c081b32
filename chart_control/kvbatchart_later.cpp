// The control's procedures whose work belongs to its drawing, view-port,
// ruler and capacity code, which is still to come: each keeps its
// final name and its callers, and does what the control needs of it so far.
#include "chart_control/kvbatchart_impl.h"

namespace glimora {

void KvBatChartImpl::ChartViewer_ViewPortChanged(int index, bool needUpdateChart,
                                                 bool needUpdateImageMap) {
  if (index != 0 && index != 1) return;
  if (needUpdateChart) {
    if (index == 0)
      DrawVoltageCurrentChart();
    else
      DrawCellVoltageChart();
  }
  if (needUpdateImageMap) BuildImageMap(index);
}

void KvBatChartImpl::DrawVoltageCurrentChart() { ++DrawCount[0]; }

void KvBatChartImpl::DrawCellVoltageChart() { ++DrawCount[1]; }

void KvBatChartImpl::BuildImageMap(int index) { ++ImageMapCount[index == 1 ? 1 : 0]; }

void KvBatChartImpl::HideRuler() {}

void KvBatChartImpl::HideCapRuler() { delete capacityWindow.data(); }

}  // namespace glimora
