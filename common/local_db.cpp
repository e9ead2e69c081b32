#include "common/local_db.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "common/index_terms.h"
#include "common/mlibrary.h"
#include "common/recordset.h"
#include "common/ui_services.h"

namespace localdb {

namespace {

constexpr int kPageCacheKb = 256;
const char* const kStoredDateFormat = "yyyy-MM-dd HH:mm:ss";

ErrorSink& Sink() {
  static ErrorSink sink;
  return sink;
}

DbError FromSql(const QSqlError& e) {
  DbError out;
  bool ok = false;
  // The engine's primary result code; its text tells the extended detail.
  out.number = e.nativeErrorCode().toInt(&ok) & 0xFF;
  if (!ok || out.number == 0) out.number = 1;
  // A damaged file reads the same whether a statement or the check met it.
  out.description = out.number == kErrDamaged           ? kDamagedText
                    : e.databaseText().isEmpty() ? e.text()
                                                 : e.databaseText();
  return out;
}

// The file keeps a double: a float's own double has a long binary tail
// (25.1f -> 25.100000381469727), so the float goes in as the double of its
// shortest decimal that reads back as the same float (25.1, 1.4999999). Seven
// digits are not enough for that: 1.49999988f would come back as 1.5.
double FloatToStored(float value) {
  const double own = value;
  // Infinities go in as they are; the engine keeps a NaN as a null.
  if (!std::isfinite(value)) return own;
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double shortest = own;
  if (written.ec != std::errc() ||
      std::from_chars(text, written.ptr, shortest).ec != std::errc())
    return own;
  // The decimal is rounded twice on the way back (to the double, then to the
  // float); where that would land on another float, the float's own double.
  return static_cast<float>(shortest) == value ? shortest : own;
}

}  // namespace

QString ErrorMessage(const QString& procedure, const DbError& error) {
  return mUi::ErrorText(procedure, error.description, error.number);
}

void ReportError(const QString& procedure, const DbError& error) {
  if (Sink())
    Sink()(ErrorMessage(procedure, error));
  else
    mUi::ShowError(procedure, error.description, error.number);
}

void SetErrorSink(ErrorSink sink) { Sink() = std::move(sink); }

ErrorSink CurrentErrorSink() { return Sink(); }

namespace {
std::function<QDateTime()>& Clock() {
  static std::function<QDateTime()> clock;
  return clock;
}
}  // namespace

QDateTime Now() { return Clock() ? Clock()() : QDateTime::currentDateTime(); }

void SetClock(std::function<QDateTime()> clock) { Clock() = std::move(clock); }

QString DateToStored(const QDateTime& value) {
  if (!value.isValid()) return QString();
  return value.toLocalTime().toString(QLatin1String(kStoredDateFormat));
}

QDateTime DateFromStored(const QVariant& stored) {
  if (stored.isNull() || !stored.isValid()) return QDateTime();
  if (stored.typeId() == QMetaType::QDateTime) return stored.toDateTime();
  const QString text = stored.toString();
  QDateTime dt = QDateTime::fromString(text, QLatin1String(kStoredDateFormat));
  if (!dt.isValid()) dt = QDateTime::fromString(text, Qt::ISODate);
  if (!dt.isValid()) dt = QDateTime::fromString(text, Qt::ISODateWithMs);
  return dt;
}

qint64 WholeSecondsBetween(const QDateTime& a, const QDateTime& b) {
  return b.toSecsSinceEpoch() - a.toSecsSinceEpoch();
}

QVariant ToStored(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QVariant();
  switch (value.typeId()) {
    case QMetaType::QDateTime:
      return DateToStored(value.toDateTime());
    case QMetaType::QDate:
      return DateToStored(value.toDate().startOfDay());
    case QMetaType::Bool:
      return value.toBool() ? 1 : 0;
    case QMetaType::Float:
      return FloatToStored(value.toFloat());
    default:
      return value;
  }
}

QString QuoteName(const QString& name) {
  QString inner = name;
  inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + inner + QLatin1Char('"');
}

bool IsNormalFile(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.isFile();
}

QString LocalDataFolder() {
  return mLibrary::LocalDataFolder.isEmpty() ? mLibrary::GetLocalDataFolder()
                                             : mLibrary::LocalDataFolder;
}

QString FleetFolder() {
  return mLibrary::FleetFolder.isEmpty() ? mLibrary::GetFleetFolder() : mLibrary::FleetFolder;
}

bool RemoveDatabaseFile(const QString& path) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) QFile::remove(path + QLatin1String(suffix));
  return !QFile::exists(path) || QFile::remove(path);
}

// ---------------------------------------------------------------- Connection

Connection::Connection() {
  // Qt keeps one registry of connection names per process, and a process may
  // hold two copies of this library (a program's own and the one inside the
  // chart control library), each with its own counter: the counter's address
  // tells the copies apart.
  static std::atomic<int> counter{0};
  name_ = QStringLiteral("localdb-%1-%2")
              .arg(reinterpret_cast<quintptr>(&counter), 0, 16)
              .arg(++counter);
}

Connection::~Connection() { Close(); }

QSqlDatabase Connection::Database() const { return QSqlDatabase::database(name_, false); }

void Connection::SetError(int number, const QString& description) {
  error_.number = number;
  error_.description = description;
}

namespace {

QString FileNamed(const QString& path) { return QStringLiteral(" (") + DisplayPath(path) + QLatin1Char(')'); }

// The engine's failures name the file they concern.
DbError InFile(DbError error, const QString& path) {
  if (!path.isEmpty()) error.description += FileNamed(path);
  return error;
}

}  // namespace

QString WithoutFile(const DbError& error, const QString& path) {
  const QString named = FileNamed(path);
  return error.description.endsWith(named) ? error.description.chopped(named.size()) : error.description;
}

QString DisplayPath(const QString& path) {
  // The folder as the program set it: finding it afresh could make folders.
  const QString& local = mLibrary::LocalDataFolder;
  if (!local.isEmpty() && path.startsWith(local) && path.size() > local.size())
    return path.mid(local.size());
  return path;
}

bool Connection::Open(const QString& path, Journal journal, bool createMissing) {
  Close();
  error_.Clear();
  path_ = path;
  readOnly_ = std::exchange(openReadOnly_, false);
  if (!createMissing && !IsNormalFile(path)) {
    SetError(kErrFileNotFound, QStringLiteral("Could not find file '%1'.").arg(path));
    return false;
  }
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
    db.setDatabaseName(path);
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs_);
    if (readOnly_) options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    db.setConnectOptions(options);
    if (!db.open()) {
      error_ = InFile(FromSql(db.lastError()), path);
      db = QSqlDatabase();
      QSqlDatabase::removeDatabase(name_);
      return false;
    }
  }
  open_ = true;
  QList<QVariantList> rows;
  if (std::exchange(openDamaged_, false)) {
    // Before the schema is first read: one that does not hold together is
    // taken as it is, for reading only.
    if (Execute(QStringLiteral("PRAGMA writable_schema=ON")) &&
        Execute(QStringLiteral("SELECT count(*) FROM sqlite_master"), {}, &rows))
      return true;
    const DbError failed = error_;
    Close();
    error_ = failed;
    return false;
  }
  // The first read of the file: a file that is no database fails here.
  if (!Execute(QStringLiteral("PRAGMA journal_mode"), {}, &rows) || rows.isEmpty()) {
    const DbError failed = error_;
    Close();
    error_ = failed.IsSet() ? failed
                            : InFile(DbError{26, QStringLiteral("file is not a database")}, path);
    return false;
  }
  const QString mode = rows.first().value(0).toString().toLower();
  // Best effort: a file whose mode cannot change now (another process holds it)
  // still works in the mode it has.
  if (journal == Journal::Local) {
    if (mode != QLatin1String("wal")) Execute(QStringLiteral("PRAGMA journal_mode=WAL"), {}, &rows);
    Execute(QStringLiteral("PRAGMA synchronous=NORMAL"));
  } else if (journal == Journal::Shared && mode == QLatin1String("wal")) {
    Execute(QStringLiteral("PRAGMA journal_mode=DELETE"), {}, &rows);
  }
  // A small page cache per file: a program keeps many files open (a back-end
  // eleven), reads go through indexes, and a count over a large table would
  // otherwise leave megabytes of its pages behind in each.
  Execute(QStringLiteral("PRAGMA cache_size=-%1").arg(kPageCacheKb));
  error_.Clear();
  return true;
}

void Connection::Close() {
  const QList<Recordset*> open = recordsets_;
  for (Recordset* rs : open) rs->ConnectionClosing();
  recordsets_.clear();
  if (!open_) return;
  open_ = false;
  {
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(name_);
}

void Connection::SetBusyTimeout(int milliseconds) {
  busyTimeoutMs_ = std::max(0, milliseconds);
  if (!open_) return;
  const DbError kept = error_;
  Execute(QStringLiteral("PRAGMA busy_timeout = %1").arg(busyTimeoutMs_));
  error_ = kept;
}

bool Connection::OpenReadOnly(const QString& path) {
  openReadOnly_ = true;
  return Open(path, Journal::AsIs);
}

bool Connection::OpenDamaged(const QString& path) {
  openDamaged_ = true;
  return OpenReadOnly(path);
}

namespace {

// What a statement that reads no rows reports of its run.
struct RunOutcome {
  qint64 rowsAffected = 0;
  QVariant lastInsertId;
};

// Binds values to a prepared statement, runs it, reads its result rows (and
// column names) whole and finishes it, so that no read lock stays behind.
// On failure *error is the engine's, naming the file at path.
bool RunPrepared(QSqlQuery& q, const QVariantList& values, const QString& path,
                 QList<QVariantList>* rows, QStringList* columns, RunOutcome* outcome,
                 DbError* error) {
  for (int i = 0; i < values.size(); ++i) q.bindValue(i, ToStored(values.at(i)));
  bool ok = q.exec();
  if (ok && q.isSelect()) {
    const QSqlRecord rec = q.record();
    if (columns) {
      columns->clear();
      for (int i = 0; i < rec.count(); ++i) columns->append(rec.fieldName(i));
    }
    while (q.next()) {
      if (!rows) continue;
      QVariantList row;
      row.reserve(rec.count());
      for (int i = 0; i < rec.count(); ++i) row.append(q.value(i));
      rows->append(row);
    }
    ok = !q.lastError().isValid();
  } else if (ok) {
    // Read before finish(): a finished query has none.
    outcome->rowsAffected = q.numRowsAffected();
    outcome->lastInsertId = q.lastInsertId();
  }
  if (!ok) *error = InFile(FromSql(q.lastError()), path);
  q.finish();
  return ok;
}

}  // namespace

bool Connection::Execute(const QString& sql, const QVariantList& values,
                         QList<QVariantList>* rows, QStringList* columns) {
  rowsAffected_ = 0;
  lastInsertId_ = QVariant();
  if (rows) rows->clear();
  if (!open_) {
    SetError(kErrClosed, kClosedText);
    return false;
  }
  QSqlQuery q(Database());
  q.setForwardOnly(true);
  if (!q.prepare(sql)) {
    error_ = InFile(FromSql(q.lastError()), path_);
    return false;
  }
  RunOutcome outcome;
  if (!RunPrepared(q, values, path_, rows, columns, &outcome, &error_)) return false;
  rowsAffected_ = outcome.rowsAffected;
  lastInsertId_ = outcome.lastInsertId;
  return true;
}

// ---------------------------------------------------------------- Statement

struct Statement::Query {
  QSqlQuery q;
};

Statement::Statement() = default;
Statement::~Statement() = default;

bool Statement::Prepare(Connection& conn, const QString& sql) {
  Clear();
  path_ = conn.Path();
  if (conn.State() == 0) {
    error_ = DbError{kErrClosed, kClosedText};
    return false;
  }
  query_ = std::make_unique<Query>(Query{QSqlQuery(conn.Database())});
  query_->q.setForwardOnly(true);
  if (!query_->q.prepare(sql)) {
    error_ = InFile(FromSql(query_->q.lastError()), path_);
    query_.reset();
    return false;
  }
  return true;
}

bool Statement::Run(const QVariantList& values, QList<QVariantList>* rows) {
  if (rows) rows->clear();
  lastInsertId_ = QVariant();
  if (!query_) {
    error_ = DbError{kErrClosed, kClosedText};
    return false;
  }
  RunOutcome outcome;
  if (!RunPrepared(query_->q, values, path_, rows, nullptr, &outcome, &error_)) return false;
  lastInsertId_ = outcome.lastInsertId;
  return true;
}

void Statement::Clear() { query_.reset(); }

void Connection::Attach(Recordset* rs) {
  if (!recordsets_.contains(rs)) recordsets_.append(rs);
}

void Connection::Detach(Recordset* rs) { recordsets_.removeAll(rs); }

// ---------------------------------------------------------------- schema

namespace {

QString ColumnSql(const ColumnDef& c, const TableDef& t) {
  QString s = QuoteName(c.name) + QLatin1Char(' ') + c.type;
  if (c.notNull) s += QStringLiteral(" NOT NULL");
  if (t.autoNumber && t.keyColumns.size() == 1 && t.keyColumns.first() == c.name)
    s += QStringLiteral(" CONSTRAINT ") + QuoteName(t.keyName) +
         QStringLiteral(" PRIMARY KEY AUTOINCREMENT");
  if (!c.extra.isEmpty()) s += QLatin1Char(' ') + c.extra;
  return s;
}

}  // namespace

bool CreateTables(Connection& conn, const QList<TableDef>& tables) {
  if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return false;
  bool ok = true;
  for (const TableDef& t : tables) {
    // An existing table is left as it is, its indexes too: the missing-index
    // step adds what it lacks, where it has the columns.
    QList<QVariantList> existing;
    ok = conn.Execute(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"),
                      {t.name}, &existing);
    if (!ok) break;
    if (!existing.isEmpty()) continue;
    QStringList parts;
    for (const ColumnDef& c : t.columns) parts.append(ColumnSql(c, t));
    bool withoutRowid = false;
    if (!t.autoNumber && !t.keyColumns.isEmpty()) {
      QStringList keys;
      for (const QString& k : t.keyColumns) keys.append(QuoteName(k));
      parts.append(QStringLiteral("CONSTRAINT ") + QuoteName(t.keyName) +
                   QStringLiteral(" PRIMARY KEY (") + keys.join(QStringLiteral(", ")) +
                   QLatin1Char(')'));
      // The key is the table's own order and its only index; a declared
      // INTEGER key of an ordinary table would fill in a missing value.
      withoutRowid = true;
    }
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + QuoteName(t.name) +
                  QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    if (withoutRowid) sql += QStringLiteral(" WITHOUT ROWID");
    ok = ok && conn.Execute(sql);
    for (const IndexDef& ix : t.indexes) {
      if (!ok) break;
      ok = conn.Execute(CreateIndexSql(t, ix, ix.name));
    }
    if (!ok) break;
  }
  if (!ok) {
    const DbError failed = conn.LastError();
    conn.Execute(QStringLiteral("ROLLBACK"));
    conn.error_ = failed;
    return false;
  }
  return conn.Execute(QStringLiteral("COMMIT"));
}

void Connection::Rollback() {
  const DbError failed = error_;
  Execute(QStringLiteral("ROLLBACK"));
  error_ = failed;
}

bool ExecuteEach(Connection& conn, const QString& sql, const QList<QVariantList>& rows,
                 DbError* error) {
  if (rows.isEmpty()) return true;
  const auto failed = [&](const DbError& e) {
    if (error) *error = e;
    return false;
  };
  if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return failed(conn.LastError());
  DbError fault;
  {
    QSqlQuery q(conn.Database());
    if (!q.prepare(sql)) {
      fault = InFile(FromSql(q.lastError()), conn.Path());
    } else {
      RunOutcome outcome;
      for (const QVariantList& row : rows)
        if (!RunPrepared(q, row, conn.Path(), nullptr, nullptr, &outcome, &fault)) break;
    }
  }
  if (fault.IsSet()) {
    conn.Execute(QStringLiteral("ROLLBACK"));
    return failed(fault);
  }
  if (!conn.Execute(QStringLiteral("COMMIT"))) {
    const DbError e = conn.LastError();
    conn.Execute(QStringLiteral("ROLLBACK"));
    return failed(e);
  }
  return true;
}

bool MakeDatabase(const QString& path, Journal journal, const QList<TableDef>& tables,
                  DbError* error) {
  const bool existed = IsNormalFile(path);
  Connection conn;
  bool ok = conn.Open(path, journal, true) && CreateTables(conn, tables);
  if (!ok && error) *error = conn.LastError();
  conn.Close();
  if (!ok && !existed) RemoveDatabaseFile(path);
  return ok;
}

bool QuickCheck(Connection& conn, DbError* error) {
  QList<QVariantList> rows;
  if (!conn.Execute(QStringLiteral("PRAGMA quick_check(1)"), {}, &rows)) {
    if (error) *error = conn.LastError();
    return false;
  }
  const QString verdict = rows.isEmpty() ? QString() : rows.first().value(0).toString();
  if (verdict == QLatin1String("ok")) return true;
  // The check's own words (which page, which tree, over several lines) are
  // for whoever mends the file: standard error only, on one line.
  QString oneLine = verdict.trimmed();
  oneLine.replace(QRegularExpression(QStringLiteral("\\s*\\n\\s*")), QStringLiteral("; "));
  std::fprintf(stderr, "%s: integrity check: %s\n", qPrintable(conn.Path()), qPrintable(oneLine));
  std::fflush(stderr);
  if (error) *error = InFile(DbError{kErrDamaged, kDamagedText}, conn.Path());
  return false;
}

bool QuickCheck(const QString& path, DbError* error) {
  Connection conn;
  if (!conn.Open(path, Journal::AsIs)) {
    if (error) *error = conn.LastError();
    return false;
  }
  return QuickCheck(conn, error);
}

}  // namespace localdb
