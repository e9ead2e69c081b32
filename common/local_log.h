// The form of a charge's log while the charge waits on this PC for the fleet
// (its local log, Pending/<key>.dat), and the writing of rows into any
// charge log.
//
// A local log is the only copy of its samples until the fleet takes them,
// and it lives on a disk that may fail under it: a crash, a bad block, a
// copy cut short can leave a page torn or zeroed in a way the engine reads
// without a fault. So it proves itself, which the fleet's logs (whose form
// other programs read) do not:
// - each row carries a checksum over its values (kRowSumColumn), written with
//   the row: a row read back whole matches it, a torn or zeroed one does not;
// - its header counts the rows written into it (the file's user_version,
//   raised in the transaction that adds them, on page 1, which every commit
//   writes anyway): what a damaged log lost is that count less what it gives.
// A local log made by an earlier build has neither (ZyLog's columns only).
//
// The count also follows a log's content while a channel of this process
// logs into it: an older copy written over the file in place (cp onto it, a
// restore that writes in place) keeps its device and inode, and the engine
// takes the older content at its next transaction without a fault. The count
// it holds then is not the one this process last committed.
#pragma once

#include <QList>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

#include "common/local_db.h"

namespace mDBOperations {

inline const QString kRowSumColumn = QStringLiteral("RowSum");
// ZyLog's columns (Sec, V, I, V1 to V4, T, CHS), and that of the temperature,
// the one value kept as a float.
inline constexpr int kLogColumns = 9;
inline constexpr int kTemperatureColumn = 7;

// ZyLog as a local log has it: the charge log's columns, then the checksum.
localdb::TableDef LocalLogTableDef();
// ZyLog's column names as a statement lists them ("Sec", "V", ...), the
// checksum's last when withSums.
QString LogColumnsSql(bool withSums);

// The checksum of a row of ZyLog's columns (Sec, V, I, V1 to V4, T, CHS),
// as the file stores it: the integers as 32-bit values, T as the 32-bit
// float it was taken as, a null as no value at all.
qint64 LogRowSum(const QVariantList& row);

// Whether the file's ZyLog has the checksum column; false when it cannot
// be read.
bool HasRowSums(localdb::Connection& conn);

// The rows the file's header counts as written into it; none when it cannot
// be read.
std::optional<qint64> WrittenLogRows(localdb::Connection& conn);

// Adds rows (ZyLog's columns, in order) to the log open on conn, a row at a
// second already there left as it is, in one transaction: into a local log
// with each row's checksum, its header's count raised by the rows added. On
// a failure nothing is written, and *error says why.
bool WriteLogRows(localdb::Connection& conn, const QList<QVariantList>& rows, localdb::DbError* error);

// Runs write (a row added through a recordset of conn) in a transaction
// that raises the log's count by the rows it added: for a log that counts
// them (a local log with checksums); else write runs alone. False when the
// row or the count is refused: then neither is written, and *error is the
// fault write gave (through its argument), else the connection's.
bool WriteCountedRow(localdb::Connection& conn, bool counted, const std::function<bool(localdb::DbError*)>& write,
                     localdb::DbError* error);

// A counted write into a followed log whose header holds another count than
// the one followed: nothing is written, and the caller makes the log whole
// (or sets it aside) before it writes there again.
inline constexpr int kErrLogCountChanged = 3901;

// The local log at path is followed from count on (a channel opened it), or
// no longer (none: its channel closed it). Every counted write of this
// process into a followed log, through any connection, first compares the
// count the file holds with the one followed (kErrLogCountChanged when they
// differ), and the count it commits is followed from then on.
void FollowLogCount(const QString& path, std::optional<qint64> count);
// The count followed for the log at path; none when it is not followed.
std::optional<qint64> FollowedLogCount(const QString& path);

}  // namespace mDBOperations
