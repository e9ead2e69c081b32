// A charger link to one chargersim charger on a real pseudo-terminal, in a
// simulation folder of the test's own.
//
//   class MyTest : public testsupport::SimLinkTest {};
//   TEST_F(MyTest, X) {
//     ASSERT_TRUE(StartSim("SIM001,kind=unit,config=C4"));
//     Sim("set SIM001 bat1.phase 3");
//     ...  link_ and info_ are ready for the protocol calls
//   }
#pragma once

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "charger_comm/qx_protocol.h"
#include "common/md2xx.h"
#include "tests/support/chargersim_process.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace testsupport {

class SimLinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureQApplication(); }
  void TearDown() override { CloseLink(); }

  // Starts chargersim with one charger ("<serial>,kind=...,<field>=<value>...")
  // and opens its adapter for the link.
  bool StartSim(const QString& spec) {
    serial_ = spec.section(',', 0, 0);
    if (!sim_.Start({spec})) {
      ADD_FAILURE() << sim_.error().toStdString();
      return false;
    }
    return OpenLink();
  }
  // The same serial with another charger behind it: a new simulator run.
  bool RestartSim(const QString& spec) {
    CloseLink();
    sim_.Stop();
    if (!sim_.WaitForAdapter(serial_, false)) return false;
    return StartSim(spec);
  }
  // The first charger of the test, or the next one on the same serial, with a
  // link and a record that know nothing of it yet.
  bool SwitchTo(const QString& spec) {
    link_.Mode = 0;
    info_ = mQXProtocol::ChargerInfo();
    return serial_.isEmpty() ? StartSim(spec) : RestartSim(spec);
  }
  bool OpenLink() {
    link_.Handle = mD2XX::OpenFTDevice(serial_);
    link_.Silent = mQXProtocol::kTrue;
    if (link_.Handle == 0) ADD_FAILURE() << mD2XX::FTLastError.toStdString();
    return link_.Handle != 0;
  }
  void CloseLink() {
    if (link_.Handle) d2xx::Driver().FT_Close(link_.Handle);
    link_.Handle = 0;
  }
  // A control line that must succeed, with the serial after the command word:
  // Sim("set bat1.phase 3") sends "set SIM001 bat1.phase 3".
  void Sim(const QString& line) {
    const QString full = line.section(' ', 0, 0) + " " + serial_ + " " + line.section(' ', 1);
    const QString answer = sim_.Command(full);
    ASSERT_TRUE(answer.startsWith("OK")) << full.toStdString() << " -> " << answer.toStdString();
  }
  QString SimAnswer(const QString& line) { return sim_.Command(line); }
  // Frames with a good checksum the charger has received so far.
  int Frames() {
    const QString stats = sim_.Command("stats " + serial_);
    const QRegularExpressionMatch m = QRegularExpression("frames=(\\d+)").match(stats);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }

  ScopedTestEnv env_;
  ChargerSimProcess sim_{env_.simDir()};
  QString serial_;
  mQXProtocol::ChargerLink link_;
  mQXProtocol::ChargerInfo info_;
};

}  // namespace testsupport
