// The merge of the fleet-location dialog at a workshop's size: a fleet of
// 100 000 charges with 1 000 charge logs of 720 samples (an hour at 5 s) is
// merged into a fleet of 10 000 charges (the first 10 000 of the same
// batteries and dates, which are paired and overwritten; the others are
// new), in folders on the local disk. Once alone, once beside a writer of
// this program's own that makes one synced 4 KiB write every 10 ms, as a
// busy disk has them, and once more alone into a fleet whose paired charges
// have their own logs where the source's have theirs (a fleet merged into
// before: each such row is written with its values kept and its log set
// aside). Then a fleet of 3 000 charges, each with its log, merged again
// into a copy of itself (a fleet merged into the fleet that holds the same
// charges, each with its log: every row is written with its values kept and
// its log set aside). Prints the time, the rows per second and the CPU time of each. The
// dialog is shown, so its progress is drawn: offscreen, or on the display
// that DISPLAY names (xvfb-run -a fleet_transfer_bench). Prints as well the longest
// time a lock of the source's files was held (reading a file's stamp, or
// removing it once proved), and the longest hold of the destination's write
// lock (a window of merged rows, BEGIN IMMEDIATE to COMMIT).
//
// Usage: fleet_transfer_bench [charges [logs]]
// ORVANE_BENCH_CASE=n runs only the n-th merge (0 to 3; the fleets are made
// all the same).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/ui_services.h"
#include "fleet/transfer/transfer.h"
#include "fleet/frm_location.h"
#include "bench/fleet_transfer/bench_fleets.h"
#include "tests/support/test_env.h"

namespace {

using fleetbench::AddLogs;
using fleetbench::MakeFleet;
using fleetbench::kSamples;

// The charges of the re-merge, each with its log.
constexpr int kReMerged = 3000;

// A writer beside the merge: one synced 4 KiB write every 10 ms.
class BusyDisk {
 public:
  explicit BusyDisk(const QString& path) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    thread_ = std::thread([this] {
      std::vector<char> block(4096, 'w');
      while (!stop_) {
        if (::write(fd_, block.data(), block.size()) > 0) ::fdatasync(fd_);
        ++writes_;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~BusyDisk() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  long writes() const { return writes_; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long> writes_{0};
  std::thread thread_;
};

// Copies a folder tree as it is (no sync: the set-up, not the measurement).
bool CopyTree(const QString& from, const QString& to) {
  QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  QDir().mkpath(to);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString target = to + QDir(from).relativeFilePath(path);
    if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target)) return false;
  }
  return true;
}

qint64 Count(const QString& db) {
  localdb::Connection conn;
  QList<QVariantList> rows;
  if (!conn.OpenReadOnly(db) || !conn.Execute(QStringLiteral("SELECT COUNT(*) FROM Datalog"), {}, &rows))
    return -1;
  return rows.value(0).value(0).toLongLong();
}

// The CPU time this process has used, user and system, in seconds.
double CpuSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One merge of copies of the two fleets; seconds, or -1 when it failed. The
// CPU time it took goes to *cpu: what the wall time has beyond it is waits,
// mostly for the disk's syncs.
double MergeOnce(const QString& root, const QString& source, const QString& target, int run, double* cpu) {
  const QString local = root + QStringLiteral("/run%1/local/").arg(run);
  const QString server = root + QStringLiteral("/run%1/server/").arg(run);
  if (!CopyTree(source, local) || !CopyTree(target, server)) return -1;
  // What the copies left in the page cache is not the merge's to profit from.
  ::sync();
  mLibrary::LocalDataFolder = local;
  mLibrary::FleetFolder = local;
  mLibrary::FleetIsLocal = true;
  mUi::UiScript ui;
  ui.Folder(server);
  ui.Answer(mUi::Answer::OK);  // the end message, also with a screen
  frmLocation dialog({[] { return false; }, [] {}, [] {}, [] {}, {}});
  dialog.Form_Load();
  // Shown, as the monitor shows it: the progress and the row text are drawn.
  dialog.show();
  QElapsedTimer clock;
  const double cpuBefore = CpuSeconds();
  clock.start();
  dialog.cmdServer_Click();
  const double seconds = clock.nsecsElapsed() / 1e9;
  *cpu = CpuSeconds() - cpuBefore;
  if (ui.Texts().value(ui.Texts().size() - 1) != QStringLiteral("FleetDB moved successfully")) {
    std::fprintf(stderr, "the merge failed: %s\n", qPrintable(ui.Texts().join(QStringLiteral(" | "))));
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen unless a display is named: the drawing is done either way.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int charges = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
  const int logs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1000;
  const int targetCharges = charges / 10;

  testsupport::ScopedTestEnv env;
  const QString root = env.root();
  const QString source = root + QStringLiteral("/source/"), target = root + QStringLiteral("/target/");
  QString error;
  const QString logged = root + QStringLiteral("/logged/");
  if (!MakeFleet(source, charges, &error) || !AddLogs(source, charges, logs, &error) ||
      !MakeFleet(target, targetCharges, &error) || !MakeFleet(logged, targetCharges, &error) ||
      !AddLogs(logged, targetCharges, logs / (charges / targetCharges), &error)) {
    std::fprintf(stderr, "cannot make the fleets: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("merge of %d charges with %d logs of %d samples into a fleet of %d charges (%s)\n", charges,
              logs, kSamples, targetCharges, qPrintable(root));

  // The re-merge: a fleet with a log for every charge, into a copy of itself.
  const QString again = root + QStringLiteral("/again/"), held = root + QStringLiteral("/held/");
  if (!MakeFleet(again, kReMerged, &error) || !AddLogs(again, kReMerged, kReMerged, &error) ||
      !CopyTree(again, held)) {
    std::fprintf(stderr, "cannot make the fleets: %s\n", qPrintable(error));
    return 1;
  }

  struct Case {
    const char* label;
    QString source, target;
    bool busy;
    int rows, logs;
  };
  const Case cases[] = {
      {"alone:", source, target, false, charges, logs},
      {"beside a synced 4 KiB write every 10 ms:", source, target, true, charges, logs},
      {"alone, the paired charges with logs:", source, logged, false, charges, logs},
      {"3 000 with logs into a fleet holding them:", again, held, false, kReMerged, kReMerged},
  };
  int rc = 0;
  for (int run = 0; run < int(std::size(cases)); ++run) {
    const Case& c = cases[run];
    if (qEnvironmentVariableIsSet("ORVANE_BENCH_CASE") && run != qEnvironmentVariableIntValue("ORVANE_BENCH_CASE"))
      continue;
    double seconds = 0, cpu = 0;
    long writes = 0;
    {
      std::unique_ptr<BusyDisk> writer;
      if (c.busy) writer = std::make_unique<BusyDisk>(root + QStringLiteral("/busy.bin"));
      seconds = MergeOnce(root, c.source, c.target, run, &cpu);
      if (writer) writes = writer->writes();
    }
    const QString server = root + QStringLiteral("/run%1/server/").arg(run);
    const qint64 rows = Count(server + QStringLiteral("ZyFleet.dat"));
    const qsizetype copied = QDir(server + mDBOperations::kLogFolderName).entryList(QDir::Files).size();
    if (seconds < 0 || rows != c.rows || copied != c.logs) {
      std::fprintf(stderr, "wrong result: %lld rows, %lld logs\n", static_cast<long long>(rows),
                   static_cast<long long>(copied));
      rc = 1;
      continue;
    }
    std::printf("%-44s %7.1f s, %8.0f rows/s, %5.1f s of CPU%s\n", c.label, seconds, c.rows / seconds, cpu,
                c.busy ? qPrintable(QStringLiteral(" (%1 writes meanwhile)").arg(writes)) : "");
    std::fflush(stdout);
    QDir(root + QStringLiteral("/run%1").arg(run)).removeRecursively();
  }
  std::printf("longest lock of a source file held: %.1f ms, of the destination's write lock: %.1f ms "
              "(a writer waits up to %d ms)\n",
              localdb::LongestShortLockNs() / 1e6, fleettransfer::Transfer::LongestDestinationLockNs() / 1e6,
              localdb::kBusyTimeoutMs);
  std::printf("goal: under 60 s in both\n");
  return rc;
}
