// The Linux adapter driver with simulated adapters on real pseudo-terminals.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "common/md2xx.h"
#include "platform/d2xx_linux.h"
#include "platform/port_holders.h"
#include "tests/support/fake_d2xx.h"
#include "tests/support/test_env.h"
#include "tests/support/without_sys_admin.h"

using namespace d2xx;
using Clock = std::chrono::steady_clock;

namespace {

// The charger's side of a simulated adapter: the master of a pseudo-terminal.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Whatever the adapter's side wrote, waiting up to timeoutMs for count bytes.
  std::string Receive(size_t count, int timeoutMs = 1000) {
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && Clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[256];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) got.append(buf, n);
    }
    return got;
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // termios of the slave, as the adapter's opener set it.
  termios Settings() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }

  int master = -1;
  std::string slave;
};

void WriteFile(const QString& path, const std::string& text) {
  std::ofstream(path.toStdString()) << text;
}

void WriteAdapter(const QString& dir, const std::string& serial, const std::string& text) {
  WriteFile(dir + "/" + QString::fromStdString(serial) + ".adapter", text);
}

struct Listed {
  DWORD flags = 0, type = 0, id = 0, location = 0;
  std::string serial, description;
  FT_HANDLE handle = 0;
};

std::vector<Listed> List(D2xxDriver& driver) {
  DWORD count = 0;
  EXPECT_EQ(driver.FT_CreateDeviceInfoList(&count), FT_OK);
  std::vector<Listed> all;
  for (DWORD i = 0; i < count; ++i) {
    Listed l;
    char serial[16], description[64];
    EXPECT_EQ(driver.FT_GetDeviceInfoDetail(i, &l.flags, &l.type, &l.id, &l.location, serial,
                                            description, &l.handle),
              FT_OK);
    l.serial = serial;
    l.description = description;
    all.push_back(l);
  }
  return all;
}

// The simulated entries of a listing: real adapters, if any, come first.
std::vector<Listed> ListSimulated(D2xxDriver& driver) {
  auto all = List(driver);
  const char* dir = std::getenv("ORVANE_SIM_DIR");
  const size_t sim = dir ? ListSimulatedAdapters(dir).size() : 0;
  return {all.end() - static_cast<long>(std::min(sim, all.size())), all.end()};
}

Listed Find(D2xxDriver& driver, const std::string& serial) {
  for (const Listed& l : List(driver))
    if (l.serial == serial) return l;
  ADD_FAILURE() << serial << " is not listed";
  return {};
}

class LinuxD2xxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(pty.master, 0);
    ASSERT_FALSE(pty.slave.empty());
  }
  // Opened and reset, as the adapter's user does.
  FT_HANDLE Open(const std::string& serial) {
    FT_HANDLE h = 0;
    EXPECT_EQ(driver.FT_OpenEx(serial.c_str(), FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK)
        << driver.LastDetail();
    if (h > 0) EXPECT_EQ(driver.FT_ResetDevice(h), FT_OK);
    return h;
  }

  testsupport::ScopedTestEnv env;
  Pty pty;
  LinuxD2xxDriver driver;
};

TEST(UsbIdentity, TypeFromTheDeviceRelease) {
  const std::pair<unsigned, DWORD> rows[] = {
      {0x0400, FT_DEVICE_BM},    {0x0200, FT_DEVICE_AM},    {0x0500, FT_DEVICE_2232C},
      {0x0600, FT_DEVICE_232R},  {0x0700, FT_DEVICE_2232H}, {0x0800, FT_DEVICE_4232H},
      {0x0900, FT_DEVICE_232H},  {0x1000, FT_DEVICE_X_SERIES}, {0x0000, FT_DEVICE_UNKNOWN},
      {0x0601, FT_DEVICE_UNKNOWN}, {0x1700, FT_DEVICE_UNKNOWN},
  };
  for (const auto& [release, type] : rows) EXPECT_EQ(DeviceTypeFromRelease(release), type);
}

TEST(UsbIdentity, LocationFromBusPortPathAndInterface) {
  struct Row {
    int bus;
    const char* path;
    int interfaceNumber;
    DWORD expected;
  };
  const Row rows[] = {
      {1, "2", 0, 0x01200000},       {1, "2.1", 0, 0x01210000},
      {3, "1.4.2", 1, 0x03142001},   {2, "1.2.3.4.5", 0, 0x02123450},
      {2, "1.2.3.4.5.6", 0, 0x02123450},  // deeper ports do not fit
      {1, "17", 0, 0x01F00000},      // port above 15
      {200, "1", 0, 0x7F100000},     // stays positive
  };
  for (const Row& r : rows)
    EXPECT_EQ(UsbLocationId(r.bus, r.path, r.interfaceNumber), r.expected) << r.path;
  // Sorting by id sorts by bus, then along the port path.
  EXPECT_LT(UsbLocationId(1, "2", 0), UsbLocationId(1, "2.1", 0));
  EXPECT_LT(UsbLocationId(1, "2.4", 0), UsbLocationId(1, "3", 0));
  EXPECT_LT(UsbLocationId(1, "9", 0), UsbLocationId(2, "1", 0));
}

TEST_F(LinuxD2xxTest, SimulatedAdaptersInFileNameOrderWithDefaults) {
  Pty second;
  WriteAdapter(env.simDir(), "SIM-B", "tty=" + second.slave + "\ntype=9\nlocation=33\n");
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  WriteAdapter(env.simDir(), "SIM-C", "tty=/dev/null\r\ntype=junk\r\nlocation=-5\r\n");
  WriteFile(env.simDir() + "/notes.txt", "tty=/dev/null\n");
  QDir().mkpath(env.simDir() + "/DIR.adapter");

  const auto sim = ListSimulated(driver);
  ASSERT_EQ(sim.size(), 3u);
  EXPECT_EQ(sim[0].serial, "SIM-A");
  EXPECT_EQ(sim[0].type, FT_DEVICE_232R);
  EXPECT_EQ(sim[0].location, 0u);
  EXPECT_EQ(sim[1].serial, "SIM-B");
  EXPECT_EQ(sim[1].type, FT_DEVICE_X_SERIES);
  EXPECT_EQ(sim[1].location, 33u);
  EXPECT_EQ(sim[2].serial, "SIM-C");
  EXPECT_EQ(sim[2].type, FT_DEVICE_232R);
  EXPECT_EQ(static_cast<int32_t>(sim[2].location), -5);
  for (const Listed& l : sim) {
    EXPECT_EQ(l.flags, 0u);
    EXPECT_EQ(l.handle, 0);
    EXPECT_EQ(l.id >> 16, 0x0403u);
  }
}

// Adapters as some are sold: two answering to one serial, one without a
// serial, one with blanks in it.
TEST_F(LinuxD2xxTest, TheSerialKeyGivesTheSerialTheAdapterReports) {
  Pty second, third;
  WriteAdapter(env.simDir(), "A1", "tty=" + pty.slave + "\nserial=CLONE\n");
  WriteAdapter(env.simDir(), "A2", "tty=" + second.slave + "\nserial=CLONE\r\n");
  WriteAdapter(env.simDir(), "A3", "serial=\ntty=/dev/null\n");
  WriteAdapter(env.simDir(), "A4", "serial= SP AC \n");
  WriteAdapter(env.simDir(), "A5", "serial=ABCDEFGHIJKLMNOPQ\n");
  const auto sim = ListSimulated(driver);
  ASSERT_EQ(sim.size(), 5u);
  EXPECT_EQ(sim[0].serial, "CLONE");
  EXPECT_EQ(sim[1].serial, "CLONE");
  EXPECT_EQ(sim[2].serial, "");
  EXPECT_EQ(sim[3].serial, " SP AC ");
  EXPECT_EQ(sim[4].serial, "ABCDEFGHIJKLMNO");
  // Opened by the serial, the first of the two answers; no serial opens nothing.
  const FT_HANDLE h = Open("CLONE");
  EXPECT_EQ(Find(driver, "CLONE").flags, FT_FLAGS_OPENED);
  FT_HANDLE none = 7;
  EXPECT_EQ(driver.FT_OpenEx("", FT_OPEN_BY_SERIAL_NUMBER, &none), FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(driver.FT_Close(h), FT_OK);
}

TEST_F(LinuxD2xxTest, MissingOrUnreadableSimDirGivesNoSimulatedAdapters) {
  qunsetenv("ORVANE_SIM_DIR");
  const size_t real = List(driver).size();
  const QString notDirs[] = {env.root() + "/absent", env.root() + "/plain-file", ""};
  WriteFile(env.root() + "/plain-file", "x");
  for (const QString& dir : notDirs) {
    qputenv("ORVANE_SIM_DIR", dir.toLocal8Bit());
    EXPECT_EQ(List(driver).size(), real) << dir.toStdString();
    FT_HANDLE h = 7;
    EXPECT_EQ(driver.FT_OpenEx("SIM-A", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(h, 0);
  }
}

// An open alone leaves the port as its last user set it: line settings and
// the bytes it has not read.
TEST_F(LinuxD2xxTest, AnOpenChangesNothingOfThePort) {
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  const int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // Not raw: a line discipline that echoes and waits for whole lines.
  termios own{};
  ASSERT_EQ(tcgetattr(other, &own), 0);
  own.c_lflag |= ICANON | ECHO;
  own.c_oflag |= OPOST | ONLCR;
  cfsetispeed(&own, B19200);
  cfsetospeed(&own, B19200);
  ASSERT_EQ(tcsetattr(other, TCSANOW, &own), 0);
  pty.Send("unread\n");
  int queued = 0;
  for (int i = 0; i < 100 && (ioctl(other, FIONREAD, &queued) != 0 || queued < 7); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(queued, 7);

  FT_HANDLE h = 0;
  ASSERT_EQ(driver.FT_OpenEx("SIM-A", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK) << driver.LastDetail();
  EXPECT_EQ(driver.FT_Close(h), FT_OK);
  termios after{};
  ASSERT_EQ(tcgetattr(other, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), B19200);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_EQ(after.c_oflag & (OPOST | ONLCR), static_cast<tcflag_t>(OPOST | ONLCR));
  EXPECT_EQ(ioctl(other, FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 7);
  close(other);
}

TEST_F(LinuxD2xxTest, OpensRawAt9600AndMovesBytesBothWays) {
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  const FT_HANDLE h = Open("SIM-A");
  ASSERT_GT(h, 0);
  const int fd = driver.ReadableFd(h);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  termios t = pty.Settings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, CS8);
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  DWORD n = 0;
  const std::string frame = "$STATUS*14\r\n";
  EXPECT_EQ(driver.FT_Write(h, frame.data(), frame.size(), &n), FT_OK);
  EXPECT_EQ(n, frame.size());
  EXPECT_EQ(pty.Receive(frame.size()), frame);

  const std::string reply = "$STATUS,0*00\r\n";
  pty.Send(reply);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  DWORD queued = 0;
  for (int i = 0; i < 100 && queued < reply.size(); ++i) {
    ASSERT_EQ(driver.FT_GetQueueStatus(h, &queued), FT_OK);
    if (queued < reply.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(queued, reply.size());
  char buf[64] = {};
  EXPECT_EQ(driver.FT_Read(h, buf, queued, &n), FT_OK);
  EXPECT_EQ(std::string(buf, n), reply);

  // FT_Read waits out its time-out for the whole count, then gives what came.
  ASSERT_EQ(driver.FT_SetTimeouts(h, 150, 150), FT_OK);
  pty.Send("abc");
  const auto start = Clock::now();
  EXPECT_EQ(driver.FT_Read(h, buf, 10, &n), FT_OK);
  EXPECT_EQ(std::string(buf, n), "abc");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(140));

  // Purging the receive queue drops what the charger sent.
  pty.Send("stale");
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_EQ(driver.FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
  EXPECT_EQ(driver.FT_GetQueueStatus(h, &queued), FT_OK);
  EXPECT_EQ(queued, 0u);

  EXPECT_EQ(driver.FT_Close(h), FT_OK);
  EXPECT_EQ(driver.FT_Close(h), FT_INVALID_HANDLE);
  EXPECT_EQ(driver.FT_GetQueueStatus(h, &queued), FT_INVALID_HANDLE);
  EXPECT_EQ(driver.ReadableFd(h), -1);
}

TEST_F(LinuxD2xxTest, PortSettingsReachTheTerminal) {
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  const FT_HANDLE h = Open("SIM-A");

  EXPECT_EQ(driver.FT_SetBaudRate(h, 19200), FT_OK);
  termios t = pty.Settings();
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_EQ(driver.FT_SetBaudRate(h, 12345), FT_INVALID_BAUD_RATE);

  EXPECT_EQ(driver.FT_SetDataCharacteristics(h, FT_BITS_7, FT_STOP_BITS_2, FT_PARITY_EVEN), FT_OK);
  t = pty.Settings();
  EXPECT_EQ(t.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));  // a pty keeps itself 8N
  EXPECT_EQ(driver.FT_SetDataCharacteristics(h, 9, FT_STOP_BITS_1, FT_PARITY_NONE),
            FT_INVALID_PARAMETER);

  // The firmware upload paces itself with XON/XOFF.
  EXPECT_EQ(driver.FT_SetFlowControl(h, FT_FLOW_XON_XOFF, 0x11, 0x13), FT_OK);
  t = pty.Settings();
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
  EXPECT_EQ(t.c_cc[VSTART], 0x11);
  EXPECT_EQ(t.c_cc[VSTOP], 0x13);

  // Reset returns to 9600 8N1 without flow control.
  EXPECT_EQ(driver.FT_ResetDevice(h), FT_OK);
  t = pty.Settings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(driver.FT_SetBaudRate(999, 9600), FT_INVALID_HANDLE);
}

TEST_F(LinuxD2xxTest, AnAdapterOpenElsewhereIsListedOpenWithoutHandle) {
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  const FT_HANDLE h = Open("SIM-A");
  ASSERT_GT(h, 0);

  Listed mine = Find(driver, "SIM-A");
  EXPECT_EQ(mine.flags & FT_FLAGS_OPENED, FT_FLAGS_OPENED);
  EXPECT_EQ(mine.handle, h);

  // A second driver stands for a second program.
  LinuxD2xxDriver other;
  Listed theirs = Find(other, "SIM-A");
  EXPECT_EQ(theirs.flags & FT_FLAGS_OPENED, FT_FLAGS_OPENED);
  EXPECT_EQ(theirs.handle, 0);
  FT_HANDLE h2 = 0;
  EXPECT_EQ(other.FT_OpenEx("SIM-A", FT_OPEN_BY_SERIAL_NUMBER, &h2), FT_DEVICE_NOT_OPENED);
  EXPECT_EQ(h2, 0);
  EXPECT_NE(other.LastDetail().find("in use by another program"), std::string::npos);
  EXPECT_EQ(driver.FT_OpenEx("SIM-A", FT_OPEN_BY_SERIAL_NUMBER, &h2), FT_DEVICE_NOT_OPENED);

  EXPECT_EQ(driver.FT_Close(h), FT_OK);
  EXPECT_EQ(Find(other, "SIM-A").flags & FT_FLAGS_OPENED, 0u);
  EXPECT_EQ(other.FT_OpenEx("SIM-A", FT_OPEN_BY_SERIAL_NUMBER, &h2), FT_OK);
  EXPECT_GT(h2, 0);
}

TEST_F(LinuxD2xxTest, AnotherProcessHoldingTheLockMarksTheAdapterOpen) {
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  const Listed held = Find(driver, "SIM-A");
  EXPECT_EQ(held.flags & FT_FLAGS_OPENED, FT_FLAGS_OPENED);
  EXPECT_EQ(held.handle, 0);
  FT_HANDLE h = 0;
  EXPECT_EQ(driver.FT_OpenEx("SIM-A", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_DEVICE_NOT_OPENED);

  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  EXPECT_EQ(Find(driver, "SIM-A").flags & FT_FLAGS_OPENED, 0u);
  EXPECT_GT(Open("SIM-A"), 0);
}

// Another process, forked: what it does to the port (its answer '1' when it
// worked), then it keeps everything until it is let go or destroyed.
class OtherProcess {
 public:
  explicit OtherProcess(const std::function<bool()>& act) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const char ok = act() ? '1' : '0';
      (void)!write(ready_[1], &ok, 1);
      char c;
      (void)!read(release_[0], &c, 1);
      _exit(0);
    }
    if (pid_ > 0 && read(ready_[0], &ok_, 1) != 1) ok_ = 0;
  }
  ~OtherProcess() { End(); }
  bool ok() const { return pid_ > 0 && ok_ == '1'; }
  pid_t pid() const { return pid_; }
  void End() {
    if (pid_ <= 0) return;
    (void)!write(release_[1], "x", 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
    pid_ = -1;
  }

 private:
  int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
  pid_t pid_ = -1;
  char ok_ = 0;
};

// The list position of a simulated adapter.
DWORD PositionOf(D2xxDriver& driver, const std::string& serial) {
  const std::vector<Listed> all = List(driver);
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].serial == serial) return static_cast<DWORD>(i);
  ADD_FAILURE() << serial << " is not listed";
  return 0;
}

// Most serial libraries and terminal programs take no lock: the listing does
// not see such a program, the look at every process's descriptors does, and
// names it; not in a process it is told to pass over, nor in the adapter's
// own simulator (its "peer"), nor in this process. The open's own look, on
// a port it has made its own, finds it the same way.
TEST_F(LinuxD2xxTest, APortOpenWithoutALockIsFoundByItsDescriptor) {
  OtherProcess other([&] { return open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0; });
  ASSERT_TRUE(other.ok());
  const int mine = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(mine, 0);
  struct Case {
    const char* what;
    std::string peer;
    std::vector<int> passOver;
    bool found;
    bool foundByTheOpen;
  } cases[] = {
      {"another program", "", {}, true, true},
      {"a process passed over", "", {static_cast<int>(other.pid()), 1}, false, true},
      {"the simulator of the adapter", "peer=" + std::to_string(other.pid()) + "\n", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n" + c.peer);
    FT_HANDLE h = 0;
    ASSERT_EQ(driver.FT_OpenEx("SIM-A", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
    ASSERT_EQ(driver.MakeExclusive(h), FT_OK);
    D2xxDriver::Holder byTheOpen;
    EXPECT_EQ(driver.HolderOfOpen(h, byTheOpen), FT_OK);
    EXPECT_EQ(byTheOpen.pid, c.foundByTheOpen ? other.pid() : 0);
    EXPECT_EQ(driver.FT_Close(h), FT_OK);
    const DWORD i = PositionOf(driver, "SIM-A");
    EXPECT_EQ(Find(driver, "SIM-A").flags & FT_FLAGS_OPENED, 0u);
    const std::vector<DWORD> found = driver.FindOpenElsewhere({i}, c.passOver);
    EXPECT_EQ(found, c.found ? std::vector<DWORD>{i} : std::vector<DWORD>{});
    if (!c.found) continue;
    EXPECT_EQ(driver.ListedHolder(i).pid, other.pid());
    EXPECT_NE(driver.ListedHolder(i).name.find("(process " + std::to_string(other.pid()) + ")"), std::string::npos);
    DWORD flags = 0;
    char serial[16];
    ASSERT_EQ(driver.FT_GetDeviceInfoDetail(i, &flags, nullptr, nullptr, nullptr, serial, nullptr, nullptr), FT_OK);
    EXPECT_EQ(flags & FT_FLAGS_OPENED, FT_FLAGS_OPENED);
  }
  other.End();
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  EXPECT_TRUE(driver.FindOpenElsewhere({PositionOf(driver, "SIM-A")}, {}).empty());
  FT_HANDLE h = 0;
  ASSERT_EQ(driver.FT_OpenEx("SIM-A", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK);
  D2xxDriver::Holder byTheOpen;
  EXPECT_EQ(driver.HolderOfOpen(h, byTheOpen), FT_OK);
  EXPECT_EQ(byTheOpen.pid, 0) << "its own flock and descriptor are not another program's";
  driver.FT_Close(h);
  EXPECT_EQ(driver.HolderOfOpen(h, byTheOpen), FT_INVALID_HANDLE);
  close(mine);
}

// A POSIX record lock names its process in the lock table; an open file
// description lock names none, and its holder is named by its descriptor.
TEST_F(LinuxD2xxTest, RecordLocksMarkTheAdapterOpen) {
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  for (const int command : {F_SETLK, F_OFD_SETLK}) {
    SCOPED_TRACE(command == F_SETLK ? "POSIX" : "OFD");
    OtherProcess other([&] {
      const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      struct flock region {};
      region.l_type = F_WRLCK;
      region.l_whence = SEEK_SET;
      return fd >= 0 && fcntl(fd, command, &region) == 0;
    });
    ASSERT_TRUE(other.ok());
    const DWORD i = PositionOf(driver, "SIM-A");
    EXPECT_EQ(Find(driver, "SIM-A").flags & FT_FLAGS_OPENED, FT_FLAGS_OPENED);
    if (command == F_SETLK) {
      EXPECT_EQ(driver.ListedHolder(i).pid, other.pid());
    } else {
      EXPECT_EQ(driver.ListedHolder(i).pid, -1);
      EXPECT_EQ(driver.FindOpenElsewhere({i}, {}), std::vector<DWORD>{i});
      EXPECT_EQ(driver.ListedHolder(i).pid, other.pid());
    }
    FT_HANDLE h = 0;
    EXPECT_EQ(driver.FT_OpenEx("SIM-A", FT_OPEN_BY_SERIAL_NUMBER, &h), FT_OK) << "no flock is taken";
    if (h) driver.FT_Close(h);
    other.End();
    EXPECT_EQ(Find(driver, "SIM-A").flags & FT_FLAGS_OPENED, 0u);
  }
}

// A lock file of the serial-port convention, in the folder ORVANE_LOCK_DIR
// names, counts while its process runs and is not older than the file.
TEST_F(LinuxD2xxTest, ALockFileCountsWhileItsProcessRuns) {
  EXPECT_EQ(platform::LockFileName("/dev/ttyUSB7"), "LCK..ttyUSB7");
  ASSERT_EQ(pty.slave.rfind("/dev/pts/", 0), 0u);
  const std::string name = "LCK..pts_" + pty.slave.substr(9);
  EXPECT_EQ(platform::LockFileName(pty.slave), name);
  const QString dir = env.root() + "/lock";
  ASSERT_TRUE(QDir().mkpath(dir));
  qputenv(platform::kLockDirVariable, dir.toLocal8Bit());
  const QString file = dir + "/" + QString::fromStdString(name);
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");

  OtherProcess other([] { return true; });
  ASSERT_TRUE(other.ok());
  const std::string pid = std::to_string(other.pid());
  struct Case {
    const char* what;
    std::string text;
    int ageSeconds;
    bool held;
  } cases[] = {
      {"the HDB form of a running process", std::string(10 - pid.size(), ' ') + pid + "\n", 0, true},
      {"plain text", pid, 0, true},
      {"older than its process", pid + "\n", 24 * 3600, false},
      {"not a process id", "x" + pid + "\n", 0, false},
      {"a process that ended", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.text.empty()) {
      other.End();
      WriteFile(file, pid + "\n");
    } else {
      WriteFile(file, c.text);
    }
    if (c.ageSeconds > 0) {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-c.ageSeconds), QFileDevice::FileModificationTime));
    }
    const Listed l = Find(driver, "SIM-A");
    EXPECT_EQ(l.flags & FT_FLAGS_OPENED, c.held ? FT_FLAGS_OPENED : 0u);
    EXPECT_EQ(driver.ListedHolder(PositionOf(driver, "SIM-A")).pid, c.held ? other.pid() : 0);
  }
  // Read only: it stays as its program left it.
  EXPECT_TRUE(QFile::exists(file));
  qunsetenv(platform::kLockDirVariable);
}

// The older form of a lock file holds the process id as the 4 bytes of an
// int; a program that opened the port by one of its links names the file
// after the link. Each counts as the text form under the tty's name does.
TEST_F(LinuxD2xxTest, LockFilesOfTheBinaryFormAndOfALinksNameCount) {
  const QString dir = env.root() + "/lock";
  const QString links = env.root() + "/serial";
  ASSERT_TRUE(QDir().mkpath(dir));
  ASSERT_TRUE(QDir().mkpath(links + "/by-id"));
  ASSERT_TRUE(QDir().mkpath(links + "/by-path"));
  ASSERT_TRUE(QFile::link(QString::fromStdString(pty.slave), links + "/by-id/usb-FTDI_FT232R_SIMA-if00-port0"));
  ASSERT_TRUE(QFile::link(QString::fromStdString(pty.slave), links + "/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
  Pty other;
  ASSERT_TRUE(QFile::link(QString::fromStdString(other.slave), links + "/by-id/usb-FTDI_FT232R_OTHER-if00-port0"));
  qputenv(platform::kLockDirVariable, dir.toLocal8Bit());
  qputenv(platform::kSerialLinkDirVariable, links.toLocal8Bit());
  EXPECT_EQ(platform::LockFileNames(pty.slave),
            (std::vector<std::string>{platform::LockFileName(pty.slave), "LCK..usb-FTDI_FT232R_SIMA-if00-port0",
                                      "LCK..pci-0000:00:14.0-usb-0:2:1.0-port0"}));
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");

  OtherProcess running([] { return true; });
  ASSERT_TRUE(running.ok());
  const auto binary = [](int pid) { return std::string(reinterpret_cast<const char*>(&pid), sizeof pid); };
  const std::string pid = std::to_string(running.pid());
  struct Case {
    const char* what;
    std::string name, text;
    bool held;
  } cases[] = {
      {"binary, under the tty's name", platform::LockFileName(pty.slave), binary(running.pid()), true},
      {"text, under its by-id link's name", "LCK..usb-FTDI_FT232R_SIMA-if00-port0", pid + "\n", true},
      {"binary, under its by-path link's name", "LCK..pci-0000:00:14.0-usb-0:2:1.0-port0", binary(running.pid()), true},
      {"under the link of another port", "LCK..usb-FTDI_FT232R_OTHER-if00-port0", pid + "\n", false},
      {"four bytes of text", platform::LockFileName(pty.slave), pid.substr(0, 3) + "\n", false},
      {"binary, of a process that ended", platform::LockFileName(pty.slave), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(dir).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dir));
    if (c.text.empty()) running.End();
    WriteFile(dir + "/" + QString::fromStdString(c.name), c.text.empty() ? binary(running.pid()) : c.text);
    EXPECT_EQ(Find(driver, "SIM-A").flags & FT_FLAGS_OPENED, c.held ? FT_FLAGS_OPENED : 0u);
    EXPECT_EQ(driver.ListedHolder(PositionOf(driver, "SIM-A")).pid, c.held ? running.pid() : 0);
  }
  qunsetenv(platform::kLockDirVariable);
  qunsetenv(platform::kSerialLinkDirVariable);
}

// A lock file that may not be read (another user's, readable by its owner
// only) counts as held by a program that nothing names; its path is told,
// so that the lab can remove it when it is stale.
TEST_F(LinuxD2xxTest, ALockFileThatMayNotBeReadHoldsItsPort) {
  const QString dir = env.root() + "/lock";
  ASSERT_TRUE(QDir().mkpath(dir));
  qputenv(platform::kLockDirVariable, dir.toLocal8Bit());
  const std::string file = (dir + "/" + QString::fromStdString(platform::LockFileName(pty.slave))).toStdString();
  WriteFile(QString::fromStdString(file), "         1\n");
  if (chown(file.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "no other user to own the lock file";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  // As the lab's desktop user.
  OtherProcess user([&] {
    if (!testsupport::DropOtherUsersAccess()) return false;
    std::string unreadable;
    LinuxD2xxDriver own;
    const DWORD i = PositionOf(own, "SIM-A");
    DWORD flags = 0;
    char serial[16];
    return platform::LockFileHolder(pty.slave, &unreadable) == -1 && unreadable == file &&
           own.FT_GetDeviceInfoDetail(i, &flags, nullptr, nullptr, nullptr, serial, nullptr, nullptr) == FT_OK &&
           (flags & FT_FLAGS_OPENED) && own.ListedHolder(i).pid == -1 && own.ListedHolder(i).lockFile == file;
  });
  EXPECT_TRUE(user.ok());
  // Read, it names a process that runs (init).
  EXPECT_EQ(platform::LockFileHolder(pty.slave), 1);
  qunsetenv(platform::kLockDirVariable);
}

// Without privilege the descriptors of another user's process cannot be
// read: the look says which processes it could not read.
TEST_F(LinuxD2xxTest, TheLookTellsTheProcessesWhoseDescriptorsItCouldNotRead) {
  OtherProcess otherUser([&] {
    return open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0 && setgroups(0, nullptr) == 0 &&
           setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
  });
  if (!otherUser.ok()) GTEST_SKIP() << "no other user to run as";
  const int holder = otherUser.pid();
  // Privileged, the look reads it.
  std::vector<int> unread;
  EXPECT_EQ(platform::ProcessesHoldingOpen({{pty.slave, 0}}, {}, {}, &unread), std::vector<int>{holder});
  OtherProcess user([&] {
    std::vector<int> missed;
    return testsupport::DropOtherUsersAccess() &&
           platform::ProcessesHoldingOpen({{pty.slave, 0}}, {}, {}, &missed) == std::vector<int>{0} &&
           std::find(missed.begin(), missed.end(), holder) != missed.end();
  });
  EXPECT_TRUE(user.ok());
}

// The monitor's look at the port of a slot's adapter: nobody while its
// back-end has the port; else another program on it, the back-end and the
// simulator not counting; with no other sign, a port that keeps itself to
// another opener (the flag a killed back-end left on the simulator's side,
// or a program with CAP_SYS_ADMIN) refuses an open and is held all the same.
TEST_F(LinuxD2xxTest, ThePortOfASlotsAdapterIsLookedAtWhileItsBackEndDoesNotHaveIt) {
  const int simulator = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(simulator, 0);
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\npeer=" + std::to_string(getpid()) + "\n");
  // A back-end that has not opened the port (forked, it would share ours).
  const auto notOpen = [&] { return close(simulator) == 0; };
  // No other sign: nobody, the port left as it was.
  {
    OtherProcess backEnd(notOpen);
    EXPECT_EQ(driver.HolderOfAdapter("SIM-A", backEnd.pid()).pid, 0);
    EXPECT_EQ(driver.HolderOfAdapter("NOSUCH", backEnd.pid()).pid, 0);
  }
  {
    OtherProcess backEnd([&] { return open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0; });
    OtherProcess other([&] { return open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0; });
    ASSERT_TRUE(backEnd.ok() && other.ok());
    EXPECT_EQ(driver.HolderOfAdapter("SIM-A", backEnd.pid()).pid, 0) << "its back-end has the port";
    backEnd.End();
    OtherProcess restarted(notOpen);
    EXPECT_EQ(driver.HolderOfAdapter("SIM-A", restarted.pid()).pid, other.pid());
  }
  ASSERT_EQ(ioctl(simulator, TIOCEXCL), 0);
  OtherProcess restarted(notOpen);
  const D2xxDriver::Holder privileged = driver.HolderOfAdapter("SIM-A", restarted.pid());
  EXPECT_EQ(privileged.pid, -1);
  EXPECT_TRUE(privileged.exclusive);
  OtherProcess user([&] {
    if (!testsupport::DropSysAdmin()) return false;
    LinuxD2xxDriver own;
    const D2xxDriver::Holder holder = own.HolderOfAdapter("SIM-A", restarted.pid());
    return holder.pid == -1 && holder.exclusive;
  });
  EXPECT_TRUE(user.ok());
  close(simulator);
}

// The back-end's port is its own: another open fails with EBUSY (but for a
// process with CAP_SYS_ADMIN) until the back-end closes it, which the port's
// other descriptors (a simulator's) outlive.
TEST_F(LinuxD2xxTest, AnExclusivePortRefusesOtherOpensUntilItsClose) {
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  const int simulators = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(simulators, 0);
  const auto otherOpens = [&] {
    OtherProcess other([&] {
      return testsupport::DropSysAdmin() && open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0;
    });
    return other.ok();
  };
  const FT_HANDLE h = Open("SIM-A");
  ASSERT_GT(h, 0);
  EXPECT_TRUE(otherOpens());
  ASSERT_EQ(driver.MakeExclusive(h), FT_OK);
  EXPECT_FALSE(otherOpens());
  int exclusive = 0;
  EXPECT_EQ(ioctl(simulators, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  EXPECT_EQ(driver.FT_Close(h), FT_OK);
  EXPECT_EQ(ioctl(simulators, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_TRUE(otherOpens());
  close(simulators);
}

TEST_F(LinuxD2xxTest, RemovedAdapterFileMeansTheDeviceIsGone) {
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  const FT_HANDLE h = Open("SIM-A");
  testsupport::ScopedD2xxDriver use(driver);
  EXPECT_TRUE(mD2XX::IsFTDeviceAlive(h));

  ASSERT_TRUE(QFile::remove(env.simDir() + "/SIM-A.adapter"));
  DWORD n = 0;
  char buf[8];
  EXPECT_EQ(driver.FT_GetQueueStatus(h, &n), FT_IO_ERROR);
  EXPECT_EQ(driver.FT_Read(h, buf, 1, &n), FT_IO_ERROR);
  EXPECT_EQ(driver.FT_Write(h, "x", 1, &n), FT_IO_ERROR);
  EXPECT_FALSE(mD2XX::IsFTDeviceAlive(h));
  EXPECT_EQ(mD2XX::FTLastError, "General IO Error [4]");
  EXPECT_EQ(driver.FT_Close(h), FT_OK);
}

TEST_F(LinuxD2xxTest, AWaitingReadEndsWhenTheAdapterIsRemoved) {
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  const FT_HANDLE h = Open("SIM-A");
  ASSERT_EQ(driver.FT_SetTimeouts(h, 0, 0), FT_OK);  // no time-out at all
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    QFile::remove(env.simDir() + "/SIM-A.adapter");
  });
  char buf[8];
  DWORD n = 0;
  EXPECT_EQ(driver.FT_Read(h, buf, sizeof buf, &n), FT_IO_ERROR);
  unplug.join();
}

TEST_F(LinuxD2xxTest, ClosedPseudoTerminalMeansTheDeviceIsGone) {
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  const FT_HANDLE h = Open("SIM-A");
  close(pty.master);
  pty.master = -1;
  DWORD n = 0;
  char buf[8];
  EXPECT_EQ(driver.FT_GetQueueStatus(h, &n), FT_IO_ERROR);
  EXPECT_EQ(driver.FT_Read(h, buf, 1, &n), FT_IO_ERROR);
}

TEST_F(LinuxD2xxTest, AReplugIsANewAdapterDespiteTheStaleHandle) {
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + pty.slave + "\n");
  const FT_HANDLE stale = Open("SIM-A");
  // Unplugged the way the simulator does it: the terminal closes, then the file goes.
  close(pty.master);
  pty.master = -1;
  ASSERT_TRUE(QFile::remove(env.simDir() + "/SIM-A.adapter"));

  Pty replugged;
  WriteAdapter(env.simDir(), "SIM-A", "tty=" + replugged.slave + "\n");
  const Listed l = Find(driver, "SIM-A");
  EXPECT_EQ(l.flags, 0u);
  EXPECT_EQ(l.handle, 0);
  const FT_HANDLE fresh = Open("SIM-A");
  EXPECT_GT(fresh, 0);
  EXPECT_NE(fresh, stale);
  EXPECT_EQ(Find(driver, "SIM-A").handle, fresh);
  EXPECT_EQ(driver.FT_Close(stale), FT_OK);
}

TEST_F(LinuxD2xxTest, PermissionDeniedIsToldAsNoAccess) {
  // A world-readable adapter directory, so that an unprivileged child can list it.
  char dirTemplate[] = "/tmp/orvane-perm-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const QString dir = dirTemplate;
  chmod(dirTemplate, 0755);
  WriteAdapter(dir, "SIM-P", "tty=" + pty.slave + "\n");
  chmod((dir + "/SIM-P.adapter").toLocal8Bit().constData(), 0644);
  chmod(pty.slave.c_str(), 0600);
  qputenv("ORVANE_SIM_DIR", dir.toLocal8Bit());

  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    if (geteuid() != 0) chmod(pty.slave.c_str(), 0);
    LinuxD2xxDriver unprivileged;
    FT_HANDLE h = 0;
    const FT_STATUS status = unprivileged.FT_OpenEx("SIM-P", FT_OPEN_BY_SERIAL_NUMBER, &h);
    const bool noAccess = unprivileged.LastOpenFault() == D2xxDriver::OpenFault::NoAccess;
    const std::string text = std::to_string(status) + "|" + (noAccess ? "no access|" : "|") + unprivileged.LastDetail();
    (void)!write(result[1], text.data(), text.size());
    _exit(0);
  }
  close(result[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(result[0], buf, sizeof buf)) > 0) text.append(buf, n);
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  QDir(dir).removeRecursively();
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "could not drop privileges";
  EXPECT_EQ(text, "3|no access|permission denied on " + pty.slave);
}

TEST_F(LinuxD2xxTest, AdapterTableOverSimulatedAdapters) {
  qunsetenv("ORVANE_SIM_DIR");
  if (!List(driver).empty()) GTEST_SKIP() << "real adapters are attached";
  qputenv("ORVANE_SIM_DIR", env.simDir().toLocal8Bit());

  Pty second, wide;
  WriteAdapter(env.simDir(), "CH-1", "tty=" + pty.slave + "\nlocation=49\n");
  WriteAdapter(env.simDir(), "CH-2", "tty=" + second.slave + "\ntype=9\nlocation=33\n");
  WriteAdapter(env.simDir(), "CH-3", "tty=" + wide.slave + "\ntype=6\nlocation=17\n");
  testsupport::ScopedD2xxDriver use(driver);
  mD2XX::FTDevices = {};
  EXPECT_EQ(mD2XX::OpenFTDevices(), 3);
  EXPECT_EQ(mD2XX::FTDevices[0].Serial, "CH-2");
  EXPECT_EQ(mD2XX::FTDevices[1].Serial, "CH-1");
  EXPECT_EQ(mD2XX::FTDevices[2].Serial, "");
  EXPECT_GT(mD2XX::FTDevices[0].Handle, 0);
  EXPECT_GT(mD2XX::FTDevices[1].Handle, 0);

  // The listing only proved that they open; the back-end's open sets the
  // port up for the charger: 500 ms driver time-outs.
  mD2XX::CloseAllFTDevices();
  const FT_HANDLE h = mD2XX::OpenFTDevice("CH-1");
  ASSERT_GT(h, 0);
  int32_t count = 0;
  QString text;
  EXPECT_EQ(mD2XX::FTReadIn(h, count, text), 3);
  EXPECT_TRUE(mD2XX::FTSendOut(h, "$STATUS*14\r\n"));
  EXPECT_EQ(pty.Receive(12), "$STATUS*14\r\n");

  d2xx::Driver().FT_Close(h);
  EXPECT_EQ(Find(driver, "CH-1").flags, 0u);
}

}  // namespace
