// What the fleet window costs on a fleet database of 100 000 charges of 5 000
// batteries, beside one of 1 000 charges: the time from opening the window to
// a filled tree, the time to fill the grid of one battery (a click on its
// node), each the median of several runs, and the resident memory with the
// window open. Each fleet is measured in a process of its own, so that the
// memory figures compare.
//
// Usage: fleet_window_bench            both fleets
//        fleet_window_bench <charges>  one fleet, in this process
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/proc_stats.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "fleet/frm_fleet.h"
#include "tests/support/fleet_fill.h"
#include "tests/support/test_env.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int MeasureOne(int charges) {
  const int batteries = std::max(1, std::min(5000, charges / 20));
  testsupport::ScopedTestEnv env;
  mLibrary::FleetFolder = env.root() + QStringLiteral("/fleet/");
  mLibrary::LocalDataFolder = env.root() + QStringLiteral("/local/");
  QDir().mkpath(mLibrary::FleetFolder + mDBOperations::kLogFolderName);
  mDBOperations::CreateFleetLogDB();
  QString error;
  if (!testsupport::FillFleet(mDBOperations::FleetDbPath(), charges, batteries, &error)) {
    std::fprintf(stderr, "cannot fill the fleet: %s\n", qPrintable(error));
    return 1;
  }
  const long rssBefore = bench::StatusKb(getpid(), "VmRSS");

  std::vector<double> open, grid;
  for (int run = 0; run < 7; ++run) {
    QElapsedTimer t;
    t.start();
    frmFleet* w = frmFleet::ShowFleet();
    open.push_back(t.nsecsElapsed() / 1e6);
    if (run < 6) {
      frmFleet::CloseIfOpen();
      delete frmFleet::Instance();
    } else {
      QApplication::processEvents();
      // Batteries across the fleet, each clicked as the operator would.
      const int models = w->trvFleet->topLevelItemCount();
      for (int i = 0; i < 31 && models > 0; ++i) {
        QTreeWidgetItem* model = w->trvFleet->topLevelItem(i % models);
        if (model->childCount() == 0) continue;
        QTreeWidgetItem* node = model->child((i * 37) % model->childCount());
        QElapsedTimer g;
        g.start();
        w->trvFleet_NodeClick(node);
        grid.push_back(g.nsecsElapsed() / 1e6);
      }
    }
  }
  frmFleet* w = frmFleet::Instance();
  std::printf("%7d charges, %4d batteries: tree on opening %7.1f ms, battery grid %6.2f ms "
              "(%d rows), resident %6ld kB (%+ld kB with the window open)\n",
              charges, batteries, Median(open), Median(grid), w ? w->GridRows() - 1 : 0,
              bench::StatusKb(getpid(), "VmRSS"), bench::StatusKb(getpid(), "VmRSS") - rssBefore);
  std::fflush(stdout);
  frmFleet::CloseIfOpen();
  delete frmFleet::Instance();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc > 1) return MeasureOne(QString::fromLocal8Bit(argv[1]).toInt());
  int rc = 0;
  for (const int charges : {1000, 100000}) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::number(charges)});
    child.waitForFinished(-1);
    rc |= child.exitCode();
  }
  std::printf("goals: tree under 300 ms and grid under 30 ms at 100 000 charges; memory growing little\n");
  return rc;
}
