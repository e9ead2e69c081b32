// Both charts of the control on a charge that the real back-end logged while
// chargersim charged a battery: the per-charge log as the fleet window opens
// it, saved as screenshots in the test output folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>

#include "chart_control/kvbatchart_impl.h"
#include "common/local_db.h"
#include "common/mdboperations.h"
#include "tests/support/quenta_fixture.h"
#include "tests/support/wait_for.h"

namespace {

constexpr int kSlot = 1;
const QString kAdapter = QStringLiteral("SIM021");
const QString kCharger = kAdapter +
                         ",kind=unit,config=9856112340,bat1.phase=0,bat2.phase=0,bat3.phase=0,"
                         "bat4.phase=0,bat5.phase=0,bat6.phase=0,bat7.phase=0,bat8.phase=0";
// Rows of the log before the screenshots: one about every five seconds.
constexpr int kRows = 10;

// Returns an empty list while the file is missing or cannot be opened read-only, so the waits
// below can poll before the back-end has created the database and read an empty result as "not
// yet".
QList<QVariantList> Query(const QString& path, const QString& sql) {
  QList<QVariantList> rows;
  localdb::Connection conn;
  if (QFile::exists(path) && conn.OpenReadOnly(path)) conn.Execute(sql, {}, &rows);
  return rows;
}

class RealChargeTest : public testsupport::QuentaTest {
 protected:
  RealChargeTest() : QuentaTest(kSlot) {}
};

TEST_F(RealChargeTest, BothChartsOfALoggedCharge) {
  // The simulator's error text goes into the failure message, so a failed start shows its cause.
  ASSERT_TRUE(sim_.Start({kCharger}, {"--speed", "40"})) << sim_.error().toStdString();
  ASSERT_TRUE(StartQuenta(kAdapter));
  // The simulator must answer exactly "OK"; the battery inserted here is the one whose log the
  // rest of the test reads.
  ASSERT_EQ(sim_.Command("insert " + kAdapter +
                         " 1 serial=4711,date=2014-05-03,model=PACK-CHART,soc=30,cycles=12,fcc=4300"),
            "OK");

  const QString fleet = mDBOperations::FleetDbPath();
  qint32 id = 0;
  // Polls for up to 60 s until the fleet database holds a Datalog row for the battery; id stays 0
  // until a row is read, so 0 keeps the wait going.
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        const auto rows = Query(fleet, "SELECT ID FROM Datalog WHERE Serno = '04711-14'");
        if (!rows.isEmpty()) id = rows[0].value(0).toInt();
        return id != 0;
      },
      60000));
  const QString log = mDBOperations::SessionLogPath(id);
  // Before the log exists, Query gives an empty list, value(0).value(0) gives an invalid QVariant
  // and toInt() gives 0, so a missing file counts as zero rows and the wait goes on for up to 120
  // s.
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return Query(log, "SELECT COUNT(*) FROM ZyLog").value(0).value(0).toInt() >= kRows; },
      120000));

  // The library folder lives in a temporary directory for this test only and is cleared again
  // after the control's block, so the control is destroyed first.
  QTemporaryDir library;
  glimora::SetLibraryFolder(library.path());
  {
    KvBatChart control;
    control.resize(1000, 600);
    control.show();
    glimora::KvBatChartImpl& c = ImplOf(control);
    control.OpenData(log, "ZyLog");
    ASSERT_GE(c.SampleCount, kRows);
    EXPECT_TRUE(c.cmdZoomExt->isEnabled());
    const QString out = QStringLiteral(ORVANE_TEST_OUTPUT_DIR);
    ASSERT_TRUE(QDir().mkpath(out));
    // Each pass selects one chart and forces a full redraw with its image map; an upper x bound
    // equal to Duration shows the whole charge is in view. Chart 0 is saved as the voltage/current
    // picture, chart 1 as the cell voltage picture.
    for (int chart = 0; chart < 2; ++chart) {
      c.optChart[size_t(chart)]->click();
      c.ChartViewer[size_t(chart)]->UpdateViewPort(true, true);
      const auto& drawn = c.Drawn[size_t(chart)];
      ASSERT_TRUE(drawn.chart) << chart;
      EXPECT_EQ(drawn.chart->xAxis().upper, c.Duration);
      EXPECT_FALSE(c.ChartViewer[size_t(chart)]->ImageMap().isEmpty());
      EXPECT_TRUE(control.grab().save(
          out + (chart == 0 ? "/chart_voltage_current.png" : "/chart_cell_voltage.png")));
    }
  }
  // Clearing the setting keeps later tests from using a folder that is removed when this test
  // ends.
  glimora::SetLibraryFolder(QString());
}

}  // namespace
