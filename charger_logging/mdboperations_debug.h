// The debug tables of the per-charger sample database: in debug mode every
// logged sample of a channel also stores the charger's raw reply frames it
// was decoded from (status poll, pack voltage, current, cells 1 to 4,
// temperature), so that a technician can hold what the charger sent against
// what was logged.
//
// One table per channel, "DBG_B1" to "DBG_B8", in the slot's QXLog file next to
// the sample tables and over the same BEConnection. The tables are made only
// by a back-end started in debug mode and are never dropped; a back-end
// started without it leaves them untouched.
#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include "common/local_db.h"
#include "common/recordset.h"

namespace mDBOperations {

// Longest reply text a debug column takes; a longer one makes the file refuse
// the row.
inline constexpr int kDebugReplyLength = 255;

// "DBG_" + ChannelTableName: "DBG_B1" to "DBG_B8"
QString DebugTableName(qint16 channel);
localdb::TableDef DebugTableDef(qint16 channel);

// The channel's debug recordset (1 to 8); a channel out of range gets an
// entry that is never opened.
localdb::Recordset& DebugLogRs(int channel);

// Adds every missing debug table, with its columns and key, to the slot's
// file. An existing table (named exactly so) is left as it is, rows and all.
void VerifyDebug_QXLogDB(qint16 slot);
// (Re)opens the channel's debug recordset over BEConnection.
void OpenLogDB_DBG(qint16 slot, qint16 channel);
// Deletes every row of the channel's debug table (a new charge starts).
void EraseLogDB_DBG(qint16 slot, qint16 channel);
// Closes the channel's debug recordset when it is open.
void CloseLogDB_DBG(qint16 channel);

// One row of raw replies: Sec counts whole seconds from startTime to
// sampleTime (0 when sampleCount is 0), as for the channel's sample row.
// Shows no box; a row the file refuses (same Sec twice, a reply longer than
// kDebugReplyLength) is lost, any other failure is told once on the status line.
void LogDebugSample(qint32 sampleCount, const QDateTime& startTime, const QDateTime& sampleTime,
                    qint16 channel, qint16 phase, const QString& chsRx, const QString& vRx,
                    const QString& iRx, const QString& v1Rx, const QString& v2Rx,
                    const QString& v3Rx, const QString& v4Rx, const QString& tRx);

}  // namespace mDBOperations
