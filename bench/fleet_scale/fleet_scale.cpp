// What a fleet database of a workshop's years costs one back-end: the control
// unit of backend_poll (eight channels, eight charging batteries) against
//   - an empty fleet database, every battery starting a new charge, and
//   - a fleet database of 100 000 charges of 5 000 batteries, each channel's
//     battery resuming a charge whose log holds 24 hours of samples (17 280
//     rows), copied into the channel table at the start.
// At 60 % of the time, the battery of channel 1 is taken out and another put in:
// a new charge starts while the back-end is watched. Printed for each column:
// resident memory, CPU from 40 % of the time on (the start and the resumes
// are over by then), the longest gap between two
// heartbeats (written each second) from the charger's detection on, and the
// time to start a new charge (record, log, batteries-on-charge row) measured
// on the same files, median and most of 21 starts; and the resume's copy of
// one 24-hour log into its channel table, on the same files.
//
// Usage: fleet_scale [seconds] [charges]   (default 60 s, 100000 charges)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "bench/proc_stats.h"
#include "charger_logging/mdboperations_charge.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/mdboperations.h"
#include "common/mshare_data.h"
#include "tests/support/chargersim_process.h"
#include "tests/support/fleet_fill.h"
#include "tests/support/monitor_harness.h"
#include "tests/support/test_env.h"

namespace {

using bench::CpuSeconds;
using bench::StatusKb;

constexpr int kSlot = 3;
const QString kAdapter = QStringLiteral("BENCH9");
constexpr int kLogRows = 17280;        // 24 h at one row per 5 s
constexpr int kMfgDate = 22639;        // the simulator's default, 2024-03-15

struct Figures {
  double rssMb = 0, rssMaxMb = 0, cpuPercent = 0, gapS = 0, startMedianMs = 0, startMaxMs = 0;
  double resumeCopyMs = -1;  // -1: no resumed charge
  int resumeRows = 0;
  QString error;
};

bool Run(localdb::Connection& conn, const QString& sql, const QVariantList& values, QString* error) {
  if (conn.Execute(sql, values)) return true;
  *error = conn.LastError().description;
  return false;
}

// A charge in progress on each channel: its record, its 24-hour log and its
// batteries-on-charge row, as a back-end that stopped a moment ago left them.
bool PrepareResumes(QString* error, qint32* firstId) {
  using namespace mDBOperations;
  localdb::Connection fleet;
  if (!fleet.Open(FleetDbPath(), localdb::Journal::Shared)) {
    *error = fleet.LastError().description;
    return false;
  }
  localdb::Connection rts;
  if (!rts.Open(RTSDBPath(), localdb::Journal::Local)) {
    *error = rts.LastError().description;
    return false;
  }
  const QDateTime now = QDateTime::currentDateTime();
  for (int ch = 1; ch <= 8; ++ch) {
    const QString serno = QStringLiteral("%1").arg(100 + ch, 5, 10, QLatin1Char('0'));
    if (!Run(fleet, "INSERT INTO Datalog (Model, Serno, ChDate) VALUES ('SIMPACK', ?, ?)",
             {serno, now.addDays(-1)}, error))
      return false;
    const qint32 id = fleet.LastInsertId().toInt();
    if (ch == 1) *firstId = id;
    localdb::DbError made;
    if (!localdb::MakeDatabase(SessionLogPath(id), localdb::Journal::Shared, {ZyLogTableDef()}, &made)) {
      *error = made.description;
      return false;
    }
    localdb::Connection log;
    if (!log.Open(SessionLogPath(id), localdb::Journal::Shared) ||
        !Run(log,
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
             "INSERT INTO ZyLog (Sec, V, I, V1, V2, V3, V4, T, CHS) "
             "SELECT i * 5, 16000 + i % 100, 2000, 4000, 4000, 4000, 4000, 25.5, 3 FROM n",
             {kLogRows}, error))
      return false;
    if (!Run(rts, "INSERT INTO RTSLog (BattID, Serno, Mfgdate, LastLog, ChgEnd) VALUES (?, ?, ?, ?, 0)",
             {id, 100 + ch, kMfgDate, now.addSecs(-5)}, error))
      return false;
  }
  return true;
}

// The three writes of a new charge, as the back-end makes them, on the files
// the back-end used.
void TimeChargeStarts(Figures& f) {
  using namespace mDBOperations;
  std::vector<double> ms;
  OpenFleetDB(false);
  OpenRTSDB();
  for (int k = 0; k < 21; ++k) {
    QElapsedTimer t;
    t.start();
    qint32 id = 0;
    AddChargeRecord(QStringLiteral("SIMPACK"), QStringLiteral("%1").arg(3000 + k),
                    QDateTime::currentDateTime(), 12, 4400, 20, 0, 0, 4600, id);
    OpenBckLogDB(1, id, true);
    localdb::Recordset& rs = RTSRs();
    rs.AddNew();
    rs.SetField(QStringLiteral("BattID"), id);
    rs.SetField(QStringLiteral("Serno"), 3000 + k);
    rs.SetField(QStringLiteral("Mfgdate"), kMfgDate);
    rs.SetField(QStringLiteral("LastLog"), QDateTime::currentDateTime());
    rs.SetField(QStringLiteral("ChgEnd"), false);
    rs.Update();
    ms.push_back(t.nsecsElapsed() / 1e6);
    CloseBckLogDB(1);
  }
  CloseRTSDB();
  CloseFleetDB();
  std::sort(ms.begin(), ms.end());
  f.startMedianMs = ms[ms.size() / 2];
  f.startMaxMs = ms.back();
}

// The resume's copy of a 24-hour log into the channel table, once more on the
// files the back-end left: channel 1's table emptied, its charge log copied.
void TimeResumeCopy(qint32 id, Figures& f) {
  using namespace mDBOperations;
  EraseLogDB(kSlot, 1);
  if (!OpenBckLogDB(1, id, false)) return;
  QElapsedTimer t;
  t.start();
  CopyBckLogToLogDB(1);
  f.resumeCopyMs = t.nsecsElapsed() / 1e6;
  f.resumeRows = ChannelLogRs(1).RecordCount();
  CloseBckLogDB(1);
  CloseLogDB(1);
  CloseBEConnection();
}

Figures Measure(int seconds, int charges) {
  Figures f;
  testsupport::ScopedTestEnv env;
  testsupport::ChargerSimProcess sim(env.simDir());
  QStringList args;
  for (int ch = 1; ch <= 8; ++ch)
    args << "--battery" << QStringLiteral("%1 %2 serial=%3,soc=%4").arg(kAdapter).arg(ch).arg(100 + ch).arg(10 + 5 * ch);
  if (!sim.Start({kAdapter + ",kind=unit,config=9856112340"}, args)) {
    f.error = "chargersim: " + sim.error();
    return f;
  }
  testsupport::MonitorHarness monitor(kSlot);
  QString error;
  if (!monitor.PrepareFiles(&error) || !monitor.CreateMaps()) {
    f.error = "monitor files or maps: " + error;
    return f;
  }
  QDir().mkpath(mDBOperations::LogFolder());
  qint32 resumedId = 0;
  if (charges > 0 && (!testsupport::FillFleet(mDBOperations::FleetDbPath(), charges, 5000, &error) ||
                      !PrepareResumes(&error, &resumedId))) {
    f.error = "fleet database: " + error;
    return f;
  }
  monitor.Assign(kAdapter);
  QProcess quenta;
  quenta.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
  penv.insert("QT_QPA_PLATFORM", "offscreen");
  quenta.setProcessEnvironment(penv);
  quenta.start(testsupport::BinPath("Quenta"), {QString::number(kSlot), kAdapter});
  if (!quenta.waitForStarted(5000)) {
    f.error = "Quenta does not start";
    return f;
  }
  const qint64 pid = quenta.processId();
  monitor.RecordBackEnd(kAdapter, pid);
  if (!monitor.WaitForRecord([](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == 1; },
                             20000)) {
    f.error = "the back-end found no charger";
    return f;
  }

  // Heartbeats from here on: the gap is between two changes of the value.
  QElapsedTimer wall;
  wall.start();
  double lastBeat = monitor.ReadMonitorLink().Heartbeat;
  qint64 lastChange = 0, longest = 0;
  double cpu0 = -1;
  qint64 cpuFrom = 0;
  long rssMax = 0;
  bool swapped = false, inserted = false;
  while (wall.elapsed() < seconds * 1000) {
    monitor.WaitForRecord([](const mShareData::MonitorLinkRecord&) { return false; }, 20);
    const double beat = monitor.ReadMonitorLink().Heartbeat;
    if (beat != lastBeat) {
      longest = std::max(longest, wall.elapsed() - lastChange);
      lastChange = wall.elapsed();
      lastBeat = beat;
    }
    // CPU of the polling, once the start (and the resumes) are over.
    if (cpu0 < 0 && wall.elapsed() >= seconds * 400) {
      cpu0 = CpuSeconds(pid);
      cpuFrom = wall.elapsed();
    }
    if (!swapped && wall.elapsed() >= seconds * 600) {
      sim.Command(QStringLiteral("remove %1 1").arg(kAdapter));
      swapped = true;
    }
    if (swapped && !inserted && wall.elapsed() >= seconds * 600 + 3000) {
      sim.Command(QStringLiteral("insert %1 1 serial=2001,soc=30").arg(kAdapter));
      inserted = true;
    }
    rssMax = std::max(rssMax, StatusKb(pid, "VmRSS"));
  }
  longest = std::max(longest, wall.elapsed() - lastChange);
  f.cpuPercent = 100.0 * (CpuSeconds(pid) - cpu0) / ((wall.elapsed() - cpuFrom) / 1000.0);
  f.rssMb = StatusKb(pid, "VmRSS") / 1024.0;
  f.rssMaxMb = rssMax / 1024.0;
  f.gapS = longest / 1000.0;
  monitor.RequestStop(1, true);
  if (!quenta.waitForFinished(5000)) quenta.kill();
  TimeChargeStarts(f);
  if (resumedId > 0) TimeResumeCopy(resumedId, f);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(30, atoi(argv[1])) : 60;
  const int charges = argc > 2 ? std::max(1, atoi(argv[2])) : 100000;
  const Figures empty = Measure(seconds, 0);
  const Figures full = Measure(seconds, charges);
  for (const Figures* f : {&empty, &full})
    if (!f->error.isEmpty()) {
      std::fprintf(stderr, "fleet_scale: %s\n", qPrintable(f->error));
      return 1;
    }
  std::printf("fleet_scale: one back-end, control unit with 8 channels, 8 charging batteries, %d s each\n",
              seconds);
  std::printf("  %-44s %14s %14s  %s\n", "", "empty fleet", QString("%1 charges").arg(charges).toLatin1().constData(),
              "goal");
  std::printf("  %-44s %14s %14s\n", "resumed charges with a 24-hour log", "none", "8 x 17280 rows");
  std::printf("  %-44s %11.1f MB %11.1f MB  < 60 MB\n", "resident memory at the end", empty.rssMb, full.rssMb);
  std::printf("  %-44s %11.1f MB %11.1f MB  < 60 MB\n", "resident memory at most", empty.rssMaxMb, full.rssMaxMb);
  std::printf("  %-44s %12.2f %% %12.2f %%  < 2 %%\n", "CPU of one core after the start", empty.cpuPercent,
              full.cpuPercent);
  std::printf("  %-44s %12.2f s %12.2f s  < 1.5 s\n", "longest gap between heartbeats", empty.gapS, full.gapS);
  std::printf("  %-44s %11.1f ms %11.1f ms  < 50 ms\n", "new charge started, median", empty.startMedianMs,
              full.startMedianMs);
  std::printf("  %-44s %11.1f ms %11.1f ms\n", "new charge started, most", empty.startMaxMs, full.startMaxMs);
  std::printf("  %-44s %14s %11.1f ms  < 500 ms (%d rows)\n", "resume: a 24-hour log into the channel table", "-",
              full.resumeCopyMs, full.resumeRows);
  return 0;
}
