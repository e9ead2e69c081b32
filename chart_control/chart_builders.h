// The recipe of the control's two charts: the visible window of the samples,
// their thinning to the plot's width, the time-axis table, the value axes
// that follow the vertical view port, and the chart itself. Pure: the same
// inputs give the same chart; nothing of the control is read or written.
//
// Units: times in seconds since the start of the charge; voltages mV,
// currents mA, temperatures °C; sizes in pixels of the chart image.
#pragma once

#include <QRect>
#include <QString>
#include <memory>
#include <vector>

#include "chart_control/kit/chart_kit.h"

namespace glimora {

// One row of the time-axis table, chosen by the visible span.
struct TimeAxisRow {
  QString labelFormat;    // tick labels, "{value}" in seconds
  QString hotSpotFormat;  // the time in the hot-spot tooltips, "{x}" in seconds
  QString unit;           // "(sec)" or "(min)"
  qint16 step = 1;        // seconds between ticks
};
TimeAxisRow TimeAxisFor(qint32 spanSeconds);

// The view port of a viewer: fractions of the full range; top 0 is the high
// end of the values.
struct ViewPort {
  double left = 0, width = 1, top = 0, height = 1;
};

// The visible time window in whole seconds (halves to even) and the samples
// that draw it: the last sample at or before its start to the first at or
// after its end, so the lines reach the plot's edges. count 0: none.
struct VisibleWindow {
  qint32 viewStart = 0, viewEnd = 0;
  int startIndex = 0, count = 0;
};
VisibleWindow VisibleWindowOf(const chartkit::DoubleArray& sec, const ViewPort& view,
                              qint32 timeStart, qint32 duration);

// The scale of a value axis with the full range min..max under the vertical
// view port.
struct ValueScale {
  double lower = 0, upper = 0;
};
ValueScale ValueScaleOf(double min, double max, const ViewPort& view);

// The visible part of the time column and the value columns, thinned to about
// two values per pixel column when there are more samples than the plot is
// wide. ratio: the samples per group the thinning used, 0 when it did not.
struct VisibleSeries {
  chartkit::DoubleArray sec;
  std::vector<chartkit::DoubleArray> values;
  double ratio = 0;
};
VisibleSeries VisibleSeriesOf(const chartkit::DoubleArray& sec,
                              const std::vector<const chartkit::DoubleArray*>& values,
                              const VisibleWindow& window, int plotWidth);

// What differs between the two charts.
struct ChartRecipe {
  enum AxisSlot { Primary, Secondary, Third };
  struct ValueAxis {
    AxisSlot slot;
    QString title;  // name, line feed, unit
    int titlePosition;
    chartkit::Color colour;
    double min, max;          // the full range
    QString labelFormat;      // empty: the kit's
  };
  struct Series {
    const chartkit::DoubleArray* values;
    chartkit::Color colour;
    QString legend;
    AxisSlot axis;
    QString hotSpotPrefix;  // before the time in the tooltip ("V1:")
    QString hotSpotValue;   // after it (", {value|0}mV")
  };
  QString title;
  int rightSpace;       // pixels right of the plot for the value axes
  double legendWidth;   // the legend is centred on the plot as if this wide
  std::vector<ValueAxis> axes;
  std::vector<Series> series;
};

struct ChartInputs {
  int width = 0, height = 0;  // of the viewer, pixels
  ViewPort view;
  qint32 timeStart = 0, duration = 0;
  const chartkit::DoubleArray* sec = nullptr;
  // Drawn behind the plot when the file exists; empty: no picture.
  QString logoFile;
};

// A built chart and what the control keeps of it: its plot rectangle and its
// layers (in the order of the recipe's series) with their hot-spot texts.
struct BuiltChart {
  std::shared_ptr<chartkit::Chart> chart;  // null: the viewer has no room for a plot
  QRect plotArea;
  std::vector<chartkit::LineLayer*> layers;
  std::vector<QString> hotSpotTexts;  // "title='...'" of each layer
  QString hotSpotTimeFormat;
  VisibleWindow window;
  double thinningRatio = 0;
};
BuiltChart BuildChart(const ChartRecipe& recipe, const ChartInputs& inputs);

// The hot-spot attribute of one series for a time format:
// "title='" prefix format value "'".
QString HotSpotText(const QString& prefix, const QString& timeFormat, const QString& value);

}  // namespace glimora
