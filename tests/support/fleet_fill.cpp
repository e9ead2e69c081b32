#include "tests/support/fleet_fill.h"

#include "common/local_db.h"

namespace testsupport {

bool FillFleet(const QString& path, int charges, int batteries, QString* error) {
  localdb::Connection conn;
  const bool ok =
      conn.Open(path, localdb::Journal::AsIs) &&
      conn.Execute(
          QStringLiteral(
              "INSERT INTO Datalog (Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, PStat, "
              "ChgEnd) "
              "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
              "SELECT 'BULK-' || (i % ? % 7), printf('Z%04d', i % ?), "
              "datetime('2020-01-01', '+' || (i / ?) || ' days', '+' || (i % ?) || ' seconds'), "
              "i / ?, 4400, 20, 4600, 192, 7, 1 FROM n"),
          {charges, batteries, batteries, batteries, batteries, batteries});
  if (!ok && error) *error = conn.LastError().description;
  return ok;
}

}  // namespace testsupport
