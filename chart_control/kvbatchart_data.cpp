// Loading the sample table into the control: OpenData, RefreshData with the
// time range, view ports and axis ranges, the chart choice and the search in
// the time column.
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "chart_control/kvbatchart_impl.h"
#include "common/ui_services.h"

namespace glimora {

namespace {

// Pack-voltage ranges of the voltage modes (mV).
constexpr AxisRange kPack7{8600, 5000};
constexpr AxisRange kPack14{17200, 10000};
constexpr AxisRange kCellAxis{4300, 2500};
constexpr AxisRange kCurrentNoRows{4000, 0};
constexpr AxisRange kTempNoRows{60, 10};
// The view cannot be zoomed in below this many seconds.
constexpr double kMinViewSeconds = 10;
// The duration of a table without rows or with only the row at 0 s.
constexpr qint32 kEmptyDuration = 10;
// How far the pack axis reaches beyond the data when no voltage mode is given.
constexpr double kPackMarginMv = 200;

// Shows the hourglass pointer while it lives.
class WaitPointer {
 public:
  WaitPointer() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitPointer() { QApplication::restoreOverrideCursor(); }
  WaitPointer(const WaitPointer&) = delete;
  WaitPointer& operator=(const WaitPointer&) = delete;
};

}  // namespace

qint32 Whole(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<qint32>(std::nearbyint(std::clamp(value, -2147483648.0, 2147483647.0)));
}

void ColumnExtremes::Take(std::span<const double> values) {
  const chartkit::ArrayTool tool = chartkit::ChartApi::NewArrayTool(values);
  const double low = tool.Min(), high = tool.Max();
  if (!chartkit::IsNoValue(low) && (chartkit::IsNoValue(min) || low < min)) min = low;
  if (!chartkit::IsNoValue(high) && (chartkit::IsNoValue(max) || high > max)) max = high;
}

AxisRange CurrentAxis(double m, double maxCurrent) {
  if (chartkit::IsNoValue(m) || chartkit::IsNoValue(maxCurrent)) return kCurrentNoRows;
  double low;
  if (m > 200)
    low = m - 200;
  else if (m >= 0)
    low = 0;  // 0 to 200, and the fractions between the Part's whole steps
  else if (m >= -499)
    low = -500;
  else
    low = m - 200;
  return {Whole(maxCurrent + 200), Whole(low)};
}

AxisRange TemperatureAxis(double minTemp, double maxTemp) {
  if (chartkit::IsNoValue(minTemp) || chartkit::IsNoValue(maxTemp)) return kTempNoRows;
  return {Whole(maxTemp + 10), Whole(minTemp - 5)};
}

std::optional<AxisRange> PackVoltageAxisFromData(double minVoltage, double maxVoltage) {
  if (chartkit::IsNoValue(minVoltage) || chartkit::IsNoValue(maxVoltage)) return std::nullopt;
  return AxisRange{Whole(maxVoltage + kPackMarginMv), Whole(minVoltage - kPackMarginMv)};
}

// A halving search that works for either sort direction. Without a hit: for
// ascending values the index of the last element below x, one less than the
// lowest index when x lies below all, the highest index when above all.
int FindSampleIndex(const chartkit::DoubleArray& values, double x) {
  int lo = 0, hi = int(values.size()) - 1;
  if (hi < 0) return -1;
  const auto sign = [](double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); };
  const int dir = sign(values[size_t(hi)] - values[size_t(lo)]);
  while (lo <= hi) {
    const int mid = Whole((lo + hi) / 2.0);
    const int s = sign(values[size_t(mid)] - x) * dir;
    if (s == 0) return mid;
    if (s < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return hi;
}

void KvBatChartImpl::OpenData(const QString& smdb, const QString& stable, const QVariant& vm) {
  bool numeric = false;
  const double mode = vm.isValid() && !vm.isNull() ? vm.toDouble(&numeric) : 0;
  VoltageMode = static_cast<qint16>(numeric && std::isfinite(mode) && std::fabs(mode) < 32768
                                        ? Whole(mode)
                                        : 0);
  if (VoltageMode == 7 || VoltageMode == 14) VoltageModeGiven = true;

  PendingFile.clear();
  PendingTable.clear();
  if (!QFileInfo(smdb).isFile()) {
    PendingFile = smdb;
    PendingTable = stable;
    mUi::MsgBox(QStringLiteral("No data available!"), mUi::Buttons::OK, mUi::Icon::Exclamation,
                std::nullopt, QLatin1String(kTitle), UserControl);
    EnableTools(false);
    return;
  }

  WaitPointer hourglass;
  if (!DataRecordset.Open(smdb, stable)) return OpenDataFailed(DataRecordset.LastError());
  bool hasData = false;
  localdb::DbError error;
  if (!RefreshData(true, hasData, error)) return OpenDataFailed(error);
  if (hasData) {
    EnableTools(true);
    ChartViewer[0]->UpdateViewPort(true, false);
    ChartViewer[1]->UpdateViewPort(true, false);
  } else {
    EnableTools(false);
  }
}

// Opens the file that was missing at OpenData, once it can be read. Quietly:
// the operator was told when the data were asked for, and a file that is
// still being made (there, but its table not yet) stays pending and is tried
// again at the next tick.
bool KvBatChartImpl::OpenPendingFile() {
  if (PendingFile.isEmpty() || !QFileInfo(PendingFile).isFile()) return false;
  bool hasData = false;
  localdb::DbError error;
  if (!DataRecordset.Open(PendingFile, PendingTable) || !RefreshData(true, hasData, error)) {
    DataRecordset.Close();
    return false;
  }
  PendingFile.clear();
  PendingTable.clear();
  if (hasData) ChartViewer[SelectedChart == 1 ? 0 : 1]->UpdateViewPort(true, false);
  return true;
}

void KvBatChartImpl::OpenDataFailed(localdb::DbError error) {
  // A table that could not be read is not open: the refresh timer leaves it.
  DataRecordset.Close();
  mUi::MsgBox(localdb::ErrorMessage(QStringLiteral("OpenData (ActiveX)"), error), mUi::Buttons::OK,
              mUi::Icon::None, std::nullopt, QLatin1String(kTitle), UserControl);
  EnableTools(false);
}

bool KvBatChartImpl::RefreshData(bool resetView, bool& hasData, localdb::DbError& error) {
  hasData = false;
  if (DataRecordset.State() != 1) return true;
  bool wholeRead = false;
  if (!DataRecordset.Read(&wholeRead)) {
    error = DataRecordset.LastError();
    return false;
  }
  SampleTable = DataRecordset.Rows();
  // The columns take only the rows the read gained, and the smallest and
  // largest values grow with them: a tick costs what the table gained.
  const size_t had =
      wholeRead || ColSec.size() > size_t(SampleTable->rowCount()) ? 0 : ColSec.size();
  chartkit::DoubleArray* const columns[] = {&ColSec, &ColV,  &ColI,  &ColV1,
                                           &ColV2,  &ColV3, &ColV4, &ColT};
  for (int c = 0; c < kSampleColumns; ++c) {
    const chartkit::DoubleArray& all = SampleTable->GetColumn(c);
    if (had == 0)
      *columns[c] = all;
    else
      columns[c]->insert(columns[c]->end(), all.begin() + qsizetype(had), all.end());
  }
  if (had == 0) Extremes = {};
  Extremes[0].Take(std::span(ColV).subspan(had));
  Extremes[1].Take(std::span(ColI).subspan(had));
  Extremes[2].Take(std::span(ColT).subspan(had));
  SampleCount = SampleTable->rowCount();

  Duration = kEmptyDuration;
  if (SampleCount > 0) {
    const double last = ColSec.back();
    const qint32 whole = std::isfinite(last) && std::fabs(last) < 2e9 ? Whole(last) : 0;
    Duration = whole == 0 ? kEmptyDuration : whole;
  }
  TimeStart = 0;

  for (chartkit::ChartViewer* v : ChartViewer)
    v->SetMinViewPortWidth(kMinViewSeconds / double(Duration));

  if (resetView) {
    for (chartkit::ChartViewer* v : ChartViewer) {
      v->SetViewPortWidth(1);
      v->SetViewPortLeft(0);
      v->SetViewPortTop(0);
      v->SetViewPortHeight(1);
    }
    for (chartkit::ChartViewer* v : ChartViewer) v->SetTag(QString::number(Duration));
  } else {
    for (chartkit::ChartViewer* v : ChartViewer) {
      const double D = v->Tag().toDouble();
      const double absLeft = v->ViewPortLeft() * D;
      const double absWidth = v->ViewPortWidth() * D;
      // A zoomed view keeps its place and length in seconds while the range
      // grows; an unzoomed one keeps showing the whole range.
      if (v->ViewPortWidth() < 1 && D > 0) {
        double width = absWidth / Duration;
        double left = absLeft / Duration;
        // The range shrank (a table emptied for a new charge): the view
        // stays inside the data.
        if (width >= 1) {
          width = 1;
          left = 0;
        } else {
          left = std::clamp(left, 0.0, 1 - width);
        }
        v->SetViewPortWidth(width);
        v->SetViewPortLeft(left);
      }
      v->SetTag(QString::number(Duration));
    }
  }

  if (VoltageMode == 7) {
    VoltAxisMax = kPack7.max;
    VoltAxisMin = kPack7.min;
  } else if (VoltageMode == 14) {
    VoltAxisMax = kPack14.max;
    VoltAxisMin = kPack14.min;
  } else if (!VoltageModeGiven && SampleCount > 0) {
    // No fixed range was ever given (the fleet window's charges): a range
    // from the data, so that the axis never has a span of 0.
    if (const auto range = PackVoltageAxisFromData(Extremes[0].min, Extremes[0].max)) {
      VoltAxisMax = range->max;
      VoltAxisMin = range->min;
    }
  }
  CellAxisMax = kCellAxis.max;
  CellAxisMin = kCellAxis.min;

  AxisRange current = kCurrentNoRows, temp = kTempNoRows;
  if (SampleCount >= 1) {
    current = CurrentAxis(Extremes[1].min, Extremes[1].max);
    temp = TemperatureAxis(Extremes[2].min, Extremes[2].max);
  }
  CurrAxisMax = current.max;
  CurrAxisMin = current.min;
  TempAxisMax = temp.max;
  TempAxisMin = temp.min;

  hasData = Duration >= 1 && SampleCount >= 1;

  if (DebugMode) {
    lDebug->setText(QStringLiteral("Nsamples: %1\r\nXduration: %2[%3]")
                        .arg(SampleCount)
                        .arg(Duration)
                        .arg(QLocale::system().toString(QDateTime::currentDateTime(),
                                                        QLocale::ShortFormat)));
  }
  return true;
}

void KvBatChartImpl::optChart_Click(int index) {
  SelectedChart = static_cast<qint16>(index);
  ShowSelectedChart();
}

void KvBatChartImpl::ShowSelectedChart() {
  if (SelectedChart == 0 || SelectedChart == 1) {
    const bool cells = SelectedChart == 1;
    frChart[0]->setVisible(!cells);
    frChart[1]->setVisible(cells);
    lMouse[0]->setText(QStringLiteral("Voltage:"));
    lMouse[1]->setText(cells ? QStringLiteral("Temp:") : QStringLiteral("Current:"));
    lMouse[2]->setText(QStringLiteral("Time:"));
    for (QLabel* l : lMousePos) l->setText(QStringLiteral("no data"));
  }
  if (optRuler->isChecked()) HideRuler();
  if (optCapRuler->isChecked()) HideCapRuler();
  // While sampling only the visible chart is redrawn on each tick.
  if (Sampling && (SelectedChart == 0 || SelectedChart == 1))
    ChartViewer[SelectedChart]->UpdateViewPort(true, false);
}

}  // namespace glimora
