#include "fleet/doctor_analysis.h"

#include "common/recordset.h"

namespace doctor {

Pauses& RunPauses() {
  static Pauses pauses;
  return pauses;
}

bool AnalyzeChargeSession(AnalysisRun& run) {
  (void)run;
  return false;
}

qint32 FindCcFlatStart(localdb::Recordset& log) {
  (void)log;
  return -1;
}

qint32 CellSpreadMv(qint32 v1, qint32 v2, qint32 v3, qint32 v4) {
  (void)v1, (void)v2, (void)v3, (void)v4;
  return 0;
}

double CellSpreadFit(double v1, double v2, double v3, double v4) {
  (void)v1, (void)v2, (void)v3, (void)v4;
  return 0.0;
}

QString SampleTimeText(qint32 sec) {
  (void)sec;
  return QString();
}

}  // namespace doctor
