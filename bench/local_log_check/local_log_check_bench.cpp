// What the check of a local log costs before its samples go to the fleet, on
// a log of three days at one sample a second (259 200 rows, as a charger
// logging each second would make it): the engine's quick_check, the table's
// presence, every row read and matched with its checksum (ReadLocalLog); and
// the whole copy into the fleet's log (CopyLocalChargeLog); and the salvage
// of the same log with its root page zeroed, which hides every row from the
// engine's walk of the tree. Prints the median wall and CPU time of each over
// the rounds.
//
// Usage: local_log_check_bench [rounds] [rows]   (defaults 5 and 259200)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "charger_logging/held_log.h"
#include "charger_logging/local_log_read.h"
#include "charger_logging/mdboperations_charge.h"
#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "tests/support/test_env.h"

namespace {

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Times {
  std::vector<double> wall, cpu;
  void Add(double w, double c) {
    wall.push_back(w);
    cpu.push_back(c);
  }
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const int count = argc > 2 ? std::max(10, atoi(argv[2])) : 259200;
  testsupport::ScopedTestEnv env;
  mLibrary::FleetFolder = mLibrary::GetFleetFolder();
  mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();
  QDir().mkpath(mDBOperations::LogFolder());

  // The log as the back-end writes it, a day's rows at a time.
  constexpr qint32 kKey = 1;
  QList<QVariantList> rows;
  for (int i = 0; i < count; ++i) {
    rows.append({i, 16400 + i % 50, 1500 + i % 7, 4100, 4101, 4102, 4103, float(25.5 + 0.01 * (i % 300)), 3});
    if (rows.size() == 86400 || i == count - 1) {
      localdb::DbError error;
      if (!mDBOperations::FillChargeLog(-kKey, rows, &error)) {
        std::fprintf(stderr, "local_log_check_bench: %s\n", qPrintable(error.description));
        return 1;
      }
      rows.clear();
    }
  }
  const QString local = mDBOperations::SessionLogPath(-kKey);

  Times check, copy;
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer wall;
    wall.start();
    double cpu = CpuNow();
    const mDBOperations::LocalLogRead read = mDBOperations::ReadLocalLog(local);
    check.Add(wall.nsecsElapsed() / 1e6, (CpuNow() - cpu) * 1e3);
    if (read.outcome != mDBOperations::LocalLogRead::Outcome::Whole || read.rows.size() != count) {
      std::fprintf(stderr, "local_log_check_bench: the log did not read whole\n");
      return 1;
    }
    localdb::RemoveDatabaseFile(mDBOperations::SessionLogPath(r + 1));
    wall.restart();
    cpu = CpuNow();
    if (!mDBOperations::CopyLocalChargeLog(kKey, r + 1, true)) {
      std::fprintf(stderr, "local_log_check_bench: the copy failed\n");
      return 1;
    }
    copy.Add(wall.nsecsElapsed() / 1e6, (CpuNow() - cpu) * 1e3);
  }
  // A copy with its root page (page 2) zeroed.
  const QString damaged = mDBOperations::SessionLogPath(-(kKey + 1));
  {
    QFile::copy(local, damaged);
    QFile file(damaged);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(4096) || file.write(QByteArray(4096, '\0')) != 4096) {
      std::fprintf(stderr, "local_log_check_bench: the damaged copy cannot be made\n");
      return 1;
    }
  }
  Times salvage;
  qsizetype salvaged = 0;
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer wall;
    wall.start();
    const double cpu = CpuNow();
    const mDBOperations::LocalLogRead read = mDBOperations::ReadLocalLog(damaged);
    salvage.Add(wall.nsecsElapsed() / 1e6, (CpuNow() - cpu) * 1e3);
    if (read.outcome != mDBOperations::LocalLogRead::Outcome::Damaged) {
      std::fprintf(stderr, "local_log_check_bench: the damaged copy did not read as damaged\n");
      return 1;
    }
    salvaged = read.rows.size();
  }
  std::printf("local log of %d rows, %.1f MB; medians of %d rounds:\n", count, QFileInfo(local).size() / 1e6, rounds);
  std::printf("  check (quick_check, table, rows read and matched with their checksums): %.0f ms wall, %.0f ms CPU\n",
              Times::Median(check.wall), Times::Median(check.cpu));
  std::printf("  whole copy into the fleet's log (the check included):                   %.0f ms wall, %.0f ms CPU\n",
              Times::Median(copy.wall), Times::Median(copy.cpu));
  std::printf("  salvage of the log with its root page zeroed (%lld rows kept):      %.0f ms wall, %.0f ms CPU\n",
              static_cast<long long>(salvaged), Times::Median(salvage.wall), Times::Median(salvage.cpu));
  return 0;
}
