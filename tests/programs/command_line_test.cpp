// Every program answers --help and --version before anything else starts,
// refuses an unknown option with exit code 2, and a start that fails ends
// with a non-zero exit code.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "common/settings_keys.h"
#include "tests/support/map_exists.h"
#include "tests/support/monitor_harness.h"
#include "tests/support/test_env.h"

namespace {

using testsupport::BinPath;

struct Outcome {
  int exitCode = -1;
  bool ended = false;
  QString out;
  QString err;
};

Outcome RunProgram(const QString& program, const QStringList& args,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(environment);
  p.start(BinPath(program), args);
  Outcome r;
  if (!p.waitForStarted(10000)) return r;
  p.closeWriteChannel();
  r.ended = p.waitForFinished(20000);
  if (!r.ended) {
    p.kill();
    p.waitForFinished(5000);
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

bool AnyMapExists() {
  for (int slot = 0; slot < 4; ++slot)
    if (testsupport::MapExists(settingskeys::MonitorMapName(slot)) ||
        testsupport::MapExists(settingskeys::ChartMapName(slot)))
      return true;
  return false;
}

class CommandLineTest : public ::testing::TestWithParam<const char*> {
 protected:
  testsupport::ScopedTestEnv env_;
};

TEST_P(CommandLineTest, HelpIsTheUsageOnStandardOutput) {
  const QString program = GetParam();
  const Outcome r = RunProgram(program, {"--help"});
  ASSERT_TRUE(r.ended) << "it did not end: it started instead";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.startsWith("Usage: " + program)) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("--version")) << r.out.toStdString();
  EXPECT_TRUE(r.out.contains("Environment:")) << r.out.toStdString();
  EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
  EXPECT_FALSE(AnyMapExists());
}

TEST_P(CommandLineTest, VersionIsTheProjectsVersion) {
  const QString program = GetParam();
  // Beside the program's own words too: it answers before it reads them.
  const Outcome r = RunProgram(program, {"0", "X", "--version"});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, program + " " ORVANE_VERSION_TEXT "\n");
  EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
  EXPECT_FALSE(AnyMapExists());
}

TEST_P(CommandLineTest, AnUnknownOptionIsRefusedWithTheUsage) {
  const QString program = GetParam();
  for (const QString& word : {QStringLiteral("--frobnicate"), QStringLiteral("--help=yes")}) {
    const Outcome r = RunProgram(program, {word});
    ASSERT_TRUE(r.ended) << word.toStdString();
    EXPECT_EQ(r.exitCode, 2) << word.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("Usage: " + program)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(word)) << r.err.toStdString();
  }
  EXPECT_FALSE(AnyMapExists());
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLineTest,
                         ::testing::Values("Orvane", "Quenta", "Dravik", "chargersim"),
                         [](const auto& info) { return std::string(info.param); });

// Without a monitor (no maps here) and with a wrong slot the back-end shows
// its message and ends with a failure, not with success.
TEST(StartupFailure, QuentaEndsNonZeroWithItsMessage) {
  testsupport::ScopedTestEnv env;
  const QStringList lines[] = {{}, {"9", "X"}, {"0", "SIM001"}, {"3", "SIM001", "DEBUG"}};
  for (const QStringList& args : lines) {
    const Outcome r = RunProgram("Quenta", args);
    ASSERT_TRUE(r.ended) << args.join(' ').toStdString();
    EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains("Errors opening the Memory Files (01)! The program cannot work"))
        << r.err.toStdString();
  }
  EXPECT_FALSE(AnyMapExists());
}

// The chart viewer without its slot's chart map, with a slot outside 0 to 3
// or with a channel outside 1 to 8.
TEST(StartupFailure, DravikEndsNonZeroWithItsMessage) {
  testsupport::ScopedTestEnv env;
  struct Case {
    QStringList args;
    bool withMaps;
    const char* message;
  };
  const char* noMap = "Errors opening the Memory Files (02)! The program cannot work";
  const Case cases[] = {
      {{"0", "1", "QXN8 #1234"}, false, noMap},
      {{}, false, "Invalid channel number: 0. The program cannot work"},
      {{"4", "1", "QXN8 #1234"}, true, noMap},
      {{"0", "9", "QXN8 #1234"}, true, "Invalid channel number: 9. The program cannot work"},
      {{"0", "-1", "QXN8 #1234"}, true, "Invalid channel number: -1. The program cannot work"},
  };
  for (const Case& c : cases) {
    testsupport::MonitorHarness monitor(0);
    if (c.withMaps) {
      ASSERT_TRUE(monitor.CreateMaps());
    }
    const Outcome r = RunProgram("Dravik", c.args);
    ASSERT_TRUE(r.ended) << c.args.join(' ').toStdString();
    EXPECT_EQ(r.exitCode, 1) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
  }
}

TEST(StartupFailure, ChargersimEndsNonZeroWithItsMessage) {
  testsupport::ScopedTestEnv env;
  QProcessEnvironment noSimDir = QProcessEnvironment::systemEnvironment();
  noSimDir.remove("ORVANE_SIM_DIR");
  struct Case {
    QStringList args;
    const char* message;
  };
  const Case cases[] = {
      {{"--charger", "SIM001"}, "no simulation folder"},
      {{"--dir", env.simDir(), "--charger", "SIM 001"}, "chargersim:"},
      {{"--dir", env.simDir(), "--charger", "SIM001", "--battery", "SIM001 9"}, "--battery"},
      {{"--dir", env.simDir(), "--speed", "fast"}, "--speed"},
      {{"--dir", env.simDir(), "stray"}, "unexpected argument"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunProgram("chargersim", c.args, noSimDir);
    ASSERT_TRUE(r.ended) << c.args.join(' ').toStdString();
    EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
  }
}

}  // namespace
