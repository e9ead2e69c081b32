#include "charger_logging/mdboperations_charge.h"

#include "charger_logging/logging_status.h"
#include "common/mdboperations.h"
#include "common/text_blanks.h"

namespace mDBOperations {

using localdb::Recordset;
using textblanks::TrimBlanks;

void AddChargeRecord(const QString& model, const QString& serno, const QDateTime& chdate,
                     qint32 cycleCount, qint32 fullChargeCapacity, qint32 stateOfCharge,
                     qint32 batteryStatus, qint32 packStatus, qint32 designCapacity, qint32& id) {
  id = 0;
  Recordset& rs = FleetTableRs();
  if (rs.State() != 1) return;

  const QString storedModel = TrimBlanks(model.left(kModelLength));
  const QString storedSerno = TrimBlanks(serno.left(kSernoLength));
  // The file keeps whole seconds; the row is found again by what was stored.
  const QDateTime storedDate = localdb::DateFromStored(localdb::DateToStored(chdate));

  // One bound statement each: the table itself is never read whole.
  localdb::Connection& conn = FleetConn();
  const QVariantList battery = {storedModel, storedSerno, storedDate};
  const bool ok = conn.Execute(
      QStringLiteral("INSERT INTO Datalog (Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, "
                     "PStat) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
      battery + QVariantList{cycleCount, fullChargeCapacity, stateOfCharge, designCapacity,
                             batteryStatus, packStatus});
  NoteSampleWrite(QStringLiteral("the fleet database"), ok, conn.LastError(),
                  QStringLiteral("Charge records"));
  if (!ok) return;
  // Other back-ends add rows too: the new row is found by battery and date
  // (through the index on them), not by the highest ID.
  QList<QVariantList> found;
  if (conn.Execute(QStringLiteral("SELECT ID FROM Datalog WHERE Model = ? AND Serno = ? AND "
                                  "ChDate = ? ORDER BY ID DESC LIMIT 1"),
                   battery, &found) &&
      !found.isEmpty())
    id = found.first().value(0).toInt();
}

void SetChargeEnd(qint32 id) {
  Recordset& rs = FleetTableRs();
  if (rs.State() != 1) return;
  FleetConn().Execute(
      QStringLiteral("UPDATE Datalog SET ChgEnd = 1 WHERE ID = ?"), {id});
}

}  // namespace mDBOperations
