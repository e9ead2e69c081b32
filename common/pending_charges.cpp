#include "common/pending_charges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "common/damaged_db.h"
#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"

namespace mDBOperations {

using localdb::Connection;

namespace {

// The process's state letter and start time from /proc/<pid>/stat; false
// when there is no such process.
bool ReadProcessStat(qint64 pid, char* state, qint64* start) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  // "pid (name) state ...": the name may hold blanks and parentheses.
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return false;
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  // Field 3 is the state, field 22 the start time.
  if (fields.size() < 20 || fields[0].isEmpty()) return false;
  *state = fields[0].at(0);
  *start = fields[19].toLongLong();
  return true;
}

// Every column each table of the file must have, in order: the tables are
// made from this list, and a file of an older layout gets the columns it
// lacks added in place, so that a column added later is one line here (with
// a default, or nullable: an older file's rows have no value for it).
struct PendingColumn {
  const char* table;
  const char* name;
  const char* declaration;  // as CREATE TABLE and ALTER TABLE ... ADD COLUMN take it
};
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
    {"PendingEnd", "ID", "INTEGER NOT NULL"},
    {"PendingEnd", "Fleet", "TEXT NOT NULL DEFAULT ''"},
    {"PendingEnd", "Model", "TEXT NOT NULL DEFAULT ''"},
    {"PendingEnd", "Serno", "TEXT NOT NULL DEFAULT ''"},
    {"PendingEnd", "ChDate", "DATETIME NOT NULL DEFAULT ''"},
    {"WrittenCharge", "Fleet", "TEXT NOT NULL"},
    {"WrittenCharge", "ID", "INTEGER NOT NULL"},
    {"WrittenCharge", "Written", "DATETIME NOT NULL"},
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

// The tables of the list with their columns, as a damaged file is read.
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

PendingNote& Note() {
  static PendingNote note;
  return note;
}

const QString kPendingTarget = QStringLiteral("Pending.dat");
// How long the monitor's count waits for a file another program writes.
constexpr int kCountWaitMs = 100;

Connection& PendingConn() {
  static Connection conn;
  return conn;
}

// The identity of the file the connection was opened on, as it was when it
// was opened.
std::optional<mLibrary::FileIdentity>& OpenIdentity() {
  static std::optional<mLibrary::FileIdentity> identity;
  return identity;
}

// The file opened (made when missing, with its tables) on its connection. A
// connection on a file that is no longer the one at the path (the monitor
// set it aside, or another file was put there) is opened again on the path.
// The file at the path changed under an open connection since the last
// PendingFileChanged.
bool& FileChanged() {
  static bool changed = false;
  return changed;
}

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

bool Run(const QString& sql, const QVariantList& values, QList<QVariantList>* rows = nullptr) {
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

// The key of a local log's name ("0000012.dat"), 0 for another name.
qint32 KeyOfLogName(const QString& name) {
  if (!name.endsWith(QStringLiteral(".dat"))) return 0;
  bool ok = false;
  const qint32 key = name.chopped(4).toInt(&ok);
  return ok && key > 0 ? key : 0;
}

// The keys of the local logs in Pending/.
QList<qint32> LocalLogKeys() {
  QList<qint32> keys;
  const QStringList names =
      QDir(PendingLogFolder()).entryList({QStringLiteral("*.dat")}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names)
    if (const qint32 key = KeyOfLogName(name)) keys.append(key);
  return keys;
}

// The highest key a batteries-on-charge row holds as BattID -key; 0 when
// there is none or the table cannot be read.
qint32 HighestKeyOnCharge() {
  const QString sql = QStringLiteral("SELECT -min(BattID) FROM %1 WHERE BattID < 0").arg(localdb::QuoteName(kRTSTable));
  QList<QVariantList> rows;
  Connection& rts = RTSConn();
  if (rts.State() == 1) {
    rts.Execute(sql, {}, &rows);
  } else if (localdb::IsNormalFile(RTSDBPath())) {
    Connection reader;
    if (reader.OpenReadOnly(RTSDBPath())) reader.Execute(sql, {}, &rows);
  }
  return rows.value(0).value(0).toInt();
}

// Moves a database file with its journal to a name of its own in folder.
bool MoveAside(const QString& path, const QString& folder) {
  if (!QDir().mkpath(folder)) return false;
  const QString base = path.section(QLatin1Char('/'), -1).chopped(4);
  for (int n = 1; n < 1000; ++n) {
    const QString target =
        folder + base + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + QStringLiteral(".dat");
    if (QFile::exists(target) || QFile::exists(target + QStringLiteral("-journal"))) continue;
    // QFile::rename never replaces a file that is there.
    if (!QFile::rename(path, target)) return !QFile::exists(path);
    const QString journal = path + QStringLiteral("-journal");
    if (QFile::exists(journal)) QFile::rename(journal, target + QStringLiteral("-journal"));
    return true;
  }
  return false;
}

// ---- The monitor's check

// The local log of a record put back: in its place in Pending/, or moved
// back there from OrphanedLogFolder (where a back-end's start put it when
// the record was missing). False when there is none.
bool FindLocalLog(qint32 key) {
  const QString path = SessionLogPath(-key);
  if (localdb::IsNormalFile(path)) return true;
  const QString orphan = OrphanedLogFolder() + path.section(QLatin1Char('/'), -1);
  if (!localdb::IsNormalFile(orphan) || !mLibrary::PlaceWithoutReplacing(orphan, path)) return false;
  const QString journal = orphan + QStringLiteral("-journal");
  if (QFileInfo::exists(journal)) mLibrary::PlaceWithoutReplacing(journal, path + QStringLiteral("-journal"));
  return true;
}

// Files an earlier check set aside under a name without kCarriedSuffix: it
// renamed the damaged file first and carried its rows after, one by one, so
// a cut check left records in them only. Their records that still have a
// local log (the log of a written charge went with its record) and their end
// marks are carried into the file at path, then the file takes the suffix,
// so that nothing reads it again. What is to be told, "" for nothing.
QString PutBackSetAsideRecords() {
  const QString path = PendingDbPath();
  const QFileInfo info(path);
  const QDir folder = info.dir();
  QStringList told;
  for (const QString& name : folder.entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::Files)) {
    if (name.contains(kCarriedSuffix) || name.endsWith(QStringLiteral("-wal")) ||
        name.endsWith(QStringLiteral("-journal")) || name.endsWith(QStringLiteral("-shm")))
      continue;
    const QString file = folder.filePath(name);
    QList<CarriedTable> carried = ReadableRows(file, PendingTableColumns());
    int rows = 0;
    for (CarriedTable& t : carried) {
      const qsizetype key = t.columns.indexOf(QStringLiteral("Key"));
      if (t.table == QLatin1String("PendingCharge"))
        t.rows.removeIf([key](const QVariantList& row) { return key < 0 || !FindLocalLog(row.value(key).toInt()); });
      rows += int(t.rows.size());
    }
    int moved = 0;
    int kept = 0;
    if (rows > 0) {
      Connection conn;
      conn.SetBusyTimeout(localdb::kShortBusyTimeoutMs);
      if (!OpenPendingFile(conn, path) || (moved = CarryRows(conn, carried, &kept)) < 0) {
        // Tried again at the next start.
        told.append(QStringLiteral("The waiting records of %1 cannot be put back into %2 now: %3")
                        .arg(localdb::DisplayPath(file), localdb::DisplayPath(path), DamageText(conn.LastError(), path)));
        continue;
      }
    }
    EndCheckHereWhenTestAsks("put-back");
    const QString done = file + kCarriedSuffix;
    if (!mLibrary::PlaceWithoutReplacing(file, done)) continue;
    for (const char* suffix : {"-wal", "-journal"})
      if (QFileInfo::exists(file + QLatin1String(suffix)))
        mLibrary::PlaceWithoutReplacing(file + QLatin1String(suffix), done + QLatin1String(suffix));
    mLibrary::SyncFolder(folder.path());
    if (moved > 0)
      told.append(QStringLiteral("%1 waiting records that were kept only in %2 are back in %3; it is now %4")
                      .arg(moved)
                      .arg(localdb::DisplayPath(file), localdb::DisplayPath(path), localdb::DisplayPath(done)));
  }
  return told.join(QLatin1Char('\n'));
}

}  // namespace

void SetPendingNote(PendingNote note) { Note() = std::move(note); }

void NotePending(const QString& target, bool ok, const localdb::DbError& error) {
  if (Note()) Note()(target, ok, error);
}

QString CheckPendingDb() {
  const QString path = PendingDbPath();
  RemoveLeftSideFiles(path);
  if (!localdb::IsNormalFile(path)) return PutBackSetAsideRecords();
  localdb::DbError fault;
  {
    Connection conn;
    // The monitor's start waits no longer than this for a file in use.
    conn.SetBusyTimeout(localdb::kShortBusyTimeoutMs);
    if (!conn.Open(path, localdb::Journal::AsIs)) {
      fault = conn.LastError();
    } else if (localdb::QuickCheck(conn, &fault)) {
      // Whole: an older layout gets what it lacks. A file that refuses it
      // refuses the back-ends' writes too, which they tell as they meet it.
      if (!BringUpToDate(conn) && !conn.LastError().IsBusy())
        return QStringLiteral("%1 cannot be brought up to date: %2")
            .arg(localdb::DisplayPath(path), DamageText(conn.LastError(), path));
      conn.Close();
      return PutBackSetAsideRecords();
    }
  }
  if (fault.IsBusy()) return QString();

  const DamagedFileOutcome outcome = ReplaceDamagedFile(path, fault, ReadableRows(path, PendingTableColumns()),
                                                        [](Connection& conn, const QString& side) {
                                                          return OpenPendingFile(conn, side);
                                                        });
  if (!outcome.failure.isEmpty()) return outcome.failure;
  const QString damaged = outcome.kept;
  const int moved = outcome.carried;
  const int kept = outcome.notCarried;
  QString text = QStringLiteral("%1 was damaged (%2): it is kept as %3")
                     .arg(localdb::DisplayPath(path), DamageText(fault, path), localdb::DisplayPath(damaged));
  if (moved > 0)
    text += QStringLiteral(", and the %1 waiting records it still held are in a new %2")
                .arg(moved)
                .arg(localdb::DisplayPath(path));
  if (kept > 0) text += QStringLiteral("; %1 records stay in it only").arg(kept);
  const QString putBack = PutBackSetAsideRecords();
  if (!putBack.isEmpty()) text += QStringLiteral("\n") + putBack;
  return text;
}

ProcessIdentity ThisProcess() {
  static const ProcessIdentity self = [] {
    ProcessIdentity p{::getpid(), 0};
    char state = 0;
    ReadProcessStat(p.pid, &state, &p.start);
    return p;
  }();
  return self;
}

bool ProcessEnded(const ProcessIdentity& process) {
  char state = 0;
  qint64 start = 0;
  if (!ReadProcessStat(process.pid, &state, &start)) return true;
  return state == 'Z' || start != process.start;
}

QString PendingDbPath() { return localdb::LocalDataFolder() + QStringLiteral("Pending.dat"); }

QString PendingLogFolder() { return localdb::LocalDataFolder() + QStringLiteral("Pending/"); }

QString OrphanedLogFolder() { return PendingLogFolder() + QStringLiteral("orphaned/"); }

namespace {

// A record's row with its key (%1: the key's expression) and this process as
// its owner, and its values after the key.
const QString kChargeInsert = QStringLiteral(
    "INSERT INTO PendingCharge (\"Key\", Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, PStat, Ended, "
    "OwnerPid, OwnerStart) VALUES (%1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

QVariantList RecordValues(const ChargeRecord& r) {
  const ProcessIdentity self = ThisProcess();
  return {r.model,          r.serno,         r.chdate,     r.cycleCount, r.fullChargeCapacity, r.stateOfCharge,
          r.designCapacity, r.batteryStatus, r.packStatus, r.ended,      self.pid,             self.start};
}

}  // namespace

qint32 AddLocalCharge(const ChargeRecord& r) {
  // Above the file's own keys, and above every key that left a log or a
  // batteries-on-charge row behind (a file made anew, a crash between a
  // record's removal and its log's): a new charge never opens an old log
  // nor takes an old battery's row.
  qint32 floor = HighestKeyOnCharge();
  for (qint32 key : LocalLogKeys()) floor = std::max(floor, key);
  if (!Run(kChargeInsert.arg(QStringLiteral(
               "max(?, coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'PendingCharge'), 0), "
               "coalesce((SELECT max(\"Key\") FROM PendingCharge), 0)) + 1")),
           QVariantList{floor} + RecordValues(r)))
    return 0;
  const qint32 key = PendingConn().LastInsertId().toInt();
  // A new key's log begins empty: a file that came under its name meanwhile
  // is not its own (a resume reopens its own log, through OpenBckLogDB). A
  // key whose place stays taken is not given.
  if (!SetAsideLocalLog(key)) {
    Run(QStringLiteral("DELETE FROM PendingCharge WHERE \"Key\" = ?"), {key});
    return 0;
  }
  return key;
}

bool TakeLocalCharge(qint32 key) {
  const ProcessIdentity self = ThisProcess();
  return RunOne(QStringLiteral("UPDATE PendingCharge SET OwnerPid = ?, OwnerStart = ? WHERE \"Key\" = ?"),
                {self.pid, self.start, key});
}

bool TakeLocalChargeFrom(qint32 key, const ProcessIdentity& from) {
  const ProcessIdentity self = ThisProcess();
  return RunOne(QStringLiteral("UPDATE PendingCharge SET OwnerPid = ?, OwnerStart = ? "
                               "WHERE \"Key\" = ? AND OwnerPid = ? AND OwnerStart = ?"),
                {self.pid, self.start, key, from.pid, from.start});
}

bool MarkLocalChargeEnded(qint32 key) {
  return RunOne(QStringLiteral("UPDATE PendingCharge SET Ended = 1 WHERE \"Key\" = ?"), {key});
}

bool SetInsertId(qint32 key, qint32 id) {
  if (!OpenPending(true)) return false;
  Connection& conn = PendingConn();
  const int kept = conn.BusyTimeout();
  conn.SetBusyTimeout(kNoteWaitMs);
  const bool ok =
      conn.Execute(QStringLiteral("UPDATE PendingCharge SET InsertId = ?, InsertMark = NULL WHERE \"Key\" = ?"),
                   {id, key}) &&
      conn.RowsAffected() == 1;
  const localdb::DbError error = conn.LastError();
  conn.SetBusyTimeout(kept);
  // Another back-end's write in the way is met again on the next try.
  if (!ok && error.IsSet() && !error.IsBusy()) NotePending(kPendingTarget, false, error);
  return ok;
}

bool SetFleetId(qint32 key, qint32 id) {
  return RunOne(QStringLiteral("UPDATE PendingCharge SET FleetId = ? WHERE \"Key\" = ?"), {id, key});
}

void NoteWrittenCharge(const QString& fleet, qint32 id) {
  const QDateTime now = localdb::Now();
  if (Run(QStringLiteral("INSERT OR REPLACE INTO WrittenCharge (Fleet, ID, Written) VALUES (?, ?, ?)"),
          {fleet, id, now}))
    Run(QStringLiteral("DELETE FROM WrittenCharge WHERE Written < ?"), {now.addDays(-kWrittenKeepDays)});
}

bool RemoveLocalCharge(qint32 key) {
  const ProcessIdentity self = ThisProcess();
  if (!RunOne(QStringLiteral("DELETE FROM PendingCharge WHERE \"Key\" = ? AND OwnerPid = ? AND OwnerStart = ?"),
              {key, self.pid, self.start}))
    return false;
  localdb::RemoveDatabaseFile(SessionLogPath(-key));
  return true;
}

QList<LocalCharge> LocalChargesToWrite() {
  QList<LocalCharge> result;
  if (!OpenPending(false)) return result;
  QList<QVariantList> rows;
  if (!Run(QStringLiteral("SELECT \"Key\", Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, PStat, "
                          "Ended, OwnerPid, OwnerStart, InsertMark, FleetId, InsertId FROM PendingCharge "
                          "WHERE Aside IS NULL ORDER BY \"Key\""),
           {}, &rows))
    return result;
  const ProcessIdentity self = ThisProcess();
  for (const QVariantList& row : rows) {
    LocalCharge c;
    c.key = row.value(0).toInt();
    c.record.model = row.value(1).toString();
    c.record.serno = row.value(2).toString();
    c.record.chdate = localdb::DateFromStored(row.value(3));
    c.record.cycleCount = row.value(4).toInt();
    c.record.fullChargeCapacity = row.value(5).toInt();
    c.record.stateOfCharge = row.value(6).toInt();
    c.record.designCapacity = row.value(7).toInt();
    c.record.batteryStatus = row.value(8).toInt();
    c.record.packStatus = row.value(9).toInt();
    c.record.ended = row.value(10).toInt() != 0;
    c.owner = {row.value(11).toLongLong(), row.value(12).toLongLong()};
    if (!row.value(13).isNull()) c.insertMark = row.value(13).toInt();
    c.fleetId = row.value(14).toInt();
    c.insertId = row.value(15).toInt();
    if (c.owner == self || ProcessEnded(c.owner)) result.append(c);
  }
  return result;
}

QList<qint32> FleetIdsClaimed(qint32 key, const QString& fleet) {
  QList<qint32> ids;
  QList<QVariantList> rows;
  if (Run(QStringLiteral("SELECT FleetId FROM PendingCharge WHERE FleetId > 0 AND \"Key\" <> ? "
                         "UNION SELECT InsertId FROM PendingCharge WHERE InsertId > 0 AND \"Key\" <> ? "
                         "UNION SELECT ID FROM WrittenCharge WHERE Fleet = ? AND Written >= ?"),
          {key, key, fleet, localdb::Now().addDays(-kWrittenKeepDays)}, &rows))
    for (const QVariantList& row : rows) ids.append(row.value(0).toInt());
  return ids;
}

bool SetLocalChargeAside(qint32 key) {
  return RunOne(QStringLiteral("UPDATE PendingCharge SET Aside = ? WHERE \"Key\" = ? AND Aside IS NULL"),
                {localdb::Now(), key});
}

bool PendingFileChanged() {
  Connection& conn = PendingConn();
  if (conn.State() == 1 && mLibrary::IdentityOf(PendingDbPath()) != OpenIdentity()) FileChanged() = true;
  return std::exchange(FileChanged(), false);
}

qint32 RestoreLocalCharge(qint32 key, const ChargeRecord& r) {
  QList<QVariantList> rows;
  if (!Run(QStringLiteral("SELECT Model, Serno, ChDate FROM PendingCharge WHERE \"Key\" = ?"), {key}, &rows))
    return 0;
  if (!rows.isEmpty()) {
    // The same record (a copy of the file taken while it waited) is this
    // session's again; another one keeps its key, and this one gets a new one.
    const bool same = rows[0].value(0).toString() == r.model && rows[0].value(1).toString() == r.serno &&
                      localdb::DateFromStored(rows[0].value(2)) == localdb::DateFromStored(localdb::DateToStored(r.chdate));
    if (same) return TakeLocalCharge(key) ? key : 0;
    return AddLocalCharge(r);
  }
  if (!Run(kChargeInsert.arg(QStringLiteral("?")), QVariantList{key} + RecordValues(r))) return 0;
  return key;
}

bool SetAsideLocalLog(qint32 key) {
  const QString path = SessionLogPath(-key);
  if (!QFile::exists(path)) return true;
  return MoveAside(path, OrphanedLogFolder());
}

QStringList SetAsideOrphanedLocalLogs() {
  // The folder first: a record made after this look (its log comes after it)
  // is not taken for an orphan.
  const QList<qint32> logs = LocalLogKeys();
  if (logs.isEmpty()) return {};
  QSet<qint32> records;
  if (localdb::IsNormalFile(PendingDbPath())) {
    QList<QVariantList> rows;
    if (!OpenPending(false) || !Run(QStringLiteral("SELECT \"Key\" FROM PendingCharge"), {}, &rows)) return {};
    for (const QVariantList& row : rows) records.insert(row.value(0).toInt());
  }
  QStringList moved;
  for (qint32 key : logs) {
    if (records.contains(key)) continue;
    const QString path = SessionLogPath(-key);
    if (MoveAside(path, OrphanedLogFolder())) moved.append(path.section(QLatin1Char('/'), -1));
  }
  return moved;
}

WaitingCharges WaitingChargeCount() {
  if (!localdb::IsNormalFile(PendingDbPath())) return {};
  // A reader of its own: the monitor never makes or holds the file, and its
  // pass waits for no other program's write.
  Connection conn;
  conn.SetBusyTimeout(kCountWaitMs);
  // A table not there holds nothing (a file a back-end could make but not
  // fill, on a full disk).
  QList<QVariantList> tables;
  bool ok = conn.OpenReadOnly(PendingDbPath()) &&
            conn.Execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                        "name IN ('PendingCharge', 'PendingEnd')"),
                         {}, &tables);
  int count = 0;
  for (int i = 0; ok && i < tables.size(); ++i) {
    const QString table = tables[i].value(0).toString();
    // Records kept aside wait for nothing.
    QStringList columns;
    ok = ColumnsInFile(conn, table, &columns);
    const QString aside = columns.contains(QStringLiteral("aside")) ? QStringLiteral(" WHERE Aside IS NULL") : QString();
    QList<QVariantList> rows;
    ok = ok && conn.Execute(QStringLiteral("SELECT count(*) FROM %1%2").arg(localdb::QuoteName(table), aside), {}, &rows);
    count += rows.value(0).value(0).toInt();
  }
  if (ok) return {WaitingCharges::State::Counted, count, QString()};
  const localdb::DbError& error = conn.LastError();
  if (error.IsBusy()) return {WaitingCharges::State::Busy, 0, QString()};
  return {WaitingCharges::State::Unreadable, 0,
          localdb::DisplayPath(PendingDbPath()) + QStringLiteral(": ") + DamageText(error, PendingDbPath())};
}

namespace {

QString MemoryListPrefix() { return mLibrary::RuntimeFolder() + QStringLiteral("orvane-charges-in-memory-"); }

// A line of a list: the charge, a tab, why it is held.
const QChar kReasonSeparator = QLatin1Char('\t');

// The lines of each list of the runtime folder, by whether its owner
// process runs or has ended. An ended owner's list is removed once read.
void MemoryLists(QList<QStringList>* running, QList<QStringList>* ended) {
  const QFileInfo info(MemoryListPrefix());
  const QDir folder = info.dir();
  for (const QString& name : folder.entryList({info.fileName() + QLatin1Char('*')}, QDir::Files)) {
    const QStringList owner = name.mid(info.fileName().size()).split(QLatin1Char('-'));
    if (owner.size() != 2) continue;
    const bool gone = ProcessEnded({owner[0].toLongLong(), owner[1].toLongLong()});
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
      if (!line.isEmpty()) lines.append(line);
    file.close();
    if (gone) file.remove();
    (gone ? ended : running)->append(lines);
  }
}

}  // namespace

void ListChargesInMemory(const QStringList& charges, const QString& reason) {
  const ProcessIdentity self = ThisProcess();
  const QString path = MemoryListPrefix() + QStringLiteral("%1-%2").arg(self.pid).arg(self.start);
  if (charges.isEmpty()) {
    QFile::remove(path);
    return;
  }
  // One line each, whatever the reason's text holds.
  QString why = reason;
  why.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(kReasonSeparator, QLatin1Char(' '));
  QString text;
  for (const QString& charge : charges) text += charge + kReasonSeparator + why + QLatin1Char('\n');
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(text.toUtf8());
    file.commit();
  }
}

ChargesInMemory ReadChargesInMemory() {
  QList<QStringList> running, ended;
  MemoryLists(&running, &ended);
  ChargesInMemory charges;
  for (const QStringList& lines : std::as_const(running)) {
    charges.count += static_cast<int>(lines.size());
    for (const QString& line : lines) {
      const QString reason = line.section(kReasonSeparator, 1);
      if (!reason.isEmpty() && !charges.reasons.contains(reason)) charges.reasons.append(reason);
    }
  }
  for (const QStringList& lines : std::as_const(ended))
    for (const QString& line : lines) charges.lost.append(line.section(kReasonSeparator, 0, 0));
  return charges;
}

QStringList LostChargesInMemory() { return ReadChargesInMemory().lost; }

bool AddPendingEnd(const PendingEndMark& mark) {
  // The columns hold no null, so that equal marks are one (a null is never
  // equal): a text not known is bound as the empty text.
  const auto text = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
  return Run(QStringLiteral("INSERT OR IGNORE INTO PendingEnd (ID, Fleet, Model, Serno, ChDate) VALUES (?, ?, ?, ?, ?)"),
             {mark.id, text(mark.fleet), text(mark.model), text(mark.serno),
              mark.KeyKnown() ? localdb::DateToStored(mark.chdate) : QStringLiteral("")});
}

bool AddPendingEnd(qint32 id) {
  PendingEndMark mark;
  mark.id = id;
  mark.fleet = FleetDbPath();
  return AddPendingEnd(mark);
}

QList<PendingEndMark> PendingEnds() {
  QList<PendingEndMark> marks;
  if (!OpenPending(false)) return marks;
  QList<QVariantList> rows;
  if (!Run(QStringLiteral("SELECT rowid, ID, Fleet, Model, Serno, ChDate FROM PendingEnd ORDER BY rowid"), {}, &rows))
    return marks;
  for (const QVariantList& row : rows) {
    PendingEndMark mark;
    mark.rowId = row.value(0).toLongLong();
    mark.id = row.value(1).toInt();
    mark.fleet = row.value(2).toString();
    mark.model = row.value(3).toString();
    mark.serno = row.value(4).toString();
    if (!row.value(5).toString().isEmpty()) mark.chdate = localdb::DateFromStored(row.value(5));
    marks.append(mark);
  }
  return marks;
}

void RemovePendingEnd(const PendingEndMark& mark) {
  Run(QStringLiteral("DELETE FROM PendingEnd WHERE rowid = ?"), {mark.rowId});
}

PendingWait::PendingWait(int milliseconds) : BusyWait(PendingConn(), milliseconds) {}

void ClosePendingDb() {
  if (PendingConn().State() != 0) PendingConn().Close();
}

}  // namespace mDBOperations
