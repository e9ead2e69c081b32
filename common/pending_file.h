// The layout of Pending.dat, shared by the record store (pending_charges.cpp)
// and the monitor's start check of the file (pending_check.cpp).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "common/damaged_db.h"
#include "common/local_db.h"

namespace mDBOperations::pendingfile {

// A column of a table of the file, as the layout lists it.
struct PendingColumn {
  const char* table;
  const char* name;
  const char* declaration;  // as CREATE TABLE and ALTER TABLE ... ADD COLUMN take it
};

// The tables of the layout, and the columns of one of them, in order.
QStringList PendingTables();
QList<const PendingColumn*> ColumnsOf(const QString& table);
// The tables of the layout with their columns, as a damaged file is read.
QList<TableColumns> PendingTableColumns();
// Makes the tables that are missing, adds the columns an older layout lacks
// and gives a table of an older key the key of the layout.
bool BringUpToDate(localdb::Connection& conn);
// A Pending file opened for writing as every writer opens it: full sync,
// today's layout.
bool OpenPendingFile(localdb::Connection& conn, const QString& path);

}  // namespace mDBOperations::pendingfile
