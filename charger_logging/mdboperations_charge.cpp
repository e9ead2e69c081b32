#include "charger_logging/mdboperations_charge.h"

#include "charger_logging/logging_status.h"
#include "common/mdboperations.h"
#include "common/text_blanks.h"

namespace mDBOperations {

using localdb::Filter;
using localdb::Op;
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

  localdb::DbError error;
  const bool ok = AppendRow(
      rs,
      {QStringLiteral("Model"), QStringLiteral("Serno"), QStringLiteral("ChDate"),
       QStringLiteral("CCount"), QStringLiteral("FCC"), QStringLiteral("SOC"),
       QStringLiteral("DesCap"), QStringLiteral("BStat"), QStringLiteral("PStat")},
      {storedModel, storedSerno, storedDate, cycleCount, fullChargeCapacity, stateOfCharge,
       designCapacity, batteryStatus, packStatus},
      error);
  NoteSampleWrite(QStringLiteral("the fleet database"), ok, error, QStringLiteral("Charge records"));
  if (!ok) return;
  // Other back-ends add rows too: the new row is found by battery and date,
  // not by the highest ID.
  rs.Requery();
  rs.SetFilter(Filter::Where(QStringLiteral("Model"), Op::Eq, storedModel)
                   .And(QStringLiteral("Serno"), Op::Eq, storedSerno));
  rs.SetSort(QStringLiteral("CHDATE DESC"));
  rs.MoveFirst();
  while (!rs.Eof()) {
    if (rs.Field(QStringLiteral("ChDate")).toDateTime() == storedDate) {
      id = rs.Field(QStringLiteral("ID")).toInt();
      break;
    }
    if (!rs.MoveNext()) break;
  }
  rs.ClearFilter();
  rs.SetSort(QString());
}

void SetChargeEnd(qint32 id) {
  Recordset& rs = FleetTableRs();
  if (rs.State() != 1) return;
  const Filter byId = Filter::Where(QStringLiteral("ID"), Op::Eq, id);
  rs.SetFilter(byId);
  if (rs.RecordCount() == 0) {
    // A charge resumed from another back-end's record may be newer than this
    // copy of the table.
    rs.Requery();
    rs.SetFilter(byId);
  }
  if (rs.RecordCount() > 0) {
    rs.MoveFirst();
    if (!rs.SetField(QStringLiteral("ChgEnd"), true) || !rs.Update()) rs.CancelUpdate();
  }
  rs.ClearFilter();
}

}  // namespace mDBOperations
