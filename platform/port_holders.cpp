#include "platform/port_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace platform {

namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A process id written as decimal text, blanks around it allowed; 0 for
// anything else.
int PidFromText(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || t.size() > 10 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  const long long pid = std::strtoll(t.c_str(), nullptr, 10);
  return pid > 0 && pid <= INT_MAX ? static_cast<int>(pid) : 0;
}

bool IsProcessDirName(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  return true;
}

// A process that runs, whoever's it is: a signal it would refuse still
// proves it is there.
bool Runs(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// When the process started, in seconds since the epoch; < 0 when unknown.
// Boot time is whole seconds, rounded down: the start found is never later
// than the real one.
double ProcessStartTime(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return -1;
  const auto paren = line.rfind(')');
  if (paren == std::string::npos) return -1;
  // After the command: the state (field 3) ... the start time (field 22).
  std::istringstream fields(line.substr(paren + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return -1;
  const double ticks = std::strtod(field.c_str(), nullptr);
  std::ifstream proc("/proc/stat");
  std::string key;
  long long boot = -1;
  while (proc >> key) {
    if (key == "btime") {
      proc >> boot;
      break;
    }
    proc.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (boot < 0 || hz <= 0) return -1;
  return static_cast<double>(boot) + ticks / static_cast<double>(hz);
}

// The device numbers of the kernel's tty drivers (/proc/tty/drivers: name,
// node, major, minor or minor range, type). Only a tty is a serial port: a
// device file of another kind (a misnamed adapter's /dev/null) is open in
// many processes, and that means nothing of a port. Empty when unknown.
struct TtyRange {
  unsigned major, firstMinor, lastMinor;
};
std::vector<TtyRange> TtyDrivers() {
  std::vector<TtyRange> ranges;
  std::ifstream drivers("/proc/tty/drivers");
  std::string line;
  while (std::getline(drivers, line)) {
    std::istringstream words(line);
    std::string name, node, minors;
    unsigned major = 0;
    if (!(words >> name >> node >> major >> minors)) continue;
    unsigned first = 0, last = 0;
    const auto dash = minors.find('-');
    first = static_cast<unsigned>(std::strtoul(minors.c_str(), nullptr, 10));
    last = dash == std::string::npos ? first : static_cast<unsigned>(std::strtoul(minors.c_str() + dash + 1, nullptr, 10));
    ranges.push_back({major, first, last});
  }
  return ranges;
}

bool IsTty(dev_t device, const std::vector<TtyRange>& ttys) {
  if (ttys.empty()) return true;
  return std::any_of(ttys.begin(), ttys.end(), [device](const TtyRange& r) {
    return major(device) == r.major && minor(device) >= r.firstMinor && minor(device) <= r.lastMinor;
  });
}

}  // namespace

bool LockTable::Read() {
  holders_.clear();
  std::ifstream locks("/proc/locks");
  read_ = static_cast<bool>(locks);
  std::string line;
  while (read_ && std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:321 0 EOF", "2: POSIX ...",
    // "3: OFDLCK ADVISORY  READ  -1 00:05:321 0 EOF"; waiters carry "->".
    const char* rest = std::strchr(line.c_str(), ':');
    if (!rest) continue;
    ++rest;
    while (*rest == ' ') ++rest;
    if (std::strncmp(rest, "->", 2) == 0) continue;
    char kind[16] = {}, mode[16] = {}, access[16] = {};
    int pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long ino = 0;
    if (std::sscanf(rest, "%15s %15s %15s %d %x:%x:%lu", kind, mode, access, &pid, &maj, &min, &ino) != 7) continue;
    if (std::strcmp(kind, "FLOCK") != 0 && std::strcmp(kind, "POSIX") != 0 && std::strcmp(kind, "OFDLCK") != 0)
      continue;
    int& holder = holders_[{{maj, min}, ino}];
    // A named holder tells more than a lock that names none.
    if (holder <= 0) holder = pid > 0 ? pid : -1;
  }
  return read_;
}

int LockTable::HolderOf(const std::string& path) const {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  const auto it = holders_.find({{major(st.st_dev), minor(st.st_dev)}, static_cast<unsigned long>(st.st_ino)});
  return it == holders_.end() ? 0 : it->second;
}

int ProbeLockHolder(const std::string& port) {
  if (port.empty()) return 0;
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY ? -1 : 0;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held ? -1 : 0;
}

std::string LockFileName(const std::string& port) {
  std::string name = port;
  char resolved[PATH_MAX];
  if (::realpath(port.c_str(), resolved)) name = resolved;
  const std::string dev = "/dev/";
  if (name.compare(0, dev.size(), dev) == 0) {
    name = name.substr(dev.size());
    std::replace(name.begin(), name.end(), '/', '_');
  } else {
    name = name.substr(name.rfind('/') + 1);
  }
  return "LCK.." + name;
}

int LockFileHolder(const std::string& port) {
  if (port.empty()) return 0;
  const char* dir = std::getenv(kLockDirVariable);
  const std::string path = std::string(dir && *dir ? dir : kDefaultLockDir) + "/" + LockFileName(port);
  // Read only: the file is another program's.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  char text[64] = {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t n = ok ? ::read(fd, text, sizeof text - 1) : -1;
  ::close(fd);
  const int pid = n > 0 ? PidFromText(std::string(text, static_cast<size_t>(n))) : 0;
  if (pid <= 0 || !Runs(pid)) return 0;
  const double started = ProcessStartTime(pid);
  const double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  if (started >= 0 && written < started) return 0;
  return pid;
}

std::vector<int> ProcessesHoldingOpen(const std::vector<PortQuery>& ports, const std::vector<int>& passOver,
                                      const std::vector<int>& first) {
  std::vector<int> holders(ports.size(), 0);
  // The device number each port stands for; a port that is no device is
  // held by nobody.
  std::vector<std::pair<dev_t, size_t>> wanted;
  const std::vector<TtyRange> ttys = TtyDrivers();
  for (size_t i = 0; i < ports.size(); ++i) {
    struct stat st {};
    if (!ports[i].port.empty() && ::stat(ports[i].port.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
        IsTty(st.st_rdev, ttys))
      wanted.emplace_back(st.st_rdev, i);
  }
  if (wanted.empty()) return holders;
  std::set<int> skip(passOver.begin(), passOver.end());
  skip.insert(static_cast<int>(::getpid()));
  size_t left = wanted.size();
  // One process's descriptors; each costs a look-up of its own, the most of
  // what this costs.
  const auto look = [&](int pid) {
    if (!skip.insert(pid).second) return;
    // Another user's process cannot be read unless we are privileged.
    const int fdDir = ::open(("/proc/" + std::to_string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0) return;
    DIR* fds = ::fdopendir(fdDir);
    if (!fds) {
      ::close(fdDir);
      return;
    }
    while (dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat st {};
      if (::fstatat(fdDir, fd->d_name, &st, 0) != 0 || !S_ISCHR(st.st_mode)) continue;
      for (const auto& [rdev, i] : wanted) {
        if (rdev != st.st_rdev || holders[i] != 0 || ports[i].peer == pid) continue;
        holders[i] = pid;
        --left;
      }
    }
    ::closedir(fds);
  };
  for (const int pid : first)
    if (pid > 0 && left > 0) look(pid);
  if (left == 0) return holders;
  DIR* proc = ::opendir("/proc");
  if (!proc) return holders;
  while (left > 0) {
    const dirent* entry = ::readdir(proc);
    if (!entry) break;
    if (IsProcessDirName(entry->d_name)) look(std::atoi(entry->d_name));
  }
  ::closedir(proc);
  return holders;
}

std::string ProcessName(int pid) {
  if (pid <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name) || Trim(name).empty()) return "process " + std::to_string(pid);
  return Trim(name) + " (process " + std::to_string(pid) + ")";
}

}  // namespace platform
