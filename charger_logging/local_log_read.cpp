#include "charger_logging/local_log_read.h"

#include <QFileInfo>
#include <cmath>
#include <limits>

#include "charger_logging/qxlog_damage.h"
#include "common/damaged_db.h"
#include "common/local_log.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"

namespace mDBOperations {

namespace {

QString SelectSql(bool sums) {
  return QStringLiteral("SELECT %1 FROM %2 ").arg(LogColumnsSql(sums), localdb::QuoteName(kZyLogTable));
}

// A row of a log with checksums that is what was written.
bool SumMatches(const QVariantList& row) {
  const QVariant sum = row.value(kLogColumns);
  return !sum.isNull() && sum.isValid() && sum.toLongLong() == LogRowSum(row);
}

}  // namespace

bool SameSample(const QVariantList& row, const QVariantList& known) {
  for (int i = 0; i < kLogColumns && i < known.size(); ++i) {
    const bool equal = i == kTemperatureColumn ? row.value(i).toFloat() == known.value(i).toFloat()
                                               : row.value(i).toLongLong() == known.value(i).toLongLong();
    if (row.value(i).isNull() || !equal) return false;
  }
  return true;
}

namespace {

// The rows a damaged log still gives, each second once: in the order of
// their seconds up to the first fault, then back from its end down to the
// last one. A row of a torn page may come without its second.
QList<QVariantList> RowsOfDamagedLog(localdb::Connection& conn, bool sums) {
  const QString select = SelectSql(sums);
  QMap<qint64, QVariantList> bySecond;
  const auto keep = [&bySecond](const QList<QVariantList>& read) {
    for (const QVariantList& row : read) {
      bool ok = false;
      const qint64 second = row.value(0).toLongLong(&ok);
      if (ok && !row.value(0).isNull()) bySecond.insert(second, row);
    }
  };
  QList<QVariantList> read;
  conn.Execute(select + QStringLiteral("ORDER BY Sec"), {}, &read);
  keep(read);
  const qint64 last = bySecond.isEmpty() ? std::numeric_limits<qint64>::min() : bySecond.lastKey();
  read.clear();
  conn.Execute(select + QStringLiteral("WHERE Sec > ? ORDER BY Sec DESC"), {last}, &read);
  keep(read);
  return bySecond.values();
}

// What a damaged log gives that proves whole.
void Salvage(const QString& path, const std::function<KnownSamples()>& known, LocalLogRead* read) {
  read->outcome = LocalLogRead::Outcome::Damaged;
  read->rows.clear();
  read->written.reset();
  localdb::Connection conn;
  if (!conn.OpenDamaged(path)) return;
  QStringList columns;
  // A schema that cannot be read names no columns: the checksums are tried,
  // and the header's count is not taken for the log's.
  const bool named = ColumnsInFile(conn, kZyLogTable, &columns) && !columns.isEmpty();
  const bool sums = !named || columns.contains(kRowSumColumn.toLower());
  QList<QVariantList> candidates = RowsOfDamagedLog(conn, sums);
  if (sums) {
    if (named) read->written = WrittenLogRows(conn);
    for (const QVariantList& row : candidates)
      if (SumMatches(row)) read->rows.append(row.mid(0, kLogColumns));
    return;
  }
  const KnownSamples samples = known ? known() : KnownSamples();
  const QVariantList* before = nullptr;
  for (const QVariantList& row : candidates) {
    // A sample known at its second decides; else the row must read as one.
    const auto it = samples.constFind(row.value(0).toInt());
    if (it != samples.cend() ? SameSample(row, *it) : PlausibleLogRow(row, before)) read->rows.append(row);
    before = &row;
  }
}

}  // namespace

bool PlausibleLogRow(const QVariantList& row, const QVariantList* before) {
  for (int i = 0; i < kLogColumns; ++i)
    if (row.value(i).isNull() || !row.value(i).isValid()) return false;
  const auto within = [&row](int column, double low, double high) {
    const double v = row.value(column).toDouble();
    return std::isfinite(v) && v >= low && v <= high;
  };
  // Sec, V, I, V1 to V4, T, CHS: the ranges a charger's readings keep.
  if (!within(0, 0, std::numeric_limits<qint32>::max()) || !within(1, 0, 18000) || !within(2, -10000, 10000) ||
      !within(7, -40, 125) || !within(8, 1, 14))
    return false;
  for (int cell = 3; cell <= 6; ++cell)
    if (!within(cell, 0, 5000)) return false;
  if (!before) return true;
  // The last column with a value, in this row and the one before.
  const auto lastValue = [](const QVariantList& r) {
    int last = 0;
    for (int i = 1; i < kLogColumns; ++i)
      if (r.value(i).toDouble() != 0) last = i;
    return last;
  };
  return lastValue(row) >= lastValue(*before);
}

LocalLogRead ReadLocalLog(const QString& path, const std::function<KnownSamples()>& known) {
  LocalLogRead read;
  if (!localdb::IsNormalFile(path)) return read;
  read.identity = mLibrary::IdentityOf(path);
  if (QFileInfo(path).size() == 0) {
    read.fault = localdb::DbError{kErrNotADatabase, QStringLiteral("the file is empty")};
    Salvage(path, known, &read);
    return read;
  }
  localdb::Connection conn;
  conn.SetBusyTimeout(localdb::kShortBusyTimeoutMs);
  // Read-write, as a writer would: the first read rolls back a journal left
  // by a writer that died inside a transaction.
  bool whole = conn.Open(path, localdb::Journal::AsIs) && localdb::QuickCheck(conn, &read.fault);
  if (!whole && !read.fault.IsSet()) read.fault = conn.LastError();
  QStringList columns;
  if (whole && (!ColumnsInFile(conn, kZyLogTable, &columns) || columns.isEmpty())) {
    whole = false;
    read.fault = conn.LastError().IsSet() ? conn.LastError()
                                          : localdb::DbError{kErrDamagedFile, QStringLiteral("it has no table ZyLog")};
  }
  const bool sums = columns.contains(kRowSumColumn.toLower());
  QList<QVariantList> rows;
  if (whole && !conn.Execute(SelectSql(sums) + QStringLiteral("ORDER BY Sec"), {}, &rows)) {
    whole = false;
    read.fault = conn.LastError();
  }
  // One line: the engine's report begins with the name of the schema.
  read.fault.description =
      read.fault.description.remove(QStringLiteral("*** in database main ***")).simplified();
  if (!whole && !IsDamagedFileError(read.fault)) {
    read.outcome = LocalLogRead::Outcome::Failed;
    return read;
  }
  if (!whole) {
    conn.Close();
    Salvage(path, known, &read);
    return read;
  }
  if (sums) read.written = WrittenLogRows(conn);
  conn.Close();
  read.outcome = LocalLogRead::Outcome::Whole;
  for (const QVariantList& row : rows) {
    if (sums && !SumMatches(row)) {
      read.outcome = LocalLogRead::Outcome::Damaged;
      read.fault = localdb::DbError{kErrDamagedFile, QStringLiteral("a row does not match its checksum (second %1)")
                                                         .arg(row.value(0).toLongLong())};
      continue;
    }
    read.rows.append(row.mid(0, kLogColumns));
  }
  // Replaced while it was read: what was read may be neither file's whole.
  if (mLibrary::IdentityOf(path) != read.identity) {
    read.outcome = LocalLogRead::Outcome::Failed;
    read.fault = localdb::DbError{localdb::kErrRowChanged, QStringLiteral("it was replaced while it was read")};
  }
  return read;
}

}  // namespace mDBOperations
