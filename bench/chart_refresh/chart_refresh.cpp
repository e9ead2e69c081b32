// The chart control's refresh of a channel table grown to 24 hours at one
// row per 5 s (17 280 rows) while a second process (this program started with
// --writer, as the back-end) appends rows with the back-end's logging.
//
//   chart_refresh [refreshes]     default 300
//
// Prints the median and 95th percentile of a timer refresh (which reads only
// the rows gained), of a whole read (OpenData), and of the writer's row time;
// and whether the refreshed columns equal a whole read of the final table.
// Runs in folders of its own (temporary XDG_DATA_HOME and XDG_CONFIG_HOME).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "chart_control/kvbatchart_impl.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/mdboperations.h"

namespace {

using namespace mDBOperations;

constexpr qint16 kSlot = 0, kChannel = 1;
constexpr int kDayRows = 17280;  // 24 h at 5 s
constexpr int kStep = 5;

struct Figures {
  double median, p95, max;
};

Figures Summarise(std::vector<double> ms) {
  if (ms.empty()) return {0, 0, 0};
  std::sort(ms.begin(), ms.end());
  const auto at = [&ms](double q) { return ms[size_t(q * double(ms.size() - 1))]; };
  return {at(0.5), at(0.95), ms.back()};
}

void Print(const char* what, const Figures& f, size_t n) {
  std::printf("%s: %zu times, median %.3f ms, p95 %.3f ms, max %.3f ms\n", what, n, f.median,
              f.p95, f.max);
}

// Appends a row every 2 ms with the back-end's logging until the stop file
// appears (far faster than the real row per 5 s, so that each refresh finds
// rows to read); prints "<rows> <median> <p95> <max>" of its row times.
int Writer(const QString& stopFile) {
  SetBEConnection(kSlot);
  OpenLogDB(kSlot, kChannel);
  const QDateTime start = QDateTime::currentDateTime().addSecs(-qint64(kStep) * kDayRows);
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<double> ms;
  QElapsedTimer t;
  for (int n = kDayRows; !QFile::exists(stopFile); ++n) {
    t.start();
    LogChannelSample(n, start, start.addSecs(qint64(kStep) * n), kChannel, 12000 + n % 100, 1500,
                     3000, 3001, 3002, 3003, 25.1f, 3, false);
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
    QThread::msleep(2);
  }
  const Figures f = Summarise(ms);
  std::printf("%zu %.3f %.3f %.3f\n", ms.size(), f.median, f.p95, f.max);
  CloseLogDB(kChannel);
  CloseBEConnection();
  return 0;
}

// The first 24 hours in one transaction, as a day of logging leaves them.
bool FillDay(const QString& path) {
  localdb::Connection conn;
  if (!conn.Open(path, localdb::Journal::Local) || !conn.Execute("BEGIN")) return false;
  for (int n = 0; n < kDayRows; ++n)
    if (!conn.Execute("INSERT INTO B1 VALUES (?, ?, 1500, 3000, 3001, 3002, 3003, 25.1)",
                      {n * kStep, 12000 + n % 100}))
      return false;
  return conn.Execute("COMMIT");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 3 && QByteArray(argv[1]) == "--writer") {
    QCoreApplication app(argc, argv);
    return Writer(QString::fromLocal8Bit(argv[2]));
  }
  const int refreshes = argc > 1 ? std::max(20, atoi(argv[1])) : 300;

  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  localdb::SetErrorSink([](const QString& m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
  glimora::SetLibraryFolder(home.path());
  const QString stopFile = home.path() + "/stop";

  CreateQXLogDB(kSlot);
  const QString path = QXLogDBPath(kSlot);
  if (!FillDay(path)) return 1;
  std::printf("Sample database %s (WAL), table %s with %d rows\n", qPrintable(path),
              qPrintable(ChannelTableName(kChannel)), kDayRows);

  KvBatChart control;
  control.resize(1000, 600);
  glimora::KvBatChartImpl& c = ImplOf(control);

  // Whole reads: OpenData reads the table from its first row.
  std::vector<double> whole;
  QElapsedTimer t;
  for (int i = 0; i < 20; ++i) {
    t.start();
    control.OpenData(path, ChannelTableName(kChannel), 14);
    whole.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  Print("whole read (OpenData, 17 280 rows)", Summarise(whole), whole.size());

  QProcess writer;
  writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  writer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--writer"), stopFile});
  writer.waitForReadyRead(10000);  // "ready"
  writer.readLine();

  std::vector<double> refresh;
  for (int i = 0; i < refreshes; ++i) {
    t.start();
    c.tmrRefresh_Timer();
    refresh.push_back(double(t.nsecsElapsed()) / 1e6);
    QThread::msleep(30);
  }
  QFile stop(stopFile);
  stop.open(QIODevice::WriteOnly);
  stop.close();
  writer.waitForFinished(30000);
  const QList<QByteArray> out = writer.readAll().simplified().split(' ');

  Print("timer refresh (rows gained only)", Summarise(refresh), refresh.size());
  std::printf("writer (LogChannelSample, other process): %s rows, median %s ms, p95 %s ms, max %s ms\n",
              out.value(0).constData(), out.value(1).constData(), out.value(2).constData(),
              out.value(3).constData());

  // The refreshed columns against a whole read of the final table.
  c.tmrRefresh_Timer();
  const chartkit::DoubleArray sec = c.ColSec, volts = c.ColV;
  const int rows = c.SampleCount;
  KvBatChart check;
  ImplOf(check).OpenData(path, ChannelTableName(kChannel), 14);
  const bool same = ImplOf(check).ColSec == sec && ImplOf(check).ColV == volts &&
                    ImplOf(check).SampleCount == rows;
  std::printf("refreshed table: %d rows, the same as a whole read: %s\n", rows, same ? "yes" : "NO");
  return same ? 0 : 1;
}
