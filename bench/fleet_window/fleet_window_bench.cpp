// What the fleet window costs on fleet databases of 1 000, 100 000 and
// 1 000 000 charges, 20 charges a battery: the time from opening the window to
// a filled tree, the time of the tree alone (rebuilt as a filter change
// rebuilds it), the time to fill the grid of one battery (a click on its
// node), and the resident memory of the process idle and with the window open.
// Each fleet is made twice: as the system makes it, and as another tool may
// leave it, with an index I002 over Serno alone (the window's first opening
// then adds the indexes it needs; that opening is shown on its own). Each
// fleet is measured in processes of its own, so that the memory figures
// compare, and in five of them, whose median is shown: now and then the
// machine runs one process slowly throughout.
//
// Usage: fleet_window_bench                      every fleet
//        fleet_window_bench <charges> [serno]    one fleet, in this process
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

constexpr int kChargesPerBattery = 20;
constexpr double kTreeGoalMs = 300, kGridGoalMs = 10, kGridFlatRatio = 1.5;
// Runs whose median is taken: openings of the window, rebuilds of its tree,
// clicks on batteries.
constexpr int kOpenings = 7, kRebuilds = 9, kClicks = 101;
constexpr int kRounds = 5;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void CloseWindow() {
  frmFleet::CloseIfOpen();
  delete frmFleet::Instance();
}

// One line for the parent: charges, variant, first opening, opening, tree,
// grid (ms), grid rows, idle and open resident memory (kB).
int MeasureOne(int charges, bool sernoIndex) {
  const int batteries = std::max(1, charges / kChargesPerBattery);
  testsupport::ScopedTestEnv env;
  mLibrary::FleetFolder = env.root() + QStringLiteral("/fleet/");
  mLibrary::LocalDataFolder = env.root() + QStringLiteral("/local/");
  QDir().mkpath(mLibrary::FleetFolder + mDBOperations::kLogFolderName);
  mDBOperations::CreateFleetLogDB();
  QString error;
  if ((sernoIndex && !testsupport::GiveSernoOnlyIndex(mDBOperations::FleetDbPath(), &error)) ||
      !testsupport::FillFleet(mDBOperations::FleetDbPath(), charges, batteries, &error)) {
    std::fprintf(stderr, "cannot make the fleet: %s\n", qPrintable(error));
    return 1;
  }
  QApplication::processEvents();
  const long rssIdle = bench::StatusKb(getpid(), "VmRSS");

  // The first opening of the file (which adds the indexes it lacks), then
  // openings as every later one is.
  QElapsedTimer t;
  t.start();
  frmFleet::ShowFleet();
  const double first = t.nsecsElapsed() / 1e6;
  std::vector<double> open, tree, grid;
  for (int run = 0; run < kOpenings; ++run) {
    CloseWindow();
    t.start();
    frmFleet::ShowFleet();
    open.push_back(t.nsecsElapsed() / 1e6);
  }
  frmFleet* w = frmFleet::Instance();
  QApplication::processEvents();
  // The tree alone, rebuilt as a change of the filters rebuilds it.
  for (int run = 0; run < kRebuilds; ++run) {
    t.start();
    w->FillBatteryTree();
    tree.push_back(t.nsecsElapsed() / 1e6);
  }
  // Batteries across the fleet, each clicked as the operator would.
  const int models = w->trvFleet->topLevelItemCount();
  for (int i = 0; i < kClicks && models > 0; ++i) {
    QTreeWidgetItem* model = w->trvFleet->topLevelItem(i % models);
    if (model->childCount() == 0) continue;
    QTreeWidgetItem* node = model->child((i * 37) % model->childCount());
    t.start();
    w->trvFleet_NodeClick(node);
    grid.push_back(t.nsecsElapsed() / 1e6);
  }
  QApplication::processEvents();
  const long rssOpen = bench::StatusKb(getpid(), "VmRSS");
  std::printf("RESULT %d %d %.1f %.1f %.1f %.2f %d %ld %ld\n", charges, sernoIndex ? 1 : 0, first,
              Median(open), Median(tree), Median(grid), w->GridRows() - 1, rssIdle, rssOpen);
  std::fflush(stdout);
  CloseWindow();
  return 0;
}

struct Result {
  int charges = 0;
  bool serno = false;
  double first = 0, open = 0, tree = 0, grid = 0;
  int rows = 0;
  long rssIdle = 0, rssOpen = 0;
};

bool RunChild(int charges, bool serno, Result* r) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList args{QString::number(charges)};
  if (serno) args << QStringLiteral("serno");
  child.start(QCoreApplication::applicationFilePath(), args);
  child.waitForFinished(-1);
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> f = line.split(' ');
    if (f.size() != 10 || f[0] != "RESULT") continue;
    *r = Result{f[1].toInt(),    f[2] == "1",     f[3].toDouble(), f[4].toDouble(), f[5].toDouble(),
                f[6].toDouble(), f[7].toInt(),    f[8].toLong(),   f[9].toLong()};
    return child.exitCode() == 0;
  }
  return false;
}

// The fleet measured in kRounds processes of its own, each figure the median
// of theirs: a process that the machine happens to run slowly throughout
// does not make the figure.
bool RunRounds(int charges, bool serno, Result* out) {
  std::vector<Result> rounds(kRounds);
  for (Result& r : rounds)
    if (!RunChild(charges, serno, &r)) return false;
  const auto median = [&rounds](auto field) {
    std::vector<double> v;
    for (const Result& r : rounds) v.push_back(double(r.*field));
    return Median(v);
  };
  *out = rounds.front();
  out->open = median(&Result::open);
  out->tree = median(&Result::tree);
  out->grid = median(&Result::grid);
  out->rssIdle = long(median(&Result::rssIdle));
  out->rssOpen = long(median(&Result::rssOpen));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc > 1)
    return MeasureOne(QString::fromLocal8Bit(argv[1]).toInt(), argc > 2 && QByteArray(argv[2]) == "serno");

  const int sizes[] = {1000, 100000, 1000000};
  std::printf("fleet_window_bench: %d charges a battery; each fleet in %d processes, the median of theirs of\n"
              "the medians of %d openings (the window with its fleet database and tree), %d rebuilds of the\n"
              "tree (its grouped query and nodes) and the grids of %d batteries; the first opening of the\n"
              "first process; resident memory of the process idle and with the window open\n",
              kChargesPerBattery, kRounds, kOpenings, kRebuilds, kClicks);
  std::printf("  %-22s %9s %9s %12s %10s %9s %8s %9s %11s\n", "fleet", "charges", "batteries", "first open",
              "opening", "tree", "grid", "idle", "window open");
  bool ok = true;
  for (const bool serno : {false, true}) {
    const char* name = serno ? "I002 over Serno alone" : "as the system makes it";
    std::vector<Result> results;
    for (const int charges : sizes) {
      Result r;
      if (!RunRounds(charges, serno, &r)) {
        std::fprintf(stderr, "fleet_window_bench: the run of %d charges failed\n", charges);
        return 1;
      }
      results.push_back(r);
      std::printf("  %-22s %9d %9d %9.1f ms %7.1f ms %6.1f ms %5.2f ms %6.1f MB %8.1f MB\n", name, r.charges,
                  r.charges / kChargesPerBattery, r.first, r.open, r.tree, r.grid, r.rssIdle / 1024.0,
                  r.rssOpen / 1024.0);
      std::fflush(stdout);
    }
    const Result& small = results.front();
    const Result& large = results.back();
    double worstGrid = 0;
    for (const Result& r : results) worstGrid = std::max(worstGrid, r.grid);
    const double ratio = small.grid > 0 ? large.grid / small.grid : 0;
    const bool treeOk = large.tree <= kTreeGoalMs, gridOk = worstGrid <= kGridGoalMs,
               flatOk = ratio <= kGridFlatRatio;
    ok = ok && treeOk && gridOk && flatOk;
    std::printf("  goals, %s: tree at %d charges %.1f ms <= %.0f ms %s (opening %.1f ms); grid at most "
                "%.2f ms <= %.0f ms %s; grid %d / %d charges %.2f <= %.1f %s; memory at %d charges "
                "%.1f MB idle, %.1f MB with the window open\n",
                name, large.charges, large.tree, kTreeGoalMs, treeOk ? "met" : "MISSED", large.open,
                worstGrid, kGridGoalMs, gridOk ? "met" : "MISSED", large.charges, small.charges, ratio,
                kGridFlatRatio, flatOk ? "met" : "MISSED", large.charges, large.rssIdle / 1024.0,
                large.rssOpen / 1024.0);
  }
  return ok ? 0 : 2;
}
