// The monitor's command line and the back-end's arguments it makes.
#include <gtest/gtest.h>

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

}  // namespace
