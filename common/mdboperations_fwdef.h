// The firmware-definitions database "fwdef.dat" in the local data folder: the
// newest firmware the maker lists for each charger model. The monitor's
// download puts the file in place; the programs only ever read it, so a
// missing file is never made.
#pragma once

#include <QString>

#include "common/local_db.h"

namespace mDBOperations {

inline const QString kFwDefDbName = QStringLiteral("fwdef.dat");
inline const QString kFwDefTable = QStringLiteral("fwdef");

// Shown when the file or its rows cannot be read.
inline const QString kFwDefNotFound = QStringLiteral("Latest firmware: definition not found");

QString FwDefDBPath();

// Table fwdef as the maker publishes it, one row per charger model; every
// column is text. The programs read it by column name only; tests and the
// simulated set-up make files with it.
localdb::TableDef FwDefTableDef();

// The connection to the file, made on first use and kept for the process; it
// is open only while one reading runs.
localdb::Connection& FwDefConn();

// Opens FwDefConn on the file (closing it first when open); False, without a
// message, when the file is missing, no database, or cannot be read.
bool OpenFwDefDB();
void CloseFwDefDB();

// "Latest firmware:" CR LF, then per row CR LF + model + ":", " Control unit:
// v" + hmiver + " -" when hmiver is set, " Charger board: v" + chgver + CR LF
// when chgver is set; kFwDefNotFound when the file or rows cannot be read.
QString LatestFirmwareText();

}  // namespace mDBOperations
