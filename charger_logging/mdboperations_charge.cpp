#include "charger_logging/mdboperations_charge.h"

#include "charger_logging/logging_status.h"
#include "common/mdboperations.h"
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

FleetWrite HighestChargeId(qint32& id) {
  id = 0;
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  localdb::Connection& conn = FleetConn();
  QList<QVariantList> rows;
  const bool ok = conn.Execute(QStringLiteral("SELECT max(ID) FROM Datalog"), {}, &rows);
  if (ok) id = rows.value(0).value(0).toInt();
  return Outcome(ok, conn.LastError());
}

FleetWrite FindInsertedCharge(const ChargeRecord& record, qint32 mark, const QList<qint32>& claimed,
                              qint32& id) {
  id = 0;
  if (FleetTableRs().State() != 1) return FleetWrite::NotOpen;
  localdb::Connection& conn = FleetConn();
  QList<QVariantList> rows;
  const bool ok = conn.Execute(
      QStringLiteral("SELECT ID FROM Datalog WHERE ID > ? AND Model = ? AND Serno = ? AND ChDate = ? "
                     "AND CCount = ? AND FCC = ? AND SOC = ? AND DesCap = ? AND BStat = ? AND PStat = ? "
                     "ORDER BY ID"),
      {mark, TrimBlanks(record.model.left(kModelLength)), TrimBlanks(record.serno.left(kSernoLength)),
       record.chdate, record.cycleCount, record.fullChargeCapacity, record.stateOfCharge,
       record.designCapacity, record.batteryStatus, record.packStatus},
      &rows);
  if (ok) {
    for (const QVariantList& row : rows) {
      const qint32 candidate = row.value(0).toInt();
      if (!claimed.contains(candidate)) {
        id = candidate;
        break;
      }
    }
  }
  return Outcome(ok, conn.LastError());
}

bool CopyLocalChargeLog(qint32 key, qint32 id, bool hasSamples) {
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
