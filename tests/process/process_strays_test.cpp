// The processes a monitor counts as its own strays, and the window sockets
// that ended programs leave behind: real processes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/mqxprocess.h"
#include "common/window_token.h"
#include "platform/shm_map.h"
#include "tests/support/test_env.h"

using namespace mQXProcess;

namespace {

const QString kChild = QStringLiteral(TEST_CHILD);
// A name of this test alone, so that ending by name meets nothing else.
const QString kStrayName = QStringLiteral("orvane_stray_probe");

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// ORVANE_SHM_PREFIX of this process for the life of the object; nullptr unsets it.
class ScopedPrefix {
 public:
  explicit ScopedPrefix(const char* value) : had_(qEnvironmentVariableIsSet(platform::kShmPrefixVariable)),
                                             saved_(qgetenv(platform::kShmPrefixVariable)) {
    if (value) qputenv(platform::kShmPrefixVariable, value);
    else qunsetenv(platform::kShmPrefixVariable);
  }
  ~ScopedPrefix() {
    if (had_) qputenv(platform::kShmPrefixVariable, saved_);
    else qunsetenv(platform::kShmPrefixVariable);
  }

 private:
  bool had_;
  QByteArray saved_;
};

class StraysTest : public ::testing::Test {
 protected:
  StraysTest() { qputenv("QT_QPA_PLATFORM", "offscreen"); }
  ~StraysTest() override {
    for (qint32 pid : started_) ::kill(pid, SIGKILL);
  }

  // Starts the program with this prefix in its environment (nullptr: none).
  qint32 Start(const QString& program, const char* prefix, const QStringList& args = {}) {
    ScopedPrefix scoped(prefix);
    ProcessInformation pi;
    qint32 window = 0;
    StartProcess(program, args, window, pi, SW_HIDE);
    if (pi.dwProcessId > 0) started_.push_back(pi.dwProcessId);
    return pi.dwProcessId;
  }

  std::vector<qint32> started_;
};

TEST_F(StraysTest, AMonitorEndsOnlyProcessesOfItsFolderAndPrefix) {
  QTemporaryDir own, other;
  for (const QTemporaryDir* dir : {&own, &other})
    ASSERT_TRUE(QFile::copy(kChild, dir->path() + "/" + kStrayName));
  const QString ownProgram = own.path() + "/" + kStrayName;
  const QString otherProgram = other.path() + "/" + kStrayName;

  struct Case {
    const char* what;
    const QString* program;
    const char* prefix;  // in the process's environment; nullptr = unset
    const char* scopePrefix;
    bool ended;
  };
  const Case cases[] = {
      {"own folder, own prefix", &ownProgram, "mon1_", "mon1_", true},
      {"own folder, another prefix", &ownProgram, "mon2_", "mon1_", false},
      {"another folder, own prefix", &otherProgram, "mon1_", "mon1_", false},
      {"own folder, prefix unset, monitor's empty", &ownProgram, nullptr, "", true},
      {"own folder, prefix empty, monitor's empty", &ownProgram, "", "", true},
      {"own folder, prefix unset, monitor's set", &ownProgram, nullptr, "mon1_", false},
      {"another folder, prefix unset, monitor's empty", &otherProgram, nullptr, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qint32 pid = Start(*c.program, c.prefix);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return IsProcessExe(pid, kStrayName); }));
    // The monitor's folder as it writes it, with its trailing slash.
    KillProcessesByName(kStrayName, ProcessScope{own.path() + "/", c.scopePrefix});
    EXPECT_EQ(!IsProcessExe(pid, kStrayName), c.ended);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return !IsProcessExe(pid, kStrayName); }));
  }
}

// A socket file bound at path, on which nobody listens.
bool BindSilentSocket(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  sockaddr_un addr{};
  if (name.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.constData(), static_cast<size_t>(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

TEST_F(StraysTest, TheNextProgramRemovesTheWindowSocketsOfEndedProgramsOnly) {
  testsupport::ScopedTestEnv env;  // a runtime folder of this test
  const auto socketOf = [](qint32 pid) { return mWindowToken::WindowTokenSocketPath(pid); };
  const qint32 killed = Start(kChild, nullptr, {"--window"});
  const qint32 living = Start(kChild, nullptr, {"--window"});
  ASSERT_GT(killed, 0);
  ASSERT_GT(living, 0);
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(socketOf(killed)) && QFile::exists(socketOf(living)); }));
  ::kill(killed, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return !IsProcessExe(killed, QFileInfo(kChild).fileName()); }));
  EXPECT_TRUE(QFile::exists(socketOf(killed)));  // a signal leaves it behind

  // A live process that has bound its socket but not begun to listen yet.
  const pid_t quiet = ::fork();
  if (quiet == 0) {
    for (;;) ::pause();
  }
  ASSERT_GT(quiet, 0);
  ASSERT_TRUE(BindSilentSocket(socketOf(quiet)));
  // Not a socket of the system's naming: left alone.
  const QString foreign = env.runtimeDir() + "/orvane-window-1x";
  ASSERT_TRUE(BindSilentSocket(foreign));

  const qint32 next = Start(kChild, nullptr, {"--window"});
  ASSERT_GT(next, 0);
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(socketOf(next)); }));
  EXPECT_FALSE(QFile::exists(socketOf(killed)));
  EXPECT_TRUE(QFile::exists(socketOf(living)));
  EXPECT_TRUE(QFile::exists(socketOf(quiet)));
  EXPECT_TRUE(QFile::exists(foreign));
  EXPECT_TRUE(mWindowToken::ShowWindowByToken(living));

  ::kill(quiet, SIGKILL);
  ::waitpid(quiet, nullptr, 0);
}

}  // namespace
