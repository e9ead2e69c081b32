// The monitor closes the Ziravav Uvudoz with its other windows: on Exit, when
// it unloads, and before the fleet-location dialog moves the fleet database.
#include <QApplication>
#include <QTimer>

#include "common/mdboperations.h"
#include "common/ui_services.h"
#include "fleet/doctor_analysis.h"
#include "fleet/frm_doctor.h"
#include "fleet/frm_fleet.h"
#include "monitor/frm_main.h"
#include "tests/doctor/doctor_fixture.h"

namespace {

// The windows that get a close event, in order.
class CloseLog : public QObject {
 public:
  // The filter is installed application-wide in the constructor and removed in the destructor, so
  // a log records only the closes that happen while it is in scope.
  CloseLog() { qApp->installEventFilter(this); }
  ~CloseLog() override { qApp->removeEventFilter(this); }
  QStringList closed;

 protected:
  // Only top-level widgets are recorded, by objectName. Returning false lets every event go on to
  // its target unchanged.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
      closed << watched->objectName();
    return false;
  }
};

class DoctorMonitorTest : public doctortest::DoctorTest {
 protected:
  void SetUp() override {
    DoctorTest::SetUp();
    id_ = AddCharge(IssueCharge());
    main_ = std::make_unique<frmMain>();
    // EndProcess is replaced so that ending the program only sets ended_, and the test process
    // keeps running.
    main_->EndProcess = [this](int) { ended_ = true; };
  }
  void TearDown() override {
    // The main window is destroyed before the base TearDown closes the remaining windows and the
    // fleet database.
    main_.reset();
    DoctorTest::TearDown();
  }
  // The fleet window and the Doctor on the charge, both open.
  void OpenBoth() {
    frmFleet::ShowFleet();
    ASSERT_NE(Open(id_), nullptr);
    ASSERT_TRUE(frmDoctor::Instance()->isVisible());
  }
  static bool DoctorOpen() { return frmDoctor::Instance() && frmDoctor::Instance()->isVisible(); }

  qint32 id_ = 0;
  std::unique_ptr<frmMain> main_;
  bool ended_ = false;
};

TEST_F(DoctorMonitorTest, ExitAndTransferCloseTheDoctorBeforeTheFleetWindow) {
  mUi::UiScript ui;  // the quit question takes its default, No
  OpenBoth();
  {
    CloseLog log;
    main_->mnuExit_Click();
    // Only the first two closes are compared, because Exit may close further windows after these
    // two.
    EXPECT_EQ(log.closed.mid(0, 2), (QStringList{"frmDoctor", "frmFleet"}));
  }
  EXPECT_FALSE(DoctorOpen());
  // The quit question got No from the script, so Exit closed the windows but did not end the
  // program.
  EXPECT_FALSE(ended_);

  OpenBoth();
  {
    CloseLog log;
    main_->CloseFleetWindows();
    EXPECT_EQ(log.closed, (QStringList{"frmDoctor", "frmFleet"}));
  }
  EXPECT_FALSE(DoctorOpen());

  OpenBoth();
  {
    CloseLog log;
    EXPECT_TRUE(main_->CloseMain(frmMain::UnloadMode::AppTaskManager));
    // Here other windows may close before the Doctor, so the pair is compared from wherever
    // frmDoctor appears in the log.
    EXPECT_EQ(log.closed.mid(log.closed.indexOf("frmDoctor"), 2), (QStringList{"frmDoctor", "frmFleet"}));
  }
  EXPECT_FALSE(DoctorOpen());
  EXPECT_TRUE(ended_);
}

TEST_F(DoctorMonitorTest, AMoveDuringARunStoresNothingAndClosesAfterIt) {
  MakeIssueLog(id_);
  OpenBoth();
  frmDoctor* w = frmDoctor::Instance();
  doctor::RunPauses().step = 0.3f;
  bool openDuringRun = false;
  // A step pause of 0.3 keeps the run going, and the timer fires while cmdGo_Click handles events,
  // so the move happens in the middle of the run.
  QTimer::singleShot(100, [&] {
    main_->CloseFleetWindows();
    openDuringRun = w->isVisible() && w->Running();
  });
  w->cmdGo_Click();
  EXPECT_TRUE(openDuringRun);
  // After the move nothing of the run is stored: BAnalysis stays 0 and CC_time stays null.
  // Processing events afterwards lets the postponed close take place.
  EXPECT_EQ(Row(id_).value("BAnalysis").toInt(), 0);
  EXPECT_TRUE(Row(id_).value("CC_time").isNull());
  QApplication::processEvents();
  EXPECT_FALSE(DoctorOpen());
}

}  // namespace
