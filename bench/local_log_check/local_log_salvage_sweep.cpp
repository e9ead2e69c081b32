// Every damaged form of a local log that a disk or a cut copy makes of it, at
// a sector's grain: the file cut at each 512-byte boundary, each sector
// zeroed, each page zeroed; on a log of 600 samples, on one of 24 hours at
// the 5-s interval (17 280), and on one of 600 of the earlier form (no
// checksums, as an earlier build wrote it). Every tenth sample is a pause
// (current 0, phase 1). Each form is read as the copy into the fleet
// reads it (ReadLocalLog) and counted: forms read as whole that lost rows
// (silent), rows given that are not what was written (wrong), forms that
// tell another count than was written, and forms that do not give every row
// lying on a page the damage left whole (where each row lies: the engine's
// own account of the whole log's pages). Prints one line per log.
//
// Usage: local_log_salvage_sweep [rows[e] ...]   (defaults 600 17280 600e; e: the earlier form)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cstdio>

#include "charger_logging/held_log.h"
#include "charger_logging/local_log_read.h"
#include "common/local_db.h"
#include "common/local_log.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "tests/support/log_pages.h"
#include "tests/support/test_env.h"

namespace {

constexpr int kSector = 512;

struct Form {
  QByteArray bytes;
  qint64 from, to;  // the bytes damaged
};

struct Tally {
  int forms = 0, silent = 0, wrongRows = 0, wrongCount = 0, losingWhole = 0;
  qint64 lostWhole = 0;
};

bool SameSample(const QVariantList& a, const QVariantList& b) {
  for (int i = 0; i < mDBOperations::kLogColumns; ++i) {
    const bool equal = i == mDBOperations::kTemperatureColumn ? a.value(i).toFloat() == b.value(i).toFloat()
                                                              : a.value(i).toLongLong() == b.value(i).toLongLong();
    if (a.value(i).isNull() != b.value(i).isNull() || !equal) return false;
  }
  return true;
}

bool Sweep(int count, bool earlierForm) {
  const QString whole = mDBOperations::SessionLogPath(-1);
  const QString damaged = mDBOperations::SessionLogPath(-2);
  localdb::RemoveDatabaseFile(whole);
  QMap<qint32, QVariantList> written;
  QList<QVariantList> rows;
  for (int i = 0; i < count; ++i) {
    const bool pause = i % 10 == 0;
    rows.append({i * 5, 16400 + i % 900, pause ? 0 : 1500 + i % 7, 4100 + i % 3, 4101, 4102 + i % 5, 4103,
                 float(25.5 + 0.01 * (i % 1000)), pause ? 1 : 3});
    written.insert(i * 5, rows.last());
  }
  localdb::DbError error;
  localdb::Connection conn;
  const bool made =
      earlierForm ? localdb::MakeDatabase(whole, localdb::Journal::Shared, {mDBOperations::ZyLogTableDef()}, &error) &&
                        conn.Open(whole, localdb::Journal::AsIs) &&
                        localdb::ExecuteEach(conn, QStringLiteral("INSERT INTO ZyLog VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                                             rows, &error)
                  : mDBOperations::FillChargeLog(-1, rows, &error);
  conn.Close();
  if (!made) {
    std::fprintf(stderr, "local_log_salvage_sweep: %s\n", qPrintable(error.description));
    return false;
  }
  const QMap<qint32, qint64> pageOf = testsupport::PageOfEachLogRow(whole);
  QFile file(whole);
  if (pageOf.size() != count || !file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  constexpr qint64 kPage = 4096;

  QList<Form> forms;
  for (qint64 at = 0; at < bytes.size(); at += kSector) forms.append({bytes.left(at), at, bytes.size()});
  for (qint64 at = 0; at < bytes.size(); at += kSector) {
    QByteArray zeroed = bytes;
    zeroed.replace(at, kSector, QByteArray(kSector, '\0'));
    forms.append({zeroed, at, at + kSector});
  }
  for (qint64 at = 0; at < bytes.size(); at += kPage) {
    QByteArray zeroed = bytes;
    zeroed.replace(at, kPage, QByteArray(kPage, '\0'));
    forms.append({zeroed, at, at + kPage});
  }

  Tally tally;
  QElapsedTimer timer;
  timer.start();
  for (const Form& form : forms) {
    localdb::RemoveDatabaseFile(damaged);
    QFile out(damaged);
    if (!out.open(QIODevice::WriteOnly) || out.write(form.bytes) != form.bytes.size()) return false;
    out.close();
    const mDBOperations::LocalLogRead read = mDBOperations::ReadLocalLog(damaged);
    ++tally.forms;
    if (read.outcome == mDBOperations::LocalLogRead::Outcome::Whole && read.rows.size() < count) ++tally.silent;
    if (read.written && *read.written != count) ++tally.wrongCount;
    QSet<qint32> given;
    for (const QVariantList& row : read.rows) {
      const qint32 second = row.value(0).toInt();
      if (!written.contains(second) || !SameSample(row, written[second])) ++tally.wrongRows;
      given.insert(second);
    }
    qint64 lost = 0;
    for (auto it = pageOf.cbegin(); it != pageOf.cend(); ++it)
      if ((it.value() >= form.to || it.value() + kPage <= form.from) && !given.contains(it.key())) ++lost;
    if (lost > 0) ++tally.losingWhole;
    tally.lostWhole += lost;
  }
  std::printf("%s log of %d rows, %lld bytes: %d forms in %.1f s; forms that lose rows whole in the file: %d (%lld rows); "
              "wrong rows: %d; forms read as whole that lost rows: %d; forms telling another count: %d\n",
              earlierForm ? "earlier-form" : "local", count, static_cast<long long>(bytes.size()), tally.forms, timer.elapsed() / 1000.0, tally.losingWhole,
              static_cast<long long>(tally.lostWhole), tally.wrongRows, tally.silent, tally.wrongCount);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testsupport::ScopedTestEnv env;
  mLibrary::FleetFolder = mLibrary::GetFleetFolder();
  mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();
  QDir().mkpath(QFileInfo(mDBOperations::SessionLogPath(-1)).path());
  QStringList logs;
  for (int i = 1; i < argc; ++i) logs.append(QString::fromLocal8Bit(argv[i]));
  if (logs.isEmpty()) logs = {QStringLiteral("600"), QStringLiteral("17280"), QStringLiteral("600e")};
  for (const QString& log : logs) {
    const bool earlierForm = log.endsWith(QLatin1Char('e'));
    if (!Sweep(std::max(10, (earlierForm ? log.chopped(1) : log).toInt()), earlierForm)) return 1;
    std::fflush(stdout);
  }
  return 0;
}
