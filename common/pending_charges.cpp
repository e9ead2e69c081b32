#include "common/pending_charges.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <unistd.h>

#include "common/local_db.h"
#include "common/mdboperations.h"

namespace mDBOperations {

using localdb::Connection;

namespace {

const QString kProc = QStringLiteral("PendingCharges");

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

const QString kCreateCharges = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS PendingCharge ("
    "\"Key\" INTEGER PRIMARY KEY AUTOINCREMENT, Model TEXT NOT NULL, Serno TEXT NOT NULL, "
    "ChDate DATETIME NOT NULL, CCount INTEGER, FCC INTEGER, SOC INTEGER, DesCap INTEGER, "
    "BStat INTEGER, PStat INTEGER, Ended BOOLEAN NOT NULL DEFAULT 0, OwnerPid INTEGER NOT NULL, "
    "OwnerStart INTEGER NOT NULL, InsertMark INTEGER, FleetId INTEGER NOT NULL DEFAULT 0, "
    "InsertId INTEGER NOT NULL DEFAULT 0)");
// A mark names its row by ID, fleet, battery and date; a file of an older
// layout keys its marks by the ID alone (marks are found by rowid in both).
const QString kCreateEnds = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS PendingEnd (ID INTEGER NOT NULL, Fleet TEXT NOT NULL DEFAULT '', "
    "Model TEXT NOT NULL DEFAULT '', Serno TEXT NOT NULL DEFAULT '', ChDate DATETIME NOT NULL DEFAULT '', "
    "UNIQUE (ID, Fleet, Model, Serno, ChDate))");
const QString kCreateWritten = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS WrittenCharge (Fleet TEXT NOT NULL, ID INTEGER NOT NULL, "
    "Written DATETIME NOT NULL, PRIMARY KEY (Fleet, ID))");

Connection& PendingConn() {
  static Connection conn;
  return conn;
}

// The file opened (made when missing, with its tables) on its connection.
bool OpenPending(bool create) {
  Connection& conn = PendingConn();
  if (conn.State() == 1) return true;
  if (!create && !localdb::IsNormalFile(PendingDbPath())) return false;
  const bool ok = conn.Open(PendingDbPath(), localdb::Journal::Local, true) &&
                  conn.Execute(QStringLiteral("PRAGMA synchronous=FULL")) &&
                  conn.Execute(kCreateCharges) && conn.Execute(kCreateEnds) &&
                  conn.Execute(kCreateWritten);
  if (!ok) {
    localdb::ReportError(kProc, conn.LastError());
    conn.Close();
  }
  return ok;
}

bool Run(const QString& sql, const QVariantList& values, QList<QVariantList>* rows = nullptr) {
  if (!OpenPending(true)) return false;
  if (PendingConn().Execute(sql, values, rows)) return true;
  localdb::ReportError(kProc, PendingConn().LastError());
  return false;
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

}  // namespace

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

qint32 AddLocalCharge(const ChargeRecord& r) {
  const ProcessIdentity self = ThisProcess();
  // Above the file's own keys, and above every key that left a log or a
  // batteries-on-charge row behind (a file made anew, a crash between a
  // record's removal and its log's): a new charge never opens an old log
  // nor takes an old battery's row.
  qint32 floor = HighestKeyOnCharge();
  for (qint32 key : LocalLogKeys()) floor = std::max(floor, key);
  if (!Run(QStringLiteral(
               "INSERT INTO PendingCharge (\"Key\", Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, "
               "PStat, Ended, OwnerPid, OwnerStart) VALUES (max(?, "
               "coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'PendingCharge'), 0), "
               "coalesce((SELECT max(\"Key\") FROM PendingCharge), 0)) + 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
           {floor, r.model, r.serno, r.chdate, r.cycleCount, r.fullChargeCapacity, r.stateOfCharge,
            r.designCapacity, r.batteryStatus, r.packStatus, r.ended, self.pid, self.start}))
    return 0;
  return PendingConn().LastInsertId().toInt();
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
  if (!ok && error.IsSet() && !error.IsBusy()) localdb::ReportError(kProc, error);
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
                          "Ended, OwnerPid, OwnerStart, InsertMark, FleetId, InsertId FROM PendingCharge ORDER BY \"Key\""),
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

int WaitingChargeCount() {
  if (!localdb::IsNormalFile(PendingDbPath())) return 0;
  // A reader of its own: the monitor never makes or holds the file.
  Connection conn;
  QList<QVariantList> rows;
  if (!conn.OpenReadOnly(PendingDbPath()) ||
      !conn.Execute(QStringLiteral("SELECT (SELECT count(*) FROM PendingCharge) + "
                                   "(SELECT count(*) FROM PendingEnd)"),
                    {}, &rows))
    return 0;
  return rows.value(0).value(0).toInt();
}

void AddPendingEnd(const PendingEndMark& mark) {
  // The columns hold no null, so that equal marks are one (a null is never
  // equal): a text not known is bound as the empty text.
  const auto text = [](const QString& s) { return s.isNull() ? QStringLiteral("") : s; };
  Run(QStringLiteral("INSERT OR IGNORE INTO PendingEnd (ID, Fleet, Model, Serno, ChDate) VALUES (?, ?, ?, ?, ?)"),
      {mark.id, text(mark.fleet), text(mark.model), text(mark.serno),
       mark.KeyKnown() ? localdb::DateToStored(mark.chdate) : QStringLiteral("")});
}

void AddPendingEnd(qint32 id) {
  PendingEndMark mark;
  mark.id = id;
  mark.fleet = FleetDbPath();
  AddPendingEnd(mark);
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

void ClosePendingDb() {
  if (PendingConn().State() != 0) PendingConn().Close();
}

}  // namespace mDBOperations
