#include "charger_logging/mdboperations_charge.h"

#include <QFile>
#include <algorithm>
#include <utility>

#include "charger_logging/local_log_read.h"
#include "charger_logging/logging_status.h"
#include "common/local_log.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/text_blanks.h"

namespace mDBOperations {

using textblanks::TrimBlanks;

namespace {

const QString kFleetTarget = QStringLiteral("the fleet database");
const QString kChargeRecords = QStringLiteral("Charge records");

// A write since the last FleetRefusedAsReadOnly was refused as read-only.
bool& ReadOnlyRefusal() {
  static bool refused = false;
  return refused;
}

// What a refusal of the fleet is, with a read-only one noted.
FleetWrite Refusal(const localdb::DbError& error) {
  if (error.number == localdb::kErrSqliteReadOnly) ReadOnlyRefusal() = true;
  return error.IsBusy() ? FleetWrite::Busy : FleetWrite::Failed;
}

FleetWrite Outcome(bool ok, const localdb::DbError& error) {
  NoteSampleWrite(kFleetTarget, ok, error, kChargeRecords);
  return ok ? FleetWrite::Written : Refusal(error);
}

// A read: its success says nothing of the writes, so a refusal already
// told stays told.
FleetWrite ReadOutcome(bool ok, const localdb::DbError& error) {
  return ok ? FleetWrite::Written : Outcome(ok, error);
}

QVariantList StoredKey(const QString& model, const QString& serno, const QDateTime& chdate) {
  return {TrimBlanks(model.left(kModelLength)), TrimBlanks(serno.left(kSernoLength)), chdate};
}

// The same file, however spelt.
bool SameFile(const QString& a, const QString& b) {
  const std::optional<mLibrary::FileIdentity> file = mLibrary::IdentityOf(a);
  return file && file == mLibrary::IdentityOf(b);
}

}  // namespace

FleetWrite InsertChargeRecord(const ChargeRecord& record, qint32& id) {
  id = 0;
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  localdb::Connection& conn = FleetConn();
  // The file keeps whole seconds (DateToStored).
  const bool ok = conn.Execute(
      QStringLiteral("INSERT INTO Datalog (Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, "
                     "PStat, ChgEnd) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      {TrimBlanks(record.model.left(kModelLength)), TrimBlanks(record.serno.left(kSernoLength)),
       record.chdate, record.cycleCount, record.fullChargeCapacity, record.stateOfCharge,
       record.designCapacity, record.batteryStatus, record.packStatus, record.ended});
  // Other back-ends add rows too: the ID is this insert's own, not the highest.
  if (ok) id = conn.LastInsertId().toInt();
  return Outcome(ok, conn.LastError());
}

FleetWrite MarkChargeEnd(qint32 id) {
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  localdb::Connection& conn = FleetConn();
  const bool ok = conn.Execute(QStringLiteral("UPDATE Datalog SET ChgEnd = 1 WHERE ID = ?"), {id});
  return Outcome(ok, conn.LastError());
}

FleetWrite InsertNotedChargeRecord(const ChargeRecord& record, const std::function<bool(qint32 id)>& note,
                                   qint32& id) {
  id = 0;
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  localdb::Connection& conn = FleetConn();
  if (!conn.Execute(QStringLiteral("BEGIN EXCLUSIVE"))) return Outcome(false, conn.LastError());
  bool noted = false;
  const auto fail = [&](const localdb::DbError& error, bool tell) {
    conn.Execute(QStringLiteral("ROLLBACK"));
    if (noted) note(0);
    return tell ? Outcome(false, error) : FleetWrite::Busy;
  };
  // The engine numbers a new row above the highest ID the table ever had
  // (sqlite_sequence), or above the highest there is when the table keeps
  // no count.
  QList<QVariantList> rows;
  if (!conn.Execute(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'"),
                    {}, &rows))
    return fail(conn.LastError(), true);
  const bool counted = rows.value(0).value(0).toInt() > 0;
  rows.clear();
  const QString next = counted ? QStringLiteral("SELECT max(coalesce((SELECT max(ID) FROM Datalog), 0), "
                                                "coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'Datalog'), 0)) + 1")
                               : QStringLiteral("SELECT coalesce(max(ID), 0) + 1 FROM Datalog");
  if (!conn.Execute(next, {}, &rows)) return fail(conn.LastError(), true);
  const qint32 nextId = rows.value(0).value(0).toInt();
  if (!note(nextId)) return fail({}, false);
  noted = true;
  // The file keeps whole seconds (DateToStored).
  const QVariantList key = StoredKey(record.model, record.serno, record.chdate);
  if (!conn.Execute(QStringLiteral("INSERT INTO Datalog (ID, Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, "
                                   "PStat, ChgEnd) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    {nextId, key[0], key[1], key[2], record.cycleCount, record.fullChargeCapacity,
                     record.stateOfCharge, record.designCapacity, record.batteryStatus, record.packStatus,
                     record.ended}) ||
      !conn.Execute(QStringLiteral("COMMIT")))
    return fail(conn.LastError(), true);
  id = nextId;
  return Outcome(true, {});
}

namespace {

// The IDs of the rows equal to record in every inserted column but ChgEnd,
// whose ID meets idCondition ("ID = ?", "ID > ?") with idValue, through the
// key or the battery's index; false when the fleet could not be read.
bool RowsOfRecord(const ChargeRecord& record, const QString& idCondition, qint32 idValue, QList<qint32>* ids) {
  localdb::Connection& conn = FleetConn();
  QList<QVariantList> rows;
  const QVariantList key = StoredKey(record.model, record.serno, record.chdate);
  if (!conn.Execute(QStringLiteral("SELECT ID FROM Datalog WHERE %1 AND Model = ? AND Serno = ? AND ChDate = ? "
                                   "AND CCount = ? AND FCC = ? AND SOC = ? AND DesCap = ? AND BStat = ? AND PStat = ?")
                        .arg(idCondition),
                    {idValue, key[0], key[1], key[2], record.cycleCount, record.fullChargeCapacity,
                     record.stateOfCharge, record.designCapacity, record.batteryStatus, record.packStatus},
                    &rows))
    return false;
  for (const QVariantList& row : rows) ids->append(row.value(0).toInt());
  return true;
}

// The sample at the log's first (or last) second, ZyLog's columns.
std::optional<QVariantList> EdgeSample(localdb::Connection& log, bool last) {
  QList<QVariantList> rows;
  if (!log.Execute(QStringLiteral("SELECT %1 FROM %2 ORDER BY Sec %3 LIMIT 1")
                       .arg(LogColumnsSql(false), localdb::QuoteName(kZyLogTable),
                            last ? QStringLiteral("DESC") : QStringLiteral("ASC")),
                   {}, &rows) ||
      rows.isEmpty())
    return std::nullopt;
  return rows.first();
}

// Whether the log holds sample at its second, with the same values.
bool LogHolds(localdb::Connection& log, const QVariantList& sample) {
  QList<QVariantList> rows;
  if (!log.Execute(
          QStringLiteral("SELECT %1 FROM %2 WHERE Sec = ?").arg(LogColumnsSql(false), localdb::QuoteName(kZyLogTable)),
          {sample.value(0)}, &rows) ||
      rows.size() != 1)
    return false;
  return LogRowSum(rows.first()) == LogRowSum(sample);
}

}  // namespace

FleetWrite FindInsertedCharge(const ChargeRecord& record, qint32 insertId, std::optional<qint32> mark,
                              const QList<qint32>& claimed, qint32& id) {
  id = 0;
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  if (insertId <= 0 && !mark) return FleetWrite::Written;
  QList<qint32> rows;
  if (!RowsOfRecord(record, insertId > 0 ? QStringLiteral("ID = ?") : QStringLiteral("ID > ?"),
                    insertId > 0 ? insertId : *mark, &rows))
    return ReadOutcome(false, FleetConn().LastError());
  QList<qint32> candidates;
  for (const qint32 candidate : rows)
    if (!claimed.contains(candidate) && !QFile::exists(SessionLogPath(candidate))) candidates.append(candidate);
  if (candidates.size() == 1) id = candidates.first();
  return FleetWrite::Written;
}

FleetWrite FindWrittenCharge(const ChargeRecord& record, qint32 key, const QList<qint32>& claimed, qint32& id) {
  id = 0;
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  localdb::Connection local;
  if (!local.OpenReadOnly(SessionLogPath(-key))) return FleetWrite::Written;
  const std::optional<QVariantList> first = EdgeSample(local, false);
  const std::optional<QVariantList> last = EdgeSample(local, true);
  local.Close();
  // A log without samples proves nothing.
  if (!first || !last) return FleetWrite::Written;
  QList<qint32> rows;
  if (!RowsOfRecord(record, QStringLiteral("ID > ?"), 0, &rows)) return ReadOutcome(false, FleetConn().LastError());
  QList<qint32> candidates;
  for (const qint32 candidate : rows) {
    if (claimed.contains(candidate)) continue;
    localdb::Connection log;
    if (log.OpenReadOnly(SessionLogPath(candidate)) && LogHolds(log, *first) && LogHolds(log, *last))
      candidates.append(candidate);
  }
  if (candidates.size() == 1) id = candidates.first();
  return FleetWrite::Written;
}

PendingEndMark EndMarkOf(qint32 id, const ChargeRecord& record) {
  PendingEndMark mark;
  mark.id = id;
  mark.fleet = FleetConn().State() == 1 ? FleetConn().Path() : FleetDbPath();
  if (record.chdate.isValid()) {
    const QVariantList key = StoredKey(record.model, record.serno, record.chdate);
    mark.model = key[0].toString();
    mark.serno = key[1].toString();
    mark.chdate = localdb::DateFromStored(localdb::DateToStored(record.chdate));
  }
  return mark;
}

FleetWrite ReadEndMarkKey(PendingEndMark& mark) {
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  localdb::Connection& conn = FleetConn();
  QList<QVariantList> rows;
  const bool ok =
      conn.Execute(QStringLiteral("SELECT Model, Serno, ChDate FROM Datalog WHERE ID = ?"), {mark.id}, &rows);
  if (ok && !rows.isEmpty() && !rows[0].value(2).isNull()) {
    mark.model = rows[0].value(0).toString();
    mark.serno = rows[0].value(1).toString();
    mark.chdate = localdb::DateFromStored(rows[0].value(2));
  }
  return ReadOutcome(ok, conn.LastError());
}

namespace {

// The condition told for a mark that waits for its fleet.
QString EndMarkTarget(const PendingEndMark& mark) {
  const QString charge =
      mark.KeyKnown() ? QStringLiteral("%1 %2 begun %3").arg(mark.model, mark.serno, localdb::DateToStored(mark.chdate))
                      : QStringLiteral("%1").arg(mark.id);
  return kFleetTarget + QStringLiteral(": the end of charge ") + charge;
}

FleetWrite MarkEndOnce(const PendingEndMark& mark, bool& kept);

}  // namespace

FleetWrite MarkChargeEndOf(const PendingEndMark& mark, bool& kept) {
  const FleetWrite outcome = MarkEndOnce(mark, kept);
  // Set at last: what was told of it stands no more.
  if (outcome == FleetWrite::Written && !kept) NoteSampleWrite(EndMarkTarget(mark), true, {});
  return outcome;
}

namespace {

FleetWrite MarkEndOnce(const PendingEndMark& mark, bool& kept) {
  kept = false;
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  localdb::Connection& conn = FleetConn();
  const bool ownFleet = mark.fleet.isEmpty() || SameFile(mark.fleet, conn.Path());
  if (!mark.KeyKnown()) {
    if (ownFleet) return MarkChargeEnd(mark.id);
  } else {
    // Read first, so that a mark that waits for its fleet takes no write
    // lock at each try; the update checks the key again.
    const QVariantList key{mark.model, mark.serno, mark.chdate};
    const QString keyMatch = QStringLiteral("Model = ? AND Serno = ? AND ChDate = ?");
    QList<QVariantList> rows;
    if (!conn.Execute(QStringLiteral("SELECT ID FROM Datalog WHERE ID = ? AND ") + keyMatch,
                      QVariantList{mark.id} + key, &rows))
      return ReadOutcome(false, conn.LastError());
    // Else its row may lie under another ID here (a fleet merged into this one).
    if (rows.isEmpty() &&
        !conn.Execute(QStringLiteral("SELECT ID FROM Datalog WHERE ") + keyMatch + QStringLiteral(" LIMIT 2"), key,
                      &rows))
      return ReadOutcome(false, conn.LastError());
    if (rows.size() == 1) {
      const bool ok = conn.Execute(QStringLiteral("UPDATE Datalog SET ChgEnd = 1 WHERE ID = ? AND ") + keyMatch,
                                   QVariantList{rows[0].value(0)} + key);
      // Changed meanwhile: the next try looks again.
      if (ok && conn.RowsAffected() != 1) return FleetWrite::Busy;
      return Outcome(ok, conn.LastError());
    }
    // Neither here nor under another ID of its own fleet: deleted with its row.
    if (rows.isEmpty() && ownFleet) {
      if (!conn.Execute(QStringLiteral("SELECT count(*) FROM Datalog WHERE ID = ?"), {mark.id}, &rows))
        return ReadOutcome(false, conn.LastError());
      if (rows.value(0).value(0).toInt() == 0) return FleetWrite::Written;
    }
  }
  kept = true;
  NoteSampleWrite(EndMarkTarget(mark),
                  false,
                  {localdb::kErrNoCurrentRow,
                   QStringLiteral("the charge is not in %1 (it was written to %2); its end mark waits on this PC")
                       .arg(localdb::DisplayPath(conn.Path()), localdb::DisplayPath(mark.fleet))},
                  kChargeRecords);
  return FleetWrite::Written;
}

}  // namespace

bool FleetRefusedAsReadOnly() { return std::exchange(ReadOnlyRefusal(), false); }

FleetWrite ProbeFleetWrite() {
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  localdb::Connection& conn = FleetConn();
  const auto refused = [&conn] { return Refusal(conn.LastError()); };
  // A lock alone proves nothing: a file on a share mounted read-only grants
  // it. A page changed (the header's own field set to its value) meets the
  // journal and the file as a row's write would.
  if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return refused();
  QList<QVariantList> rows;
  const bool ok = conn.Execute(QStringLiteral("PRAGMA user_version"), {}, &rows) && !rows.isEmpty() &&
                  conn.Execute(QStringLiteral("PRAGMA user_version = %1").arg(rows.first().value(0).toLongLong()));
  const FleetWrite outcome = ok ? FleetWrite::Written : refused();
  conn.Rollback();
  return outcome;
}

bool CopyLocalChargeLog(qint32 key, qint32 id, bool hasSamples, LocalLogDamage* damage,
                        const std::function<KnownSamples()>& known) {
  const QString local = SessionLogPath(-key);
  // A failure is told with the file it concerns: the fleet's log, or the
  // local log it is copied from.
  const QString fleetTarget = QStringLiteral("the charge log %1").arg(localdb::DisplayPath(SessionLogPath(id)));
  const QString localTarget = fleetTarget + QStringLiteral(" from the local log %1").arg(localdb::DisplayPath(local));
  const LocalLogRead read = ReadLocalLog(local, known);
  switch (read.outcome) {
    case LocalLogRead::Outcome::Missing:
      // Only a log never made is one without samples: a missing one that
      // was made is away, or lost.
      if (!hasSamples) break;
      NoteSampleWrite(
          localTarget, false,
          localdb::DbError{localdb::kErrFileNotFound,
                           QStringLiteral("its samples' file %1 is missing").arg(localdb::DisplayPath(local))});
      return false;
    case LocalLogRead::Outcome::Failed:
      NoteSampleWrite(localTarget, false, read.fault);
      return false;
    case LocalLogRead::Outcome::Damaged:
      if (!damage) {
        NoteSampleWrite(localTarget, false, read.fault);
        return false;
      }
      damage->damaged = true;
      damage->samples = int(read.rows.size());
      damage->written = read.written;
      damage->error = read.fault;
      break;
    case LocalLogRead::Outcome::Whole:
      break;
  }
  CreateBckLogDB(id);
  localdb::Connection conn;
  localdb::DbError error;
  bool ok = conn.Open(SessionLogPath(id), localdb::Journal::Shared);
  if (!ok) {
    error = conn.LastError();
  } else if (read.outcome != LocalLogRead::Outcome::Whole) {
    ok = WriteLogRows(conn, read.rows, &error);
  } else if (mLibrary::IdentityOf(local) != read.identity) {
    // Replaced since it was checked: checked again at the next try.
    NoteSampleWrite(localTarget, false,
                    localdb::DbError{localdb::kErrRowChanged, QStringLiteral("it was replaced while it was copied")});
    return false;
  } else {
    // Checked whole: the rows go in one statement, none through this
    // program (a day's log in a fraction of a second).
    ok = conn.Execute(QStringLiteral("ATTACH DATABASE ? AS local_log"), {local});
    if (ok) {
      ok = conn.Execute(QStringLiteral("INSERT OR IGNORE INTO main.%1 (%2) SELECT %2 FROM local_log.%1 ORDER BY Sec")
                            .arg(localdb::QuoteName(kZyLogTable), LogColumnsSql(false)));
      if (!ok) error = conn.LastError();
      conn.Execute(QStringLiteral("DETACH DATABASE local_log"));
    } else {
      error = conn.LastError();
    }
  }
  NoteSampleWrite(fleetTarget, ok, error);
  if (ok) NoteSampleWrite(localTarget, true, {});
  return ok;
}

void AddChargeRecord(const QString& model, const QString& serno, const QDateTime& chdate,
                     qint32 cycleCount, qint32 fullChargeCapacity, qint32 stateOfCharge,
                     qint32 batteryStatus, qint32 packStatus, qint32 designCapacity, qint32& id) {
  InsertChargeRecord({model, serno, chdate, cycleCount, fullChargeCapacity, stateOfCharge,
                      batteryStatus, packStatus, designCapacity},
                     id);
}

void SetChargeEnd(qint32 id) { MarkChargeEnd(id); }

}  // namespace mDBOperations
