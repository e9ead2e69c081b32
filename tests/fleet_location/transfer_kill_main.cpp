// A test-only program: one fleet transfer from a source folder into a
// destination folder, killed with SIGKILL at a chosen point.
//
//   fleet_transfer_kill SOURCE/ DESTINATION/ LOCATION-FILE MOVE(0|1) K [SECOND/ K2]
//
// K > 0: raises SIGKILL when the transfer passes its K-th point (each step,
// each file of the removal); 0: runs to the end; a point's name ("copied"):
// stops (SIGSTOP) the first time it passes that point, and goes on when
// continued; "kill:" and a point's name: raises SIGKILL there instead; "+N"
// after a point's name: N points after the first time it passes that point. Several of these,
// separated by commas, all hold. With SECOND/ and K2: once that transfer
// has ended, a second one from SECOND/ into the same destination, in the
// same process (the same monitor's next transfer), its points as K2 says
// and counted anew. The new location is saved
// into LOCATION-FILE (a file put in place whole). Prints the points passed
// and the charges the transfer left as merged (LeftAsMerged);
// exits 0 when the transfer (the second, and the first before it) is done,
// 1 when it failed (the reason on stderr), 2 on bad arguments.
#include <QCoreApplication>
#include <QEventLoop>
#include <QSaveFile>
#include <csignal>
#include <cstdio>

#include "fleet/transfer/transfer.h"

namespace {

// Runs one transfer to its end with the points of word; whether it is done.
bool Run(const QString& source, const QString& destination, const QString& location, bool move,
         const QString& word) {
  long kill = 0;
  QByteArray stopAt, killAt;
  long killAfter = 0, stopAfter = 0;
  for (const QString& part : word.split(u',')) {
    bool number = false;
    const long k = part.toLong(&number);
    if (number) {
      kill = k;
    } else if (part.startsWith(QLatin1String("kill:"))) {
      const QStringList named = part.mid(5).split(u'+');
      killAt = named.value(0).toUtf8();
      killAfter = named.value(1).toLong();
    } else {
      const QStringList named = part.split(u'+');
      stopAt = named.value(0).toUtf8();
      stopAfter = named.value(1).toLong();
    }
  }
  long points = 0;
  fleettransfer::Transfer::Hooks hooks;
  hooks.BackEndRuns = [] { return false; };
  hooks.SaveLocation = [&location](const QString& folder) {
    QSaveFile file(location);
    return file.open(QIODevice::WriteOnly) && file.write(folder.toUtf8()) >= 0 && file.commit();
  };
  hooks.Reached = [&points, kill, stopAt, killAt, killAfter, stopAfter, killAtPoint = 0L,
                   stopAtPoint = 0L](const char* point) mutable {
    if (++points == kill) std::raise(SIGKILL);
    if (killAtPoint == 0 && !killAt.isEmpty() && killAt == point) killAtPoint = points + killAfter;
    if (killAtPoint != 0 && points == killAtPoint) std::raise(SIGKILL);
    if (stopAtPoint == 0 && !stopAt.isEmpty() && stopAt == point) stopAtPoint = points + stopAfter;
    if (stopAtPoint != 0 && points == stopAtPoint) std::raise(SIGSTOP);
  };
  fleettransfer::Transfer job(source, destination, move, hooks);
  QEventLoop loop;
  QObject::connect(&job, &fleettransfer::Transfer::Finished, &loop, &QEventLoop::quit);
  job.Start();
  loop.exec();
  std::printf("%ld\n", points);
  for (const QString& charge : job.LeftAsMerged()) std::printf("left as merged: %s\n", qPrintable(charge));
  if (job.Result() == fleettransfer::Transfer::Outcome::Done) return true;
  std::fprintf(stderr, "%s\n", qPrintable(job.FailureReason()));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 6 && args.size() != 8) {
    std::fprintf(stderr, "usage: %s SOURCE/ DESTINATION/ LOCATION-FILE MOVE K [SECOND/ K2]\n", argv[0]);
    return 2;
  }
  const bool move = args[4] == QLatin1String("1");
  bool done = Run(args[1], args[2], args[3], move, args[5]);
  if (args.size() == 8) done = Run(args[6], args[2], args[3], move, args[7]) && done;
  return done ? 0 : 1;
}
