// Time to log one sample row into a channel table of the per-charger sample
// database while a second process (this program started with --reader, as a
// chart viewer would) re-reads the same table in a loop; and the time for a
// row of a charge's own log in the fleet folder; and a sample as the poll logs
// it, with a fleet's charge log and with a waiting charge's local log.
//
//   sample_logging [rows]        default 1000 rows
//
// Runs in folders of its own (temporary XDG_DATA_HOME and XDG_CONFIG_HOME),
// so no real sample database is touched. Prints the median and the 95th
// percentile per row and the reader's reads and errors.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "charger_logging/mdboperations_qxlog.h"
#include "common/mdboperations.h"

namespace {

using namespace mDBOperations;

struct Figures {
  double median, p95, max;
};

Figures Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&ms](double q) { return ms[size_t(q * double(ms.size() - 1))]; };
  return {at(0.5), at(0.95), ms.back()};
}

// Re-reads the whole table until the stop file appears, as the chart control
// does on each refresh. Prints "<reads> <errors> <rows>".
int Reader(const QString& path, const QString& table, const QString& stopFile) {
  long reads = 0, errors = 0;
  int rows = 0;
  localdb::Connection conn;
  localdb::Recordset rs;
  if (!conn.Open(path, localdb::Journal::AsIs) || !rs.Open(conn, table)) {
    std::fprintf(stderr, "reader: %s\n", qPrintable(conn.LastError().description));
    ++errors;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (!QFile::exists(stopFile)) {
    if (rs.Requery()) {
      ++reads;
      rows = rs.RecordCount();
    } else {
      ++errors;
      std::fprintf(stderr, "reader: %s\n", qPrintable(rs.LastError().description));
    }
  }
  std::printf("%ld %ld %d\n", reads, errors, rows);
  return 0;
}

QProcess* StartReader(const QString& path, const QString& table, const QString& stopFile) {
  auto* p = new QProcess;
  p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p->start(QCoreApplication::applicationFilePath(),
           {QStringLiteral("--reader"), path, table, stopFile});
  p->waitForReadyRead(10000);  // "ready"
  p->readLine();
  return p;
}

void StopReader(QProcess* p, const QString& stopFile, const char* what) {
  QFile f(stopFile);
  f.open(QIODevice::WriteOnly);
  f.close();
  p->waitForFinished(30000);
  const QList<QByteArray> out = p->readAll().simplified().split(' ');
  std::printf("  reader on %s: %s reads of the whole table, %s errors, %s rows at the end\n", what,
              out.value(0).constData(), out.value(1).constData(), out.value(2).constData());
  QFile::remove(stopFile);
  delete p;
}

void Print(const char* what, const Figures& f, int rows) {
  std::printf("%s: %d rows, median %.3f ms, p95 %.3f ms, max %.3f ms per row\n", what, rows,
              f.median, f.p95, f.max);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 5 && QByteArray(argv[1]) == "--reader") {
    QCoreApplication app(argc, argv);
    return Reader(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                  QString::fromLocal8Bit(argv[4]));
  }
  const int rows = argc > 1 ? std::max(20, atoi(argv[1])) : 1000;

  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  QCoreApplication app(argc, argv);
  localdb::SetErrorSink([](const QString& m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
  const QString stopFile = home.path() + "/stop";

  // The channel table starts with two hours of a charge, so that every read
  // of the reader carries a realistic table.
  const qint16 slot = 0, channel = 1;
  const int earlier = 1440;
  CreateQXLogDB(slot);
  OpenLogDB(slot, channel);
  const QDateTime start = QDateTime::currentDateTime().addSecs(-5 * earlier);
  for (int i = 0; i < earlier; ++i)
    LogChannelSample(i, start, start.addSecs(5 * i), channel, 12000, 1500, 3000, 3000, 3000, 3000,
                     25.0f, 3, false);

  std::printf("Sample database %s (WAL)\n", qPrintable(QXLogDBPath(slot)));
  QProcess* reader = StartReader(QXLogDBPath(slot), ChannelTableName(channel), stopFile);
  std::vector<double> ms;
  QElapsedTimer t;
  for (int i = 0; i < rows; ++i) {
    const int n = earlier + i;
    t.start();
    LogChannelSample(n, start, start.addSecs(5 * n), channel, 12000 + i % 100, 1500, 3000, 3001,
                     3002, 3003, 25.1f, 3, false);
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
    QThread::usleep(200);  // leave the reader room between rows, as the poll tick does
  }
  Print("channel table row", Summarise(ms), rows);
  StopReader(reader, stopFile, "the channel table");

  // A row of the charge's own log in the fleet folder (rollback journal, full sync).
  QDir().mkpath(LogFolder());
  const qint32 charge = 1;
  if (!OpenBckLogDB(channel, charge, true)) return 1;
  std::printf("Charge log %s (rollback journal)\n", qPrintable(SessionLogPath(charge)));
  reader = StartReader(SessionLogPath(charge), kZyLogTable, stopFile);
  localdb::Recordset& log = BckLogRs(channel);
  const int logRows = std::min(rows, 300);
  ms.clear();
  for (int i = 0; i < logRows; ++i) {
    t.start();
    log.AddNew();
    log.SetField(QStringLiteral("Sec"), 5 * i);
    log.SetField(QStringLiteral("V"), 12000);
    log.SetField(QStringLiteral("I"), 1500);
    log.SetField(QStringLiteral("V1"), 3000);
    log.SetField(QStringLiteral("V2"), 3001);
    log.SetField(QStringLiteral("V3"), 3002);
    log.SetField(QStringLiteral("V4"), 3003);
    log.SetField(QStringLiteral("T"), 25.1f);
    log.SetField(QStringLiteral("CHS"), 3);
    if (!log.Update()) std::fprintf(stderr, "%s\n", qPrintable(log.LastError().description));
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
    QThread::usleep(200);
  }
  Print("charge log row", Summarise(ms), logRows);
  StopReader(reader, stopFile, "the charge log");
  CloseBckLogDB(channel);

  // A sample as the poll logs it, into the channel table and the charge's
  // log: a fleet's log, and a waiting charge's local log (its row's checksum
  // and its count in the same transaction, its count looked at before).
  for (const qint32 id : {2, -1}) {
    const qint16 other = 2;
    OpenLogDB(slot, other);
    if (!OpenBckLogDB(other, id, true)) return 1;
    ms.clear();
    std::vector<double> looks;
    for (int i = 0; i < logRows; ++i) {
      t.start();
      BckLogCountChanged(other);
      looks.push_back(double(t.nsecsElapsed()) / 1e6);
      LogChannelSample(i, start, start.addSecs(5 * i), other, 12000 + i % 100, 1500, 3000, 3001, 3002, 3003,
                       25.1f, 3, true);
      ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    Print(id > 0 ? "sample into a fleet's charge log" : "sample into a local log", Summarise(ms), logRows);
    if (id < 0) Print("look at a local log's count before a sample", Summarise(looks), logRows);
    CloseBckLogDB(other);
    CloseLogDB(other);
  }
  CloseLogDB(channel);
  CloseBEConnection();
  return 0;
}
