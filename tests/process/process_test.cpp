// Starting, finding, showing, hiding and ending real processes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/mqxprocess.h"
#include "tests/support/test_env.h"

using namespace mQXProcess;

namespace {

const QString kChild = QStringLiteral(TEST_CHILD);
const QString kChildX = QStringLiteral(TEST_CHILD_X);
const QString kChildName = QStringLiteral("orvane_test_child");

// Polls done every 20 ms. Done is always checked at least once, and false comes back only after a
// check made past the deadline fails, so a condition that turns true late still counts.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Returns an empty string when the file cannot be opened, so callers waiting for some content keep
// polling until the child has written it.
QString ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class ProcessTest : public ::testing::Test {
 protected:
  // The children show their windows on no screen, also outside ctest.
  ProcessTest() { qputenv("QT_QPA_PLATFORM", "offscreen"); }
  // Sends SIGKILL to every pid that Start recorded, including ones a test already ended, so no
  // child outlives its test.
  ~ProcessTest() override {
    for (qint32 pid : started_) ::kill(pid, SIGKILL);
  }

  // Starts through StartProcess and remembers the process for clean-up.
  qint32 Start(const QString& program, const QStringList& args, qint32* window = nullptr) {
    ProcessInformation pi;
    qint32 hwnd = 0;
    StartProcess(program, args, hwnd, pi, SW_SHOWNORMAL);
    // Only a positive pid is recorded. A failed start leaves dwProcessId at 0, as the failure test
    // checks.
    if (pi.dwProcessId > 0) started_.push_back(pi.dwProcessId);
    // The tests expect hwnd to be -1 when no window was found and the pid itself when one was.
    if (window) *window = hwnd;
    return pi.dwProcessId;
  }

  // The program's name shows in /proc once it has been exec'd.
  static bool Running(qint32 pid, const QString& name = kChildName) {
    // The name only becomes the child's once exec has happened, so this polls for up to the
    // default 5 seconds.
    return WaitFor([&] { return ProcessExeName(pid) == name; });
  }

  testsupport::ScopedTestEnv env_;
  std::vector<qint32> started_;
};

TEST_F(ProcessTest, StartPassesArgumentsAsTheyAreAndNoOpenFiles) {
  // A descriptor the child must not inherit, opened the careless way.
  const int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 3);
  const QString record = env_.root() + "/record.txt";
  // The arguments hold quotes, shell metacharacters, a backslash, non-ASCII text and an empty last
  // word. Any pass through a shell, any re-quoting or a dropped empty word would change the
  // recorded lines.
  const QStringList args = {"--record", record, "--window", "3", "QXN8D \"x\" #A1234 $HOME; `ls` 'q' \\",
                            QString::fromUtf8("°ä"), ""};
  qint32 window = 0;
  const qint32 pid = Start(kChild, args, &window);
  ::close(leak);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(window, pid);
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(record); }));
  // An empty "fds:" line proves that no descriptor above 2 reached the child.
  EXPECT_EQ(ReadFile(record), args.join('\n') + "\nfds:\n");
  // Not our child: nobody has to wait for it.
  const QString stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
  // The command name in /proc/<pid>/stat sits in parentheses and may hold spaces or ')', so fields
  // are split after the last ')' and its space. Field 0 is then the state and field 1 the parent
  // pid, which must not be this test.
  const QStringList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  EXPECT_NE(fields.value(1).toInt(), ::getpid());
}

TEST_F(ProcessTest, StartFailureAndLateWindow) {
  ProcessInformation pi;
  qint32 window = 0;
  // A missing program gives pid 0 and window -1.
  StartProcess(env_.root() + "/no/such/program", {}, window, pi, SW_HIDE);
  EXPECT_EQ(pi.dwProcessId, 0);
  EXPECT_EQ(window, -1);

  // A window published after the 500 ms wait is not found; the process runs.
  const qint32 pid = Start(kChild, {"--window-delay", "900"}, &window);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(window, -1);
  // The window wait gave up, yet the child still runs under its own name.
  EXPECT_TRUE(IsProcessExe(pid, kChildName));

  // Without a window at all.
  const qint32 plain = Start(kChild, {}, &window);
  ASSERT_GT(plain, 0);
  EXPECT_EQ(window, -1);
}

TEST_F(ProcessTest, IsProcessExeComparesWholeNameIgnoringCase) {
  const qint32 pid = Start(kChild, {});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Running(pid));
  // Only the exact name, in any case, matches. A prefix, a longer name, an added extension and the
  // empty string are all false.
  const struct {
    QString name;
    bool expected;
  } rows[] = {
      {"orvane_test_child", true},   {"ORVANE_TEST_CHILD", true}, {"Orvane_Test_Child", true},
      {"orvane_test", false},        {"orvane_test_child_x", false},
      {"orvane_test_child.exe", false}, {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(IsProcessExe(pid, row.name), row.expected) << row.name.toStdString();

  EXPECT_FALSE(IsProcessExe(0, kChildName));
  EXPECT_FALSE(IsProcessExe(-1, kChildName));
  ::kill(pid, SIGKILL);
  // Polled because SIGKILL takes effect asynchronously.
  EXPECT_TRUE(WaitFor([&] { return !IsProcessExe(pid, kChildName); }));
}

TEST_F(ProcessTest, HideAndShowThroughTheWindowToken) {
  const QString state = env_.root() + "/state.txt";
  qint32 window = 0;
  const qint32 pid = Start(kChild, {"--window", "--state", state}, &window);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(window, pid);

  // The child writes its state file on every Show and Hide event, so each call is seen by polling
  // that file.
  UnhideWindow(window);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(state) == "shown"; }));
  HideWindow(window);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(state) == "hidden"; }));
  UnhideWindow(window);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(state) == "shown"; }));

  // No token: nothing is sent anywhere.
  HideWindow(0);
  HideWindow(-1);
  UnhideWindow(0);
  // Checked at once, not polled, because nothing should change.
  EXPECT_EQ(ReadFile(state), "shown");
}

// A process of the same name run by another user (uid 65534); needs root.
pid_t StartAsNobody(const QString& program) {
  // Groups are dropped first, then the gid, then the uid, because after setuid to 65534 the
  // process could no longer change its groups. Exit code 126 marks a failed drop and 127 a failed
  // exec. A failed fork returns -1, which the caller treats as no foreign process.
  const QByteArray path = QFile::encodeName(program);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setgroups(0, nullptr);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    ::execl(path.constData(), path.constData(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

TEST_F(ProcessTest, KillEndsOnlyOwnProcessesOfExactlyThatName) {
  const qint32 a = Start(kChild, {});
  const qint32 stubborn = Start(kChild, {"--ignore-term"});
  // The kChildX name only extends the target name, so a prefix or substring match would wrongly
  // end it.
  const qint32 other = Start(kChildX, {});

  // A running program whose file has since been removed keeps its name.
  QTemporaryDir copyDir;
  // The copy keeps exactly kChildName, so after its file is removed the name must still be found
  // without the file on disk.
  const QString copy = copyDir.path() + "/" + kChildName;
  ASSERT_TRUE(QFile::copy(kChild, copy));
  const qint32 removed = Start(copy, {});
  ASSERT_TRUE(Running(removed));
  ASSERT_TRUE(QFile::remove(copy));

  pid_t foreign = 0;
  // Only root can switch user. Otherwise foreign stays 0, the rest still runs, and the test is
  // skipped at its end.
  if (::geteuid() == 0) foreign = StartAsNobody(kChild);
  for (qint32 pid : {a, stubborn, removed}) ASSERT_TRUE(Running(pid)) << pid;
  ASSERT_TRUE(Running(other, "orvane_test_child_x"));
  const bool haveForeign = foreign > 0 && Running(foreign);

  EXPECT_TRUE(IsProcessExe(removed, kChildName));

  // The name is matched with case.
  KillProcessesByName("ORVANE_TEST_CHILD");
  KillProcessesByName("orvane_test");
  for (qint32 pid : {a, stubborn, removed}) EXPECT_TRUE(IsProcessExe(pid, kChildName)) << pid;

  // The checks after this call are not polled, so it must return only once its targets are gone,
  // the one that ignores SIGTERM included.
  KillProcessesByName(kChildName);
  EXPECT_FALSE(IsProcessExe(a, kChildName));
  EXPECT_FALSE(IsProcessExe(stubborn, kChildName));  // SIGKILL after the grace
  EXPECT_FALSE(IsProcessExe(removed, kChildName));
  EXPECT_TRUE(IsProcessExe(other, "orvane_test_child_x"));
  if (haveForeign) {
    EXPECT_TRUE(IsProcessExe(foreign, kChildName));
  }

  // This process is the test's own fork, so it is killed and reaped here.
  if (foreign > 0) {
    ::kill(foreign, SIGKILL);
    ::waitpid(foreign, nullptr, 0);
  }
  if (!haveForeign) GTEST_SKIP() << "another user's process needs root to simulate";
}

}  // namespace
