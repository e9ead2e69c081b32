/*
 * Implements the adapter driver on Linux over tty devices, listing adapters from udev and, when
 * the simulation directory variable names a directory, from adapter files in it, real ones first.
 * FT_CreateDeviceInfoList takes a snapshot of that listing into list_, which the detail, holder
 * and port queries index until the next listing; holders are learnt lazily, once per listing.
 * FT_OpenEx looks the serial up afresh, opens and flocks the tty and files it in ports_ under a
 * new handle, which every later call finds there. detail_ and openFault_ carry what a status code
 * cannot say.
 */
#include "platform/d2xx_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/port_holders.h"

namespace d2xx {

namespace {

// Compared with a USB device's idVendor attribute; also the upper half of every adapter id built
// here.
constexpr DWORD kFtdiVendor = 0x0403;
constexpr DWORD kDefaultSimType = FT_DEVICE_232R;
// Sizes of the caller's serial and description buffers; one byte of each is kept for the
// terminating NUL, so a serial holds at most 15 characters.
constexpr size_t kSerialField = 16;
constexpr size_t kDescriptionField = 64;
// A wait on a port wakes at least this often to notice a vanished sim file.
constexpr int kPresenceCheckMs = 200;

using Clock = std::chrono::steady_clock;

// Strips blanks, tabs and line ends from both ends; an all-blank string gives "".
std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Whole decimal number, or fallback for anything else (empty, junk, overflow).
long long ParseDecimal(const std::string& text, long long fallback) {
  // E.g. "42" gives 42, but "42x", "" and a value beyond long long give fallback; strtoll still
  // accepts leading blanks and a sign.
  if (text.empty()) return fallback;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return fallback;
  return v;
}

// A missing device or attribute gives "", which the strtoul calls on it turn into 0.
std::string Attr(udev_device* dev, const char* name) {
  const char* v = dev ? udev_device_get_sysattr_value(dev, name) : nullptr;
  return v ? Trim(v) : std::string();
}

// The X series gets its own product id and every other type the same one, since simulated adapters
// have no USB descriptor to read it from.
DWORD ProductIdForType(DWORD type) {
  return type == FT_DEVICE_X_SERIES ? 0x6015 : 0x6001;
}

// ttyUSB2 before ttyUSB10.
bool NaturalLess(const std::string& a, const std::string& b) {
  // Index where the trailing run of digits begins; size() when there is none.
  const auto digits = [](const std::string& s) {
    size_t i = s.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
    return i;
  };
  const size_t ia = digits(a), ib = digits(b);
  // Different prefixes, or a name without trailing digits, fall back to plain string order;
  // "ttyUSB2" and "ttyUSB10" share "ttyUSB" and compare as 2 < 10.
  if (a.compare(0, ia, b, 0, ib) != 0 || ia == a.size() || ib == b.size()) return a < b;
  return std::stoull(a.substr(ia)) < std::stoull(b.substr(ib));
}

// Walks udev's ttyUSB devices and keeps those whose USB device has the vendor id, filling each
// entry from the USB device's attributes; the result is sorted by tty in natural order.
std::vector<AdapterInfo> ListRealAdapters() {
  std::vector<AdapterInfo> found;
  udev* u = udev_new();
  if (!u) return found;
  udev_enumerate* en = udev_enumerate_new(u);
  if (en) {
    udev_enumerate_add_match_subsystem(en, "tty");
    // A usb-serial port is always a ttyUSB<n>: the other ttys (consoles,
    // serial ports, pseudo-terminals, often dozens) are not looked at, which
    // keeps a listing cheap enough for every supervision pass.
    udev_enumerate_add_match_sysname(en, "ttyUSB*");
    udev_enumerate_scan_devices(en);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en)) {
      udev_device* tty = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
      if (!tty) continue;
      // Parents belong to tty and are released with it.
      udev_device* port = udev_device_get_parent_with_subsystem_devtype(tty, "usb-serial", nullptr);
      udev_device* intf = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
      udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
      const char* node = udev_device_get_devnode(tty);
      // A tty without a usb-serial parent, a USB device or a device node is skipped, as is one of
      // any other vendor.
      if (port && usb && node &&
          std::strtoul(Attr(usb, "idVendor").c_str(), nullptr, 16) == kFtdiVendor) {
        AdapterInfo a;
        a.tty = node;
        a.type = DeviceTypeFromRelease(std::strtoul(Attr(usb, "bcdDevice").c_str(), nullptr, 16));
        // Vendor in the top 16 bits, product in the low 16.
        a.id = kFtdiVendor << 16 |
               (std::strtoul(Attr(usb, "idProduct").c_str(), nullptr, 16) & 0xFFFF);
        const int interfaceNumber =
            static_cast<int>(std::strtol(Attr(intf, "bInterfaceNumber").c_str(), nullptr, 16));
        a.serial = Attr(usb, "serial");
        // A chip with several interfaces gets one letter per interface, so each of its ports has
        // its own serial: "AB12" on interface 1 becomes "AB12B"; interface numbers above 25 all
        // give 'Z'.
        if (std::strtol(Attr(usb, "bNumInterfaces").c_str(), nullptr, 10) > 1)
          a.serial += static_cast<char>('A' + std::clamp(interfaceNumber, 0, 25));
        // Cut to fit the 16-byte serial field with its NUL.
        a.serial = a.serial.substr(0, kSerialField - 1);
        a.description = Attr(usb, "product");
        a.location = UsbLocationId(std::atoi(Attr(usb, "busnum").c_str()), Attr(usb, "devpath"),
                                   interfaceNumber);
        found.push_back(a);
      }
      udev_device_unref(tty);
    }
    udev_enumerate_unref(en);
  }
  udev_unref(u);
  std::sort(found.begin(), found.end(),
            [](const AdapterInfo& a, const AdapterInfo& b) { return NaturalLess(a.tty, b.tty); });
  return found;
}

// Real adapters come first, so a lookup by serial that takes the first match prefers a real
// adapter over a simulated one with the same serial.
std::vector<AdapterInfo> ListAllAdapters() {
  std::vector<AdapterInfo> all = ListRealAdapters();
  if (const char* dir = std::getenv(kSimDirVariable); dir && *dir) {
    const auto sim = ListSimulatedAdapters(dir);
    all.insert(all.end(), sim.begin(), sim.end());
  }
  return all;
}

// Who uses the tty elsewhere, as the lock table and the convention's lock
// files tell: > 0 the process, -1 one they do not name, 0 none. A lock file
// that may not be read goes into lockFile. probe: without a lock table, a
// lock of our own tells (an open of the port).
int LockedBy(const platform::LockTable& locks, const std::string& tty, std::string* lockFile = nullptr,
             const std::vector<int>& passOver = {}, bool probe = true) {
  // An adapter without a tty has no holder.
  if (tty.empty()) return 0;
  // The lock table when it could be read, otherwise the probe; the lock files are asked only when
  // neither names anyone.
  const int locked = locks.read() ? locks.HolderOf(tty, passOver) : probe ? platform::ProbeLockHolder(tty) : 0;
  return locked != 0 ? locked : platform::LockFileHolder(tty, lockFile);
}

// Maps a rate to its termios constant; a rate missing from the table, e.g. 14400, gives B0, which
// callers take as unsupported.
speed_t SpeedFor(DWORD baud) {
  struct Rate {
    DWORD baud;
    speed_t speed;
  };
  static constexpr Rate kRates[] = {
      {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
      {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
      {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
      {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
      {3000000, B3000000},
  };
  for (const Rate& r : kRates)
    if (r.baud == baud) return r.speed;
  return B0;
}

// Raw 9600 8N1 without flow control: the state of a freshly opened adapter.
void MakeDefault(termios& t) {
  // cfmakeraw turns off line editing, echo and character translation; the lines after it pin the
  // frame and flow control explicitly.
  cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // VMIN and VTIME matter only to blocking reads; this driver's reads do not block and wait in
  // poll() instead.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
}

// Milliseconds left until deadline, or -1 for no deadline; capped so that a
// wait notices a vanished port.
int WaitSlice(bool limited, Clock::time_point deadline) {
  // An unlimited wait still wakes every kPresenceCheckMs to check presence again.
  if (!limited) return kPresenceCheckMs;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // E.g. 350 ms left gives 200, 50 left gives 50, and a passed deadline gives 0, which callers
  // take as time up.
  return static_cast<int>(std::clamp<long long>(left, 0, kPresenceCheckMs));
}

}  // namespace

// Maps the chip's bcdDevice release to a device type; an unrecognised release gives
// FT_DEVICE_UNKNOWN.
DWORD DeviceTypeFromRelease(unsigned bcdDevice) {
  switch (bcdDevice) {
    case 0x0400: return FT_DEVICE_BM;
    case 0x0200: return FT_DEVICE_AM;
    case 0x0500: return FT_DEVICE_2232C;
    case 0x0600: return FT_DEVICE_232R;
    case 0x0700: return FT_DEVICE_2232H;
    case 0x0800: return FT_DEVICE_4232H;
    case 0x0900: return FT_DEVICE_232H;
    case 0x1000: return FT_DEVICE_X_SERIES;
    default: return FT_DEVICE_UNKNOWN;
  }
}

// Packs the location into nibbles: bus in the top byte, up to five path hops at bits 20, 16, 12, 8
// and 4, interface in the lowest. Bus 1, path "1.4", interface 0 gives 0x01140000. Each value is
// clamped to its field and further hops are dropped.
DWORD UsbLocationId(int bus, const std::string& portPath, int interfaceNumber) {
  DWORD id = static_cast<DWORD>(std::clamp(bus, 0, 127)) << 24;
  int shift = 20;
  size_t pos = 0;
  while (shift >= 4 && pos < portPath.size()) {
    const size_t dot = portPath.find('.', pos);
    const std::string part = portPath.substr(pos, dot == std::string::npos ? dot : dot - pos);
    id |= static_cast<DWORD>(std::clamp(std::atoi(part.c_str()), 0, 15)) << shift;
    shift -= 4;
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return id | static_cast<DWORD>(std::clamp(interfaceNumber, 0, 15));
}

// Each regular file in dir whose name ends in kSimAdapterSuffix and is longer than it is one
// adapter, in sorted name order. Its serial defaults to the name without the suffix; key=value
// lines may set serial, tty, type, peer, control and location, and other lines are ignored.
std::vector<AdapterInfo> ListSimulatedAdapters(const std::string& dir) {
  const size_t suffix = std::strlen(kSimAdapterSuffix);
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > suffix &&
          name.compare(name.size() - suffix, suffix, kSimAdapterSuffix) == 0)
        names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());

  std::vector<AdapterInfo> found;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    AdapterInfo a;
    a.simFile = path;
    a.serial = name.substr(0, std::min(name.size() - suffix, kSerialField - 1));
    a.description = "Simulated charger adapter";
    a.type = kDefaultSimType;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
      if (key == "serial") {
        // As the adapter reports it: blanks kept, empty allowed.
        std::string raw = line.substr(eq + 1);
        // Only a trailing carriage return is dropped; nothing else is trimmed.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        a.serial = raw.substr(0, kSerialField - 1);
      } else if (key == "tty") {
        a.tty = value;
      } else if (key == "type") {
        const long long t = ParseDecimal(value, kDefaultSimType);
        // A value outside 0..0xFFFFFFFF, or one that does not parse, falls back to the default
        // simulated type.
        a.type = t >= 0 && t <= 0xFFFFFFFFLL ? static_cast<DWORD>(t) : kDefaultSimType;
      } else if (key == "peer") {
        const long long pid = ParseDecimal(value, 0);
        // Only a positive pid that fits in an int is kept; anything else means no peer.
        a.peer = pid > 0 && pid <= INT32_MAX ? static_cast<int>(pid) : 0;
      } else if (key == "control") {
        a.control = value;
      } else if (key == "location") {
        // Decimal, as signed or unsigned 32-bit.
        const long long l = ParseDecimal(value, 0);
        // A negative value wraps to its 32-bit pattern, -1 giving 0xFFFFFFFF; an out-of-range or
        // unparsable one gives 0.
        a.location = l >= INT32_MIN && l <= 0xFFFFFFFFLL ? static_cast<DWORD>(l) : 0;
      }
    }
    // The id follows the type as the file left it, as for a real adapter.
    a.id = kFtdiVendor << 16 | ProductIdForType(a.type);
    found.push_back(a);
  }
  return found;
}

// Closing each descriptor also drops its flock.
LinuxD2xxDriver::~LinuxD2xxDriver() {
  for (auto& [h, port] : ports_) close(port.fd);
}

LinuxD2xxDriver::Port* LinuxD2xxDriver::Find(FT_HANDLE h) {
  const auto it = ports_.find(h);
  return it == ports_.end() ? nullptr : &it->second;
}

// A simulated adapter counts as gone once its file is removed, and detail_ says so.
bool LinuxD2xxDriver::Present(const Port& port) {
  if (port.info.simFile.empty()) return true;  // a hung-up tty reports itself
  struct stat st {};
  if (stat(port.info.simFile.c_str(), &st) == 0) return true;
  detail_ = "the simulated adapter " + port.info.serial + " was removed";
  return false;
}

// Handle of this process's open port on tty, or 0; an empty tty never matches.
FT_HANDLE LinuxD2xxDriver::OpenHandleFor(const std::string& tty) const {
  for (const auto& [h, port] : ports_)
    if (!tty.empty() && port.info.tty == tty) return h;
  return 0;
}

// Replaces list_ with a fresh listing. Devices this process has open get their handle and the
// opened flag at once, the others only when holders are learnt. Indices stay valid until the next
// call; the status is FT_OK even with no adapters.
FT_STATUS LinuxD2xxDriver::FT_CreateDeviceInfoList(DWORD* count) {
  detail_.clear();
  list_.clear();
  for (const AdapterInfo& a : ListAllAdapters()) {
    Listed l;
    l.info = a;
    l.handle = OpenHandleFor(a.tty);
    if (l.handle != 0) l.flags |= FT_FLAGS_OPENED;
    list_.push_back(l);
  }
  holdersLearnt_ = false;
  if (count) *count = static_cast<DWORD>(list_.size());
  return FT_OK;
}

FT_STATUS LinuxD2xxDriver::FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type,
                                                  DWORD* id, DWORD* locId, char* serial,
                                                  char* description, FT_HANDLE* handle) {
  detail_.clear();
  if (index >= list_.size()) return FT_DEVICE_NOT_FOUND;
  // Only a caller that asks for the flags pays for the holder search.
  if (flags) LearnHolders();
  const Listed& l = list_[index];
  if (flags) *flags = l.flags;
  if (type) *type = l.info.type;
  if (id) *id = l.info.id;
  if (locId) *locId = l.info.location;
  if (serial) {
    // Zero-filled and copied one byte short of the field, so the text always ends in NUL; longer
    // text is cut.
    std::memset(serial, 0, kSerialField);
    l.info.serial.copy(serial, kSerialField - 1);
  }
  if (description) {
    std::memset(description, 0, kDescriptionField);
    l.info.description.copy(description, kDescriptionField - 1);
  }
  if (handle) *handle = l.handle;
  return FT_OK;
}

// Runs at most once per listing: for every listed port not open here it asks the locks who holds
// it, marks a held port opened and keeps the pid, the name and any unreadable lock file.
void LinuxD2xxDriver::LearnHolders() {
  if (holdersLearnt_) return;
  holdersLearnt_ = true;
  // Read once for every adapter.
  platform::LockTable locks;
  // An empty list needs no lock table.
  if (!list_.empty()) locks.Read();
  for (Listed& l : list_) {
    if (l.handle != 0) continue;
    std::string lockFile;
    const int holder = LockedBy(locks, l.info.tty, &lockFile);
    if (holder != 0) l.flags |= FT_FLAGS_OPENED;
    l.holder = {holder, platform::ProcessName(holder), lockFile};
  }
}

D2xxDriver::Holder LinuxD2xxDriver::ListedHolder(DWORD index) {
  LearnHolders();
  return index < list_.size() ? list_[index].holder : Holder();
}

std::string LinuxD2xxDriver::ListedPort(DWORD index) const {
  return index < list_.size() ? list_[index].info.tty : std::string();
}

// Sends the asked ports that have no named holder yet through one descriptor scan, whose results
// come back in the order of ports, so k ties each result to its list position. Holders found last
// time are passed as likely ones, and lastHolders_ is replaced by this look's findings.
std::vector<DWORD> LinuxD2xxDriver::FindOpenElsewhere(const std::vector<DWORD>& indices,
                                                      const std::vector<int>& passOver) {
  LearnHolders();
  std::vector<platform::PortQuery> ports;
  std::vector<DWORD> asked;
  for (const DWORD i : indices) {
    // One locked by a holder the lock table does not name is asked about
    // too: its descriptor names it.
    if (i >= list_.size() || list_[i].holder.pid > 0) continue;
    ports.push_back({list_[i].info.tty, list_[i].info.peer});
    asked.push_back(i);
  }
  std::vector<DWORD> found;
  if (ports.empty()) return found;
  std::vector<int> likely;
  for (const platform::PortQuery& q : ports)
    if (const auto it = lastHolders_.find(q.port); it != lastHolders_.end()) likely.push_back(it->second);
  std::vector<int> unread;
  const std::vector<int> holders = platform::ProcessesHoldingOpen(ports, passOver, likely, &unread);
  // Processes this scan could not read, for LookMissed().
  lookMissed_ = unread.size();
  lastHolders_.clear();
  for (size_t k = 0; k < asked.size(); ++k) {
    if (holders[k] == 0) continue;
    lastHolders_[ports[k].port] = holders[k];
    Listed& l = list_[asked[k]];
    l.flags |= FT_FLAGS_OPENED;
    // An unreadable lock file learnt earlier is kept beside the new pid.
    l.holder = {holders[k], platform::ProcessName(holders[k]), l.holder.lockFile};
    found.push_back(asked[k]);
  }
  return found;
}

// Opens the adapter whose serial matches exactly, looked up in a fresh listing rather than in
// list_; on failure detail_ and openFault_ say why.
FT_STATUS LinuxD2xxDriver::FT_OpenEx(const char* arg, DWORD flags, FT_HANDLE* handle) {
  detail_.clear();
  openFault_ = OpenFault::Other;
  if (!handle || !arg || flags != FT_OPEN_BY_SERIAL_NUMBER) return FT_INVALID_PARAMETER;
  *handle = 0;
  const std::string serial = arg;
  if (serial.empty()) return FT_DEVICE_NOT_FOUND;
  const auto all = ListAllAdapters();
  const auto it = std::find_if(all.begin(), all.end(),
                               [&](const AdapterInfo& a) { return a.serial == serial; });
  if (it == all.end()) return FT_DEVICE_NOT_FOUND;
  if (it->tty.empty()) {
    detail_ = "the simulated adapter " + serial + " names no tty";
    return FT_DEVICE_NOT_FOUND;
  }
  // A second open of the same tty from this process is refused as in use.
  if (OpenHandleFor(it->tty) != 0) {
    detail_ = it->tty + " is already open in this program";
    openFault_ = OpenFault::InUse;
    return FT_DEVICE_NOT_OPENED;
  }

  // Non-blocking: the open must not wait for carrier, and every read and
  // write waits in poll() with its own time-out.
  const int fd = open(it->tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) {
      detail_ = "permission denied on " + it->tty;
      openFault_ = OpenFault::NoAccess;
      return FT_DEVICE_NOT_OPENED;
    }
    if (err == EBUSY) {
      // Opened exclusively (TIOCEXCL) by another program.
      detail_ = it->tty + " is in use by another program, which keeps it to itself";
      openFault_ = OpenFault::InUse;
      return FT_DEVICE_NOT_OPENED;
    }
    detail_ = err == ENOENT ? it->tty + " does not exist" : "cannot open " + it->tty + ": " + std::strerror(err);
    // A missing device maps to not found, anything else to not opened; e.g. EIO gives
    // FT_DEVICE_NOT_OPENED with the strerror text.
    return err == ENOENT || err == ENODEV || err == ENXIO ? FT_DEVICE_NOT_FOUND
                                                          : FT_DEVICE_NOT_OPENED;
  }
  termios t {};
  // Turns away a simulated adapter whose tty names something that is not a terminal.
  if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
    close(fd);
    detail_ = it->tty + " is not a serial port";
    return FT_DEVICE_NOT_OPENED;
  }
  // The flock keeps out other programs that take the same lock; when one holds it, the lock table
  // is read only to name it in the message.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    platform::LockTable locks;
    locks.Read();
    const std::string holder = platform::ProcessName(LockedBy(locks, it->tty));
    detail_ = it->tty + " is in use by another program" + (holder.empty() ? "" : " (" + holder + ")");
    openFault_ = OpenFault::InUse;
    return FT_DEVICE_NOT_OPENED;
  }

  do {
    // Next handle, wrapping to 1 after INT32_MAX and skipping any still in use.
    lastHandle_ = lastHandle_ >= INT32_MAX ? 1 : lastHandle_ + 1;
  } while (ports_.count(lastHandle_) != 0);
  Port port;
  port.fd = fd;
  port.info = *it;
  ports_.emplace(lastHandle_, port);
  *handle = lastHandle_;
  return FT_OK;
}

// Shared path of the settings calls: checks handle and presence, reads the current termios, lets
// change edit it and applies it at once. A change that returns false applies nothing and gives
// FT_INVALID_PARAMETER.
FT_STATUS LinuxD2xxDriver::ChangeTermios(FT_HANDLE h,
                                         const std::function<bool(termios&)>& change) {
  detail_.clear();
  Port* port = Find(h);
  if (!port) return FT_INVALID_HANDLE;
  if (!Present(*port)) return FT_IO_ERROR;
  termios t {};
  if (tcgetattr(port->fd, &t) != 0) return FT_IO_ERROR;
  if (!change(t)) return FT_INVALID_PARAMETER;
  return tcsetattr(port->fd, TCSANOW, &t) == 0 ? FT_OK : FT_IO_ERROR;
}

FT_STATUS LinuxD2xxDriver::FT_ResetDevice(FT_HANDLE h) {
  const FT_STATUS status = ChangeTermios(h, [](termios& t) {
    MakeDefault(t);
    return true;
  });
  if (status != FT_OK) return status;
  // ChangeTermios succeeded, so the handle exists.
  const int fd = Find(h)->fd;
  // Discards both queues, as a device reset would.
  tcflush(fd, TCIOFLUSH);
  // ftdi_sio otherwise holds a short reply in the chip for its 16 ms latency
  // timer; ptys and drivers that refuse the flag simply keep their timing.
  serial_struct ss {};
  // Best effort: a refused ioctl is ignored and the reset still succeeds.
  if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
    ss.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &ss);
  }
  return FT_OK;
}

FT_STATUS LinuxD2xxDriver::FT_Purge(FT_HANDLE h, DWORD mask) {
  detail_.clear();
  Port* port = Find(h);
  if (!port) return FT_INVALID_HANDLE;
  if (!Present(*port)) return FT_IO_ERROR;
  // A mask with neither bit set succeeds without doing anything.
  const bool rx = mask & FT_PURGE_RX, tx = mask & FT_PURGE_TX;
  if (!rx && !tx) return FT_OK;
  const int queue = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  return tcflush(port->fd, queue) == 0 ? FT_OK : FT_IO_ERROR;
}

FT_STATUS LinuxD2xxDriver::FT_SetBaudRate(FT_HANDLE h, DWORD baud) {
  const speed_t speed = SpeedFor(baud);
  // An unsupported rate is reported before ChangeTermios, but an unknown handle still takes
  // precedence over the bad rate.
  if (speed == B0) return Find(h) ? FT_INVALID_BAUD_RATE : FT_INVALID_HANDLE;
  return ChangeTermios(h, [speed](termios& t) {
    return cfsetispeed(&t, speed) == 0 && cfsetospeed(&t, speed) == 0;
  });
}

FT_STATUS LinuxD2xxDriver::FT_SetDataCharacteristics(FT_HANDLE h, uint8_t wordLength,
                                                     uint8_t stopBits, uint8_t parity) {
  return ChangeTermios(h, [=](termios& t) {
    // Only 7 or 8 bits, 1 or 2 stop bits and the five parity codes are accepted; anything else
    // leaves the port as it was.
    if ((wordLength != FT_BITS_7 && wordLength != FT_BITS_8) ||
        (stopBits != FT_STOP_BITS_1 && stopBits != FT_STOP_BITS_2) || parity > FT_PARITY_SPACE)
      return false;
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    t.c_cflag |= wordLength == FT_BITS_7 ? CS7 : CS8;
    if (stopBits == FT_STOP_BITS_2) t.c_cflag |= CSTOPB;
    switch (parity) {
      case FT_PARITY_ODD: t.c_cflag |= PARENB | PARODD; break;
      case FT_PARITY_EVEN: t.c_cflag |= PARENB; break;
      // CMSPAR makes the parity bit fixed: with PARODD it is always 1 (mark), without it always 0
      // (space).
      case FT_PARITY_MARK: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case FT_PARITY_SPACE: t.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    return true;
  });
}

FT_STATUS LinuxD2xxDriver::FT_SetFlowControl(FT_HANDLE h, uint16_t mode, uint8_t xon,
                                             uint8_t xoff) {
  // termios has no DTR/DSR handshake, so that mode is refused outright.
  if (mode == FT_FLOW_DTR_DSR) return Find(h) ? FT_NOT_SUPPORTED : FT_INVALID_HANDLE;
  return ChangeTermios(h, [=](termios& t) {
    if (mode != FT_FLOW_NONE && mode != FT_FLOW_RTS_CTS && mode != FT_FLOW_XON_XOFF)
      return false;
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (mode == FT_FLOW_RTS_CTS) t.c_cflag |= CRTSCTS;
    if (mode == FT_FLOW_XON_XOFF) {
      t.c_iflag |= IXON | IXOFF;
      // The XON and XOFF characters are set only in this mode; the other modes leave them as they
      // were.
      t.c_cc[VSTART] = xon;
      t.c_cc[VSTOP] = xoff;
    }
    return true;
  });
}

// Only stored: Transfer reads them on each call, so they apply from the next read or write.
FT_STATUS LinuxD2xxDriver::FT_SetTimeouts(FT_HANDLE h, DWORD readMs, DWORD writeMs) {
  detail_.clear();
  Port* port = Find(h);
  if (!port) return FT_INVALID_HANDLE;
  port->readMs = readMs;
  port->writeMs = writeMs;
  return FT_OK;
}

FT_STATUS LinuxD2xxDriver::FT_GetQueueStatus(FT_HANDLE h, DWORD* rxBytes) {
  detail_.clear();
  Port* port = Find(h);
  if (!port) return FT_INVALID_HANDLE;
  if (!rxBytes) return FT_INVALID_PARAMETER;
  *rxBytes = 0;
  if (!Present(*port)) return FT_IO_ERROR;
  int queued = 0;
  // A hung-up tty (adapter unplugged, simulator gone) answers EIO.
  if (ioctl(port->fd, FIONREAD, &queued) != 0) return FT_IO_ERROR;
  *rxBytes = static_cast<DWORD>(std::max(queued, 0));
  return FT_OK;
}

// Moves bytes until count is done, the port vanishes, an error occurs or the time limit passes; a
// time-out returns FT_OK with *done short of count. A limit of 0 waits without end, waking every
// kPresenceCheckMs to check presence.
FT_STATUS LinuxD2xxDriver::Transfer(FT_HANDLE h, bool reading, void* buffer, DWORD count,
                                    DWORD* done) {
  detail_.clear();
  Port* port = Find(h);
  if (!port) return FT_INVALID_HANDLE;
  if (!done || (!buffer && count > 0)) return FT_INVALID_PARAMETER;
  *done = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  const DWORD limitMs = reading ? port->readMs : port->writeMs;
  // One deadline for the whole call, not one per chunk.
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  while (*done < count) {
    if (!Present(*port)) return FT_IO_ERROR;
    const ssize_t n = reading ? ::read(port->fd, bytes + *done, count - *done)
                              : ::write(port->fd, bytes + *done, count - *done);
    if (n > 0) {
      *done += static_cast<DWORD>(n);
      continue;
    }
    if (n == 0 && reading) return FT_IO_ERROR;  // a hung-up tty reads as end of file
    // An interrupted call is retried without waiting.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return FT_IO_ERROR;
    // EAGAIN, or a write that moved nothing, lands here: wait for readiness, no longer than one
    // slice.
    const int slice = WaitSlice(limitMs > 0, deadline);
    // Time is up: return what was moved so far.
    if (limitMs > 0 && slice == 0) break;
    pollfd p{port->fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
    // A poll time-out or plain readiness loops back to try again; only an error or
    // invalid-descriptor event ends the transfer.
    if (poll(&p, 1, slice) > 0 && (p.revents & (POLLERR | POLLNVAL))) return FT_IO_ERROR;
  }
  return FT_OK;
}

FT_STATUS LinuxD2xxDriver::FT_Read(FT_HANDLE h, void* buffer, DWORD toRead, DWORD* read) {
  return Transfer(h, true, buffer, toRead, read);
}

FT_STATUS LinuxD2xxDriver::FT_Write(FT_HANDLE h, const void* buffer, DWORD toWrite,
                                    DWORD* written) {
  // write() only reads the buffer.
  return Transfer(h, false, const_cast<void*>(buffer), toWrite, written);
}

// An unknown handle gives FT_INVALID_HANDLE; after the close the handle may be given out again by
// a later open.
FT_STATUS LinuxD2xxDriver::FT_Close(FT_HANDLE h) {
  detail_.clear();
  const auto it = ports_.find(h);
  if (it == ports_.end()) return FT_INVALID_HANDLE;
  // The flag belongs to the port, not to this descriptor: it would outlive
  // the close while another descriptor keeps the port open.
  if (it->second.exclusive) ioctl(it->second.fd, TIOCNXCL);
  close(it->second.fd);  // also drops the flock
  ports_.erase(it);
  return FT_OK;
}

// TIOCEXCL makes further opens of the tty fail with EBUSY; the flag is remembered so that FT_Close
// can clear it.
FT_STATUS LinuxD2xxDriver::MakeExclusive(FT_HANDLE h) {
  detail_.clear();
  Port* port = Find(h);
  if (!port) return FT_INVALID_HANDLE;
  if (ioctl(port->fd, TIOCEXCL) != 0) {
    detail_ = "cannot keep " + port->info.tty + " to this program: " + std::strerror(errno);
    return FT_IO_ERROR;
  }
  port->exclusive = true;
  return FT_OK;
}

// Names another user of tty: locks and lock files first, passOver not counting, then a descriptor
// scan of processes that starts with the holder found last time. A named pid clears the lock file;
// -1 means held by a process nothing names.
D2xxDriver::Holder LinuxD2xxDriver::LookAtPort(const std::string& tty, int peer, const std::vector<int>& passOver) {
  Holder holder;
  if (tty.empty()) return holder;
  // The port is open here: without a lock table, a lock of our own on it
  // would only meet the one we hold.
  platform::LockTable locks;
  locks.Read();
  holder.pid = LockedBy(locks, tty, &holder.lockFile, passOver, false);
  // A holder that nothing names yet may be named by its descriptor.
  if (holder.pid <= 0) {
    std::vector<int> likely, unread;
    if (const auto it = lastHolders_.find(tty); it != lastHolders_.end()) likely.push_back(it->second);
    const int found = platform::ProcessesHoldingOpen({{tty, peer}}, passOver, likely, &unread).front();
    lookMissed_ = unread.size();
    // Remembered, so the next look at this port checks that process first.
    if (found > 0) holder.pid = lastHolders_[tty] = found;
  }
  if (holder.pid > 0) holder.lockFile.clear();
  holder.name = platform::ProcessName(holder.pid);
  return holder;
}

FT_STATUS LinuxD2xxDriver::HolderOfOpen(FT_HANDLE h, Holder& holder) {
  detail_.clear();
  holder = {};
  const Port* port = Find(h);
  if (!port) return FT_INVALID_HANDLE;
  // The flock this process took at the open is not another program's.
  holder = LookAtPort(port->info.tty, port->info.peer, {static_cast<int>(getpid())});
  return FT_OK;
}

// Looks for a holder only while neither this process nor user has the port open; an unknown serial
// or an adapter without a tty gives nobody.
D2xxDriver::Holder LinuxD2xxDriver::HolderOfAdapter(const std::string& serial, int user) {
  const auto all = ListAllAdapters();
  const auto it = std::find_if(all.begin(), all.end(), [&](const AdapterInfo& a) { return a.serial == serial; });
  if (it == all.end() || it->tty.empty() || OpenHandleFor(it->tty) != 0) return {};
  if (user > 0 && platform::HasOpen(user, it->tty)) return {};
  Holder holder = LookAtPort(it->tty, it->peer, user > 0 ? std::vector<int>{user} : std::vector<int>{});
  if (holder.pid != 0) return holder;
  // Nothing shows, and its back-end does not have it: a program that keeps
  // the port to itself refuses every open, the back-end's too (a program
  // with CAP_SYS_ADMIN, or one of another user that we may not read). An
  // open that gets in (ours has the capability) asks the port.
  const int fd = open(it->tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  int exclusive = 0;
  if (fd < 0) {
    // EBUSY on our own open means the port is held exclusively.
    exclusive = errno == EBUSY;
  } else {
    // An open that gets in asks whether the exclusive flag is set; a failed ask counts as not
    // exclusive.
    if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) exclusive = 0;
    close(fd);
  }
  if (exclusive) {
    // Held, but by nobody that can be named.
    holder.pid = -1;
    holder.exclusive = true;
  }
  return holder;
}

// Asks the simulator over its control socket to release the adapter by sending "release <name>",
// taking an answer starting with "OK" as success. No listing, no control path, or a failed
// connect, send or answer within a second gives false.
bool LinuxD2xxDriver::ReleaseDevice(const std::string& serial) {
  // Only a simulated adapter's port stays open after its user died (its
  // simulator keeps it): real ones are not listed.
  const char* dir = std::getenv(kSimDirVariable);
  if (!dir || !*dir) return false;
  const auto sim = ListSimulatedAdapters(dir);
  const auto it = std::find_if(sim.begin(), sim.end(),
                               [&](const AdapterInfo& a) { return a.serial == serial && !a.control.empty(); });
  if (it == sim.end()) return false;
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // sun_path must keep room for the terminating NUL, which the zeroed address supplies.
  if (it->control.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, it->control.c_str(), it->control.size());
  // Without blocking: a simulator that does not take the call is not waited for.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // The simulator knows the adapter by its file name without the suffix, which can differ from a
  // serial set inside the file.
  std::string name = it->simFile.substr(it->simFile.rfind('/') + 1);
  name.resize(name.size() - std::strlen(kSimAdapterSuffix));
  const std::string line = "release " + name + "\n";
  std::string answer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    // The simulator answers from its event loop at once; a second is plenty.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (answer.find('\n') == std::string::npos) {
      const int left = WaitSlice(true, deadline);
      if (left == 0) break;
      pollfd p{fd, POLLIN, 0};
      // A slice that passes quietly loops until the deadline.
      if (poll(&p, 1, left) <= 0) continue;
      char buf[128];
      const ssize_t n = read(fd, buf, sizeof buf);
      // A closed or failed socket ends the wait with what has arrived.
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer.compare(0, 2, "OK") == 0;
}

// The open descriptor itself, for a caller to poll for input; -1 for an unknown handle.
int LinuxD2xxDriver::ReadableFd(FT_HANDLE h) {
  const Port* port = Find(h);
  return port ? port->fd : -1;
}

namespace {
D2xxDriver* g_installed = nullptr;
}

// An installed driver wins; otherwise a single Linux driver, built on first use.
D2xxDriver& Driver() {
  if (g_installed) return *g_installed;
  static LinuxD2xxDriver linuxDriver;
  return linuxDriver;
}

// The caller keeps an installed driver alive for as long as it stays installed.
void SetD2xxDriver(D2xxDriver* driver) { g_installed = driver; }

}  // namespace d2xx
