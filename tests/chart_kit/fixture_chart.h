// A chart built the way the chart control builds its voltage-current chart,
// over data whose pixels are known: ten minutes at 10 s, voltage 7000 mV on
// 5000..9000 (the plot's middle row) with no samples from 200 s to 300 s,
// current 500 mA on 0..2000 (three quarters down), temperature 35 °C on
// 20..40 (a quarter down) with one spike to 60 °C at 500 s, and a sample
// before and after the visible 0..600 s.
#pragma once

#include <QString>

#include <memory>

#include "chart_control/kit/chart_kit.h"

namespace charttest {

inline constexpr int kWidth = 900, kHeight = 400;
inline constexpr int kPlotLeft = 40, kPlotTop = 55, kPlotWidth = kWidth - 110,
                     kPlotHeight = kHeight - 98;

struct FixtureOptions {
  bool clipping = true;
  QString backgroundImage;
};

struct Fixture {
  std::shared_ptr<chartkit::Chart> chart;
  chartkit::LineLayer* volt = nullptr;
  chartkit::LineLayer* curr = nullptr;
  chartkit::LineLayer* temp = nullptr;
};

Fixture MakeFixtureChart(const FixtureOptions& options = {});

// Pixel column of a time, pixel row (top edge of a fully covered row) of a
// fraction down the plot.
int XOf(double seconds);
int RowAt(double fractionDown);

QString OutputPath(const QString& name);

}  // namespace charttest
