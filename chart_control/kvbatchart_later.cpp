// The control's procedures whose work belongs to its ruler and capacity
// code, which is still to come: each keeps its final name and its callers,
// and does what the control needs of it so far.
#include "chart_control/kvbatchart_impl.h"

namespace glimora {

void KvBatChartImpl::HideRuler() {}

void KvBatChartImpl::HideCapRuler() { delete capacityWindow.data(); }

}  // namespace glimora
