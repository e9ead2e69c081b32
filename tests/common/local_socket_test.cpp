// Single instance and window tokens, each between two real processes that
// meet in the test's own runtime folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include "common/mlibrary.h"
#include "common/window_token.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

// A peer program whose stdout is read line by line.
class Peer {
 public:
  // Only starts the peer; whether it really got going shows later, through WaitForLine or the
  // process state.
  explicit Peer(const QStringList& args) {
    process_.setProgram(COMMON_PEER);
    process_.setArguments(args);
    process_.start();
  }
  // Kills a peer that is still running, so that a test ending early leaves no window program
  // behind; the wait keeps this to five seconds at most.
  ~Peer() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  // Waits for a line that starts with prefix; returns it, "" on time-out.
  QByteArray WaitForLine(const QByteArray& prefix, int timeoutMs = 10000) {
    // Lines that do not start with the prefix are read and dropped, so a later call never sees
    // them. An empty array comes back once the deadline has passed, or once the peer has exited
    // with no matching line left in the buffer. Each wait asks for at least 1 ms.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
      while (process_.canReadLine()) {
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith(prefix)) return line;
      }
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return QByteArray();
      process_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
  }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
};

class LocalSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::EnsureQApplication(); }
  // The tests build their expected socket paths from env_.runtimeDir(), which is also what
  // RuntimeFolder() returns.
  testsupport::ScopedTestEnv env_;
};

TEST_F(LocalSocketTest, SocketsLiveInTheRuntimeFolder) {
  EXPECT_EQ(mLibrary::RuntimeFolder(), env_.runtimeDir() + "/");
  EXPECT_EQ(mWindowToken::WindowTokenSocketPath(42), env_.runtimeDir() + "/orvane-window-42");
}

TEST_F(LocalSocketTest, WithoutRuntimeDirAPrivateTmpFolderServes) {
  // With XDG_RUNTIME_DIR unset, the folder must be a directory under /tmp with no group or other
  // permission bits set.
  qunsetenv("XDG_RUNTIME_DIR");
  const QString folder = mLibrary::RuntimeFolder();
  EXPECT_TRUE(folder.startsWith("/tmp/orvane-")) << folder.toStdString();
  QFileInfo info(folder);
  EXPECT_TRUE(info.isDir());
  EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
            QFile::Permissions());
}

TEST_F(LocalSocketTest, SecondStartRaisesTheFirstAndEnds) {
  Peer first({"instance", "OrvaneTest"});
  ASSERT_EQ(first.WaitForLine("running"), "running");

  // The second program with the same name must exit with code 0 without printing "running", and
  // the first must report its window shown.
  Peer second({"instance", "OrvaneTest"});
  ASSERT_TRUE(second.process().waitForFinished(10000));
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 0);
  EXPECT_FALSE(second.process().readAllStandardOutput().contains("running"));
  EXPECT_EQ(first.WaitForLine("shown"), "shown");  // the first one's window came forward
}

TEST_F(LocalSocketTest, StartAfterACrashedInstanceTakesTheName) {
  {
    Peer crashed({"instance", "OrvaneTest"});
    ASSERT_EQ(crashed.WaitForLine("running"), "running");
    // A killed instance leaves its socket file behind; the next start must still take the name,
    // and a start after that must end at once.
    crashed.process().kill();  // leaves its socket file behind
    crashed.process().waitForFinished(5000);
  }
  Peer next({"instance", "OrvaneTest"});
  EXPECT_EQ(next.WaitForLine("running"), "running");
  Peer another({"instance", "OrvaneTest"});
  EXPECT_TRUE(another.process().waitForFinished(10000));
  EXPECT_EQ(next.WaitForLine("shown"), "shown");
}

TEST_F(LocalSocketTest, OtherProgramNamesDoNotMeet) {
  Peer first({"instance", "OrvaneTest"});
  ASSERT_EQ(first.WaitForLine("running"), "running");
  // Different names must not meet: both programs go on running.
  Peer other({"instance", "OtherProgram"});
  EXPECT_EQ(other.WaitForLine("running"), "running");
}

TEST_F(LocalSocketTest, WindowTokenShowsAndHidesAnotherProcessWindow) {
  Peer backend({"window"});
  const QByteArray line = backend.WaitForLine("token ");
  ASSERT_FALSE(line.isEmpty());
  // "token " is six characters, so the number starts at index 6; it must equal the peer's process
  // id.
  const qint32 token = line.mid(6).toInt();
  EXPECT_EQ(token, static_cast<qint32>(backend.process().processId()));

  EXPECT_TRUE(mWindowToken::ShowWindowByToken(token));
  EXPECT_EQ(backend.WaitForLine("shown"), "shown");
  EXPECT_TRUE(mWindowToken::HideWindowByToken(token));
  EXPECT_EQ(backend.WaitForLine("hidden"), "hidden");
  // A command the peer does not know gives false.
  EXPECT_FALSE(mWindowToken::SendWindowCommand(token, "maximise"));
}

TEST_F(LocalSocketTest, TokensWithoutAProcessGiveFalse) {
  // 0 and -1 are never process ids; 999999999 is expected to have no peer.
  for (qint32 token : {0, -1}) {
    EXPECT_FALSE(mWindowToken::ShowWindowByToken(token)) << token;
    EXPECT_FALSE(mWindowToken::HideWindowByToken(token)) << token;
  }
  EXPECT_FALSE(mWindowToken::ShowWindowByToken(999999999));
}

TEST_F(LocalSocketTest, PublishedTokenIsThisProcess) {
  QWidget window;
  // A null window publishes nothing and gives 0.
  EXPECT_EQ(mWindowToken::PublishWindowToken(nullptr), 0);
  const qint32 token = mWindowToken::PublishWindowToken(&window);
  EXPECT_EQ(token, static_cast<qint32>(QCoreApplication::applicationPid()));
  EXPECT_TRUE(QFileInfo::exists(mWindowToken::WindowTokenSocketPath(token)));
}

}  // namespace
