#include "common/local_log.h"

#include <QtEndian>
#include <cstring>

#include "common/damaged_db.h"
#include "common/mdboperations.h"

namespace mDBOperations {

namespace {

// ZyLog's column of the temperature, the one value kept as a float.
constexpr int kTemperatureColumn = 7;
constexpr int kLogColumns = 9;

QString CountSql() { return QStringLiteral("PRAGMA user_version"); }

// Raises the header's count by added, inside the caller's transaction.
bool RaiseCount(localdb::Connection& conn, qint64 added) {
  if (added <= 0) return true;
  const std::optional<qint64> written = WrittenLogRows(conn);
  if (!written) return false;
  // The count is a 32-bit field of the header: years of samples.
  return conn.Execute(CountSql() + QStringLiteral(" = %1").arg(*written + added));
}

std::optional<qint64> TotalChanges(localdb::Connection& conn) {
  QList<QVariantList> rows;
  if (!conn.Execute(QStringLiteral("SELECT total_changes()"), {}, &rows) || rows.isEmpty()) return std::nullopt;
  return rows.first().value(0).toLongLong();
}

}  // namespace

localdb::TableDef LocalLogTableDef() {
  localdb::TableDef t = ZyLogTableDef();
  t.columns.append({kRowSumColumn, QStringLiteral("INTEGER")});
  return t;
}

QString LogColumnsSql(bool withSums) {
  QStringList names;
  for (const localdb::ColumnDef& c : (withSums ? LocalLogTableDef() : ZyLogTableDef()).columns)
    names.append(localdb::QuoteName(c.name));
  return names.join(QStringLiteral(", "));
}

qint64 LogRowSum(const QVariantList& row) {
  // FNV-1a over each value's bytes, a tag before each telling a null apart.
  quint64 sum = 14695981039346656037ULL;
  const auto take = [&sum](quint8 byte) {
    sum ^= byte;
    sum *= 1099511628211ULL;
  };
  for (int i = 0; i < kLogColumns; ++i) {
    const QVariant value = row.value(i);
    if (value.isNull() || !value.isValid()) {
      take(0);
      continue;
    }
    take(1);
    quint32 bits = 0;
    if (i == kTemperatureColumn) {
      const float t = value.toFloat();
      std::memcpy(&bits, &t, sizeof bits);
    } else {
      bits = quint32(value.toInt());
    }
    for (int b = 0; b < 4; ++b) take(quint8(bits >> (8 * b)));
  }
  return qint64(sum);
}

bool HasRowSums(localdb::Connection& conn) {
  QStringList columns;
  return ColumnsInFile(conn, kZyLogTable, &columns) && columns.contains(kRowSumColumn.toLower());
}

std::optional<qint64> WrittenLogRows(localdb::Connection& conn) {
  QList<QVariantList> rows;
  if (!conn.Execute(CountSql(), {}, &rows) || rows.isEmpty()) return std::nullopt;
  return rows.first().value(0).toLongLong();
}

bool WriteLogRows(localdb::Connection& conn, const QList<QVariantList>& rows, localdb::DbError* error) {
  if (rows.isEmpty()) return true;
  const bool sums = HasRowSums(conn);
  const auto failed = [&] {
    if (error) *error = conn.LastError();
    conn.Rollback();
    return false;
  };
  if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
    if (error) *error = conn.LastError();
    return false;
  }
  const std::optional<qint64> before = TotalChanges(conn);
  if (!before) return failed();
  localdb::Statement insert;
  const int columns = kLogColumns + (sums ? 1 : 0);
  if (!insert.Prepare(conn, QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                                .arg(localdb::QuoteName(kZyLogTable), LogColumnsSql(sums),
                                     QStringList(columns, QStringLiteral("?")).join(QStringLiteral(", "))))) {
    if (error) *error = insert.LastError();
    conn.Rollback();
    return false;
  }
  for (const QVariantList& row : rows) {
    QVariantList values = row.mid(0, kLogColumns);
    if (sums) values.append(LogRowSum(values));
    if (!insert.Run(values)) {
      if (error) *error = insert.LastError();
      insert.Clear();
      conn.Rollback();
      return false;
    }
  }
  insert.Clear();
  const std::optional<qint64> after = TotalChanges(conn);
  if (!after || (sums && !RaiseCount(conn, *after - *before)) || !conn.Execute(QStringLiteral("COMMIT")))
    return failed();
  return true;
}

bool WriteCountedRow(localdb::Connection& conn, bool counted, const std::function<bool()>& write,
                     localdb::DbError* error) {
  if (!counted) {
    if (write()) return true;
    if (error && !error->IsSet()) *error = conn.LastError();
    return false;
  }
  if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
    if (error) *error = conn.LastError();
    return false;
  }
  const std::optional<qint64> before = TotalChanges(conn);
  bool ok = before && write();
  const std::optional<qint64> after = ok ? TotalChanges(conn) : std::nullopt;
  ok = ok && after && RaiseCount(conn, *after - *before) && conn.Execute(QStringLiteral("COMMIT"));
  if (!ok) {
    if (error && !error->IsSet()) *error = conn.LastError();
    conn.Rollback();
  }
  return ok;
}

}  // namespace mDBOperations
