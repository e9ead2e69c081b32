// What a charge that waits on this PC for the fleet costs a poll tick, against
// a charge whose row is written: the tick's write pass (the local records
// read, and for a waiting charge one try at the fleet's exclusive lock,
// refused because another connection holds it). Prints the CPU time per tick in microseconds,
// without the busy wait (kShortBusyTimeoutMs) a waiting charge's tick also
// spends, asleep, when the file stays held.
//
// Usage: pending_charges_bench [ticks]   (default 2000)
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <ctime>

#include "charger_logging/mdboperations_charge.h"
#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/pending_charges.h"
#include "tests/support/test_env.h"

namespace {

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One tick's write pass as the back-end makes it.
void Tick() {
  using namespace mDBOperations;
  const QList<LocalCharge> charges = LocalChargesToWrite();
  const QList<PendingEndMark> ends = PendingEnds();
  if (charges.isEmpty() && ends.isEmpty()) return;
  qint32 id = 0;
  InsertNotedChargeRecord(charges.first().record, [](qint32) { return true; }, id);
}

double MicrosecondsPerTick(int ticks) {
  const double start = CpuNow();
  for (int i = 0; i < ticks; ++i) Tick();
  return (CpuNow() - start) * 1e6 / ticks;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int ticks = argc > 1 ? std::max(10, atoi(argv[1])) : 2000;
  testsupport::ScopedTestEnv env;
  mLibrary::FleetFolder = mLibrary::GetFleetFolder();
  mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();
  QDir().mkpath(mDBOperations::LogFolder());
  mDBOperations::CreateFleetLogDB();
  mDBOperations::FleetConn().SetBusyTimeout(0);
  if (!mDBOperations::OpenFleetDB(false, mDBOperations::FleetAccess::Charges)) {
    std::fprintf(stderr, "pending_charges_bench: the fleet does not open\n");
    return 1;
  }

  // Written: nothing waits (the file of local records exists, empty).
  mDBOperations::ChargeRecord record;
  record.model = QStringLiteral("SIMPACK-4S");
  record.serno = QStringLiteral("00501-24");
  record.chdate = QDateTime::currentDateTime();
  const qint32 key = mDBOperations::AddLocalCharge(record);
  mDBOperations::RemoveLocalCharge(key);
  const double written = MicrosecondsPerTick(ticks);

  // Waiting: one local charge, the fleet held by another connection.
  mDBOperations::AddLocalCharge(record);
  localdb::Connection holder;
  if (!holder.Open(mDBOperations::FleetDbPath(), localdb::Journal::AsIs) || !holder.Execute("BEGIN EXCLUSIVE")) {
    std::fprintf(stderr, "pending_charges_bench: the fleet cannot be held\n");
    return 1;
  }
  const double waiting = MicrosecondsPerTick(ticks);
  holder.Execute("ROLLBACK");

  std::printf("write pass per tick, CPU: written charge %.1f us, waiting charge %.1f us (%d ticks)\n", written,
              waiting, ticks);
  return 0;
}
