/*
 * Builds and reshapes the fleet database for tests. FillFleet appends generated charge records
 * with one recursive SQL statement. GiveSernoOnlyIndex replaces the declared indexes of Datalog
 * with one over Serno. CreateFleetFile makes the system's fleet file and applies that index change
 * when the environment asks for it. Each function opens its own connection and leaves the journal
 * as the file has it.
 */
#include "tests/support/fleet_fill.h"

#include <gtest/gtest.h>

#include "common/local_db.h"
#include "common/mdboperations.h"

namespace testsupport {

bool FillFleet(const QString& path, int charges, int batteries, QString* error) {
  localdb::Connection conn;
  // The six bound values fill the placeholders in order: charges bounds the row count, and
  // batteries bounds the model, serial, day, second and CCount. With charges 10 and batteries 3,
  // row i = 7 gets BULK-1, Z0001, a day offset of 2, a second offset of 1 and CCount 2.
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

bool GiveSernoOnlyIndex(const QString& path, QString* error) {
  localdb::Connection conn;
  QList<QVariantList> made;
  bool ok = conn.Open(path, localdb::Journal::AsIs) &&
            conn.Execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                        "tbl_name = 'Datalog' AND sql IS NOT NULL"),
                         {}, &made);
  // SQLite leaves sql NULL for the indexes it makes for key constraints, so only declared indexes
  // are dropped. The list is read in full before any DROP runs, and one failed drop skips the
  // rest.
  for (const QVariantList& index : made)
    ok = ok && conn.Execute(QStringLiteral("DROP INDEX %1").arg(localdb::QuoteName(index.value(0).toString())));
  ok = ok && conn.Execute(QStringLiteral("CREATE INDEX I002 ON Datalog (Serno)"));
  if (!ok && error) *error = conn.LastError().description;
  return ok;
}

void CreateFleetFile() {
  mDBOperations::CreateFleetLogDB();
  if (qEnvironmentVariable("ORVANE_TEST_FLEET_INDEX") != QLatin1String("serno")) return;
  QString error;
  // On failure ASSERT_TRUE returns from this function alone, with the engine's text as its
  // message; the caller goes on unless it checks for the fatal failure.
  ASSERT_TRUE(GiveSernoOnlyIndex(mDBOperations::FleetDbPath(), &error)) << error.toStdString();
}

}  // namespace testsupport
