// What one back-end costs while it polls a full charger: a simulated control
// unit with eight channels (a ten-digit configuration code) and eight
// charging batteries, watched for 60 s. Prints the back-end's average CPU in
// percent of one core and its resident memory (VmRSS, and the peak VmHWM).
//
// Usage: backend_poll [seconds]   (default 60; the programs next to this one)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <unistd.h>

#include "bench/proc_stats.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "tests/support/chargersim_process.h"
#include "tests/support/monitor_harness.h"
#include "tests/support/test_env.h"

namespace {

using bench::CpuSeconds;
using bench::StatusKb;

constexpr int kSlot = 3;
const QString kAdapter = QStringLiteral("BENCH8");

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 60;

  testsupport::ScopedTestEnv env;
  testsupport::ChargerSimProcess sim(env.simDir());
  const QString charger = kAdapter + ",kind=unit,config=9856112340";
  QStringList args;
  for (int ch = 1; ch <= 8; ++ch)
    args << "--battery" << QStringLiteral("%1 %2 serial=%3,soc=%4").arg(kAdapter).arg(ch).arg(100 + ch).arg(10 + 5 * ch);
  if (!sim.Start({charger}, args)) {
    std::fprintf(stderr, "backend_poll: chargersim: %s\n", qPrintable(sim.error()));
    return 1;
  }
  testsupport::MonitorHarness monitor(kSlot);
  QString error;
  if (!monitor.PrepareFiles(&error) || !monitor.CreateMaps()) {
    std::fprintf(stderr, "backend_poll: monitor files or maps: %s\n", qPrintable(error));
    return 1;
  }
  monitor.Assign(kAdapter);
  QProcess quenta;
  quenta.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
  penv.insert("QT_QPA_PLATFORM", "offscreen");
  quenta.setProcessEnvironment(penv);
  quenta.start(testsupport::BinPath("Quenta"), {QString::number(kSlot), kAdapter});
  if (!quenta.waitForStarted(5000)) {
    std::fprintf(stderr, "backend_poll: Quenta does not start\n");
    return 1;
  }
  const qint64 pid = quenta.processId();
  monitor.RecordBackEnd(kAdapter, pid);
  if (!monitor.WaitForRecord([](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == 1; },
                             20000)) {
    std::fprintf(stderr, "backend_poll: the back-end found no charger\n");
    return 1;
  }
  // The batteries' sessions start within the first ticks; measure the polling after that.
  QThread::sleep(3);
  const double cpu0 = CpuSeconds(pid);
  QElapsedTimer wall;
  wall.start();
  long rssMax = 0;
  while (wall.elapsed() < seconds * 1000) {
    monitor.WaitForRecord([](const mShareData::MonitorLinkRecord&) { return false; }, 1000);
    rssMax = std::max(rssMax, StatusKb(pid, "VmRSS"));
  }
  const double cpu = CpuSeconds(pid) - cpu0;
  const double wallSeconds = wall.elapsed() / 1000.0;
  const long rss = StatusKb(pid, "VmRSS");
  const long hwm = StatusKb(pid, "VmHWM");
  const QString batteryStates = sim.Command("battery");

  monitor.RequestStop(1, true);
  if (!quenta.waitForFinished(5000)) quenta.kill();

  std::printf("backend_poll: one back-end, control unit with 8 channels (config 9856112340), 8 batteries\n");
  std::printf("  batteries at the end: %s\n", qPrintable(batteryStates));
  std::printf("  measured: %.1f s\n", wallSeconds);
  std::printf("  CPU: %.2f %% of one core (target < 2 %%)\n", 100.0 * cpu / wallSeconds);
  std::printf("  resident memory: %.1f MB now, %.1f MB at most while measured, %.1f MB peak (target < 60 MB)\n",
              rss / 1024.0, rssMax / 1024.0, hwm / 1024.0);
  return 0;
}
