// The monitor's index step over a fleet that lacks its indexes, of
// [charges] records (default 1 000 000 of 50 000 batteries):
//   - free: the time of the step (both indexes in one exclusive
//     transaction), and how long a reader that comes 100 ms after the step
//     began waits for its one-row read;
//   - held by another connection (exclusive lock, a writer, an open read
//     transaction): how long the step takes to give up, having built nothing.
//
// Usage: fleet_index_step [charges]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "tests/support/fleet_fill.h"
#include "tests/support/test_env.h"

namespace {

bool OlderFleet(int charges) {
  QFile::remove(mDBOperations::FleetDbPath());
  mDBOperations::CreateFleetLogDB();
  QString error;
  if (!testsupport::FillFleet(mDBOperations::FleetDbPath(), charges, std::max(1, charges / 20), &error)) {
    std::fprintf(stderr, "fill: %s\n", qPrintable(error));
    return false;
  }
  localdb::Connection conn;
  return conn.Open(mDBOperations::FleetDbPath(), localdb::Journal::Shared) && conn.Execute("DROP INDEX I002") &&
         conn.Execute("DROP INDEX I003");
}

int IndexCount() {
  localdb::Connection conn;
  QList<QVariantList> rows;
  conn.Open(mDBOperations::FleetDbPath(), localdb::Journal::AsIs);
  conn.Execute("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL", {}, &rows);
  return rows.value(0).value(0).toInt();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int charges = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
  testsupport::ScopedTestEnv env;
  mLibrary::FleetFolder = env.root() + QStringLiteral("/fleet/");
  QDir().mkpath(mLibrary::FleetFolder);

  if (!OlderFleet(charges)) return 1;
  // A reader on another thread, as a fleet window or back-end elsewhere.
  qint64 readerWaitMs = -1;
  QThread* reader = QThread::create([&readerWaitMs] {
    QThread::msleep(100);
    localdb::Connection conn;
    conn.SetBusyTimeout(120000);
    QElapsedTimer clock;
    clock.start();
    QList<QVariantList> rows;
    if (conn.Open(mDBOperations::FleetDbPath(), localdb::Journal::AsIs) &&
        conn.Execute("SELECT Model FROM Datalog WHERE ID = 1", {}, &rows))
      readerWaitMs = clock.elapsed();
  });
  QElapsedTimer clock;
  clock.start();
  reader->start();
  const bool built = mDBOperations::AddFleetIndexes();
  const qint64 stepMs = clock.elapsed();
  reader->wait();
  delete reader;
  std::printf("%d charges, free: step %lld ms (%s, %d indexes), a reader 100 ms later waited %lld ms\n", charges,
              static_cast<long long>(stepMs), built ? "built" : "not built", IndexCount(),
              static_cast<long long>(readerWaitMs));

  for (const char* how : {"exclusive", "writer", "reader"}) {
    if (!OlderFleet(charges)) return 1;
    localdb::Connection other;
    const QString kind = QLatin1String(how);
    const bool held = other.Open(mDBOperations::FleetDbPath(), localdb::Journal::AsIs) &&
                      (kind == "exclusive" ? other.Execute("BEGIN EXCLUSIVE")
                       : kind == "writer"  ? other.Execute("BEGIN IMMEDIATE")
                                           : other.Execute("BEGIN") && other.Execute("SELECT count(*) FROM Datalog"));
    if (!held) return 1;
    clock.restart();
    const bool done = mDBOperations::AddFleetIndexes();
    const qint64 ms = clock.elapsed();
    other.Execute("ROLLBACK");
    other.Close();
    std::printf("%d charges, held (%s): step %lld ms (%s, %d indexes)\n", charges, how, static_cast<long long>(ms),
                done ? "built" : "not built", IndexCount());
  }
  return 0;
}
