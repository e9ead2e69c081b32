#include "charger_logging/mdboperations_charge.h"

#include <QFile>
#include <QMap>
#include <algorithm>
#include <limits>

#include "charger_logging/logging_status.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/text_blanks.h"

namespace mDBOperations {

using textblanks::TrimBlanks;

namespace {

const QString kFleetTarget = QStringLiteral("the fleet database");
const QString kChargeRecords = QStringLiteral("Charge records");

FleetWrite Outcome(bool ok, const localdb::DbError& error) {
  NoteSampleWrite(kFleetTarget, ok, error, kChargeRecords);
  if (ok) return FleetWrite::Written;
  return error.IsBusy() ? FleetWrite::Busy : FleetWrite::Failed;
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

FleetWrite FindInsertedCharge(const ChargeRecord& record, qint32 insertId, std::optional<qint32> mark,
                              const QList<qint32>& claimed, qint32& id) {
  id = 0;
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  if (insertId <= 0 && !mark) return FleetWrite::Written;
  localdb::Connection& conn = FleetConn();
  QList<QVariantList> rows;
  const QVariantList key = StoredKey(record.model, record.serno, record.chdate);
  const bool ok = conn.Execute(
      QStringLiteral("SELECT ID FROM Datalog WHERE %1 AND Model = ? AND Serno = ? AND ChDate = ? "
                     "AND CCount = ? AND FCC = ? AND SOC = ? AND DesCap = ? AND BStat = ? AND PStat = ?")
          .arg(insertId > 0 ? QStringLiteral("ID = ?") : QStringLiteral("ID > ?")),
      {insertId > 0 ? insertId : *mark, key[0], key[1], key[2], record.cycleCount, record.fullChargeCapacity,
       record.stateOfCharge, record.designCapacity, record.batteryStatus, record.packStatus},
      &rows);
  if (!ok) return ReadOutcome(ok, conn.LastError());
  QList<qint32> candidates;
  for (const QVariantList& row : rows) {
    const qint32 candidate = row.value(0).toInt();
    if (!claimed.contains(candidate) && !QFile::exists(SessionLogPath(candidate))) candidates.append(candidate);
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

FleetWrite ProbeFleetWrite() {
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  localdb::Connection& conn = FleetConn();
  if (!conn.Execute(QStringLiteral("BEGIN EXCLUSIVE")))
    return conn.LastError().IsBusy() ? FleetWrite::Busy : FleetWrite::Failed;
  conn.Execute(QStringLiteral("ROLLBACK"));
  return FleetWrite::Written;
}

QList<QVariantList> ReadableLogRows(const QString& path) {
  QList<QVariantList> rows;
  localdb::Connection conn;
  if (!conn.OpenDamaged(path)) return rows;
  QStringList names;
  for (const localdb::ColumnDef& c : ZyLogTableDef().columns) names.append(localdb::QuoteName(c.name));
  const QString select =
      QStringLiteral("SELECT %1 FROM %2 ").arg(names.join(QStringLiteral(", ")), localdb::QuoteName(kZyLogTable));
  // A read that fails part way keeps the rows it gave before: from the
  // start up to the first fault, then from the end back to the last one.
  // A row of a torn page may come without its values: only rows with their
  // second count, each second once.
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
  conn.Execute(select + QStringLiteral("WHERE Sec > ? ORDER BY Sec DESC"), {last}, &read);
  keep(read);
  return bySecond.values();
}

namespace {

// The engine's word for a file whose pages are not what they should be (a
// file cut short, overwritten, not a database at all).
bool IsDamage(const localdb::DbError& error) {
  const int primary = error.number & 0xff;
  return primary == 11 || primary == 26;
}

}  // namespace

bool CopyLocalChargeLog(qint32 key, qint32 id, bool hasSamples, LocalLogDamage* damage) {
  const QString local = SessionLogPath(-key);
  const bool missing = !localdb::IsNormalFile(local);
  if (missing && hasSamples) {
    NoteSampleWrite(QStringLiteral("the charge log %1").arg(localdb::DisplayPath(SessionLogPath(id))), false,
                    localdb::DbError{localdb::kErrFileNotFound,
                                     QStringLiteral("its samples' file %1 is missing").arg(localdb::DisplayPath(local))});
    return false;
  }
  CreateBckLogDB(id);
  localdb::Connection conn;
  localdb::DbError error;
  bool ok = conn.Open(SessionLogPath(id), localdb::Journal::Shared);
  if (ok && !missing) {
    ok = conn.Execute(QStringLiteral("ATTACH DATABASE ? AS local_log"), {local});
    if (ok) {
      ok = conn.Execute(QStringLiteral("INSERT OR IGNORE INTO %1 SELECT * FROM local_log.%1 ORDER BY Sec")
                            .arg(localdb::QuoteName(kZyLogTable)));
      if (!ok) error = conn.LastError();
      conn.Execute(QStringLiteral("DETACH DATABASE local_log"));
    }
    if (!ok && !error.IsSet()) error = conn.LastError();
    // The local log is damaged: what it still gives goes, row by row.
    if (!ok && damage && IsDamage(error)) {
      const QList<QVariantList> rows = ReadableLogRows(local);
      damage->damaged = true;
      damage->samples = int(rows.size());
      damage->error = error;
      error.Clear();
      ok = localdb::ExecuteEach(conn,
                                QStringLiteral("INSERT OR IGNORE INTO %1 VALUES (%2)")
                                    .arg(localdb::QuoteName(kZyLogTable),
                                         QStringList(ZyLogTableDef().columns.size(), QStringLiteral("?"))
                                             .join(QStringLiteral(", "))),
                                rows, &error);
    }
  }
  if (!ok && !error.IsSet()) error = conn.LastError();
  NoteSampleWrite(QStringLiteral("the charge log %1").arg(TargetFile(conn)), ok, error);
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
