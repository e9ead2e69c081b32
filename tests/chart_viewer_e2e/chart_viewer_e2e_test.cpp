// The chart viewer with real processes: chargersim plays a charger whose
// battery charges sped up, Quenta logs it, the test plays the monitor. Dravik
// is started as the back-end's chart button starts it; beside it a viewer
// window in this process shows what Dravik shows (offscreen nothing of
// Dravik can be seen) and leaves a screenshot in the test output folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <memory>

#include "chart_control/kvbatchart_impl.h"
#include "chart_viewer/frm_main.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/ui_services.h"
#include "tests/support/quenta_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using testsupport::WaitFor;

constexpr int kSlot = 1;
constexpr int kChannel = 2;
const QString kAdapter = QStringLiteral("SIM005");
const QString kModel = QStringLiteral("QXN4D");
const QString kChargerSerial = QStringLiteral("QX-0815");
// Slot, channel and the title "<model> #<serial>": the back-end's arguments.
const QStringList kViewerArgs = {QString::number(kSlot), QString::number(kChannel),
                                 kModel + " #" + kChargerSerial};

class ChartViewerE2ETest : public testsupport::QuentaTest {
 protected:
  ChartViewerE2ETest() : QuentaTest(kSlot) {}

  void TearDown() override {
    if (window_ && !windowEnded_) window_->CloseViewer();
    window_.reset();
    mShareData::DeleteSharedMap02(kSlot);
    if (viewer_.state() != QProcess::NotRunning) {
      viewer_.kill();
      viewer_.waitForFinished(5000);
    }
    if (HasFailure()) std::fputs(viewer_.readAllStandardError().constData(), stderr);
    QuentaTest::TearDown();
  }

  void Sim(const QString& line) { ASSERT_EQ(sim_.Command(line), "OK") << line.toStdString(); }
  qint16 SamplingState() { return monitor_.ReadChartLink().Channel(kChannel).SamplingState; }
  qint64 TableRows() {
    localdb::Connection conn;
    QList<QVariantList> rows;
    if (!conn.OpenReadOnly(samples_) ||
        !conn.Execute(QStringLiteral("SELECT COUNT(*) FROM B%1").arg(kChannel), {}, &rows) || rows.isEmpty())
      return 0;
    return rows.first().value(0).toLongLong();
  }
  glimora::KvBatChartImpl& Chart() { return ImplOf(*window_->KvBatChart1); }

  QString samples_;
  QProcess viewer_;
  std::unique_ptr<dravik::frmMain> window_;
  bool windowEnded_ = false;
  int windowExitCode_ = -1;
};

TEST_F(ChartViewerE2ETest, FollowsTheChannelWhileTheBackEndLogsItAndEndsWithTheBackEnd) {
  ASSERT_TRUE(sim_.Start({kAdapter + ",model=" + kModel + ",serial=" + kChargerSerial +
                          ",bat1.phase=0,bat2.phase=0"},
                         {"--speed", "40"}))
      << sim_.error().toStdString();
  ASSERT_TRUE(StartQuenta(kAdapter));
  ASSERT_TRUE(monitor_.WaitForRecord(
      [](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == 1; }, 45000));
  mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();
  samples_ = mDBOperations::QXLogDBPath(kSlot);

  Sim("insert " + kAdapter + " " + QString::number(kChannel) + " serial=4712,soc=30");
  ASSERT_TRUE(WaitFor([&] { return SamplingState() == 1 && TableRows() >= 2; }, 60000));

  // The viewer as the chart button starts it, and its twin in this process.
  viewer_.start(testsupport::BinPath("Dravik"), kViewerArgs);
  ASSERT_TRUE(viewer_.waitForStarted(10000));
  mUi::UiScript ui;
  window_ = std::make_unique<dravik::frmMain>();
  window_->EndProcess = [this](int code) {
    windowEnded_ = true;
    windowExitCode_ = code;
  };
  window_->Form_Load(kViewerArgs);
  window_->show();
  ASSERT_FALSE(windowEnded_);
  EXPECT_EQ(window_->windowTitle(), "Chart: QXN4D #QX-0815 ch-2");

  // The window samples the growing table while the back-end logs the channel.
  ASSERT_TRUE(WaitFor([&] { return Chart().Sampling; }, 5000));
  const qint32 first = Chart().SampleCount;
  EXPECT_GE(first, 2);
  ASSERT_TRUE(WaitFor([&] { return Chart().SampleCount >= first + 3; }, 60000))
      << "rows stayed at " << Chart().SampleCount;
  EXPECT_EQ(viewer_.state(), QProcess::Running);
  EXPECT_TRUE(ui.Texts().isEmpty()) << ui.Texts().join('\n').toStdString();

  const QString dir = QStringLiteral(ORVANE_TEST_OUTPUT_DIR);
  ASSERT_TRUE(QDir().mkpath(dir));
  EXPECT_TRUE(window_->grab().save(dir + "/chart_viewer_charge.png"));

  // The battery taken out: logging stops, the last picture stays.
  Sim("remove " + kAdapter + " " + QString::number(kChannel));
  ASSERT_TRUE(WaitFor([&] { return SamplingState() == 0; }, 30000));
  ASSERT_TRUE(WaitFor([&] { return !Chart().Sampling; }, 5000));
  EXPECT_FALSE(window_->SamplingStarted);
  EXPECT_GE(Chart().SampleCount, first + 3);
  EXPECT_EQ(viewer_.state(), QProcess::Running);

  // The back-end's stop: its close requests end both viewers.
  monitor_.RequestStop(1, false);
  ASSERT_TRUE(viewer_.waitForFinished(20000));
  EXPECT_EQ(viewer_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(viewer_.exitCode(), 0);
  EXPECT_TRUE(WaitFor([&] { return windowEnded_; }, 5000));
  EXPECT_EQ(windowExitCode_, 0);
  EXPECT_EQ(monitor_.ReadChartLink().Channel(kChannel).CloseRequest, 1);
}

}  // namespace
