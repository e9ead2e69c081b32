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
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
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
    holders_[{{maj, min}, ino}].push_back(pid > 0 ? pid : -1);
  }
  return read_;
}

int LockTable::HolderOf(const std::string& path, const std::vector<int>& passOver) const {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  const auto it = holders_.find({{major(st.st_dev), minor(st.st_dev)}, static_cast<unsigned long>(st.st_ino)});
  if (it == holders_.end()) return 0;
  int holder = 0;
  for (const int pid : it->second) {
    if (std::find(passOver.begin(), passOver.end(), pid) != passOver.end()) continue;
    // A named holder tells more than a lock that names none.
    if (pid > 0) return pid;
    holder = -1;
  }
  return holder;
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

std::vector<std::string> LockFileNames(const std::string& port) {
  std::vector<std::string> names{LockFileName(port)};
  struct stat portStat {};
  if (port.empty() || ::stat(port.c_str(), &portStat) != 0 || !S_ISCHR(portStat.st_mode)) return names;
  const char* dir = std::getenv(kSerialLinkDirVariable);
  const std::string links = dir && *dir ? dir : kDefaultSerialLinkDir;
  for (const char* folder : {"by-id", "by-path"}) {
    const std::string path = links + "/" + folder;
    DIR* d = ::opendir(path.c_str());
    if (!d) continue;
    std::vector<std::string> found;
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      // The link's device, not its spelling: the port itself may be named
      // by a link.
      struct stat st {};
      if (::stat((path + "/" + e->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == portStat.st_rdev)
        found.push_back(std::string("LCK..") + e->d_name);
    }
    ::closedir(d);
    std::sort(found.begin(), found.end());
    for (const std::string& name : found)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

namespace {

// The running process a lock file names, 0 for none; cannotRead when the
// file is there but may not be read.
int LockFilePid(const std::string& path, bool& cannotRead) {
  cannotRead = false;
  // Read only: the file is another program's.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that is there: a folder we may not search tells nothing.
    struct stat there {};
    cannotRead = (errno == EACCES || errno == EPERM) && ::lstat(path.c_str(), &there) == 0;
    return 0;
  }
  struct stat st {};
  char text[64] = {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t n = ok ? ::read(fd, text, sizeof text - 1) : -1;
  ::close(fd);
  int pid = n > 0 ? PidFromText(std::string(text, static_cast<size_t>(n))) : 0;
  // The older form: the process id as the 4 bytes of an int, as it lies in
  // memory. No text pid has a NUL byte, which every such id below 2^24 has.
  if (pid <= 0 && n == static_cast<ssize_t>(sizeof(std::int32_t))) {
    std::int32_t binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    pid = binary > 0 ? binary : 0;
  }
  if (pid <= 0 || !Runs(pid)) return 0;
  const double started = ProcessStartTime(pid);
  const double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  if (started >= 0 && written < started) return 0;
  return pid;
}

}  // namespace

int LockFileHolder(const std::string& port, std::string* unreadable) {
  if (port.empty()) return 0;
  const char* dir = std::getenv(kLockDirVariable);
  const std::string folder = dir && *dir ? dir : kDefaultLockDir;
  std::string cannotRead;
  for (const std::string& name : LockFileNames(port)) {
    const std::string path = folder + "/" + name;
    bool unread = false;
    if (const int pid = LockFilePid(path, unread); pid > 0) return pid;
    if (unread && cannotRead.empty()) cannotRead = path;
  }
  if (cannotRead.empty()) return 0;
  if (unreadable) *unreadable = cannotRead;
  return -1;
}

namespace {

enum class Scan { Read, Unreadable, Gone };

// Calls each with the device number of every character device the process
// has open. The folder of a process that may not be traced is closed to
// another user, or open while what its entries lead to is not.
Scan ScanDescriptors(int pid, const std::function<void(dev_t)>& each) {
  const int fdDir = ::open(("/proc/" + std::to_string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDir < 0) return errno == EACCES || errno == EPERM ? Scan::Unreadable : Scan::Gone;
  DIR* fds = ::fdopendir(fdDir);
  if (!fds) {
    ::close(fdDir);
    return Scan::Gone;
  }
  Scan scan = Scan::Read;
  while (const dirent* fd = ::readdir(fds)) {
    if (fd->d_name[0] == '.') continue;
    struct stat st {};
    if (::fstatat(fdDir, fd->d_name, &st, 0) == 0) {
      if (S_ISCHR(st.st_mode)) each(st.st_rdev);
    } else if (errno == EACCES || errno == EPERM) {
      scan = Scan::Unreadable;
    }
  }
  ::closedir(fds);
  return scan;
}

// The tty's device number; false for a port that is no tty.
bool TtyDevice(const std::string& port, const std::vector<TtyRange>& ttys, dev_t& device) {
  struct stat st {};
  if (port.empty() || ::stat(port.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || !IsTty(st.st_rdev, ttys))
    return false;
  device = st.st_rdev;
  return true;
}

}  // namespace

bool HasOpen(int pid, const std::string& port) {
  dev_t device = 0;
  if (pid <= 0 || !TtyDevice(port, TtyDrivers(), device)) return false;
  bool found = false;
  ScanDescriptors(pid, [&](dev_t rdev) { found = found || rdev == device; });
  return found;
}

std::vector<int> ProcessesHoldingOpen(const std::vector<PortQuery>& ports, const std::vector<int>& passOver,
                                      const std::vector<int>& first, std::vector<int>* unread) {
  std::vector<int> holders(ports.size(), 0);
  // The device number each port stands for; a port that is no device is
  // held by nobody.
  std::vector<std::pair<dev_t, size_t>> wanted;
  const std::vector<TtyRange> ttys = TtyDrivers();
  for (size_t i = 0; i < ports.size(); ++i) {
    dev_t device = 0;
    if (TtyDevice(ports[i].port, ttys, device)) wanted.emplace_back(device, i);
  }
  if (wanted.empty()) return holders;
  std::set<int> skip(passOver.begin(), passOver.end());
  skip.insert(static_cast<int>(::getpid()));
  size_t left = wanted.size();
  // One process's descriptors; each costs a look-up of its own, the most of
  // what this costs.
  const auto look = [&](int pid) {
    if (!skip.insert(pid).second) return;
    const Scan scan = ScanDescriptors(pid, [&](dev_t rdev) {
      for (const auto& [device, i] : wanted) {
        if (device != rdev || holders[i] != 0 || ports[i].peer == pid) continue;
        holders[i] = pid;
        --left;
      }
    });
    // Another user's process cannot be read unless we are privileged.
    if (scan == Scan::Unreadable && unread) unread->push_back(pid);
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
