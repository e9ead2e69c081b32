/*
 * Sums up a charge session's sample log into fields of the charge row: time, charge and error bits
 * per phase, the cell-voltage spread for the constant-current and constant-voltage phases
 * (average, plus initial and final spread of straight-line fits), the state of charge after
 * constant current, and the capacity loss. Analysis walks the log in passes: first every row
 * sorted by Sec, then once per phase with a filter, searching for the flat point inside the
 * constant-current pass. The first database error is kept, and Finish then cancels the row's
 * pending update and reports it. Progress text goes to run.setAction, with waits taken from
 * RunPauses() through the schedule.
 */
#include "fleet/doctor_analysis.h"

#include <QTime>
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <utility>

#include "charger_comm/qx_protocol.h"
#include "common/local_db.h"
#include "common/mlibrary.h"
#include "common/mnumberconversion.h"
#include "common/recordset.h"
#include "common/ui_services.h"
#include "fleet/regression.h"

namespace doctor {

namespace {

using namespace mQXProtocol;

const QString kProc = QStringLiteral("AnalyzeChargeSession");

// A constant-voltage row is fitted from the first one at which a cell has
// reached this voltage (mV): before it the cells still follow the current.
constexpr qint32 kCvFitStartMv = 3900;
// The flat point: a window of samples spanning more than this (s) over which
// the pack voltage rose by at most 1 mV per second.
constexpr qint64 kFlatWindowSecs = 20;

// Clamps rather than wraps, e.g. 3,000,000,000 gives 2,147,483,647.
qint32 SaturateToInt32(qint64 value) {
  return static_cast<qint32>(std::clamp<qint64>(value, std::numeric_limits<qint32>::min(),
                                                 std::numeric_limits<qint32>::max()));
}

// A value for a float column: beyond the float range it stays at the range's
// end instead of becoming infinite.
float ToSingle(double value) {
  // std::clamp hands NaN back unchanged, so it is turned into 0 first.
  if (std::isnan(value)) return 0.0f;
  const double most = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(value, -most, most));
}

// The sample-log columns, found once by name (any case).
struct LogColumns {
  // Each stays -1 until FindColumns finds its column.
  int sec = -1, chs = -1, i = -1, v = -1;
  std::array<int, 4> cell{-1, -1, -1, -1};
};

struct Sample {
  qint32 sec = 0, chs = 0, i = 0, v = 0;
  std::array<qint32, 4> cell{};
};

qint32 IntAt(const localdb::Recordset& log, int column) {
  return log.Field(column).toInt();  // a null reads as 0
}

// Step by step through the log: every database step that fails leaves its
// error in failure, and the analysis then stops without writing anything.
class Analysis {
 public:
  // run.log and run.charge must not be null; without a schedule in run, the object's own schedule
  // is used.
  explicit Analysis(AnalysisRun& run)
      : run_(run), log_(*run.log), charge_(*run.charge),
        schedule_(run.schedule ? *run.schedule : ownSchedule_) {}

  bool Run();

  // The constant-current flat point (kFlatWindowSecs), or -1; false when the
  // log failed.
  bool FlatStart(qint32& flat);

 private:
  // Only the first error is kept; returning false lets a caller write "return Fail(...)".
  bool Fail(const localdb::DbError& error) {
    if (!failed_) {
      failed_ = true;
      failure_ = error;
    }
    return false;
  }
  bool Check(bool ok, const localdb::Recordset& rs) { return ok ? true : Fail(rs.LastError()); }
  bool FindColumns();
  bool Read(Sample& s, bool cells);
  bool Next() { return Check(log_.MoveNext(), log_); }
  bool First() { return Check(log_.MoveFirst(), log_); }
  bool Write(const char* column, const QVariant& value) {
    return Check(charge_.SetField(QLatin1String(column), value), charge_);
  }
  // A read error is only recorded here, so callers must test failed_ before trusting the 0
  // returned.
  double ChargeValue(const char* column) {
    const QVariant v = charge_.Field(QLatin1String(column));
    if (charge_.LastError().IsSet()) {
      Fail(charge_.LastError());
      return 0.0;
    }
    return v.isNull() ? 0.0 : v.toDouble();  // a null counts as 0
  }
  void Step(const QString& text) {
    Pause(RunPauses().step);
    Action(text);
    Pause(RunPauses().step);
  }
  void Pause(float seconds) { schedule_.Wait(seconds); }
  void Action(const QString& text) {
    if (run_.setAction) run_.setAction(text);
  }
  // Shows e.g. "Analyzing charge session (01:02:03)..." and then waits the per-sample pause.
  void SampleAction(const QString& prefix, qint32 sec) {
    if (run_.setAction) run_.setAction(prefix + SampleTimeText(sec) + QStringLiteral(")..."));
    Pause(RunPauses().sample);
  }

  bool PhasePass();
  struct Imbalance {
    const char* avg;
    const char* ini;
    const char* fin;
  };
  bool ImbalancePass(int code, const Imbalance& columns, const QString& progress);
  bool Finish(bool result);

  AnalysisRun& run_;
  localdb::Recordset& log_;
  localdb::Recordset& charge_;
  mLibrary::WaitSchedule ownSchedule_;
  mLibrary::WaitSchedule& schedule_;
  PhaseStats ownPhase_{};
  PhaseStats* phase_ = nullptr;
  LogColumns col_;
  bool failed_ = false;
  localdb::DbError failure_;
};

// All eight columns are required; the && chain stops at the first missing one, which is the error
// recorded.
bool Analysis::FindColumns() {
  auto find = [this](const char* name, int& at) {
    for (int k = 0; k < log_.FieldCount(); ++k) {
      if (log_.FieldName(k).compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
        at = k;
        return true;
      }
    }
    log_.Field(QLatin1String(name));  // lets the layer word the missing column
    return Fail(log_.LastError());
  };
  return find("Sec", col_.sec) && find("CHS", col_.chs) && find("I", col_.i) &&
         find("V", col_.v) && find("V1", col_.cell[0]) && find("V2", col_.cell[1]) &&
         find("V3", col_.cell[2]) && find("V4", col_.cell[3]);
}

// The error is checked once after all reads, so a failed read in between still leaves its error in
// LastError.
bool Analysis::Read(Sample& s, bool cells) {
  s.sec = IntAt(log_, col_.sec);
  s.chs = IntAt(log_, col_.chs);
  s.i = IntAt(log_, col_.i);
  s.v = IntAt(log_, col_.v);
  if (cells)
    for (int k = 0; k < 4; ++k) s.cell[k] = IntAt(log_, col_.cell[k]);
  return log_.LastError().IsSet() ? Fail(log_.LastError()) : true;
}

// Returns true with flat at -1 when no such window exists. Example with constant-current rows at
// 0, 10, 20 and 30 s and 4000, 4010, 4020, 4025 mV: at 30 s the window spans 30 s, which is over
// 20, and the rise of 25 mV is at most 30, so flat is 30.
bool Analysis::FlatStart(qint32& flat) {
  flat = -1;
  if (!FindColumns() || !First()) return false;
  // Only the samples of the window are kept: it grows until it spans more than
  // the window time, then slides with the same number of samples.
  std::deque<std::pair<qint64, qint64>> window;  // second, pack voltage (mV)
  bool active = false;
  while (!log_.Eof()) {
    Sample s;
    if (!Read(s, false)) return false;
    // Rows of other phases neither enter nor break the window.
    if (s.chs == kPhaseCCCharge) {
      window.emplace_back(s.sec, s.v);
      // Once the span has passed the window time, each new sample drops the oldest, so the count
      // stays fixed.
      if (active) window.pop_front();
      const qint64 dt = window.back().first - window.front().first;
      if (dt > kFlatWindowSecs) active = true;
      if (active && window.back().second - window.front().second <= dt) {
        flat = s.sec;
        break;
      }
    }
    if (!Next()) return false;
  }
  // Rewinds even after a find, so the caller reads the log from its start.
  return First();
}

// Each row gets the time since the previous row (the first row counts from 0), credited to that
// row's phase. The charge is i·dt/3600, e.g. 1000 mA for 36 s adds 10 mAh.
bool Analysis::PhasePass() {
  PhaseStats& phase = *phase_;
  int current = 0;
  qint64 previous = 0;
  const QString progress = QStringLiteral("Analyzing charge session (");
  if (!First()) return false;
  while (!log_.Eof()) {
    Sample s;
    if (!Read(s, false)) return false;
    const qint64 dt = qint64(s.sec) - previous;
    switch (s.chs) {  // the stored code as it is: no narrowing to the enum
      case kPhasePreCharge:
      case kPhaseCCCharge:
      case kPhaseCVCharge: {
        PhaseStat& p = phase[s.chs];
        p.Secs = SaturateToInt32(p.Secs + dt);
        p.Charge = ToSingle(double(p.Charge) + double(s.i) * double(dt) / 3600.0);  // mA·s to mAh
        // Remembers the phase that a later error row interrupted; Pause or Full moves current out
        // of the charging range, so errors after them mark nothing.
        current = s.chs;
        break;
      }
      case kPhasePause:
      case kPhaseFull:
        current = s.chs;
        break;
      case kPhaseError02:
      case kPhaseError04:
      case kPhaseError05:
        if (current >= kPhasePreCharge && current <= kPhaseCVCharge) {
          // Error-0n sets bit n of the phase it interrupted.
          const int bit = s.chs == kPhaseError02 ? 2 : s.chs == kPhaseError04 ? 4 : 5;
          mNumberConversion::SetBit(phase[current].ErrBits, bit);
        }
        break;
      default:
        break;
    }
    // Moves forward on every row, error rows included, so their time goes to no phase.
    previous = s.sec;
    SampleAction(progress, s.sec);
    if (!Next()) return false;
  }
  const char* columns[3][3] = {{"PC_time", "PC_cap", "PC_err"},
                               {"CC_time", "CC_cap", "CC_err"},
                               {"CV_time", "CV_cap", "CV_err"}};
  // Entries 2 to 4 of the phase stats are written as the PC, CC and CV columns, in that order.
  for (int p = 2; p <= 4; ++p) {
    const PhaseStat& st = phase[p];
    if (!Write(columns[p - 2][0], st.Secs) || !Write(columns[p - 2][1], st.Charge) ||
        !Write(columns[p - 2][2], st.ErrBits))
      return false;
  }
  return true;
}

// Leaves the log filtered to the rows of code. When there are no rows, only the average (0) is
// written and the ini and fin columns keep their values.
bool Analysis::ImbalancePass(int code, const Imbalance& columns, const QString& progress) {
  const bool cc = code == kPhaseCCCharge;
  if (!Check(log_.SetFilter(localdb::Filter::Where(QStringLiteral("CHS"), localdb::Op::Eq, code)),
             log_))
    return false;
  if (log_.RecordCount() < 0) return Fail(log_.LastError());
  if (log_.RecordCount() < 1) return Write(columns.avg, 0);

  if (!First()) return false;
  Sample first;
  if (!Read(first, false)) return false;
  const qint32 start = first.sec;
  std::array<Regression, 4> fits;
  std::array<bool, 4> adding{true, true, true, true};
  for (Regression& f : fits) f.SetDegree(1);
  qint32 flat = -1;
  // FlatStart runs on the filtered rows, so the flat point is sought among constant-current rows
  // only, and it rewinds to the first of them.
  if (cc && !FlatStart(flat)) return false;

  qint64 count = 0, spreadSum = 0;
  bool fitting = false;
  qint32 lastFitted = start;
  while (!log_.Eof()) {
    Sample s;
    if (!Read(s, true)) return false;
    // For an unknown model nothing is counted or fitted, so the average, ini and fin are all
    // written as 0.
    if (!run_.unknownModel) {
      ++count;
      spreadSum += CellSpreadMv(s.cell[0], s.cell[1], s.cell[2], s.cell[3]);
      // Constant current fits from the flat point (if one was found); constant voltage fits from
      // the first row with any cell at 3900 mV or more. Once fitting has begun, every later row is
      // fitted.
      const bool fitted =
          cc ? flat > 0 && (s.sec >= flat || fitting)
             : fitting || std::any_of(s.cell.begin(), s.cell.end(),
                                      [](qint32 v) { return v >= kCvFitStartMv; });
      if (fitted) {
        fitting = true;
        for (int k = 0; k < 4; ++k) {
          if (!adding[k]) continue;
          try {
            fits[k].XYAdd(s.sec, s.cell[k]);
          } catch (const RegressionError&) {
            // The cell's sums can take no more: its line stays as fitted so far.
            adding[k] = false;
          }
        }
        lastFitted = s.sec;
      }
    }
    SampleAction(progress, s.sec);
    if (!Next()) return false;
  }

  // E.g. spreads of 10 and 13 mV average 11.5, which is stored as 12.
  const double average = count < 1 ? 0.0 : double(spreadSum) / double(count);
  if (!Write(columns.avg, int(ClampToInt16(average)))) return false;
  float ini = 0.0f, fin = 0.0f;
  if (fitting) {
    // Ini is taken at the phase's first row even when fitting began later; fin is taken at the
    // last fitted row.
    auto fitted = [&fits](qint32 sec) {
      try {
        return CellSpreadFit(fits[0].RegVal(sec), fits[1].RegVal(sec), fits[2].RegVal(sec),
                             fits[3].RegVal(sec));
      } catch (const RegressionError&) {
        return 0.0;  // a line beyond the double range has no spread to show
      }
    };
    ini = ToSingle(fitted(start));
    fin = ToSingle(fitted(lastFitted));
  }
  return Write(columns.ini, ini) && Write(columns.fin, fin);
}

// The "not enough data" case has no recorded error, so it cancels the update without a report.
bool Analysis::Finish(bool result) {
  if (result) return true;
  charge_.CancelUpdate();
  if (failed_) localdb::ReportError(kProc, failure_);
  return false;
}

bool Analysis::Run() {
  phase_ = run_.phase ? run_.phase : &ownPhase_;
  for (int p = 2; p <= 4; ++p) (*phase_)[p] = PhaseStat();

  // The filter is cleared and rows are sorted by Sec, so each row's dt in PhasePass is measured
  // from the row before it in time.
  if (!Check(log_.SetFilter(localdb::Filter()), log_) ||
      !Check(log_.SetSort(QStringLiteral("Sec")), log_) || !FindColumns())
    return Finish(false);
  const int rows = log_.RecordCount();
  if (rows < 0) return Finish(Fail(log_.LastError()));
  if (rows < 1) {
    mUi::MsgBox(QStringLiteral("Not enough data to analyze!"), mUi::Buttons::OK,
                mUi::Icon::Critical);
    return Finish(false);
  }

  Step(QStringLiteral("Analyzing charge data..."));
  if (!PhasePass()) return Finish(false);

  Step(QStringLiteral("Analyzing constant current session..."));
  if (!ImbalancePass(kPhaseCCCharge, {"CC_ImbAvg", "CC_ImbIni", "CC_ImbFin"},
                     QStringLiteral("Analyzing constant current session (")))
    return Finish(false);

  // From the charges as summed, not as the row gives them back.
  const double soc = ChargeValue("SOC"), fcc = ChargeValue("FCC");
  const PhaseStats& phase = *phase_;
  // E.g. SOC 20, PC 100 mAh, CC 1500 mAh and FCC 4000 give 20 + 1600/4000·100 = 60.
  if (failed_ ||
      !Write("CC_SOC", int(CcStateOfCharge(soc, phase[kPhasePreCharge].Charge,
                                           phase[kPhaseCCCharge].Charge, fcc))))
    return Finish(false);

  Step(QStringLiteral("Analyzing constant voltage session..."));
  if (!ImbalancePass(kPhaseCVCharge, {"CV_ImbAvg", "CV_ImbIni", "CV_ImbFin"},
                     QStringLiteral("Analyzing constant voltage session (")))
    return Finish(false);

  Step(QStringLiteral("Summarizing data..."));
  const double desCap = ChargeValue("DesCap");
  if (failed_ || !Write("CLoss", CapacityLoss(desCap, fcc))) return Finish(false);
  return Finish(true);
}

}  // namespace

// One shared instance for the whole process, made on first use.
Pauses& RunPauses() {
  static Pauses pauses;
  return pauses;
}

bool AnalyzeChargeSession(AnalysisRun& run) {
  if (!run.log || !run.charge) return false;
  return Analysis(run).Run();
}

// Searches the whole log as it is filtered now, using an empty recordset as the charge row. It
// returns -1 on a failure as well, and reports nothing because Finish is never called.
qint32 FindCcFlatStart(localdb::Recordset& log) {
  localdb::Recordset none;
  AnalysisRun run;
  run.log = &log;
  run.charge = &none;
  qint32 flat = -1;
  Analysis(run).FlatStart(flat);
  return flat;
}

// E.g. cells at 3650, 3700, 3720 and 3690 mV give 70. The starting bounds of 10000 and 0 keep
// smallest at 10000 or below and largest at 0 or above.
qint32 CellSpreadMv(qint32 v1, qint32 v2, qint32 v3, qint32 v4) {
  qint64 smallest = 10000, largest = 0;
  for (qint64 v : {v1, v2, v3, v4}) {
    smallest = std::min(smallest, v);
    largest = std::max(largest, v);
  }
  // Garbage cell values can be 2^32 apart.
  return SaturateToInt32(std::abs(largest - smallest));
}

double CellSpreadFit(double v1, double v2, double v3, double v4) {
  double smallest = 10000.0, largest = 0.0;
  for (double v : {v1, v2, v3, v4}) {
    if (v < smallest) smallest = v;
    if (v > largest) largest = v;
  }
  return std::fabs(largest - smallest);
}

// The seconds are shown as the time of day they convert to, e.g. 3723 gives "01:02:03".
QString SampleTimeText(qint32 sec) {
  return mLibrary::SecondsToTime(sec).time().toString(QStringLiteral("hh:mm:ss"));
}

// E.g. 40000.4 gives 32767 and -2.5 gives -2; NaN gives 0.
qint16 ClampToInt16(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::nearbyint(value);  // halves to even
  return static_cast<qint16>(std::clamp(rounded, double(std::numeric_limits<qint16>::min()),
                                        double(std::numeric_limits<qint16>::max())));
}

qint16 CcStateOfCharge(double soc, double pcCap, double ccCap, double fcc) {
  // An FCC of 0, a negative one or NaN gives 0 and avoids the division.
  if (!(fcc > 0.0)) return 0;
  return ClampToInt16(soc + (pcCap + ccCap) / fcc * 100.0);
}

// E.g. DesCap 4000 and FCC 3000: a = 3610, b = round(3610 − 3092.78) = 517, loss = 517/3800·100 ≈
// 13.6. A b below 1 gives 0.
float CapacityLoss(double desCap, double fcc) {
  const double a = std::nearbyint(desCap * 0.95 * 0.95);
  const double b = std::nearbyint(a - fcc / 0.97);
  if (!(b >= 1.0) || !(desCap > 0.0)) return 0.0f;
  return ToSingle(b / (desCap * 0.95) * 100.0);
}

}  // namespace doctor
