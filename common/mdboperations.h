// The fleet database, the per-charge sample logs and the table of batteries on
// charge: their file names, their schemas, and the connections and
// recordsets each program keeps on them.
//
// The module state (connections, recordsets) is created on first use and
// lives as long as the process; closing leaves an object in place, closed.
// Failures are shown as "Error in <procedure>: <description> [<number>]"
// through localdb::ReportError, and the procedure goes on with its next step.
#pragma once

#include <QString>
#include <optional>

#include "common/local_db.h"
#include "common/recordset.h"

namespace mDBOperations {

inline constexpr int kChannels = 8;

// Channels are 1 to kChannels.
inline bool ValidChannel(int channel) { return channel >= 1 && channel <= kChannels; }
// "Subscript out of range" [9] under procedure, for a channel out of range.
void ReportBadChannel(const QString& procedure);

// Writes a fresh file with these tables, replacing any file there; failures
// are reported under procedure.
void RemakeDatabase(const QString& procedure, const QString& path, localdb::Journal journal,
                    const QList<localdb::TableDef>& tables);

// ---- Fleet database and per-charge sample logs --------------------------

inline const QString kLogFolderName = QStringLiteral("Log/");
inline const QString kDatalogTable = QStringLiteral("Datalog");
inline const QString kZyLogTable = QStringLiteral("ZyLog");

QString FleetDbPath();
QString LogFolder();
// LogFolder + the id with at least seven digits + ".dat"; for an id below 0
// (a charge waiting for the fleet) the same name of -id in PendingLogFolder.
QString SessionLogPath(qint32 id);

// The fleet query: every column of Datalog plus UnDate, the charge date as
// the text yyyymmdd.
QString DatedViewQuery();

// A charge's battery as the fleet window groups and finds it: model and serial
// trimmed of blanks, compared without regard to case. Index I003 holds these
// very terms, so a statement that writes them so is served by it.
inline const QString kModelKey = QStringLiteral("trim(Model) COLLATE NOCASE");
inline const QString kSernoKey = QStringLiteral("trim(Serno) COLLATE NOCASE");

localdb::TableDef DatalogTableDef();
localdb::TableDef ZyLogTableDef();

localdb::Connection& FleetConn();
localdb::Recordset& FleetTableRs();
localdb::Recordset& FleetQueryRs();
// Channel 1 to 8.
localdb::Connection& BckLogConn(int channel);
localdb::Recordset& BckLogRs(int channel);

// Makes the fleet database when it is missing. An existing file is never
// replaced: it is kept, and only a missing Datalog table is added to it.
void CreateFleetLogDB();
// How a program opens the fleet database. Maintain (the fleet window) adds
// the indexes the file lacks. Charges (the back-end) never builds an index,
// which over a large fleet holds the file for seconds and every other program
// with it, and a file another program holds is no message: OpenFleetDB
// returns false with FleetConn().LastError().IsBusy(), and the caller opens
// it again later (how long the opening waits is FleetConn's busy timeout,
// which the caller sets). A missing index only makes its searches slower.
enum class FleetAccess { Maintain, Charges };
// False, without a message, when the fleet database does not exist.
bool OpenFleetDB(bool view, FleetAccess access = FleetAccess::Maintain);
// The missing-index step on a connection of its own, for the monitor's
// start before any back-end runs: the fleet's exclusive lock, waited for at
// most localdb::kShortBusyTimeoutMs, then all missing indexes in that one
// transaction (readers elsewhere wait for the build, once per fleet). A file
// another program holds is left as it is, and the next start tries again.
// False when the fleet does not exist or lacks an index it could take.
bool AddFleetIndexes();
void CloseFleetDB();
// Makes the sample log of a charge record when it is missing (an existing log
// is kept). The Log folder must exist; the local one is made.
// A local log (id below 0) is made in the form of common/local_log.h, its
// record noted as having one first (NoteLocalLogMade).
void CreateBckLogDB(qint32 id);
// False too when another file came to the log's name while it was opened.
bool OpenBckLogDB(qint16 channel, qint32 id, bool create);
void CloseBckLogDB(qint16 channel);
// The channel's open log counts its rows and sums each one (a local log of
// today's form, common/local_log.h).
bool BckLogCounted(int channel);
// The channel's log is open, and the file at its name is still the one it
// was opened on (not moved away, removed or replaced).
bool BckLogAtItsName(int channel);
// The channel's open local log no longer holds the count of rows this
// process committed into it (common/local_log.h): the count it holds, and
// the one this process left. None while it does, or when it cannot be read.
struct LogCounts {
  qint64 found = 0;
  qint64 committed = 0;
};
std::optional<LogCounts> BckLogCountChanged(int channel);

// ---- Table of batteries on charge ---------------------------------------

inline const QString kRTSDbName = QStringLiteral("RTSlog.dat");
inline const QString kRTSTable = QStringLiteral("RTSLog");
// Rows older than this, in seconds, are purged at the monitor's start.
inline constexpr int kRTSKeepSeconds = 300;

QString RTSDBPath();
localdb::TableDef RTSLogTableDef();
localdb::Connection& RTSConn();
localdb::Recordset& RTSRs();

// Writes a fresh file, replacing any file there.
void CreateRTSDB();
bool OpenRTSDB();
void PackRTSDB();
void CloseRTSDB();
// The monitor's start, before it starts any back-end: a missing file is
// made, a whole one purged (PackRTSDB); a file the engine cannot open, or
// whose quick_check fails, is damaged (a busy one never is): its rows that
// can still be read go into a new file, and it is kept as
// RTSlog.dat.damaged-<yyyyMMdd-HHmmss>.carried, never deleted (see
// common/damaged_db.h). What the operator is to be told, "" for nothing.
QString CheckRTSDb();
// A back-end's steps on the table first follow the file: when the file at
// the path is no longer the one RTSConn was opened on (the monitor set it
// aside and put a new one there), the table is opened again on the path.
void FollowRTSDB();

}  // namespace mDBOperations
