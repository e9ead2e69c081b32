// How long the fleet-location dialog's merge holds the destination's write
// lock where a killed merge left its records, as another program sees it: a
// prober beside the transfer takes the write lock (BEGIN IMMEDIATE, COMMIT)
// again and again, trying every millisecond while it is held, and the
// longest it waited is the longest outside hold. Four cases, in folders on
// the local disk:
//   - a merge of 3 000 charges, each with its log, into a fleet that holds
//     them with logs of their own, killed once everything was copied, then
//     run again (its sweep puts the 3 000 pairs back, the run again merges);
//   - a merge of 100 000 new charges (1 000 with logs) into a fleet of 10 000
//     others, killed once everything was placed, then run again (the
//     take-over of 100 000 entries);
//   - another PC's merge of 100 000, and of 150 000, new charges killed once
//     placed, whose charges are taken back here once their logs are gone.
// The killed merges run in the transfer program of the tests
// (fleet_transfer_kill), another PC's under the share shim's machine ID.
// Prints for each the time, the prober's longest wait and the longest hold
// the transfer noted itself (Transfer::LongestDestinationLockNs).
//
// Usage: fleet_transfer_holds [charges]   (100 000 unless given; the
// take-back also runs at one and a half times that)
#include <sqlite3.h>
#include <time.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <cstdio>
#include <thread>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "fleet/transfer/transfer.h"
#include "bench/fleet_transfer/bench_fleets.h"
#include "tests/support/test_env.h"

namespace {

using fleetbench::AddLogs;
using fleetbench::MakeFleet;

// Takes the write lock of db again and again until stopped, through the
// engine itself (no busy wait of its own: it tries every millisecond); the
// longest time it waited for it.
class Prober {
 public:
  explicit Prober(const QString& db) {
    thread_ = std::thread([this, path = QFile::encodeName(db)] {
      sqlite3* conn = nullptr;
      if (sqlite3_open_v2(path.constData(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(conn);
        return;
      }
      while (!stop_) {
        QElapsedTimer waited;
        waited.start();
        while (!stop_ && sqlite3_exec(conn, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) Sleep(1000000);
        if (stop_) break;
        const qint64 ns = waited.nsecsElapsed();
        // A reader of the transfer's may keep the commit waiting a moment.
        while (sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_BUSY) Sleep(1000000);
        if (ns > longest_) longest_ = ns;
        Sleep(2000000);
      }
      sqlite3_close(conn);
    });
  }
  ~Prober() { Stop(); }
  double Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return longest_ / 1e6;
  }

 private:
  static void Sleep(long ns) {
    const timespec t{0, ns};
    nanosleep(&t, nullptr);
  }
  std::atomic<bool> stop_{false};
  std::atomic<qint64> longest_{0};
  std::thread thread_;
};

// A fleet of other batteries than another filled alike.
bool OtherBatteries(const QString& folder) {
  localdb::Connection conn;
  return conn.Open(folder + QStringLiteral("ZyFleet.dat"), localdb::Journal::Shared) &&
         conn.Execute(QStringLiteral("UPDATE Datalog SET Serno = Serno || '-other'"));
}

// The transfer program from src into dst killed at its point; as another
// PC when otherPc. false when it was not killed.
bool Killed(const QString& src, const QString& dst, const char* point, bool otherPc) {
  QProcess p;
  if (otherPc) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ORVANE_SHARE_SHIM));
    env.insert(QStringLiteral("ORVANE_MACHINE_ID"), mLibrary::SideMachine() == "0123456789abcdef0123456789abcdef"
                                                        ? "fedcba9876543210fedcba9876543210"
                                                        : "0123456789abcdef0123456789abcdef");
    env.insert(QStringLiteral("ORVANE_HOST"), QStringLiteral("workshop-pc-2"));
    p.setProcessEnvironment(env);
  }
  p.start(QStringLiteral(ORVANE_KILL_PROGRAM),
          {src, dst, src + QStringLiteral("../location"), QStringLiteral("1"), QStringLiteral("kill:") + point});
  p.waitForFinished(-1);
  return p.exitStatus() == QProcess::CrashExit;
}

// The merge run again here to its end; seconds, or -1 when it failed.
double RunAgain(const QString& src, const QString& dst) {
  fleettransfer::Transfer::Hooks hooks;
  hooks.BackEndRuns = [] { return false; };
  hooks.SaveLocation = [](const QString&) { return true; };
  fleettransfer::Transfer job(src, dst, false, hooks);
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&job, &fleettransfer::Transfer::Finished, QCoreApplication::instance(),
                   &QCoreApplication::quit);
  job.Start();
  QCoreApplication::exec();
  if (job.Result() != fleettransfer::Transfer::Outcome::Done) {
    std::fprintf(stderr, "the merge failed: %s\n", qPrintable(job.FailureReason()));
    return -1;
  }
  return clock.nsecsElapsed() / 1e9;
}

void Print(const char* what, double seconds, double outside) {
  std::printf("%-58s %7.1f s, longest outside hold %6.1f ms, noted %6.1f ms\n", what, seconds, outside,
              fleettransfer::Transfer::LongestDestinationLockNs() / 1e6);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int charges = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
  testsupport::ScopedTestEnv env;
  const QString root = env.root();
  QString error;
  int rc = 0;

  // A merge killed, then run again here: 3 000 charges with logs into a
  // fleet that holds them with logs, killed once copied; new charges into a
  // fleet of others, killed once placed.
  const struct {
    QString label;
    int charges, logs, held;
    const char* point;
  } again[] = {
      {QStringLiteral("3 000 into 3 000 held with logs, killed at \"copied\", again:"), 3000, 3000, 3000, "copied"},
      {QStringLiteral("%1 new charges, killed at \"placed\", again:").arg(charges), charges, 1000, 0, "placed"},
  };
  for (const auto& c : again) {
    const QString src = root + QStringLiteral("/again%1/src/").arg(c.charges);
    const QString dst = root + QStringLiteral("/again%1/dst/").arg(c.charges);
    const bool made = MakeFleet(src, c.charges, &error) && AddLogs(src, c.charges, c.logs, &error) &&
                      (c.held > 0 ? MakeFleet(dst, c.held, &error) && AddLogs(dst, c.held, c.held, &error)
                                  : MakeFleet(dst, c.charges / 10, &error) && OtherBatteries(dst));
    if (!made || !Killed(src, dst, c.point, false)) {
      std::fprintf(stderr, "cannot make the killed merge: %s\n", qPrintable(error));
      return 1;
    }
    Prober prober(dst + QStringLiteral("ZyFleet.dat"));
    const double seconds = RunAgain(src, dst);
    const double outside = prober.Stop();
    rc |= seconds < 0;
    Print(qPrintable(c.label), seconds, outside);
  }
  for (const int rows : {charges, charges + charges / 2}) {
    const QString base = root + QStringLiteral("/other%1/").arg(rows);
    const QString src = base + QStringLiteral("src/"), dst = base + QStringLiteral("dst/");
    if (!MakeFleet(src, rows, &error) || !MakeFleet(dst, 1000, &error) || !OtherBatteries(dst) ||
        !Killed(src, dst, "placed", true)) {
      std::fprintf(stderr, "cannot make another PC's killed merge: %s\n", qPrintable(error));
      return 1;
    }
    // Their logs lost since: every row it inserted is taken back.
    {
      localdb::Connection conn;
      conn.Open(dst + QStringLiteral("ZyFleet.dat"), localdb::Journal::Shared);
      conn.Execute(QStringLiteral("UPDATE TransferInserted SET NoLog = NULL"));
    }
    const std::optional<fleettransfer::Transfer::OtherPcMerge> merge =
        fleettransfer::Transfer::OtherPcMergeIn(dst);
    if (!merge) {
      std::fprintf(stderr, "no records of another PC\n");
      return 1;
    }
    Prober prober(dst + QStringLiteral("ZyFleet.dat"));
    QElapsedTimer clock;
    clock.start();
    const QString done = fleettransfer::Transfer::TakeBackOtherPcMerge(*merge);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double outside = prober.Stop();
    if (!done.startsWith(QLatin1String("These charges"))) {
      std::fprintf(stderr, "the take-back failed: %s\n", qPrintable(done.left(300)));
      rc = 1;
    }
    Print(qPrintable(QStringLiteral("another PC's take-back of %1 rows:").arg(rows)), seconds, outside);
    QDir(base).removeRecursively();
  }
  std::printf("goal: the longest outside hold within 100 ms in each\n");
  return rc;
}
