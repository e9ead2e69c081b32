#include "common/local_log.h"

#include <QHash>
#include <QtEndian>
#include <cstring>

#include "common/damaged_db.h"
#include "common/mdboperations.h"

namespace mDBOperations {

namespace {

QString CountSql() { return QStringLiteral("PRAGMA user_version"); }

// The counts of the logs followed, by path: a few at most, one per channel.
QHash<QString, qint64>& FollowedCounts() {
  static QHash<QString, qint64> counts;
  return counts;
}

std::optional<qint64> TotalChanges(localdb::Connection& conn) {
  QList<QVariantList> rows;
  if (!conn.Execute(QStringLiteral("SELECT total_changes()"), {}, &rows) || rows.isEmpty()) return std::nullopt;
  return rows.first().value(0).toLongLong();
}

// The header's count set from written to count, inside the caller's
// transaction. The count is a 32-bit field of the header: years of samples.
bool RaiseCount(localdb::Connection& conn, qint64 written, qint64 count) {
  return count == written || conn.Execute(CountSql() + QStringLiteral(" = %1").arg(count));
}

// Runs write in a transaction of its own that, for a log that counts its
// rows, raises the header's count by the rows write added; a followed log
// whose count is not the one followed is not written at all. On a failure
// nothing is written, and *error is the fault write gave, else the
// connection's.
bool InLogTransaction(localdb::Connection& conn, bool counted,
                      const std::function<bool(localdb::DbError*)>& write, localdb::DbError* error) {
  if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
    if (error) *error = conn.LastError();
    return false;
  }
  localdb::DbError fault;
  // Read under the write lock: what the file holds now stays so until the commit.
  const std::optional<qint64> written = counted ? WrittenLogRows(conn) : std::optional<qint64>(0);
  const std::optional<qint64> followed = counted ? FollowedLogCount(conn.Path()) : std::nullopt;
  bool ok = written.has_value();
  if (ok && followed && *written != *followed) {
    fault = {kErrLogCountChanged,
             QStringLiteral("its content is not what this process left: it counts %1 rows written into it, not %2")
                 .arg(*written)
                 .arg(*followed)};
    ok = false;
  }
  const std::optional<qint64> before = ok ? TotalChanges(conn) : std::nullopt;
  ok = before && write(&fault);
  const std::optional<qint64> after = ok ? TotalChanges(conn) : std::nullopt;
  const qint64 count = after ? *written + *after - *before : 0;
  ok = after && (!counted || RaiseCount(conn, *written, count)) && conn.Execute(QStringLiteral("COMMIT"));
  if (!ok) {
    if (error) *error = fault.IsSet() ? fault : conn.LastError();
    conn.Rollback();
    return false;
  }
  if (followed) FollowedCounts()[conn.Path()] = count;
  return true;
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
  return InLogTransaction(
      conn, sums,
      [&](localdb::DbError* fault) {
        localdb::Statement insert;
        const int columns = kLogColumns + (sums ? 1 : 0);
        bool ok = insert.Prepare(conn, QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                                           .arg(localdb::QuoteName(kZyLogTable), LogColumnsSql(sums),
                                                QStringList(columns, QStringLiteral("?")).join(QStringLiteral(", "))));
        for (auto row = rows.cbegin(); ok && row != rows.cend(); ++row) {
          QVariantList values = row->mid(0, kLogColumns);
          if (sums) values.append(LogRowSum(values));
          ok = insert.Run(values);
        }
        if (!ok) *fault = insert.LastError();
        return ok;
      },
      error);
}

void FollowLogCount(const QString& path, std::optional<qint64> count) {
  if (count)
    FollowedCounts()[path] = *count;
  else
    FollowedCounts().remove(path);
}

std::optional<qint64> FollowedLogCount(const QString& path) {
  const auto it = FollowedCounts().constFind(path);
  if (it == FollowedCounts().cend()) return std::nullopt;
  return *it;
}

bool WriteCountedRow(localdb::Connection& conn, bool counted, const std::function<bool(localdb::DbError*)>& write,
                     localdb::DbError* error) {
  if (counted) return InLogTransaction(conn, true, write, error);
  localdb::DbError fault;
  if (write(&fault)) return true;
  if (error) *error = fault.IsSet() ? fault : conn.LastError();
  return false;
}

}  // namespace mDBOperations
