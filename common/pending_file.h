// Pending.dat itself (pending_file.cpp): its layout, shared by the record
// store (pending_charges.cpp) and the monitor's start check of the file
// (pending_check.cpp), and this process's connection to it, which the record
// store writes through.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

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

// The file's name in what is told of its own faults (NotePending).
extern const QString kPendingTarget;
// This process's connection to the file.
localdb::Connection& PendingConn();
// The file opened (made when missing, with its tables, when create) on its
// connection. A connection on a file that is no longer the one at the path
// (the monitor set it aside, or another file was put there) is opened again
// on the path, which PendingFileChanged then says.
bool OpenPending(bool create);
// A statement on the file, opened (or made) first; a failure, and a write's
// success, told through NotePending.
bool Run(const QString& sql, const QVariantList& values, QList<QVariantList>* rows = nullptr);
// A statement that must change exactly one row.
bool RunOne(const QString& sql, const QVariantList& values);

}  // namespace mDBOperations::pendingfile
