// What the three files of a merge's run records share (fleet_transfer_records.cpp:
// the run's entries and runs; fleet_transfer_pairs.cpp: pair files and
// set-aside logs; fleet_transfer_takeback.cpp: take-over and take-back).
#pragma once

#include "fleet/fleet_transfer_parts.h"

namespace fleettransfer::parts {

// The columns of TransferInserted: the row, its run's number in
// TransferRuns, the source row.
inline const QString kEntryColumns =
    QStringLiteral("(ID INTEGER PRIMARY KEY, Run INTEGER NOT NULL, SourceID INTEGER NOT NULL)");

// Every column of Datalog but the ID, quoted, in the table's order.
QStringList ValueColumns();

bool SameFolder(const QString& a, const QString& b);

// An owner text's parts: machine, process id, its start, random letters.
QRegularExpressionMatch OwnerParts(const QString& owner);

// What a run recorded in a fleet is to this PC: one that may still run (an
// owner of no known form counts so), one of another PC (which only that PC
// can prove gone, or complete), or one of this PC that is gone.
enum class RunIs { Running, OtherPc, Gone };
RunIs Classify(const QString& owner);

// The entries of the fleet database of conn with their runs, by ID: ID,
// Owner, Source, SourceID, Host, Started (NULL where the tables lack them:
// the earlier form, with the owner and source on each entry; runs' tables of
// earlier builds, without host and start). *earlier: the table is of the
// earlier form. None but an empty list without the tables; false: the
// engine failed.
bool ListEntries(localdb::Connection& conn, bool* earlier, QList<QVariantList>* rows);

// A run in a fleet's records, with the rows it inserted that still have
// their entries.
struct RunRecord {
  QString owner, source, host;
  qint64 started = 0;
  QList<qint64> rows;
};
QList<RunRecord> Grouped(const QList<QVariantList>& entries);

// Why a transfer stops at the records of merges into the fleet database db
// that are not its own to complete: each run, by its PC, since when, the
// rows it left without their logs and what to do. Only a run of this PC has
// its source folder looked at.
QString RecordsRefusal(const QString& db, const QList<RunRecord>& runs);

inline bool SameKey(const QVariantList& row, const QVariantList& key) {
  return row.size() >= 3 && key.size() >= 3 &&
         KeyOf(row.value(0), row.value(1), row.value(2)) == KeyOf(key.value(0), key.value(1), key.value(2));
}

// Puts back together the pairs in fleet's Log/ of runs that are gone: each
// row's own values and log, only over what that run wrote and placed (fleet
// ends with "/"); with completed, the runs saved their location there and
// their pairs go, the rows keeping what they wrote. false: a pair of a gone
// run could not be put back now (*error), and stays with its logs.
bool PutBackPairs(const QString& fleet, bool completed, localdb::DbError* error);

}  // namespace fleettransfer::parts
