// The fleets of the fleet transfer's benches: charges of kBatteries
// batteries as tests/support fills them, and logs of kSamples rows (an hour
// at 5 s) spread over them.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <algorithm>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "tests/support/fleet_fill.h"

namespace fleetbench {

constexpr int kBatteries = 5000;
constexpr int kSamples = 720;

inline bool MakeFleet(const QString& folder, int charges, QString* error) {
  QDir().mkpath(folder + mDBOperations::kLogFolderName);
  localdb::DbError dbError;
  if (!localdb::MakeDatabase(folder + QStringLiteral("ZyFleet.dat"), localdb::Journal::Shared,
                             {mDBOperations::DatalogTableDef()}, &dbError)) {
    *error = dbError.description;
    return false;
  }
  return testsupport::FillFleet(folder + QStringLiteral("ZyFleet.dat"), charges, kBatteries, error);
}

// One charge log of kSamples rows, copied to the charges spread over the fleet.
inline bool AddLogs(const QString& folder, int charges, int logs, QString* error) {
  const QString first = mLibrary::FleetFolder;
  const QString model = folder + QStringLiteral("model.dat");
  localdb::DbError dbError;
  if (!localdb::MakeDatabase(model, localdb::Journal::Shared, {mDBOperations::ZyLogTableDef()}, &dbError)) {
    *error = dbError.description;
    return false;
  }
  {
    localdb::Connection conn;
    conn.Open(model, localdb::Journal::Shared);
    QList<QVariantList> rows;
    for (int s = 0; s < kSamples; ++s)
      rows.append({s * 5, 16000 + s, 2000, 4000, 4001, 4002, 4003, 25.0 + s % 10, 3});
    if (!localdb::ExecuteEach(conn, QStringLiteral("INSERT INTO ZyLog VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                              rows, &dbError)) {
      *error = dbError.description;
      return false;
    }
  }
  const int step = std::max(1, charges / std::max(1, logs));
  for (int i = 0; i < logs; ++i) {
    const QString log = folder + mDBOperations::kLogFolderName +
                        QStringLiteral("%1.dat").arg(1 + i * step, 7, 10, QLatin1Char('0'));
    if (!QFile::copy(model, log)) {
      *error = QStringLiteral("cannot write ") + log;
      return false;
    }
  }
  QFile::remove(model);
  mLibrary::FleetFolder = first;
  return true;
}

}  // namespace fleetbench
