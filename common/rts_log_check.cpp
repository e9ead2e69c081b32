// The monitor's start check of the table of batteries on charge.
#include <QFileInfo>

#include "common/damaged_db.h"
#include "common/local_db.h"
#include "common/mdboperations.h"

namespace mDBOperations {

QString CheckRTSDb() {
  const QString path = RTSDBPath();
  RemoveLeftSideFiles(path);
  if (!localdb::IsNormalFile(path)) {
    CreateRTSDB();
    return QString();
  }
  localdb::DbError fault;
  {
    localdb::Connection conn;
    // The monitor's start waits no longer than this for a file in use.
    conn.SetBusyTimeout(localdb::kShortBusyTimeoutMs);
    if (!conn.Open(path, localdb::Journal::AsIs)) {
      fault = conn.LastError();
    } else if (localdb::QuickCheck(conn, &fault)) {
      conn.Close();
      PackRTSDB();
      return QString();
    }
  }
  // Back-ends of an earlier monitor write it: the next start purges it.
  if (fault.IsBusy()) return QString();

  const localdb::TableDef def = RTSLogTableDef();
  TableColumns columns{def.name, {}};
  for (const localdb::ColumnDef& c : def.columns) columns.columns.append(c.name);
  const DamagedFileOutcome outcome =
      ReplaceDamagedFile(path, fault, {columns}, [&def](localdb::Connection& conn, const QString& side) {
        localdb::DbError error;
        return localdb::MakeDatabase(side, localdb::Journal::Local, {def}, &error) &&
               conn.Open(side, localdb::Journal::Local);
      });
  if (!outcome.failure.isEmpty()) return outcome.failure;
  // The rows carried are purged as a whole file's are.
  PackRTSDB();
  QString text = QStringLiteral("%1 was damaged (%2): it is kept as %3")
                     .arg(localdb::DisplayPath(path), DamageText(fault, path), localdb::DisplayPath(outcome.kept));
  if (outcome.carried > 0)
    text += QStringLiteral(", and the %1 rows of batteries on charge it still held are in a new %2")
                .arg(outcome.carried)
                .arg(localdb::DisplayPath(path));
  text += QStringLiteral(". A battery on charge whose row it no longer gave begins a new charge.");
  return text;
}

}  // namespace mDBOperations
