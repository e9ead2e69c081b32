// What the back-end's operator learns of sample writes that fail.
//
// The logging itself never stops for a failed write and shows no box per
// sample: a failing write is told once per condition (the same file refusing
// for the same reason) on the status line hook and on the standard error
// stream; after a write to that file succeeds again, a new failure is told
// again. A row refused as a duplicate second is the expected outcome of two
// samples in one second and is not told.
//
// A told failure stands until a write to the same file succeeds: the status
// line is overwritten by the poll's activity texts a moment later, so the
// standing ones are handed to a hook of their own, which keeps them in sight.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "common/local_db.h"
#include "common/recordset.h"

namespace mDBOperations {

using StatusHook = std::function<void(const QString& text)>;
// The back-end passes its window's status-line writer; empty: stderr only.
void SetLogStatusHook(StatusHook hook);

// The texts of the failures that stand, oldest first, at every change.
using FaultsHook = std::function<void(const QStringList& faults)>;
void SetFaultsHook(FaultsHook hook);
QStringList StandingFaults();

// A line for the operator: on the status line hook and the standard error.
void TellStatus(const QString& text);

// target names the file and table written (for the text and the condition).
void NoteSampleWrite(const QString& target, bool ok, const localdb::DbError& error,
                     const QString& what = QStringLiteral("Samples"));

// The base name of conn's file, "(not open)" when it has none: for targets.
QString TargetFile(const localdb::Connection& conn);

// One row through a recordset: AddNew, the values in column order, Update.
// A refused row is dropped (CancelUpdate) and its failure left in error.
bool AppendRow(localdb::Recordset& rs, const QStringList& columns, const QVariantList& values,
               localdb::DbError& error);

}  // namespace mDBOperations
