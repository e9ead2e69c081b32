// A test-only program: one fleet transfer from a source folder into a
// destination folder, killed with SIGKILL at a chosen point.
//
//   fleet_transfer_kill SOURCE/ DESTINATION/ LOCATION-FILE MOVE(0|1) K
//
// K > 0: raises SIGKILL when the transfer passes its K-th point (each step,
// each file of the removal); 0: runs to the end; a point's name ("copied"):
// stops (SIGSTOP) the first time it passes that point, and goes on when
// continued. The new location is saved
// into LOCATION-FILE (a file put in place whole). Prints the points passed;
// exits 0 when the transfer is done, 1 when it failed (the reason on
// stderr), 2 on bad arguments.
#include <QCoreApplication>
#include <QSaveFile>
#include <csignal>
#include <cstdio>

#include "fleet/fleet_transfer.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 6) {
    std::fprintf(stderr, "usage: %s SOURCE/ DESTINATION/ LOCATION-FILE MOVE K\n", argv[0]);
    return 2;
  }
  const QString location = args[3];
  bool number = false;
  const long kill = args[5].toLong(&number);
  const QByteArray stopAt = number ? QByteArray() : args[5].toUtf8();
  long points = 0;
  fleettransfer::Transfer::Hooks hooks;
  hooks.BackEndRuns = [] { return false; };
  hooks.SaveLocation = [&location](const QString& folder) {
    QSaveFile file(location);
    return file.open(QIODevice::WriteOnly) && file.write(folder.toUtf8()) >= 0 && file.commit();
  };
  hooks.Reached = [&points, kill, stopAt, stopped = false](const char* point) mutable {
    if (++points == kill) std::raise(SIGKILL);
    if (!stopped && !stopAt.isEmpty() && stopAt == point) {
      stopped = true;
      std::raise(SIGSTOP);
    }
  };
  fleettransfer::Transfer job(args[1], args[2], args[4] == QLatin1String("1"), hooks);
  QObject::connect(&job, &fleettransfer::Transfer::Finished, &app, &QCoreApplication::quit);
  job.Start();
  app.exec();
  std::printf("%ld\n", points);
  if (job.Result() == fleettransfer::Transfer::Outcome::Done) return 0;
  std::fprintf(stderr, "%s\n", qPrintable(job.FailureReason()));
  return 1;
}
