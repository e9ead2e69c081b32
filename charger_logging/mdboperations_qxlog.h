// The per-charger sample database (one table per battery channel) and the
// logging of each channel's samples into it and into the charge's own log.
//
// The chart viewer shares QXLogDBPath and ChannelTableName; everything else
// is the back-end's. Slots are 0 to 3, channels 1 to 8. Times are local
// date-times with whole seconds; an invalid QDateTime is the zero date
// ("never").
#pragma once

#include <QDateTime>
#include <QString>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/recordset.h"

namespace mDBOperations {

// LocalDataFolder + "QXLog" + slot + ".dat"
QString QXLogDBPath(qint16 slot);
// "B1" to "B8"
QString ChannelTableName(qint16 channel);
localdb::TableDef ChannelTableDef(qint16 channel);

localdb::Connection& BEConnection();
localdb::Recordset& ChannelLogRs(int channel);

// Writes a fresh file with the eight empty channel tables, replacing any file
// of that name (start-up calls it only when the file is missing).
void CreateQXLogDB(qint16 slot);
void SetBEConnection(qint16 slot);
void CloseBEConnection();

void OpenLogDB(qint16 slot, qint16 channel);
void EraseLogDB(qint16 slot, qint16 channel);
void CloseLogDB(qint16 channel);

// One sample into the channel table and, once the charge has a log open and
// has been seen charging, into that log. The seconds column counts from
// startTime (0 for the first sample, sampleCount 0). At the charge's first
// charging step the channel rows before this sample are copied into the empty
// log first, marked with phase 1. refused, when given, gets the sample's
// row (Sec, V, I, V1 to V4, T) when the channel table did not take it, and
// is emptied when it did; logRefused, when given, why the charge's log
// (open, the charge seen charging) did not take it, and is cleared when it
// did or had nothing to take: kErrLogCountChanged (common/local_log.h), not
// told here, for a local log whose content is not what this process left.
void LogChannelSample(qint32 sampleCount, const QDateTime& startTime, const QDateTime& sampleTime,
                      qint16 channel, qint32 V, qint32 I, qint32 V1, qint32 V2, qint32 V3,
                      qint32 V4, float T, qint16 phase, bool chargingSeen, QVariantList* refused = nullptr,
                      localdb::DbError* logRefused = nullptr);

// The second of a sample in its channel table: 0 for the session's first
// (sampleCount 0), else the whole seconds from startTime to sampleTime.
qint32 SampleSecond(qint32 sampleCount, const QDateTime& startTime, const QDateTime& sampleTime);
// The channel table's rows in ascending seconds: Sec, V, I, V1 to V4, T.
// Empty when the table cannot be read (told as a write of the table is).
QList<QVariantList> ChannelSamples(qint16 slot, qint16 channel);

// Filler rows every 5 s for the time since lastLogTime: the newest row's
// values with current 0 and phase 1.
void RepeatLastBckSample(qint16 channel, const QDateTime& lastLogTime);
// Bounds the filler rows of one resume (an hour of 5-second rows); a resume
// comes within 300 s of the last log, so only a clock jump can reach it.
inline constexpr int kMaxFillerRows = 720;
inline constexpr int kLogIntervalSeconds = 5;
inline constexpr int kPausePhase = 1;

// Appends the charge's log, in ascending seconds, to the channel table.
void CopyBckLogToLogDB(qint16 channel);

// sampleCount = rows of the channel table; lastLogTime = now; startTime = now
// minus the table's largest second. An output whose step fails keeps its value.
void GetDatalogInfo(qint16 slot, qint16 channel, qint32& sampleCount, QDateTime& startTime,
                    QDateTime& lastLogTime);

}  // namespace mDBOperations
