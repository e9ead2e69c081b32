// The records of Pending.dat: the charges that wait on this PC, their local
// logs' keys and locks, the end marks, the notes for the monitor and its
// count. The file itself (its layout, this process's connection, how its
// faults are told) is pending_file.cpp.
#include "common/pending_charges.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/damaged_db.h"
#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/pending_file.h"

namespace mDBOperations {

using localdb::Connection;
using namespace pendingfile;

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

// How long the monitor's count waits for a file another program writes.
constexpr int kCountWaitMs = 100;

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

// Moves a database file with its journal to a name of its own in folder
// (*placed, when asked for).
bool MoveAside(const QString& path, const QString& folder, QString* placed = nullptr) {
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
    if (placed) *placed = target;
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

namespace {

// A record's row with its key (%1: the key's expression) and this process as
// its owner, and its values after the key.
const QString kChargeInsert = QStringLiteral(
    "INSERT INTO PendingCharge (\"Key\", Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, PStat, Ended, "
    "OwnerPid, OwnerStart, LogMade) VALUES (%1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

QVariantList RecordValues(const ChargeRecord& r, bool logMade) {
  const ProcessIdentity self = ThisProcess();
  return {r.model,          r.serno,         r.chdate,     r.cycleCount, r.fullChargeCapacity, r.stateOfCharge,
          r.designCapacity, r.batteryStatus, r.packStatus, r.ended,      self.pid,             self.start,
          logMade};
}

}  // namespace

qint32 AddLocalCharge(const ChargeRecord& r, bool logMade) {
  // Above the file's own keys, and above every key that left a log or a
  // batteries-on-charge row behind (a file made anew, a crash between a
  // record's removal and its log's): a new charge never opens an old log
  // nor takes an old battery's row.
  qint32 floor = HighestKeyOnCharge();
  for (qint32 key : LocalLogKeys()) floor = std::max(floor, key);
  if (!Run(kChargeInsert.arg(QStringLiteral(
               "max(?, coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'PendingCharge'), 0), "
               "coalesce((SELECT max(\"Key\") FROM PendingCharge), 0)) + 1")),
           QVariantList{floor} + RecordValues(r, logMade)))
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
  // The charge runs again: its record is written as any other.
  if (!RunOne(QStringLiteral("UPDATE PendingCharge SET OwnerPid = ?, OwnerStart = ?, Aside = NULL WHERE \"Key\" = ?"),
              {self.pid, self.start, key}))
    return false;
  HoldLocalLog(key);
  return true;
}

bool TakeLocalChargeFrom(qint32 key, const ProcessIdentity& from) {
  const ProcessIdentity self = ThisProcess();
  if (!RunOne(QStringLiteral("UPDATE PendingCharge SET OwnerPid = ?, OwnerStart = ? "
                             "WHERE \"Key\" = ? AND OwnerPid = ? AND OwnerStart = ?"),
              {self.pid, self.start, key, from.pid, from.start}))
    return false;
  HoldLocalLog(key);
  return true;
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

void NoteLocalLogMade(qint32 key) {
  // Nothing to note in a file that is not there, and none is made for it.
  if (!localdb::IsNormalFile(PendingDbPath())) return;
  Run(QStringLiteral("UPDATE PendingCharge SET LogMade = 1 WHERE \"Key\" = ? AND LogMade = 0"), {key});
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
  ReleaseLocalLog(key);
  return true;
}

namespace {

// A record's columns, as LocalChargeOfRow reads them, and whether it is set
// aside.
const QString kLocalChargeSelect = QStringLiteral(
    "SELECT \"Key\", Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, PStat, Ended, OwnerPid, OwnerStart, "
    "InsertMark, FleetId, InsertId, Aside IS NOT NULL, LogMade FROM PendingCharge");

LocalCharge LocalChargeOfRow(const QVariantList& row) {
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
  c.logMade = row.value(17).isNull() || row.value(17).toInt() != 0;
  return c;
}

}  // namespace

QList<LocalCharge> LocalChargesToWrite() {
  QList<LocalCharge> result;
  if (!OpenPending(false)) return result;
  QList<QVariantList> rows;
  if (!Run(kLocalChargeSelect + QStringLiteral(" ORDER BY \"Key\""), {}, &rows)) return result;
  const ProcessIdentity self = ThisProcess();
  for (const QVariantList& row : rows) {
    // Kept aside while its log is missing; its log there again (put back,
    // come back from a sync), it waits as any other record.
    if (row.value(16).toInt() != 0 &&
        (!localdb::IsNormalFile(SessionLogPath(-row.value(0).toInt())) ||
         !Run(QStringLiteral("UPDATE PendingCharge SET Aside = NULL WHERE \"Key\" = ?"), {row.value(0)})))
      continue;
    const LocalCharge c = LocalChargeOfRow(row);
    if (c.owner == self || ProcessEnded(c.owner)) result.append(c);
  }
  return result;
}

std::optional<ChargeRecord> UnwrittenRecordInDamagedFile(qint32 key) {
  // Only a file the engine finds damaged: one that is whole, or busy, gives
  // its records to the record store's own steps.
  localdb::DbError fault;
  {
    Connection probe;
    probe.SetBusyTimeout(localdb::kShortBusyTimeoutMs);
    bool whole = false;
    if (probe.Open(PendingDbPath(), localdb::Journal::AsIs))
      whole = localdb::QuickCheck(probe, &fault);
    else
      fault = probe.LastError();
    if (whole || fault.IsBusy()) return std::nullopt;
  }
  // Read as the monitor's check reads a damaged file, by the key alone.
  Connection conn;
  QList<QVariantList> rows;
  if (!conn.OpenDamaged(PendingDbPath()) ||
      !conn.Execute(kLocalChargeSelect + QStringLiteral(" WHERE \"Key\" = ? AND Aside IS NULL"), {key}, &rows) ||
      rows.size() != 1)
    return std::nullopt;
  const LocalCharge c = LocalChargeOfRow(rows[0]);
  // A row the fleet may hold already, or a record another back-end runs, is not one to write.
  if (c.fleetId != 0 || c.insertId != 0 || c.insertMark || !(c.owner == ThisProcess() || ProcessEnded(c.owner)))
    return std::nullopt;
  return c.record;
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

qint32 RestoreLocalCharge(qint32 key, const ChargeRecord& r) {
  QList<QVariantList> rows;
  if (!Run(QStringLiteral("SELECT Model, Serno, ChDate FROM PendingCharge WHERE \"Key\" = ?"), {key}, &rows))
    return 0;
  if (!rows.isEmpty()) {
    // The same record (a copy of the file taken while it waited) is this
    // session's again; another one keeps its key, and this one gets a new one.
    const bool same = rows[0].value(0).toString() == r.model && rows[0].value(1).toString() == r.serno &&
                      localdb::DateFromStored(rows[0].value(2)) == localdb::DateFromStored(localdb::DateToStored(r.chdate));
    // What this process knows of it goes in: an end is never taken back.
    if (same) return TakeLocalCharge(key) && (!r.ended || MarkLocalChargeEnded(key)) ? key : 0;
    return AddLocalCharge(r);
  }
  if (!Run(kChargeInsert.arg(QStringLiteral("?")), QVariantList{key} + RecordValues(r, true))) return 0;
  return key;
}

bool SetAsideLocalLog(qint32 key, QString* keptAt) {
  const QString path = SessionLogPath(-key);
  if (!QFile::exists(path)) return true;
  if (!MoveAside(path, OrphanedLogFolder(), keptAt)) return false;
  ReleaseLocalLog(key);
  return true;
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
    // A log another back-end holds is its running charge's, whose record it
    // puts back into a changed file at its next poll. The descriptor of the
    // test is this process's only one on the log.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && MoveAside(path, OrphanedLogFolder()))
      moved.append(path.section(QLatin1Char('/'), -1));
    ::close(fd);
  }
  return moved;
}

namespace {

// The descriptors of the local logs this process holds, by key.
QHash<qint32, int>& HeldLogs() {
  static QHash<qint32, int> held;
  return held;
}

}  // namespace

void HoldLocalLog(qint32 key) {
  if (key <= 0 || HeldLogs().contains(key)) return;
  const int fd = ::open(QFile::encodeName(SessionLogPath(-key)).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Shared: a second holder (a back-end that took the record over while the
  // first one still ends) keeps it from the orphan rule as well.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  HeldLogs().insert(key, fd);
}

void ReleaseLocalLog(qint32 key) {
  if (const auto it = HeldLogs().constFind(key); it != HeldLogs().cend()) {
    ::close(it.value());
    HeldLogs().erase(it);
  }
}

bool HoldsLocalLog(qint32 key) { return HeldLogs().contains(key); }

namespace {

// The notes of the last kNoteShownHours, oldest first; a file without the
// table has none.
bool ReadNotes(Connection& conn, QStringList* notes) {
  QStringList columns;
  if (!ColumnsInFile(conn, QStringLiteral("PendingNote"), &columns)) return false;
  if (columns.isEmpty()) return true;
  QList<QVariantList> rows;
  if (!conn.Execute(QStringLiteral("SELECT Text FROM PendingNote WHERE Noted >= ? ORDER BY Noted, rowid"),
                    {localdb::Now().addSecs(-3600 * kNoteShownHours)}, &rows))
    return false;
  for (const QVariantList& row : rows) notes->append(row.value(0).toString());
  return true;
}

}  // namespace

void AddPendingNote(const QString& text) {
  const QDateTime now = localdb::Now();
  if (Run(QStringLiteral("INSERT INTO PendingNote (Noted, Text) VALUES (?, ?)"), {now, text}))
    Run(QStringLiteral("DELETE FROM PendingNote WHERE Noted < ?"), {now.addSecs(-3600 * kNoteShownHours)});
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
  QStringList asideCharges;
  for (int i = 0; ok && i < tables.size(); ++i) {
    const QString table = tables[i].value(0).toString();
    QStringList columns;
    ok = ColumnsInFile(conn, table, &columns);
    const bool asideKept = columns.contains(QStringLiteral("aside"));
    const QString waiting = asideKept ? QStringLiteral(" WHERE Aside IS NULL") : QString();
    QList<QVariantList> rows;
    ok = ok && conn.Execute(QStringLiteral("SELECT count(*) FROM %1%2").arg(localdb::QuoteName(table), waiting), {}, &rows);
    count += rows.value(0).value(0).toInt();
    if (!ok || !asideKept) continue;
    // Records kept aside wait for their log: one that is there again is
    // written at a back-end's next poll.
    rows.clear();
    ok = conn.Execute(QStringLiteral("SELECT \"Key\", Model, Serno, ChDate FROM PendingCharge WHERE Aside IS NOT NULL "
                                     "ORDER BY \"Key\""),
                      {}, &rows);
    for (const QVariantList& row : rows) {
      const QString log = SessionLogPath(-row.value(0).toInt());
      if (localdb::IsNormalFile(log)) {
        ++count;
        continue;
      }
      asideCharges.append(
          QStringLiteral("the charge of %1 %2 begun %3 (its samples' file %4 is missing): put %4 back; it is then "
                         "written by itself")
              .arg(row.value(1).toString().trimmed(), row.value(2).toString().trimmed(),
                   localdb::DateToStored(localdb::DateFromStored(row.value(3))), mLibrary::PathForUser(log)));
    }
  }
  QStringList notes;
  if (ok) ok = ReadNotes(conn, &notes);
  if (ok) return {WaitingCharges::State::Counted, count, QString(), asideCharges, notes};
  const localdb::DbError& error = conn.LastError();
  if (error.IsBusy()) return {WaitingCharges::State::Busy, 0, QString(), {}, {}};
  return {WaitingCharges::State::Unreadable, 0,
          localdb::DisplayPath(PendingDbPath()) + QStringLiteral(": ") + DamageText(error, PendingDbPath()), {}, {}};
}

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

QList<PendingEndMark> PendingEnds(bool* read) {
  QList<PendingEndMark> marks;
  if (read) *read = false;
  if (!OpenPending(false)) return marks;
  QList<QVariantList> rows;
  if (!Run(QStringLiteral("SELECT rowid, ID, Fleet, Model, Serno, ChDate FROM PendingEnd ORDER BY rowid"), {}, &rows))
    return marks;
  if (read) *read = true;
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

}  // namespace mDBOperations
