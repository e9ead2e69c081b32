// The control's procedures whose work belongs to its export code, which is
// still to come: each keeps its final name and its
// callers, and does what the control needs of it so far.
#include "chart_control/kvbatchart_impl.h"

namespace glimora {

void KvBatChartImpl::cmdSaveData_Click() { ExportCSV(); }

void KvBatChartImpl::cmdSavePic_Click() { AskImageFileName(); }

void KvBatChartImpl::ExportCSV() {}

QString KvBatChartImpl::AskImageFileName() { return QString(); }

}  // namespace glimora
