// Every program answers -h, --help and --version (and -V, where the word
// means nothing else) before anything else starts, refuses an unknown option
// with exit code 2 in the same words, and a start that fails ends with a
// non-zero exit code.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "common/settings_keys.h"
#include "tests/support/map_exists.h"
#include "tests/support/monitor_harness.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_for.h"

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

// What a program does with a command line of options.
enum class Answer {
  Help,     // the usage (or more) on standard output, exit code 0
  Version,  // "<program> <version>" on standard output, exit code 0
  Unknown,  // "<program>: unknown option <word>" and the usage on standard error, exit code 2
  Starts,   // the word means nothing to it: the program starts
};

struct OptionCase {
  const char* program;
  QStringList args;
  Answer answer;
};

// The monitor, started by a word it ignores, makes its maps; asked to end as
// the desktop does, it ends and takes them away.
void ExpectTheMonitorStarts(const QStringList& args) {
  QProcess p;
  p.start(BinPath("Orvane"), args);
  ASSERT_TRUE(p.waitForStarted(10000));
  EXPECT_TRUE(testsupport::WaitFor(AnyMapExists, 20000)) << "no map: it did not start";
  p.terminate();
  EXPECT_TRUE(p.waitForFinished(20000));
  EXPECT_FALSE(AnyMapExists());
}

TEST(CommandLine, EveryProgramAnswersItsOptionsBeforeItStarts) {
  testsupport::ScopedTestEnv env;
  const QList<OptionCase> cases = {
      {"Orvane", {"-h"}, Answer::Help},
      {"Orvane", {"--help"}, Answer::Help},
      {"Orvane", {"--version"}, Answer::Version},
      {"Orvane", {"--frobnicate"}, Answer::Unknown},
      {"Orvane", {"--help=yes"}, Answer::Unknown},
      // The monitor ignores every word but DEBUG: -V is one of them.
      {"Orvane", {"-V"}, Answer::Starts},
      {"Quenta", {"-h"}, Answer::Help},
      {"Quenta", {"--help"}, Answer::Help},
      {"Quenta", {"-V"}, Answer::Version},
      // Beside the program's own words too: it answers before it reads them.
      {"Quenta", {"0", "X", "--version"}, Answer::Version},
      {"Quenta", {"--frobnicate"}, Answer::Unknown},
      {"Quenta", {"--help=yes"}, Answer::Unknown},
      {"Dravik", {"-h"}, Answer::Help},
      {"Dravik", {"--help"}, Answer::Help},
      {"Dravik", {"-V"}, Answer::Version},
      {"Dravik", {"0", "X", "--version"}, Answer::Version},
      {"Dravik", {"--frobnicate"}, Answer::Unknown},
      {"Dravik", {"--help=yes"}, Answer::Unknown},
      {"chargersim", {"-h"}, Answer::Help},
      {"chargersim", {"--help"}, Answer::Help},
      {"chargersim", {"-V"}, Answer::Version},
      {"chargersim", {"0", "X", "--version"}, Answer::Version},
      {"chargersim", {"--frobnicate"}, Answer::Unknown},
      {"chargersim", {"--help=yes"}, Answer::Unknown},
      // Found by its own parser, told in the same words.
      {"chargersim", {"-v"}, Answer::Unknown},
      {"chargersim", {"--dir", env.simDir(), "-v"}, Answer::Unknown},
  };
  for (const OptionCase& c : cases) {
    const QString program = QLatin1String(c.program);
    SCOPED_TRACE((program + " " + c.args.join(' ')).toStdString());
    if (c.answer == Answer::Starts) {
      ExpectTheMonitorStarts(c.args);
      continue;
    }
    const Outcome r = RunProgram(program, c.args);
    ASSERT_TRUE(r.ended) << "it did not end: it started instead";
    switch (c.answer) {
      case Answer::Help:
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.startsWith("Usage: " + program)) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("--version")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("-h, --help")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("Environment:")) << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        break;
      case Answer::Version:
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, program + " " ORVANE_VERSION_TEXT "\n");
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        break;
      case Answer::Unknown:
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.startsWith(program + ": unknown option " + c.args.last() + "\nUsage: " +
                                     program))
            << r.err.toStdString();
        break;
      case Answer::Starts:
        break;
    }
    EXPECT_FALSE(AnyMapExists());
  }
}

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
