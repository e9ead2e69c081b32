// Measures what waiting for a charger's reply costs: the process CPU while
// USB_ReadIn waits out a 1000 ms time-out against a silent simulated charger,
// and whether a 10 ms timer keeps firing meanwhile. Then the same against an
// adapter whose charger was unplugged (a hung-up descriptor).
//
// Usage: readin_cpu [path of chargersim]   (default: next to this program)
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

#include "charger_comm/qx_link.h"
#include "common/md2xx.h"

namespace {

const char kSerial[] = "BENCH01";

// Adds user and system CPU time of the whole process, in seconds; the two microsecond parts are
// summed before dividing, so 600000 + 700000 µs adds 1.3 s.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Results of one wait: CPU as a percentage of one core over the wall time, the 10 ms timer's
// ticks, and the link's error flags after the send.
struct Figures {
  double cpuPercent = 0;
  int ticks = 0;
  qint64 wallMs = 0;
  bool timedOut = false;
  bool commErr = false;
};

// The timer only fires when this thread processes events, so the tick count shows whether the
// blocking USB_SendOut lets the event loop run.
Figures MeasureWait(mQXProtocol::ChargerLink& link) {
  Figures f;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++f.ticks; });
  timer.start(10);
  QElapsedTimer wall;
  const double cpu0 = CpuSeconds();
  wall.start();
  mQXProtocol::USB_SendOut(link);
  f.wallMs = wall.elapsed();
  const double cpu = CpuSeconds() - cpu0;
  // For example, 0.02 s of CPU over 1000 ms of wall time gives 100 * 0.02 * 1000 / 1000 = 2 %. A
  // wall time of zero gives 0 instead of dividing by zero.
  f.cpuPercent = f.wallMs > 0 ? 100.0 * cpu * 1000.0 / f.wallMs : 0;
  f.timedOut = link.TimeoutErr;
  f.commErr = link.CommErr;
  return f;
}

// Writes one command line to the simulator's stdin. Returns true only when the next whole reply
// line starts with "OK"; it is false after 5 s without a line.
bool Command(QProcess& sim, const char* line) {
  sim.write(QByteArray(line) + "\n");
  sim.waitForBytesWritten(2000);
  QDeadlineTimer deadline(5000);
  while (!sim.canReadLine())
    if (!sim.waitForReadyRead(int(deadline.remainingTime()))) return false;
  return sim.readLine().startsWith("OK");
}

// Polls every 5 ms until the file's existence matches present, for at most 5 s. Used to see the
// simulator create or remove the adapter file.
bool WaitForFile(const QString& path, bool present) {
  QDeadlineTimer deadline(5000);
  while (QFile::exists(path) != present) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(5);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString simPath = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                   : QCoreApplication::applicationDirPath() + "/chargersim";
  QTemporaryDir dir;
  const QString adapter = dir.path() + "/" + kSerial + ".adapter";
  // Points at the same folder that the simulator is given with --dir.
  qputenv("ORVANE_SIM_DIR", dir.path().toLocal8Bit());

  QProcess sim;
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start(simPath, {"--dir", dir.path(), "--charger", kSerial, "--quit-on-eof"});
  if (!sim.waitForStarted(5000) || !WaitForFile(adapter, true)) {
    std::fprintf(stderr, "readin_cpu: chargersim did not come up (%s)\n", qPrintable(simPath));
    return 1;
  }

  mQXProtocol::ChargerLink link;
  link.Silent = mQXProtocol::kTrue;
  link.TimeoutMs = 1000;
  link.TxFrame = mQXProtocol::BuildFrame("$STATUS*");
  link.Handle = mD2XX::OpenFTDevice(kSerial);
  if (!link.Handle || !Command(sim, "fault BENCH01 silent on")) {
    std::fprintf(stderr, "readin_cpu: cannot open the simulated adapter: %s\n",
                 qPrintable(mD2XX::FTLastError));
    return 1;
  }

  const Figures silent = MeasureWait(link);
  std::printf("silent charger, time-out %d ms:\n", link.TimeoutMs);
  std::printf("  wait took: %lld ms (time-out reported: %s)\n", static_cast<long long>(silent.wallMs),
              silent.timedOut ? "yes" : "no");
  std::printf("  cpu%% of one core while waiting: %.1f\n", silent.cpuPercent);
  std::printf("  timer ticks during wait: %d (10 ms timer)\n", silent.ticks);

  // The second wait runs only after the adapter file is gone, so it meets the unplugged adapter's
  // descriptor.
  Command(sim, "unplug BENCH01");
  WaitForFile(adapter, false);
  const Figures gone = MeasureWait(link);
  std::printf("unplugged charger, time-out %d ms:\n", link.TimeoutMs);
  std::printf("  wait took: %lld ms (%s)\n", static_cast<long long>(gone.wallMs),
              gone.commErr ? "driver error" : gone.timedOut ? "time-out" : "no failure");
  std::printf("  cpu%% of one core while waiting: %.1f\n", gone.cpuPercent);
  std::printf("  timer ticks during wait: %d (10 ms timer)\n", gone.ticks);
  std::printf("target: under 5%% of one core\n");

  d2xx::Driver().FT_Close(link.Handle);
  sim.closeWriteChannel();  // --quit-on-eof: it unplugs and ends
  sim.waitForFinished(5000);
  // The exit code judges only the silent case: 0 under 5 %, otherwise 2. Code 1 is kept for the
  // start-up failures above.
  return silent.cpuPercent < 5.0 ? 0 : 2;
}
