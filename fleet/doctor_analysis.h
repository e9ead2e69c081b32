// The Ziravav Uvudoz analysis of one stored charge: from the charge's sample
// log (table ZyLog, one row per sample, sorted by Sec) it books the time,
// charge and errors of the pre-charge, constant-current and constant-voltage
// phases, fits each cell voltage over time to see how the cells drift apart,
// and derives the state of charge at the end of constant current and the
// permanent capacity loss. The results go into the charge's Datalog row.
//
// Units: seconds since the charge started, mA, mV, mAh, %.
#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>

namespace localdb {
class Recordset;
}
namespace mLibrary {
class WaitSchedule;
}

namespace doctor {

// Statistics of one charge phase. ErrBits: bit 2 "Err-02", bit 4 "Err-04",
// bit 5 "Err-05" (bit n has the value 2^n).
struct PhaseStat {
  qint32 Secs = 0;
  float Charge = 0.0f;
  qint32 ErrBits = 0;
};

// Indexed by the phase code: 2 pre-charge, 3 constant current, 4 constant
// voltage; 0 and 1 are unused.
using PhaseStats = std::array<PhaseStat, 5>;

// The pauses of a run, in seconds. The operator watches the progress frame
// during them; tests and benchmarks set them to 0. A run keeps them on one
// schedule (mLibrary::WaitSchedule), so that they add up to their sum.
struct Pauses {
  float step = 1.0f;     // before and after each step text, and after the log opens
  float sample = 0.002f; // after each sample's progress text
  float end = 2.0f;      // after the progress frame is hidden
};
Pauses& RunPauses();

struct AnalysisRun {
  // The sample log, open (log slot 1); the analysis sets its sort and filters.
  localdb::Recordset* log = nullptr;
  // The charge row: its current row is written (SetField) and not saved.
  localdb::Recordset* charge = nullptr;
  // Model "Unknown" in any case: the cell voltages are not used.
  bool unknownModel = false;
  PhaseStats* phase = nullptr;
  // Shows a progress text (the window's lblAction); may be empty.
  std::function<void(const QString&)> setAction;
  // The schedule of the run's pauses, begun before the analysis (the window's
  // Analyze command); null: a schedule that begins with the analysis.
  mLibrary::WaitSchedule* schedule = nullptr;
};

// Runs the analysis and writes PC_time … CLoss into the charge row without
// saving it. False when the log holds no samples ("Not enough data to
// analyze!" shown) or when a database step failed (the layer's error shown);
// then the row's edit is cancelled and nothing of it is written.
bool AnalyzeChargeSession(AnalysisRun& run);

// The second of the constant-current flat point, or -1. Leaves the log on its
// first row.
qint32 FindCcFlatStart(localdb::Recordset& log);

// Largest minus smallest of four cell voltages, starting from smallest 10000
// and largest 0, mV.
qint32 CellSpreadMv(qint32 v1, qint32 v2, qint32 v3, qint32 v4);
double CellSpreadFit(double v1, double v2, double v3, double v4);

// "hh:mm:ss" of a sample second, hours wrapping after 24.
QString SampleTimeText(qint32 sec);

// A value for a 16-bit column: rounded to a whole number (halves to even) and
// held at -32768 or 32767 beyond them; not a number gives 0.
qint16 ClampToInt16(double value);

// The state of charge at the end of constant current, %: soc + the charge of
// pre-charge and constant current (mAh) in % of fcc (mAh); 0 when fcc is not
// above 0. Null values are passed as 0.
qint16 CcStateOfCharge(double soc, double pcCap, double ccCap, double fcc);

// The permanent capacity loss, %, from the design capacity and the full
// charge capacity (mAh): A = desCap * 0.95 * 0.95 and B = A - fcc / 0.97, each
// rounded (halves to even); B in % of desCap * 0.95, or 0 when B is below 1
// or desCap is not above 0.
float CapacityLoss(double desCap, double fcc);

}  // namespace doctor
