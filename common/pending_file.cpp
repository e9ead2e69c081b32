// Pending.dat itself: its layout (one list of columns, from which its tables
// are made and an older file is brought up to date), this process's
// connection to it, and how its faults are told. Its records are
// pending_charges.cpp; the monitor's start check is pending_check.cpp.
#include "common/pending_file.h"

#include <utility>

#include "common/mlibrary.h"
#include "common/pending_charges.h"

namespace mDBOperations {

using localdb::Connection;

namespace pendingfile {

// Every column each table of the file must have, in order: the tables are
// made from this list, and a file of an older layout gets the columns it
// lacks added in place, so that a column added later is one line here (with
// a default, or nullable: an older file's rows have no value for it).
const PendingColumn kPendingColumns[] = {
    {"PendingCharge", "Key", "INTEGER PRIMARY KEY AUTOINCREMENT"},
    {"PendingCharge", "Model", "TEXT NOT NULL"},
    {"PendingCharge", "Serno", "TEXT NOT NULL"},
    {"PendingCharge", "ChDate", "DATETIME NOT NULL"},
    {"PendingCharge", "CCount", "INTEGER"},
    {"PendingCharge", "FCC", "INTEGER"},
    {"PendingCharge", "SOC", "INTEGER"},
    {"PendingCharge", "DesCap", "INTEGER"},
    {"PendingCharge", "BStat", "INTEGER"},
    {"PendingCharge", "PStat", "INTEGER"},
    {"PendingCharge", "Ended", "BOOLEAN NOT NULL DEFAULT 0"},
    {"PendingCharge", "OwnerPid", "INTEGER NOT NULL"},
    {"PendingCharge", "OwnerStart", "INTEGER NOT NULL"},
    {"PendingCharge", "InsertMark", "INTEGER"},
    {"PendingCharge", "FleetId", "INTEGER NOT NULL DEFAULT 0"},
    {"PendingCharge", "InsertId", "INTEGER NOT NULL DEFAULT 0"},
    {"PendingCharge", "Aside", "DATETIME"},
    // 0 while its local log is yet to be made; a record of an older file
    // (null) has one.
    {"PendingCharge", "LogMade", "BOOLEAN"},
    {"PendingEnd", "ID", "INTEGER NOT NULL"},
    {"PendingEnd", "Fleet", "TEXT NOT NULL DEFAULT ''"},
    {"PendingEnd", "Model", "TEXT NOT NULL DEFAULT ''"},
    {"PendingEnd", "Serno", "TEXT NOT NULL DEFAULT ''"},
    {"PendingEnd", "ChDate", "DATETIME NOT NULL DEFAULT ''"},
    {"WrittenCharge", "Fleet", "TEXT NOT NULL"},
    {"WrittenCharge", "ID", "INTEGER NOT NULL"},
    {"WrittenCharge", "Written", "DATETIME NOT NULL"},
    {"PendingNote", "Noted", "DATETIME NOT NULL"},
    {"PendingNote", "Text", "TEXT NOT NULL"},
};
// The keys of the tables, after their columns. A mark names its row by ID,
// fleet, battery and date; a file of an older layout keyed its marks by the
// ID alone, and gets this key when it is brought up to date.
struct PendingKey {
  const char* table;
  const char* constraint;
};
const PendingKey kPendingKeys[] = {
    {"PendingEnd", "UNIQUE (ID, Fleet, Model, Serno, ChDate)"},
    {"WrittenCharge", "PRIMARY KEY (Fleet, ID)"},
};

// The tables of the list, in the order of their first column.
QStringList PendingTables() {
  QStringList tables;
  for (const PendingColumn& c : kPendingColumns)
    if (!tables.contains(QLatin1String(c.table))) tables.append(QLatin1String(c.table));
  return tables;
}

QList<const PendingColumn*> ColumnsOf(const QString& table) {
  QList<const PendingColumn*> columns;
  for (const PendingColumn& c : kPendingColumns)
    if (table == QLatin1String(c.table)) columns.append(&c);
  return columns;
}

QString ColumnSql(const PendingColumn& c) {
  return localdb::QuoteName(QLatin1String(c.name)) + QLatin1Char(' ') + QLatin1String(c.declaration);
}

QList<TableColumns> PendingTableColumns() {
  QList<TableColumns> tables;
  for (const QString& table : PendingTables()) {
    TableColumns t{table, {}};
    for (const PendingColumn* c : ColumnsOf(table)) t.columns.append(QLatin1String(c->name));
    tables.append(t);
  }
  return tables;
}

QString KeyOf(const QString& table) {
  for (const PendingKey& k : kPendingKeys)
    if (table == QLatin1String(k.table)) return QLatin1String(k.constraint);
  return QString();
}

QString CreateSql(const QString& table, const QString& name) {
  QStringList parts;
  for (const PendingColumn* c : ColumnsOf(table)) parts.append(ColumnSql(*c));
  if (const QString key = KeyOf(table); !key.isEmpty()) parts.append(key);
  return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
      .arg(localdb::QuoteName(name), parts.join(QStringLiteral(", ")));
}

// Whether the table in the file has the key of the list; false when the
// file cannot say.
bool HasKey(Connection& conn, const QString& table, bool* has) {
  QList<QVariantList> rows;
  if (!conn.Execute(QStringLiteral("SELECT instr(sql, ?) > 0 FROM sqlite_master WHERE type = 'table' AND name = ?"),
                    {KeyOf(table), table}, &rows))
    return false;
  *has = rows.value(0).value(0).toInt() != 0;
  return true;
}

// A table of an older key is made again with the key of the list, its rows
// carried over, in one transaction; another process that did it meanwhile
// leaves nothing to do.
bool RekeyTable(Connection& conn, const QString& table) {
  if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return false;
  const auto fail = [&] {
    conn.Rollback();
    return false;
  };
  bool has = false;
  QStringList present;
  if (!HasKey(conn, table, &has) || !ColumnsInFile(conn, table, &present)) return fail();
  if (has || present.isEmpty()) return conn.Execute(QStringLiteral("COMMIT")) || fail();
  QStringList carried;
  for (const PendingColumn* c : ColumnsOf(table))
    if (present.contains(QString::fromLatin1(c->name).toLower()))
      carried.append(localdb::QuoteName(QLatin1String(c->name)));
  const QString fresh = table + QStringLiteral("_rekeyed");
  const QString columns = carried.join(QStringLiteral(", "));
  if (!conn.Execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(localdb::QuoteName(fresh))) ||
      !conn.Execute(CreateSql(table, fresh)) ||
      !conn.Execute(QStringLiteral("INSERT OR IGNORE INTO %1 (%2) SELECT %2 FROM %3 ORDER BY rowid")
                        .arg(localdb::QuoteName(fresh), columns, localdb::QuoteName(table))) ||
      !conn.Execute(QStringLiteral("DROP TABLE %1").arg(localdb::QuoteName(table))) ||
      !conn.Execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(localdb::QuoteName(fresh), localdb::QuoteName(table))) ||
      !conn.Execute(QStringLiteral("COMMIT")))
    return fail();
  return true;
}

// Makes the tables that are missing, adds the columns an older layout lacks
// and gives a table of an older key the key of the list; nothing is written
// to a file that has them all. A column another process added meanwhile is
// no failure.
bool BringUpToDate(Connection& conn) {
  for (const QString& table : PendingTables()) {
    QStringList present;
    if (!ColumnsInFile(conn, table, &present)) return false;
    if (present.isEmpty()) {
      if (!conn.Execute(CreateSql(table, table))) return false;
      continue;
    }
    for (const PendingColumn* c : ColumnsOf(table)) {
      if (present.contains(QString::fromLatin1(c->name).toLower())) continue;
      if (!conn.Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(localdb::QuoteName(table), ColumnSql(*c))) &&
          !conn.LastError().description.contains(QLatin1String("duplicate column name")))
        return false;
    }
    bool has = true;
    if (!KeyOf(table).isEmpty() && (!HasKey(conn, table, &has) || (!has && !RekeyTable(conn, table)))) return false;
  }
  return true;
}

// A Pending file opened for writing as every writer opens it: full sync,
// today's layout.
bool OpenPendingFile(Connection& conn, const QString& path) {
  return conn.Open(path, localdb::Journal::Local, true) && conn.Execute(QStringLiteral("PRAGMA synchronous=FULL")) &&
         BringUpToDate(conn);
}

const QString kPendingTarget = QStringLiteral("Pending.dat");

Connection& PendingConn() {
  static Connection conn;
  return conn;
}

namespace {

// The identity of the file the connection was opened on, as it was when it
// was opened.
std::optional<mLibrary::FileIdentity>& OpenIdentity() {
  static std::optional<mLibrary::FileIdentity> identity;
  return identity;
}

// The file at the path changed under an open connection since the last
// PendingFileChanged.
bool& FileChanged() {
  static bool changed = false;
  return changed;
}

}  // namespace

bool OpenPending(bool create) {
  Connection& conn = PendingConn();
  if (conn.State() == 1) {
    if (mLibrary::IdentityOf(PendingDbPath()) == OpenIdentity()) return true;
    FileChanged() = true;
    conn.Close();
  }
  if (!create && !localdb::IsNormalFile(PendingDbPath())) return false;
  const bool ok = OpenPendingFile(conn, PendingDbPath());
  if (!ok) {
    NotePending(kPendingTarget, false, conn.LastError());
    conn.Close();
    return false;
  }
  OpenIdentity() = mLibrary::IdentityOf(PendingDbPath());
  return true;
}

bool Run(const QString& sql, const QVariantList& values, QList<QVariantList>* rows) {
  if (!OpenPending(true)) return false;
  const bool ok = PendingConn().Execute(sql, values, rows);
  // A read that works says nothing of the writes a read-only or full file refuses.
  if (!ok || !rows) NotePending(kPendingTarget, ok, PendingConn().LastError());
  return ok;
}

// Rows changed by a statement that must change exactly one.
bool RunOne(const QString& sql, const QVariantList& values) {
  return Run(sql, values) && PendingConn().RowsAffected() == 1;
}

}  // namespace pendingfile

using namespace pendingfile;

namespace {

PendingNote& Note() {
  static PendingNote note;
  return note;
}

// A fault of the file itself was told and no step on it has succeeded since.
bool& PendingFaultStands() {
  static bool stands = false;
  return stands;
}

}  // namespace

void SetPendingNote(PendingNote note) { Note() = std::move(note); }

void NotePending(const QString& target, bool ok, const localdb::DbError& error) {
  if (target == kPendingTarget) PendingFaultStands() = !ok;
  if (Note()) Note()(target, ok, error);
}

void RetryPendingFault() {
  if (!PendingFaultStands() || !OpenPending(true)) return;
  // A write as the records' writes meet the file, taken back: a file that is
  // there again, or whole again, takes it; another program's write in the
  // way is met at the next try.
  PendingWait wait(0);
  Connection& conn = PendingConn();
  if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
    if (!conn.LastError().IsBusy()) NotePending(kPendingTarget, false, conn.LastError());
    return;
  }
  const bool ok = conn.Execute(QStringLiteral("DELETE FROM PendingEnd WHERE rowid = 0"));
  const localdb::DbError error = conn.LastError();
  conn.Rollback();
  if (ok || !error.IsBusy()) NotePending(kPendingTarget, ok, error);
}

QString PendingDbPath() { return localdb::LocalDataFolder() + QStringLiteral("Pending.dat"); }

QString PendingLogFolder() { return localdb::LocalDataFolder() + QStringLiteral("Pending/"); }

QString OrphanedLogFolder() { return PendingLogFolder() + QStringLiteral("orphaned/"); }

bool PendingFileChanged() {
  Connection& conn = PendingConn();
  if (conn.State() == 1 && mLibrary::IdentityOf(PendingDbPath()) != OpenIdentity()) FileChanged() = true;
  return std::exchange(FileChanged(), false);
}

PendingWait::PendingWait(int milliseconds) : BusyWait(PendingConn(), milliseconds) {}

void ClosePendingDb() {
  if (PendingConn().State() != 0) PendingConn().Close();
}

}  // namespace mDBOperations
