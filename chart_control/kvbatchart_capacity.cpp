// The capacity meter: charge and energy into and out of the pack and each
// cell between the two ends of the capacity ruler, integrated over every
// logged sample of the span (not the thinned series the charts draw).
//
// Units: SEC whole seconds; V, V1..V4 mV; I mA, positive while charging.
// mA * s / 3600 = mAh; mA * mV / 1e6 = W, times hours = Wh.
#include <QApplication>
#include <QLabel>
#include <cmath>

#include "chart_control/frm_capacity.h"
#include "chart_control/kvbatchart_impl.h"
#include "common/form_geometry.h"
#include "common/local_db.h"
#include "common/mlibrary.h"
#include "common/recordset.h"
#include "common/ui_services.h"

namespace glimora {

namespace {

using localdb::Op;

double NumberOf(const localdb::Recordset& rs, const QString& name) {
  return mLibrary::Nz(rs.Field(name), 0).toDouble();
}

struct Sums {
  // 0 capacity (mAh), 1 pack energy, 2..5 cell energy (Wh).
  std::array<float, 6> charge{}, discharge{};
};

// The twelve sums over the span between the anchor and end times (s), widened
// to the neighbouring samples. False with the recordset's error.
bool Integrate(localdb::Recordset& rs, double anchorSec, double endSec, Sums& sums) {
  const QString kSec = QStringLiteral("SEC");
  const qint32 a = Whole(anchorSec);
  if (!rs.MoveFirst() || !rs.Find({kSec, Op::Ge, a})) return false;
  if (rs.Eof()) {
    if (!rs.MoveLast()) return false;
  } else {
    // The row just before the first at or after A, unless that is the first.
    if (!rs.MovePrevious()) return false;
    if (rs.Bof() && !rs.MoveFirst()) return false;
  }
  const QVariant startSec = rs.Field(kSec);

  const qint32 b = Whole(endSec);
  if (!rs.Find({kSec, Op::Ge, b})) return false;
  if (!rs.Eof() && !rs.MoveNext()) return false;
  if (rs.Eof() && !rs.MoveLast()) return false;
  const QVariant lastSec = rs.Field(kSec);

  if (!rs.SetFilter(localdb::Filter::Where(kSec, Op::Ge, startSec).And(kSec, Op::Le, lastSec)))
    return false;
  bool ok = rs.MoveFirst();
  const QString cells[4] = {QStringLiteral("V1"), QStringLiteral("V2"), QStringLiteral("V3"),
                            QStringLiteral("V4")};
  double prevSec = 0, prevV = 0;
  std::array<double, 4> prevCell{};
  bool first = true;
  while (ok && !rs.Eof()) {
    const double sec = NumberOf(rs, kSec);
    const double v = NumberOf(rs, QStringLiteral("V"));
    std::array<double, 4> cell{};
    for (int n = 0; n < 4; ++n) cell[size_t(n)] = NumberOf(rs, cells[n]);
    if (first) {
      // The first row pairs with itself and adds nothing.
      prevSec = sec, prevV = v, prevCell = cell, first = false;
    }
    const double dt = sec - prevSec;
    const QVariant stored = rs.Field(QStringLiteral("I"));
    // Null fails the charge test and counts as 0.
    const bool charging = !stored.isNull() && stored.toDouble() > 0;
    const double current = std::abs(mLibrary::Nz(stored, 0).toDouble());
    std::array<float, 6>& into = charging ? sums.charge : sums.discharge;
    const double hours = dt / 3600;
    into[0] = float(into[0] + current * dt / 3600);
    into[1] = float(into[1] + (current * float((v + prevV) / 2) / 1e6) * hours);
    for (size_t n = 0; n < 4; ++n)
      into[n + 2] = float(into[n + 2] + (current * float((cell[n] + prevCell[n]) / 2) / 1e6) * hours);
    prevSec = sec, prevV = v, prevCell = cell;
    ok = rs.MoveNext();
  }
  rs.ClearFilter();
  return ok;
}

}  // namespace

void KvBatChartImpl::EvaluateCapacity() {
  ChartWindowRect() = QRect(UserControl->mapToGlobal(QPoint(0, 0)), UserControl->size());
  if (!capacityWindow) capacityWindow = new frmCapacity(UserControl);
  frmCapacity& window = *capacityWindow;
  window.show();

  const int index = SelectedChart == 1 ? 1 : 0;
  const chartkit::ChartViewer& v = *ChartViewer[size_t(index)];
  const float windowStart = float(v.ViewPortLeft() * Duration);
  const double visibleSpan = v.ViewPortWidth() * Duration;
  const double plotLeft = formgeometry::PixelsToTwips(PlotArea[size_t(index)].left());
  const double plotWidth = formgeometry::PixelsToTwips(PlotArea[size_t(index)].width());
  auto timeAt = [&](double x) {
    return float((x - plotLeft) * visibleSpan / plotWidth + windowStart);
  };

  Sums sums;
  bool evaluated = false;
  if (DataRecordset.State() == 1 && plotWidth > 0) {
    localdb::Recordset rs;
    bool ok = rs.Open(DataRecordset.Connection(), DataRecordset.Table()) && rs.SetSort("SEC");
    if (ok && rs.RecordCount() > 0) {
      ok = Integrate(rs, timeAt(RulerAnchor.x()), timeAt(RulerEnd.x()), sums);
      evaluated = ok;
    }
    if (!ok)
      mUi::MsgBox(localdb::ErrorMessage(QStringLiteral("EvaluateCapacity"), rs.LastError()),
                  mUi::Buttons::OK, mUi::Icon::None, std::nullopt, QLatin1String(kTitle),
                  UserControl);
  }
  auto show = [](QLabel* field, float sum, int decimals) {
    field->setText(sum == 0 ? QStringLiteral("-") : FormatLocal(sum, decimals));
  };
  for (size_t k = 0; k < 6; ++k) {
    show(window.tChCap[k], evaluated ? sums.charge[k] : 0, k == 0 ? 0 : 1);
    show(window.tDchCap[k], evaluated ? sums.discharge[k] : 0, k == 0 ? 0 : 1);
  }
}

}  // namespace glimora
