// What the analysis of a stored charge costs on a 24-hour sample log (17 280
// samples, 5 s apart): pre-charge, constant current up to its flat part,
// constant voltage with the current falling, then full to the end of the day.
// First with the pauses that let the operator follow the progress set to 0,
// so the figure is the analysis' own work (reading the log three times, the
// fits, a progress text per sample): the median of several runs and the rows
// analysed per second. Then once the whole Analyze command in the Ziravav
// Uvudoz window (offscreen) with its pauses as designed: the time from the
// press to the end of the run beside the sum of its pauses.
//
// Usage: doctor_analysis_bench [--no-paced]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/proc_stats.h"
#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/recordset.h"
#include "fleet/doctor_analysis.h"
#include "fleet/frm_doctor.h"
#include "fleet/frm_fleet.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kSamples = 17280;
constexpr int kStep = 5;  // s

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One sample of a 4-cell pack charged at 2 A: Sec, V, I, V1..V4, T, CHS.
QVariantList Sample(int sec) {
  int chs, i, cell;
  if (sec < 600) {
    chs = 2, i = 300, cell = 2900 + sec / 6;
  } else if (sec < 10800) {
    chs = 3, i = 2000;
    // A steep rise, then the long flat part of the curve.
    cell = 3000 + int(800 * (1 - std::exp(-(sec - 600) / 1500.0))) + (sec - 600) / 100;
  } else if (sec < 21600) {
    chs = 4, i = int(2000 * std::exp(-(sec - 10800) / 3000.0));
    cell = 4150 + (sec - 10800) / 216;
  } else {
    chs = 5, i = 0, cell = 4200;
  }
  const int drift = sec / 1200;  // the fourth cell drifts away, 3 mV an hour
  return {sec, 4 * cell + drift, i, cell, cell + 6, cell - 4, cell + drift, 25.0 + sec / 7200.0,
          chs};
}

// The Analyze command of the window on the charge, pauses as designed: the
// seconds from the press to the end of the run; -1 when it did not run.
double PacedRun(qint32 id) {
  doctor::RunPauses() = doctor::Pauses();
  SelectedSessionId = id;
  frmDoctor* w = frmDoctor::ShowDoctor();
  if (!w) return -1;
  QElapsedTimer t;
  t.start();
  w->cmdGo_Click();
  const double seconds = t.nsecsElapsed() / 1e9;
  const bool analysed = w->bAnalysed;
  frmDoctor::CloseIfOpen();
  delete frmDoctor::Instance();
  return analysed ? seconds : -1;
}

int Run(bool paced) {
  testsupport::ScopedTestEnv env;
  mLibrary::FleetFolder = env.root() + QStringLiteral("/fleet/");
  mLibrary::LocalDataFolder = env.root() + QStringLiteral("/local/");
  QDir().mkpath(mLibrary::FleetFolder + mDBOperations::kLogFolderName);
  QDir().mkpath(mLibrary::LocalDataFolder);  // the window's progress animation
  mDBOperations::CreateFleetLogDB();
  localdb::Connection fleet;
  if (!fleet.Open(mDBOperations::FleetDbPath(), localdb::Journal::Shared) ||
      !fleet.Execute(QStringLiteral("INSERT INTO Datalog (Model, SOC, FCC, DesCap) "
                                    "VALUES ('ZYK05', 10, 7000, 7400)"))) {
    std::fprintf(stderr, "cannot make the fleet database\n");
    return 1;
  }
  const qint32 id = fleet.LastInsertId().toInt();
  mDBOperations::CreateBckLogDB(id);
  {
    localdb::Connection log;
    QList<QVariantList> rows;
    for (int k = 0; k < kSamples; ++k) rows.append(Sample(k * kStep));
    localdb::DbError error;
    if (!log.Open(mDBOperations::SessionLogPath(id), localdb::Journal::Shared) ||
        !localdb::ExecuteEach(log, QStringLiteral("INSERT INTO ZyLog VALUES (?,?,?,?,?,?,?,?,?)"),
                              rows, &error)) {
      std::fprintf(stderr, "cannot fill the log: %s\n", qPrintable(error.description));
      return 1;
    }
  }

  doctor::RunPauses() = {0.0f, 0.0f, 0.0f};
  const long rssBefore = bench::StatusKb(getpid(), "VmRSS");
  std::vector<double> times;
  QString shown;
  long texts = 0;
  localdb::Recordset charge;
  for (int run = 0; run < 5; ++run) {
    if (!mDBOperations::OpenBckLogDB(1, id, false) ||
        !charge.Open(fleet, mDBOperations::kDatalogTable) ||
        !charge.SetFilter(localdb::Filter::Where(QStringLiteral("ID"), localdb::Op::Eq, id))) {
      std::fprintf(stderr, "cannot open the charge\n");
      return 1;
    }
    doctor::AnalysisRun a;
    a.log = &mDBOperations::BckLogRs(1);
    a.charge = &charge;
    a.setAction = [&](const QString& text) {
      shown = text;  // as the progress label takes it
      ++texts;
    };
    QElapsedTimer t;
    t.start();
    const bool ok = doctor::AnalyzeChargeSession(a);
    times.push_back(t.nsecsElapsed() / 1e6);
    if (!ok) {
      std::fprintf(stderr, "the analysis did not run\n");
      return 1;
    }
    if (run == 0)
      std::printf("results: CC %d s %.0f mAh, CV %d s %.0f mAh, CC_ImbAvg %d, CC %.1f >> %.1f, "
                  "CV %.1f >> %.1f, CC_SOC %d\n",
                  charge.Field("CC_time").toInt(), charge.Field("CC_cap").toDouble(),
                  charge.Field("CV_time").toInt(), charge.Field("CV_cap").toDouble(),
                  charge.Field("CC_ImbAvg").toInt(), charge.Field("CC_ImbIni").toDouble(),
                  charge.Field("CC_ImbFin").toDouble(), charge.Field("CV_ImbIni").toDouble(),
                  charge.Field("CV_ImbFin").toDouble(), charge.Field("CC_SOC").toInt());
    charge.CancelUpdate();
    charge.Close();
    mDBOperations::CloseBckLogDB(1);
  }
  const double ms = Median(times);
  const long passes = texts / long(times.size()) - 4;  // less the four step texts
  std::printf("%d samples (%ld analysed in the three passes): %.1f ms a run (median of %zu), "
              "%.0f rows/s, resident %+ld kB; the pauses add %.1f s in a real run\n",
              kSamples, passes, ms, times.size(), passes / (ms / 1000.0),
              bench::StatusKb(getpid(), "VmRSS") - rssBefore, 11 + 0.002 * passes);
  std::printf("goal: the analysis' own work a small part of the pauses it shows progress in\n");
  if (!paced) return 0;

  const double designed = 11 + 0.002 * passes;
  const double seconds = PacedRun(id);
  if (seconds < 0) {
    std::fprintf(stderr, "the Analyze command did not run\n");
    return 1;
  }
  std::printf("the Analyze command with its pauses: %.2f s, the pauses as designed %.2f s "
              "(%+.1f %%)\n",
              seconds, designed, (seconds / designed - 1) * 100);
  std::printf("goal: within 5 %% of the designed pauses\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return Run(!QCoreApplication::arguments().contains(QStringLiteral("--no-paced")));
}
