/*
 * Builds the test chart: a plot area, a title, a legend, a third axis for temperature and three
 * line layers. The layers draw near-constant series sampled every 10 s against fixed axis ranges,
 * so each series lies on a row that can be worked out. XOf and RowAt use the same plot constants
 * to turn a time, or a fraction down the plot, into the pixel column or row that the tests read.
 * OutputPath returns a file path inside the test output folder and creates that folder first.
 */
#include "fixture_chart.h"

#include <QDir>

#include <cmath>

namespace charttest {

using namespace chartkit;

Fixture MakeFixtureChart(const FixtureOptions& options) {
  DoubleArray sec, volt, curr, temp;
  // Running from −10 to 610 s gives 63 samples, with one sample on each side of the 0..600 s axis.
  for (int t = -10; t <= 610; t += 10) {
    sec.push_back(t);
    // Times from 210 to 290 get NoValue, which leaves a gap in the voltage line; 200 and 300 keep
    // their value.
    volt.push_back(t > 200 && t < 300 ? NoValue : 7400);
    curr.push_back(700);
    // There is one spike at 500 s; every other sample is 33.
    temp.push_back(t == 500 ? 60 : 33);
  }
  Fixture f;
  f.chart = ChartApi::NewChart(kWidth, kHeight, 0x252525, 0xFF000000, 0);
  ChartPlotArea* area =
      f.chart->SetPlotArea(kPlotLeft, kPlotTop, kPlotWidth, kPlotHeight, 0x000000, -1, -1, 0x505050, 0xFF000000);
  // The options change only the background image and the clipping, so tests can compare variants
  // of the same chart.
  if (!options.backgroundImage.isEmpty()) area->SetBackgroundImage(options.backgroundImage, 5);
  if (options.clipping) f.chart->SetClipping(0);
  TitleBox* title = f.chart->AddTitle("V o l t a g e   a n d   C u r r e n t", "impact.ttf", 14, 0x22CAD4,
                                      0xFF000000, 0xFF000000);
  title->SetBackground(0x20608F, -1, ChartApi::MakeTitleEffect(1, 2, 4));
  title->SetMargins(1, 1, 0, 1);
  title->SetHeight(24);
  Legend* legend = f.chart->AddLegend((kPlotWidth - 150) / 2.0, 25, false, "arial.ttf", 8);
  legend->SetBackground(ChartApi::TransparentColor, ChartApi::TransparentColor, 0);
  legend->SetFontColor(0xC0C0C0);
  Axis* tempAxis = f.chart->AddAxis(ChartApi::ThirdAxisSide, 38);
  for (Axis* a : {f.chart->XAxis(), f.chart->YAxis(), f.chart->YAxis2(), tempAxis}) a->SetWidth(1);
  f.chart->XAxis()->SetColors(0xC0C0C0, 0xC0C0C0, -1, -1);
  f.chart->YAxis()->SetColors(0xC0C0C0, 0x375EEF, -1, -1);
  f.chart->YAxis2()->SetColors(0xC0C0C0, 0xFF2B4E, -1, -1);
  tempAxis->SetColors(0xC0C0C0, 0xFFFF00, -1, -1);
  struct AxisStyle {
    Axis* axis;
    const char* title;
    Color colour;
    int position;
  };
  for (const AxisStyle& s : {AxisStyle{f.chart->YAxis(), "Voltage\n(mV)", 0x375EEF, ChartApi::TitlePositionLeft},
                             AxisStyle{f.chart->YAxis2(), "Current\n(mA)", 0xFF2B4E, ChartApi::TitlePositionRight},
                             AxisStyle{tempAxis, "Temp\n(\u00B0C)", 0xFFFF00, ChartApi::TitlePositionRight}}) {
    s.axis->SetTitle(QString::fromUtf8(s.title), "arial.ttf", 8, s.colour);
    s.axis->SetTitlePosition(s.position, 0);
    s.axis->SetLabelStyle("arial.ttf", 7, s.colour, 0);
  }
  tempAxis->SetLabelFormat("{={value}|1.}");
  // With the default 790-pixel plot the lines are 3 pixels wide.
  const int lineWidth = kPlotWidth > 700 ? 3 : 2;
  f.volt = f.chart->AddLineLayer();
  f.curr = f.chart->AddLineLayer();
  f.temp = f.chart->AddLineLayer();
  for (LineLayer* l : {f.volt, f.curr, f.temp}) l->SetLineWidth(lineWidth);
  f.volt->SetXData(sec);
  f.volt->AddDataSet(volt, 0x375EEF, "Voltage");
  f.curr->SetXData(sec);
  f.curr->AddDataSet(curr, 0xFF2B4E, "Current");
  f.curr->SetUseYAxis2(true);
  f.temp->SetXData(sec);
  f.temp->AddDataSet(temp, 0xFFFF00, "Temperature");
  f.temp->SetUseYAxis(tempAxis);
  Axis* x = f.chart->XAxis();
  // Labels divide seconds by 60, so the 60 s step shows whole minutes from 0 to 10.
  x->SetLabelFormat("{={value}/60|0}");
  x->SetTitle("Time (min)", "arial.ttf", 8, 0xC0C0C0);
  x->SetLabelStyle("arial.ttf", 7, 0xC0C0C0, 0);
  x->SetLinearScale(0, 600, 60, 0);
  // Rounding is off so the scale ends stay exactly as set, which XOf and RowAt assume.
  x->SetRounding(false, false);
  x->SetTitlePosition(ChartApi::TitlePositionTime, 0);
  f.chart->YAxis()->SetLinearScale(5000, 9000, 0, 0);
  f.chart->YAxis2()->SetLinearScale(0, 2000, 0, 0);
  tempAxis->SetLinearScale(20, 40, 0, 0);
  for (Axis* a : {f.chart->YAxis(), f.chart->YAxis2(), tempAxis}) a->SetRounding(false, false);
  return f;
}

int XOf(double seconds) {
  // Example: XOf(100) = floor(40 + 100 / 600 × 790) = floor(171.67) = 171.
  return static_cast<int>(std::floor(kPlotLeft + seconds / 600.0 * kPlotWidth));
}

int RowAt(double fractionDown) {
  // Example: RowAt(0.4) = floor(55 + 0.4 × 302) = floor(175.8) = 175.
  return static_cast<int>(std::floor(kPlotTop + fractionDown * kPlotHeight));
}

QString OutputPath(const QString& name) {
  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  // The macro is a string literal, so the slash joins it into one literal.
  return QStringLiteral(ORVANE_TEST_OUTPUT_DIR "/") + name;
}

}  // namespace charttest
