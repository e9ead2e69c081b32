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

// Nearest whole number, a half to the even neighbour.
qint32 Whole(double value) { return static_cast<qint32>(std::nearbyint(value)); }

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

  if (!QFileInfo(smdb).isFile()) {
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
  if (!DataRecordset.Read()) {
    error = DataRecordset.LastError();
    return false;
  }
  SampleTable = DataRecordset.Rows();
  ColSec = SampleTable->GetColumn(0);
  ColV = SampleTable->GetColumn(1);
  ColI = SampleTable->GetColumn(2);
  ColV1 = SampleTable->GetColumn(3);
  ColV2 = SampleTable->GetColumn(4);
  ColV3 = SampleTable->GetColumn(5);
  ColV4 = SampleTable->GetColumn(6);
  ColT = SampleTable->GetColumn(7);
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
    const chartkit::ArrayTool volts = chartkit::ChartApi::NewArrayTool(ColV);
    if (const auto range = PackVoltageAxisFromData(volts.Min(), volts.Max())) {
      VoltAxisMax = range->max;
      VoltAxisMin = range->min;
    }
  }
  CellAxisMax = kCellAxis.max;
  CellAxisMin = kCellAxis.min;

  AxisRange current = kCurrentNoRows, temp = kTempNoRows;
  if (SampleCount >= 1) {
    const chartkit::ArrayTool amps = chartkit::ChartApi::NewArrayTool(ColI);
    const chartkit::ArrayTool degrees = chartkit::ChartApi::NewArrayTool(ColT);
    current = CurrentAxis(amps.Min(), amps.Max());
    temp = TemperatureAxis(degrees.Min(), degrees.Max());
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
