// Loading a sample table into the control: axis ranges, voltage modes, the
// time range and the view ports while the table grows or is emptied, the
// search in the time column, the debug read-out and the chart choice.
#include <QLabel>
#include <QToolButton>
#include <cmath>
#include <functional>

#include "tests/chart_control/chart_fixture.h"

namespace {

using namespace charttest;
using glimora::AxisRange;

TEST(AxisRules, CurrentAxisFromTheSmallestAndLargestCurrent) {
  struct Row {
    double min, max;
    qint32 low, high;
  };
  const Row rows[] = {
      {150, 1800, 0, 2000},   {250, 1800, 50, 2000},   {0, 1800, 0, 2000},
      {-300, 1800, -500, 2000}, {-499, 1800, -500, 2000}, {-500, 1800, -700, 2000},
      {200, 1000, 0, 1200},   {201, 1000, 1, 1200},    {-1, 0, -500, 200},
      {-1000, -100, -1200, 100}, {0.5, 10.5, 0, 210},  // halves to the even neighbour
      // A damaged log: beyond a 32-bit integer the axis is held at its ends.
      {2147483647, 2147483647, 2147483447, 2147483647},
      {-3e9, 3e9, -2147483647 - 1, 2147483647},
  };
  for (const Row& r : rows) {
    // The rows show the rule: the axis reaches 200 beyond each extreme, a non-negative minimum
    // stops at 0, and a negative one goes to at least −500 (−300 gives −500, −500 gives −700).
    const AxisRange a = glimora::CurrentAxis(r.min, r.max);
    EXPECT_EQ(a.min, r.low) << r.min;
    EXPECT_EQ(a.max, r.high) << r.max;
  }
  // Only nulls in the column: the axis of a table without rows.
  const AxisRange none = glimora::CurrentAxis(chartkit::NoValue, chartkit::NoValue);
  EXPECT_EQ(none.min, 0);
  EXPECT_EQ(none.max, 4000);
}

TEST(AxisRules, TemperatureAxisFromTheSmallestAndLargestTemperature) {
  struct Row {
    double min, max;
    qint32 low, high;
  };
  // Worked: 22 − 5 = 17 and 31 + 10 = 41; 22.5 gives 17.5, which rounds to 18, and 30.5 gives
  // 40.5, which rounds to 40; the ends are held at the 32-bit limits.
  const Row rows[] = {{22, 31, 17, 41},
                      {22.5, 30.5, 18, 40},
                      {-10, 0, -15, 10},
                      {-2147483647 - 1.0, 2147483647, -2147483647 - 1, 2147483647},
                      {1e300, 1e300, 2147483647, 2147483647}};
  for (const Row& r : rows) {
    const AxisRange a = glimora::TemperatureAxis(r.min, r.max);
    EXPECT_EQ(a.min, r.low) << r.min;
    EXPECT_EQ(a.max, r.high) << r.max;
  }
}

TEST(AxisRules, WholeNumbersHalvesToEvenHeldAtTheEndsOfA32BitInteger) {
  struct Row {
    double value;
    qint32 whole;
  };
  const Row rows[] = {
      {2.5, 2},          {3.5, 4},           {-2.5, -2},          {-0.4, 0},
      {2147483647.4, 2147483647},             {2147483648.0, 2147483647},
      {-2147483648.6, -2147483647 - 1},       {-1e12, -2147483647 - 1},
      {std::nan(""), 0}, {HUGE_VAL, 2147483647}, {-HUGE_VAL, -2147483647 - 1},
  };
  // Halves round to the even neighbour, values beyond the range are held at its ends, and NaN
  // gives 0.
  for (const Row& r : rows) EXPECT_EQ(glimora::Whole(r.value), r.whole) << r.value;
}

TEST(FindSampleIndex, FindsOrBracketsInEitherDirection) {
  const chartkit::DoubleArray up{0, 10, 20, 30};
  const chartkit::DoubleArray down{30, 20, 10, 0};
  struct Row {
    const chartkit::DoubleArray* values;
    double x;
    int index;
  };
  const Row rows[] = {{&up, 20, 2},  {&up, 25, 2},   {&up, -5, -1},  {&up, 35, 3},
                      {&up, 0, 0},   {&up, 30, 3},   {&down, 25, 0}, {&down, 20, 1}};
  // An exact match gives its index; a value between two samples gives the one before it; below the
  // first gives −1; above the last gives the last; a descending array is searched the same way.
  for (const Row& r : rows) EXPECT_EQ(glimora::FindSampleIndex(*r.values, r.x), r.index) << r.x;
}

class DataLoadingTest : public ChartTest {};

TEST_F(DataLoadingTest, AxesFollowTheRowsAndTheVoltageModes) {
  QList<Sample> rows = Ramp(10, 60);
  rows[3].i = 250;
  rows[5].i = 1800;
  rows[2].t = 22;
  rows[7].t = 31;
  const QString db = MakeSampleDb("QXLog0.dat", rows);
  auto& c = Impl();

  // No voltage mode given yet: the pack axis comes from the data.
  Control().OpenData(db, "B1");
  EXPECT_EQ(c.SampleCount, 10);
  EXPECT_EQ(c.Duration, 540);
  EXPECT_EQ(c.VoltageMode, 0);
  // V runs from 12000 to 12009 and the axis reaches 200 past each end; the currents 250 and 1800
  // give 50..2000 and the temperatures 22 and 31 give 17..41.
  EXPECT_EQ(std::pair(c.VoltAxisMin, c.VoltAxisMax), std::pair(11800, 12209));
  EXPECT_EQ(std::pair(c.CurrAxisMin, c.CurrAxisMax), std::pair(50, 2000));
  EXPECT_EQ(std::pair(c.TempAxisMin, c.TempAxisMax), std::pair(17, 41));
  EXPECT_EQ(std::pair(c.CellAxisMin, c.CellAxisMax), std::pair(2500, 4300));

  struct Step {
    QVariant vm;
    qint16 mode;
    qint32 low, high;
  };
  // Mode 7 and mode 14 fix the voltage axis; 14.4 becomes mode 14; an omitted mode reads 0 but
  // leaves the last fixed range in place.
  const Step steps[] = {
      {7, 7, 5000, 8600},
      {QVariant(), 0, 5000, 8600},  // omitted: the fixed range stays
      {14, 14, 10000, 17200},
      {14.4, 14, 10000, 17200},
      {QVariant(), 0, 10000, 17200},
  };
  for (const Step& s : steps) {
    Control().OpenData(db, "B1", s.vm);
    EXPECT_EQ(c.VoltageMode, s.mode) << s.vm.toString().toStdString();
    EXPECT_EQ(std::pair(c.VoltAxisMin, c.VoltAxisMax), std::pair(s.low, s.high));
  }
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(DataLoadingTest, NoRowsAndOneRowAtZero) {
  const QString empty = MakeSampleDb("empty.dat", {});
  auto& c = Impl();
  Control().OpenData(empty, "B1", 14);
  EXPECT_EQ(c.SampleCount, 0);
  // With no rows, Duration is 10 and the current and temperature axes take their defaults, yet the
  // table stays open (state 1).
  EXPECT_EQ(c.Duration, 10);
  EXPECT_EQ(std::pair(c.CurrAxisMin, c.CurrAxisMax), std::pair(0, 4000));
  EXPECT_EQ(std::pair(c.TempAxisMin, c.TempAxisMax), std::pair(10, 60));
  EXPECT_FALSE(c.cmdZoomIn->isEnabled());
  EXPECT_TRUE(c.ChartViewer[0]->isHidden());  // "No data available" shows
  EXPECT_EQ(c.DataRecordset.State(), 1);

  const QString one = MakeSampleDb("one.dat", {Sample{0}});
  Control().OpenData(one, "B1", 14);
  EXPECT_EQ(c.SampleCount, 1);
  EXPECT_EQ(c.Duration, 10);
  // One row at 0 s still gets a 10 s duration, and a 10 s minimum window over 10 s is the whole
  // width, 1.0.
  EXPECT_DOUBLE_EQ(c.ChartViewer[0]->MinViewPortWidth(), 1.0);
  EXPECT_TRUE(c.cmdZoomIn->isEnabled());
  EXPECT_FALSE(c.ChartViewer[0]->isHidden());
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(DataLoadingTest, AZoomedWindowKeepsItsSecondsWhileTheTableGrows) {
  const QString db = MakeSampleDb("QXLog0.dat", Ramp(201, 5));  // 0 .. 1000 s
  auto& c = Impl();
  Control().OpenData(db, "B1", 14);
  ASSERT_EQ(c.Duration, 1000);
  chartkit::ChartViewer* zoomed = c.ChartViewer[0];
  // Ramp(201, 5) spans 0..1000 s, so 0.1 and 0.06 are 100 s and 60 s.
  zoomed->SetViewPortLeft(0.1);   // 100 s
  zoomed->SetViewPortWidth(0.06);  // 60 s

  Append(db, Ramp(40, 5, 1005));  // to 1200 s
  c.tmrRefresh_Timer();
  EXPECT_EQ(c.Duration, 1200);
  // The redraw's scroll bar writes the left back at its resolution
  // (1/32767 of the room left of the window).
  EXPECT_NEAR(zoomed->ViewPortLeft() * 1200, 100, 1140.0 / 32767);
  EXPECT_NEAR(zoomed->ViewPortWidth() * 1200, 60, 1e-9);
  // The tag holds the duration the viewport was last scaled to.
  EXPECT_EQ(zoomed->Tag(), "1200");
  EXPECT_DOUBLE_EQ(c.ChartViewer[1]->ViewPortWidth(), 1.0);  // unzoomed: the whole range
  EXPECT_DOUBLE_EQ(c.ChartViewer[1]->ViewPortLeft(), 0.0);
  // The minimum window stays 10 s, now 10/1200 of the range.
  EXPECT_DOUBLE_EQ(zoomed->MinViewPortWidth(), 10.0 / 1200);
}

TEST_F(DataLoadingTest, AViewIsClampedIntoTheDataWhenTheTableIsEmptiedForANewCharge) {
  const QString db = MakeSampleDb("QXLog0.dat", Ramp(201, 5));  // 0 .. 1000 s
  auto& c = Impl();
  Control().OpenData(db, "B1", 14);
  // Chart 0 shows 900..960 s and chart 1 shows 100..400 s of the 1000 s range.
  c.ChartViewer[0]->SetViewPortLeft(0.9);  // 900 .. 960 s
  c.ChartViewer[0]->SetViewPortWidth(0.06);
  c.ChartViewer[1]->SetViewPortLeft(0.1);  // 100 .. 400 s
  c.ChartViewer[1]->SetViewPortWidth(0.3);

  ASSERT_TRUE(Exec(db, "DELETE FROM B1"));
  Append(db, Ramp(41, 5, 0));  // 0 .. 200 s, another charge
  c.tmrRefresh_Timer();
  EXPECT_EQ(c.Duration, 200);
  EXPECT_EQ(c.SampleCount, 41);
  // 60 s still, moved back to the end of the data.
  EXPECT_NEAR(c.ChartViewer[0]->ViewPortWidth(), 0.3, 1e-9);
  // The window at 900 s lies past the new 200 s end, so it keeps its 60 s (0.3 of 200) and moves
  // to start at 140 s (0.7).
  EXPECT_NEAR(c.ChartViewer[0]->ViewPortLeft(), 0.7, 1e-9);
  // Wider than the data: the whole range.
  EXPECT_DOUBLE_EQ(c.ChartViewer[1]->ViewPortWidth(), 1.0);
  EXPECT_DOUBLE_EQ(c.ChartViewer[1]->ViewPortLeft(), 0.0);
}

TEST_F(DataLoadingTest, AWholeReadForgetsTheExtremesOfTheRowsBefore) {
  // A charge with a wide current and temperature range, then one at 1500 mA
  // and 25 °C throughout.
  QList<Sample> wide = Ramp(10, 60);
  wide[2].i = 4800;
  wide[3].i = -2000;
  wide[4].t = 55;
  wide[5].t = -5;
  const QList<Sample> narrow = Ramp(6, 60);
  auto& c = Impl();
  struct Row {
    const char* what;
    std::function<void(const QString& db)> next;
  };
  const Row rows[] = {
      {"another table opened",
       [&](const QString&) { Control().OpenData(MakeSampleDb("narrow.dat", narrow), "B1", 14); }},
      {"the table emptied for a new charge",
       [&](const QString& db) {
         ASSERT_TRUE(Exec(db, "DELETE FROM B1"));
         Append(db, narrow);
         c.tmrRefresh_Timer();
       }},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const QString db = MakeSampleDb(QStringLiteral("wide%1.dat").arg(n++), wide);
    Control().OpenData(db, "B1", 14);
    // The currents 4800 and −2000 give −2200..5000; the temperatures 55 and −5 give −10..65.
    ASSERT_EQ(std::pair(c.CurrAxisMin, c.CurrAxisMax), std::pair(-2200, 5000));
    ASSERT_EQ(std::pair(c.TempAxisMin, c.TempAxisMax), std::pair(-10, 65));
    r.next(db);
    ASSERT_EQ(c.SampleCount, 6);
    // After either path only the narrow rows count: 1500 ± 200 and 25 − 5 .. 25 + 10.
    EXPECT_EQ(std::pair(c.CurrAxisMin, c.CurrAxisMax), std::pair(1300, 1700));
    EXPECT_EQ(std::pair(c.TempAxisMin, c.TempAxisMax), std::pair(20, 35));
  }
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(DataLoadingTest, DebugReadOutTellsRowsAndDuration) {
  const QString db = MakeSampleDb("QXLog0.dat", {Sample{0}, Sample{60}, Sample{120}});
  Control().SetDebugMode(true);
  Control().OpenData(db, "B1", 14);
  // Three rows ending at 120 s; the text in the brackets is not checked, only that it closes with
  // "]".
  EXPECT_TRUE(Impl().lDebug->text().startsWith("Nsamples: 3\r\nXduration: 120["))
      << Impl().lDebug->text().toStdString();
  EXPECT_TRUE(Impl().lDebug->text().endsWith("]"));
}

TEST_F(DataLoadingTest, TheCellChartIsRedrawnAtOnceOnlyWhileSampling) {
  const QString db = MakeSampleDb("QXLog0.dat", Ramp(5));
  auto& c = Impl();
  Control().OpenData(db, "B1", 14);
  const auto drawn = c.DrawCount;

  c.optChart[1]->click();
  EXPECT_EQ(c.SelectedChart, 1);
  EXPECT_TRUE(c.frChart[0]->isHidden());
  EXPECT_FALSE(c.frChart[1]->isHidden());
  EXPECT_EQ(c.lMouse[1]->text(), "Temp:");
  // Switching charts without sampling only shows the other frame; nothing is redrawn.
  EXPECT_EQ(c.DrawCount, drawn);  // shows what it drew at the last OpenData

  Control().StartSampling();
  c.optChart[0]->click();
  EXPECT_EQ(c.lMouse[1]->text(), "Current:");
  EXPECT_EQ(c.lMousePos[0]->text(), "no data");
  // While sampling, a switch redraws the newly shown chart at once and clears the mouse read-out.
  EXPECT_EQ(c.DrawCount[0], drawn[0] + 1);
  // Each tick redraws the visible chart only.
  c.tmrRefresh_Timer();
  EXPECT_EQ(c.DrawCount[0], drawn[0] + 2);
  EXPECT_EQ(c.DrawCount[1], drawn[1]);
}

TEST_F(DataLoadingTest, TheTableNameReachesSqlOnlyQuoted) {
  const QString db = MakeSampleDb("QXLog0.dat", Ramp(3));
  // In SQL, "we""ird" names the table we"ird, which must be reachable by that plain name.
  ASSERT_TRUE(Exec(db, "CREATE TABLE \"we\"\"ird\" AS SELECT * FROM B1"));
  auto& c = Impl();
  Control().OpenData(db, "we\"ird");
  EXPECT_EQ(c.SampleCount, 3);
  // The whole string is taken as one table name, so nothing is dropped and the next open of B1
  // still finds 3 rows.
  Control().OpenData(db, "B1; DROP TABLE B1");
  const QStringList texts = TakeTexts();
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(IsError(texts[0], "Error in OpenData (ActiveX): no such table: B1; DROP TABLE B1", 1));
  Control().OpenData(db, "B1");
  EXPECT_EQ(c.SampleCount, 3);
}

}  // namespace
