// A test-only program: one fleet transfer from a source folder into a
// destination folder, killed with SIGKILL at a chosen point.
//
//   fleet_transfer_kill SOURCE/ DESTINATION/ LOCATION-FILE MOVE(0|1) K
//
// K > 0: raises SIGKILL when the transfer passes its K-th point (each step,
// each file of the removal); 0: runs to the end; a point's name ("copied"):
// stops (SIGSTOP) the first time it passes that point, and goes on when
// continued; "kill:" and a point's name, with "+N" after it: raises SIGKILL
// N points after the first time it passes that point. Several of these,
// separated by commas, all hold. The new location is saved
// into LOCATION-FILE (a file put in place whole). Prints the points passed
// and the charges the transfer left as merged (LeftAsMerged);
// exits 0 when the transfer is done, 1 when it failed (the reason on
// stderr), 2 on bad arguments.
#include <QCoreApplication>
#include <QSaveFile>
#include <csignal>
#include <cstdio>

#include "fleet/transfer/transfer.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 6) {
    std::fprintf(stderr, "usage: %s SOURCE/ DESTINATION/ LOCATION-FILE MOVE K\n", argv[0]);
    return 2;
  }
  const QString location = args[3];
  long kill = 0;
  QByteArray stopAt, killAt;
  long killAfter = 0;
  for (const QString& word : args[5].split(u',')) {
    bool number = false;
    const long k = word.toLong(&number);
    if (number) {
      kill = k;
    } else if (word.startsWith(QLatin1String("kill:"))) {
      const QStringList named = word.mid(5).split(u'+');
      killAt = named.value(0).toUtf8();
      killAfter = named.value(1).toLong();
    } else {
      stopAt = word.toUtf8();
    }
  }
  long points = 0;
  fleettransfer::Transfer::Hooks hooks;
  hooks.BackEndRuns = [] { return false; };
  hooks.SaveLocation = [&location](const QString& folder) {
    QSaveFile file(location);
    return file.open(QIODevice::WriteOnly) && file.write(folder.toUtf8()) >= 0 && file.commit();
  };
  hooks.Reached = [&points, kill, stopAt, killAt, killAfter, stopped = false,
                   killAtPoint = 0L](const char* point) mutable {
    if (++points == kill) std::raise(SIGKILL);
    if (killAtPoint == 0 && !killAt.isEmpty() && killAt == point) killAtPoint = points + killAfter;
    if (killAtPoint != 0 && points == killAtPoint) std::raise(SIGKILL);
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
  for (const QString& charge : job.LeftAsMerged()) std::printf("left as merged: %s\n", qPrintable(charge));
  if (job.Result() == fleettransfer::Transfer::Outcome::Done) return 0;
  std::fprintf(stderr, "%s\n", qPrintable(job.FailureReason()));
  return 1;
}
