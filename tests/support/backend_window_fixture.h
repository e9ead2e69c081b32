// A back-end window in the test process on the monitor link of one slot: the
// test plays the monitor through the slot's maps (prepared in SetUp), loads
// the window as the program does and runs its ticks itself, on a clock of
// its own. For programs that link the back-end.
//
//   class MyTest : public testsupport::BackendWindowTest {
//    protected:
//     MyTest() : BackendWindowTest(2, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))) {}
//   };
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <memory>
#include <optional>

#include "backend/frm_main.h"
#include "tests/support/monitor_harness.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace testsupport {

// A clock that stands where the test puts it.
class TestClock : public BackendClock {
 public:
  explicit TestClock(const QDateTime& start) : now(start) {}
  QDateTime now;
  QDateTime Now() const override { return now; }
};

class BackendWindowTest : public ::testing::Test {
 protected:
  BackendWindowTest(int slot, const QDateTime& start) : monitor_(slot), clock_(start) {}

  static void SetUpTestSuite() { EnsureQApplication(); }

  void SetUp() override {
    QString error;
    ASSERT_TRUE(monitor_.PrepareFiles(&error)) << error.toStdString();
    ASSERT_TRUE(monitor_.CreateMaps());
  }

  void TearDown() override {
    if (window_ && !ended_) window_->Form_Unload();
    window_.reset();
  }

  // Loads the window as the program does; the test runs the ticks itself.
  void Load(const QString& words) {
    window_ = std::make_unique<frmMain>(clock_);
    window_->EndProcess = [this](int code) { ended_ = code; };
    window_->Form_Load(QStringList{QString::number(monitor_.slot())} + words.split(QLatin1Char(' ')));
    window_->tmrCharger->stop();
    window_->tmrMap->stop();
  }

  ScopedTestEnv env_;
  MonitorHarness monitor_;
  TestClock clock_;
  std::unique_ptr<frmMain> window_;
  std::optional<int> ended_;
};

}  // namespace testsupport
