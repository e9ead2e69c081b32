#include "common/mqxprocess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/window_token.h"
#include "platform/shm_map.h"

namespace mQXProcess {

namespace {

constexpr int kStartSettleMs = 500;
constexpr int kTermGraceMs = 1000;
constexpr int kKillWaitMs = 500;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Messages on the start pipe: the intermediate process reports the new
// process id, the new process reports a failed exec with its errno.
struct StartReport {
  char kind;  // 'P' process id, 'E' exec error
  int value;
};

// Runs between fork and exec: only async-signal-safe calls. Marks every
// descriptor above standard error close-on-exec, so the program starts with
// none of ours while the start pipe (already close-on-exec) still works.
void MarkInheritedFilesCloseOnExec(int fallbackLimit) {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < fallbackLimit; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

void ResetSignals() {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void WriteReport(int fd, char kind, int value) {
  const StartReport report{kind, value};
  ssize_t n;
  do {
    n = ::write(fd, &report, sizeof report);
  } while (n < 0 && errno == EINTR);
}

// Forks twice so that the program is adopted by init (or the session's
// reaper) and never waits as a zombie of ours. 0 when it could not be started.
pid_t SpawnDetached(const QByteArray& path, const QList<QByteArray>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const QByteArray& a : args) argv.push_back(const_cast<char*>(a.constData()));
  argv.push_back(nullptr);

  struct rlimit limit {};
  int fdLimit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    fdLimit = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return 0;

  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return 0;
  }
  if (intermediate == 0) {
    ::close(pipeFds[0]);
    ::setsid();
    const pid_t child = ::fork();
    if (child == 0) {
      ResetSignals();
      MarkInheritedFilesCloseOnExec(fdLimit);
      ::execv(path.constData(), argv.data());
      WriteReport(pipeFds[1], 'E', errno);
      ::_exit(127);
    }
    WriteReport(pipeFds[1], child > 0 ? 'P' : 'E', child > 0 ? child : errno);
    ::_exit(0);
  }

  ::close(pipeFds[1]);
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe reaches its end when the program has been exec'd or has failed.
  pid_t started = 0;
  bool failed = false;
  StartReport report{};
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], &report, sizeof report);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof report)) break;
    if (report.kind == 'P') started = report.value;
    if (report.kind == 'E') failed = true;
  }
  ::close(pipeFds[0]);
  return failed ? 0 : started;
}

// The program's window token when the process serves it now, else -1.
qint32 FindWindowToken(qint32 pid) { return mWindowToken::IsWindowTokenServed(pid) ? pid : -1; }

// Real user id of a process from /proc/<pid>/status; false when unreadable.
bool ProcessUid(qint32 pid, uid_t& uid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  // /proc files report a size of 0: read to the end, not by the size.
  const QList<QByteArray> lines = status.readAll().split('\n');
  for (const QByteArray& line : lines) {
    if (line.startsWith("Uid:")) {
      const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
      bool ok = false;
      uid = static_cast<uid_t>(fields.value(0).toULong(&ok));
      return ok;
    }
  }
  return false;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool PidfdSignal(int pidfd, int sig) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

bool PidfdExited(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool IsOurs(qint32 pid, const QString& programName) {
  uid_t uid = 0;
  return ProcessUid(pid, uid) && uid == ::getuid() && ProcessExeName(pid) == programName;
}

// The full path of a process's program file, without the kernel's mark of a
// replaced or removed file; "" when it cannot be read.
QString ProcessExePath(qint32 processId) {
  if (processId <= 0) return QString();
  const QByteArray link = "/proc/" + QByteArray::number(processId) + "/exe";
  char buffer[4096];
  const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return QString();
  QString target = QFile::decodeName(QByteArray(buffer, static_cast<qsizetype>(n)));
  const QLatin1String deleted(" (deleted)");
  if (target.endsWith(deleted)) target.chop(deleted.size());
  return target;
}

// A variable of the environment the process started with; nullopt when the
// environment cannot be read, "" for a variable that is not set.
std::optional<QByteArray> StartEnvironmentValue(qint32 pid, const QByteArray& variable) {
  QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
  if (!environ.open(QIODevice::ReadOnly)) return std::nullopt;
  // /proc files report a size of 0: read to the end, not by the size.
  const QByteArray all = environ.readAll();
  if (all.isEmpty() && environ.error() != QFileDevice::NoError) return std::nullopt;
  const QByteArray key = variable + '=';
  for (const QByteArray& entry : all.split('\0'))
    if (entry.startsWith(key)) return entry.mid(key.size());
  return QByteArray();
}

QString WithSlash(const QString& folder) {
  QString clean = QDir::cleanPath(folder);
  const QString canonical = QFileInfo(clean).canonicalFilePath();
  if (!canonical.isEmpty()) clean = canonical;
  return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
}

// Waits (blocking, on the descriptors) until every process has ended or the
// time is up; ended ones are closed and removed from the list.
void WaitForExit(std::vector<int>& pidfds, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pidfds.empty()) {
    for (auto it = pidfds.begin(); it != pidfds.end();) {
      if (PidfdExited(*it)) {
        ::close(*it);
        it = pidfds.erase(it);
      } else {
        ++it;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (pidfds.empty() || left <= 0) return;
    std::vector<pollfd> polls;
    for (int fd : pidfds) polls.push_back(pollfd{fd, POLLIN, 0});
    ::poll(polls.data(), polls.size(), static_cast<int>(left));
  }
}

// For kernels without process descriptors: signals by id, checks by /proc.
void KillByIds(const std::vector<qint32>& pids) {
  for (qint32 pid : pids) ::kill(pid, SIGTERM);
  std::vector<qint32> alive = pids;
  const auto waitGone = [&alive](int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!alive.empty() && std::chrono::steady_clock::now() < deadline) {
      std::erase_if(alive, [](qint32 pid) { return ProcessExeName(pid).isEmpty(); });
      if (!alive.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  waitGone(kTermGraceMs);
  for (qint32 pid : alive) ::kill(pid, SIGKILL);
  waitGone(kKillWaitMs);
}

// The processes other than this one that match, as /proc lists them now.
std::vector<qint32> Matching(const std::function<bool(qint32)>& matches) {
  std::vector<qint32> found;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
      if (matches(static_cast<qint32>(pid))) found.push_back(static_cast<qint32>(pid));
    }
    ::closedir(proc);
  }
  return found;
}

void KillMatching(const std::function<bool(qint32)>& matches) {
  const std::vector<qint32> candidates = Matching(matches);
  if (candidates.empty()) return;

  std::vector<int> pidfds;
  for (qint32 pid : candidates) {
    const int fd = PidfdOpen(pid);
    if (fd < 0) {
      if (errno == ENOSYS) {
        for (int open : pidfds) ::close(open);
        KillByIds(candidates);
        return;
      }
      continue;  // already gone
    }
    // The id may have been reused since the listing: look again now that the
    // descriptor pins the process, and only while it still runs.
    if (!matches(pid) || PidfdExited(fd) || !PidfdSignal(fd, SIGTERM)) {
      ::close(fd);
      continue;
    }
    pidfds.push_back(fd);
  }
  WaitForExit(pidfds, kTermGraceMs);
  for (int fd : pidfds) PidfdSignal(fd, SIGKILL);
  WaitForExit(pidfds, kKillWaitMs);
  for (int fd : pidfds) ::close(fd);
}

}  // namespace

QString ProcessExeName(qint32 processId) {
  const QString target = ProcessExePath(processId);
  return target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
}

void StartProcess(const QString& program, const QStringList& arguments, qint32& windowHandle,
                  ProcessInformation& processInfo, qint16 showMode,
                  const std::function<void(qint32)>& started) {
  Q_UNUSED(showMode);
  QString path = program;
  if (!program.isEmpty() && !program.contains(QLatin1Char('/')))
    path = QStandardPaths::findExecutable(program);

  pid_t pid = 0;
  if (!path.isEmpty()) {
    QList<QByteArray> args;
    args.append(QFile::encodeName(path));
    for (const QString& a : arguments) args.append(a.toLocal8Bit());
    pid = SpawnDetached(QFile::encodeName(path), args);
  }
  if (pid > 0) {
    processInfo.hProcess = 0;
    processInfo.hThread = 0;
    processInfo.dwProcessId = static_cast<qint32>(pid);
    processInfo.dwThreadId = static_cast<qint32>(pid);
    if (started) started(static_cast<qint32>(pid));
  }

  // Gives the program time to publish its window; nothing else runs meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(kStartSettleMs));
  windowHandle = pid > 0 ? FindWindowToken(static_cast<qint32>(pid)) : -1;
}

bool IsProcessExe(qint32 processId, const QString& programName) {
  const QString name = ProcessExeName(processId);
  return !name.isEmpty() && name.compare(programName, Qt::CaseInsensitive) == 0;
}

void HideWindow(qint32 windowHandle) {
  if (windowHandle > 0) mWindowToken::HideWindowByToken(windowHandle);
}

void UnhideWindow(qint32 windowHandle) {
  if (windowHandle > 0) mWindowToken::ShowWindowByToken(windowHandle);
}

void KillProcessesByName(const QString& programName) {
  if (programName.isEmpty()) return;
  KillMatching([&programName](qint32 pid) { return IsOurs(pid, programName); });
}

bool KillProcessExe(qint32 processId, const QString& programName) {
  if (processId <= 0 || programName.isEmpty()) return false;
  const int fd = PidfdOpen(processId);
  if (fd < 0) {
    if (errno != ENOSYS || !IsOurs(processId, programName)) return false;
    return ::kill(processId, SIGKILL) == 0;
  }
  const bool signalled = IsOurs(processId, programName) && !PidfdExited(fd) && PidfdSignal(fd, SIGKILL);
  ::close(fd);
  return signalled;
}

bool InProcessScope(qint32 processId, const ProcessScope& scope) {
  const QString exe = ProcessExePath(processId);
  if (exe.isEmpty() || scope.programFolder.isEmpty()) return false;
  if (exe.left(exe.lastIndexOf(QLatin1Char('/')) + 1) != WithSlash(scope.programFolder)) return false;
  const std::optional<QByteArray> prefix = StartEnvironmentValue(processId, platform::kShmPrefixVariable);
  return prefix && *prefix == scope.shmPrefix;
}

QList<qint32> ProcessesInScope(const QString& programName, const ProcessScope& scope) {
  QList<qint32> pids;
  if (programName.isEmpty()) return pids;
  for (qint32 pid : Matching([&](qint32 p) { return IsOurs(p, programName) && InProcessScope(p, scope); }))
    pids.append(pid);
  return pids;
}

QStringList ProcessArguments(qint32 processId) {
  QStringList words;
  if (processId <= 0) return words;
  QFile file(QStringLiteral("/proc/%1/cmdline").arg(processId));
  if (!file.open(QIODevice::ReadOnly)) return words;
  // /proc files report a size of 0: read to the end, not by the size.
  QList<QByteArray> parts = file.readAll().split('\0');
  // Every argument ends with a zero: the last part is the empty rest.
  if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
  for (const QByteArray& part : parts) words.append(QString::fromLocal8Bit(part));
  return words;
}

void KillProcessesByName(const QString& programName, const ProcessScope& scope) {
  if (programName.isEmpty()) return;
  KillMatching([&](qint32 pid) { return IsOurs(pid, programName) && InProcessScope(pid, scope); });
}

}  // namespace mQXProcess
