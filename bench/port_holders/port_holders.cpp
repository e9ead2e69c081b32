// Measures what finding the programs that use a serial port costs the
// monitor, and what a held adapter costs it while it waits.
//
// 1. The look at every process's descriptors (LinuxD2xxDriver::
//    FindOpenElsewhere) with 300 processes running, one of which holds
//    2 000 descriptors, for four adapters on pseudo-terminals that nobody
//    holds (the look then reads every process to its end); and the whole
//    listing with no slot free (mD2XX::RescanFTDevices, what the monitor does
//    every 3 s while an adapter is held): median and 95th percentile.
// 2. The monitor's CPU without adapters, and with one adapter held by
//    another program without a lock: Orvane of this build, offscreen, in
//    folders of its own, measured over a minute each (once it has told the
//    adapter as held).
//
// Usage: port_holders [runs] [seconds]   (defaults 200 and 60)
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/proc_stats.h"
#include "bench/step_timing.h"
#include "common/md2xx.h"
#include "platform/d2xx_linux.h"

namespace {

// A process that waits until it is ended, holding its descriptors 0 to 2
// and, with extra > 0, that many more (of /dev/null).
pid_t Sleeper(int extra) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (extra > 0) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(extra + 64));
    setrlimit(RLIMIT_NOFILE, &limit);
    for (int i = 0; i < extra; ++i)
      if (open("/dev/null", O_RDONLY) < 0) _exit(1);
  }
  for (;;) pause();
}

int Processes() {
  int n = 0;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
    closedir(d);
  }
  return n;
}

int Descriptors(pid_t pid) {
  return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// A pseudo-terminal standing for an adapter's port, and its file among the
// simulated adapters.
int AddAdapter(const QString& folder, const QString& serial, int location, QString* tty) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  *tty = QString::fromLocal8Bit(ptsname(master));
  QFile file(folder + QLatin1Char('/') + serial + QStringLiteral(".adapter"));
  if (!file.open(QIODevice::WriteOnly)) return -1;
  file.write(QStringLiteral("tty=%1\ntype=5\nlocation=%2\n").arg(*tty).arg(location).toLocal8Bit());
  return master;
}

void ScanCost(int runs, const QString& simDir) {
  std::vector<int> masters;
  QString tty;
  for (int i = 0; i < 4; ++i) masters.push_back(AddAdapter(simDir, QStringLiteral("SCAN%1").arg(i), i + 1, &tty));
  // Processes up to 300 in all, one of them with 2 000 descriptors (more
  // processes when the machine already runs 300).
  std::vector<pid_t> others;
  others.push_back(Sleeper(2000));
  const int more = std::max(0, 300 - Processes());
  for (int i = 0; i < more; ++i) others.push_back(Sleeper(0));
  QThread::msleep(500);
  std::printf("fd scan: %d processes in /proc, one of them with %d descriptors; 4 adapters nobody holds\n",
              Processes(), Descriptors(others.front()));

  d2xx::LinuxD2xxDriver driver;
  d2xx::DWORD count = 0;
  driver.FT_CreateDeviceInfoList(&count);
  std::vector<d2xx::DWORD> all;
  for (d2xx::DWORD i = 0; i < count; ++i) all.push_back(i);
  const bench::StepTimes scan = bench::TimeSteps(runs, [&] { driver.FindOpenElsewhere(all, {}); });
  std::printf("  the look at every process's descriptors: median %.2f ms, 95%% %.2f ms (%d runs)\n",
              scan.medianUs / 1000, scan.p95Us / 1000, runs);
  mD2XX::FTServeRule busy;
  busy.Entries = 0;
  const bench::StepTimes listing = bench::TimeSteps(runs, [&] { mD2XX::RescanFTDevices(busy); });
  std::printf("  the listing with no slot free (locks, lock files, the look): median %.2f ms, 95%% %.2f ms\n",
              listing.medianUs / 1000, listing.p95Us / 1000);

  for (pid_t pid : others) kill(pid, SIGKILL);
  for (pid_t pid : others) waitpid(pid, nullptr, 0);
  for (int m : masters) close(m);
  for (int i = 0; i < 4; ++i) QFile::remove(simDir + QStringLiteral("/SCAN%1.adapter").arg(i));
}

void IdleCpu(int seconds, const QString& root, bool held) {
  const QString monitor = QCoreApplication::applicationDirPath() + QStringLiteral("/Orvane");
  if (!QFile::exists(monitor)) {
    std::printf("monitor idle: %s not built\n", qPrintable(monitor));
    return;
  }
  const QString simDir = root + QStringLiteral("/sim");
  QDir().mkpath(simDir);
  QString tty;
  int master = -1;
  pid_t holder = -1;
  if (held) {
    master = AddAdapter(simDir, QStringLiteral("HELD1"), 1, &tty);
    // Another program on it, without a lock.
    holder = fork();
    if (holder == 0) {
      if (open(tty.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK) < 0) _exit(1);
      for (;;) pause();
    }
  }

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"config", "data", "runtime"}) QDir().mkpath(root + QLatin1Char('/') + QLatin1String(name));
  QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
  env.insert(QStringLiteral("ORVANE_SIM_DIR"), simDir);
  env.insert(QStringLiteral("ORVANE_SHM_PREFIX"), QStringLiteral("BenchIdle%1-").arg(getpid()));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  QProcess orvane;
  orvane.setProcessEnvironment(env);
  orvane.start(monitor, {});
  if (!orvane.waitForStarted(10000)) {
    std::printf("monitor idle: Orvane did not start\n");
    return;
  }
  QByteArray told;
  const QDeadlineTimer deadline(60000);
  while (held && !told.contains("is in use by another program") && !deadline.hasExpired()) {
    orvane.waitForReadyRead(500);
    told += orvane.readAllStandardError();
  }
  if (held)
    std::printf("monitor idle with one adapter held, %d s: %s", seconds,
                told.contains("is in use") ? told.mid(told.indexOf("adapter HELD1")).constData() : "not told!\n");
  else
    std::printf("monitor idle without adapters, %d s:\n", seconds);
  // Past its start.
  QThread::sleep(held ? 3 : 8);
  const double cpu0 = bench::CpuSeconds(orvane.processId());
  const auto t0 = std::chrono::steady_clock::now();
  QThread::sleep(static_cast<unsigned long>(seconds));
  const double cpu = bench::CpuSeconds(orvane.processId()) - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("  %.2f s of CPU in %.1f s: %.3f %% of a core\n", cpu, wall, 100.0 * cpu / wall);
  orvane.terminate();
  if (!orvane.waitForFinished(15000)) orvane.kill();
  if (holder > 0) {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }
  if (master >= 0) close(master);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  const int seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 60;
  QTemporaryDir root;
  if (!root.isValid()) return 1;
  const QString simDir = root.path() + QStringLiteral("/scan");
  QDir().mkpath(simDir);
  qputenv("ORVANE_SIM_DIR", simDir.toLocal8Bit());
  ScanCost(runs, simDir);
  IdleCpu(seconds, root.path() + QStringLiteral("/idle-none"), false);
  IdleCpu(seconds, root.path() + QStringLiteral("/idle-held"), true);
  return 0;
}
