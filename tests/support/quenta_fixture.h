// A test that plays the monitor of one slot for the real Quenta, with
// chargersim for the charger, in folders of its own; Quenta is asked to stop
// at the end of each test (its standard error shown when the test failed).
//
//   class MyTest : public testsupport::QuentaTest {
//    protected:
//     MyTest() : QuentaTest(3) {}
//   };
#pragma once

#include <gtest/gtest.h>

#include "tests/support/chargersim_process.h"
#include "tests/support/monitor_harness.h"
#include "tests/support/qt_app.h"
#include "tests/support/quenta_process.h"
#include "tests/support/test_env.h"

namespace testsupport {

class QuentaTest : public ::testing::Test {
 protected:
  explicit QuentaTest(int slot) : monitor_(slot) {}

  static void SetUpTestSuite() { EnsureQApplication(); }

  void TearDown() override { quenta_.Stop(HasFailure()); }

  // The monitor's part of a back-end start: its files and maps, the adapter
  // assigned to the slot, then Quenta started on that adapter.
  ::testing::AssertionResult StartQuenta(const QString& adapter, qint32 udpPort = 0) {
    QString error;
    if (!monitor_.PrepareFiles(&error)) return ::testing::AssertionFailure() << error.toStdString();
    if (!monitor_.CreateMaps()) return ::testing::AssertionFailure() << "the shared maps cannot be made";
    monitor_.Assign(adapter, udpPort);
    if (!quenta_.Start(adapter)) return ::testing::AssertionFailure() << "Quenta does not start";
    return ::testing::AssertionSuccess();
  }

  ScopedTestEnv env_;
  ChargerSimProcess sim_{env_.simDir()};
  MonitorHarness monitor_;
  QuentaProcess quenta_{monitor_};
};

}  // namespace testsupport
