// The monitor's command line and the back-end's arguments it makes.
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/mshare_data.h"
#include "monitor/frm_main.h"
#include "tests/support/qt_app.h"

namespace {

TEST(MonitorRulesTest, DebugModeOnlyForTheWordAlone) {
  const struct {
    const char* commandLine;
    bool debug;
  } cases[] = {
      {"DEBUG", true}, {"debug", true}, {"  Debug  ", true}, {"", false},
      {"DEBUG x", false}, {"x DEBUG", false}, {"DEBUGGING", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frmMain::IsDebugCommandLine(QString::fromLatin1(c.commandLine)), c.debug) << c.commandLine;
}

TEST(MonitorRulesTest, BackEndArgumentsAreSlotSerialAndDebug) {
  testsupport::EnsureQApplication();
  frmMain w;
  w.ProgramFolder = QStringLiteral("/opt/with blanks/");
  w.Slots[2].UsbSerial = QStringLiteral("A1B2C3D4  ");
  EXPECT_EQ(w.BackEndProgramPath(), QStringLiteral("/opt/with blanks/Quenta"));
  EXPECT_EQ(w.BackEndArguments(2), QStringList({"2", "A1B2C3D4"}));
  w.DebugMode = true;
  EXPECT_EQ(w.BackEndArguments(2), QStringList({"2", "A1B2C3D4", "DEBUG"}));
}

TEST(MonitorRulesTest, ABackEndRunsFromItsStartOn) {
  testsupport::EnsureQApplication();
  frmMain w;
  const struct {
    const char* what;
    bool inUse;
    qint32 pid;
    bool running;
  } cases[] = {
      {"no slot in use", false, 0, false},
      // Started, its window not published yet.
      {"a slot in use", true, 0, true},
      {"a freed slot whose process is no back-end", false, static_cast<qint32>(::getpid()), false},
  };
  for (const auto& c : cases) {
    w.Slots[1].InUse = c.inUse;
    w.Slots[1].Pid = c.pid;
    mShareData::MonitorLinkRecs[1].BackEndHwnd = 0;
    EXPECT_EQ(w.IsOneMonitorRunning(), c.running) << c.what;
  }
}

}  // namespace
