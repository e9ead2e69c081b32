// Measures what the monitor's supervision pass pays for listing the adapters
// on every pass while back-ends run: one mD2XX::ListFTDeviceSerials over
// simulated adapters on pseudo-terminals, four of them locked by another open
// file description as running back-ends lock theirs (so the listing reads the
// lock table for each), with no simulated adapter, with four and with five;
// and the test of a slot's back-end (mQXProcess::IsProcessExe) that a pass
// makes for each slot with a process. Prints the median and the 95th
// percentile of each, and what a pass with four running back-ends spends in
// both, against the pass's period of one second.
//
// Usage: adapter_listing [runs]   (default 500)
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "bench/step_timing.h"
#include "common/md2xx.h"
#include "common/mqxprocess.h"

namespace {

// A pseudo-terminal standing for an adapter's port; its file in the folder of
// simulated adapters; optionally a lock on it, as a back-end holds.
struct Adapter {
  int master = -1;
  int locked = -1;
};

bool AddAdapter(const QString& folder, int index, bool lock, Adapter& a) {
  a.master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (a.master < 0 || ::grantpt(a.master) != 0 || ::unlockpt(a.master) != 0) return false;
  const char* tty = ::ptsname(a.master);
  if (!tty) return false;
  QFile file(folder + QStringLiteral("/BENCH%1.adapter").arg(index));
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QStringLiteral("tty=%1\ntype=5\nlocation=%2\n")
                 .arg(QString::fromLocal8Bit(tty))
                 .arg(index + 1)
                 .toLocal8Bit());
  file.close();
  if (lock) {
    a.locked = ::open(tty, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (a.locked < 0 || ::flock(a.locked, LOCK_EX | LOCK_NB) != 0) return false;
  }
  return true;
}

int LockTableLines() {
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return -1;
  return static_cast<int>(locks.readAll().count('\n'));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  qputenv("ORVANE_SIM_DIR", folder.path().toLocal8Bit());

  std::printf("adapter listing, %d runs each; /proc/locks has %d lines\n", runs, LockTableLines());
  std::vector<Adapter> adapters(5);
  QStringList serials;
  bench::StepTimes listing[6];
  for (int count = 0; count <= 5; ++count) {
    const bool add = count > 0;
    if (add && !AddAdapter(folder.path(), count - 1, count <= 4, adapters[static_cast<size_t>(count - 1)])) {
      std::fprintf(stderr, "cannot make simulated adapter %d\n", count);
      return 1;
    }
    if (count != 0 && count < 4) continue;
    if (!mD2XX::ListFTDeviceSerials(serials) || serials.size() < count) {
      std::fprintf(stderr, "the listing does not name the %d adapters\n", count);
      return 1;
    }
    listing[count] = bench::TimeSteps(runs, [&] { mD2XX::ListFTDeviceSerials(serials); });
    std::printf("  ListFTDeviceSerials, %d simulated adapters (%d locked): median %.0f us, 95%% %.0f us\n",
                count, std::min(count, 4), listing[count].medianUs, listing[count].p95Us);
  }

  const qint32 self = static_cast<qint32>(::getpid());
  const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  const bench::StepTimes alive = bench::TimeSteps(runs, [&] { mQXProcess::IsProcessExe(self, name); });
  std::printf("  IsProcessExe: median %.0f us, 95%% %.0f us\n", alive.medianUs, alive.p95Us);

  for (int count : {4, 5}) {
    const double passUs = listing[count].medianUs + 4 * alive.medianUs;
    std::printf("  a pass with four running back-ends, %d adapters: %.0f us of listing and tests,"
                " %.3f%% of its second\n",
                count, passUs, passUs / 1e4);
  }
  for (Adapter& a : adapters) {
    if (a.locked >= 0) ::close(a.locked);
    if (a.master >= 0) ::close(a.master);
  }
  return 0;
}
