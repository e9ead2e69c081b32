// Charges whose row the fleet database has not taken yet ("local charges"),
// kept on this PC until it does, in a database file of their own in the local
// data folder (Pending.dat, committed with full sync, so that a power cut keeps
// them). While a charge waits, its ChargeId is -key everywhere: its log is the
// local file SessionLogPath(-key) (Pending/<key>.dat), its batteries-on-charge
// row has BattID -key, and it is resumed, ended and recovered as any charge.
//
// Each record belongs to the back-end process whose session owns it (pid and
// process start time); another back-end of this PC writes it only once that
// process has ended, or when it resumes the charge itself. End marks of
// charges that have their row but could not be marked complete wait here too,
// with the fleet and the battery and date of their row.
//
// Keys are never given twice on this PC: a new key lies above every local log
// in Pending/ and every waiting charge's batteries-on-charge row, whatever
// became of the file's own records.
//
// The monitor checks the file at its start, before any back-end runs
// (CheckPendingDb): a file of an older layout gets the columns it lacks, and
// a damaged one is replaced by a new file with what it still holds, and kept
// under a new name. A back-end never sets the file aside; it opens it
// again when the file at its path is no longer the one it has open.
//
// The file itself (its layout, this process's connection to it) is
// pending_file.cpp; what a back-end holds in memory only, pending_memory.h.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "common/local_db.h"

namespace mDBOperations {

// The values of a new charge record, as the back-end saw the battery.
struct ChargeRecord {
  QString model;
  QString serno;
  QDateTime chdate;
  qint32 cycleCount = 0;
  qint32 fullChargeCapacity = 0;
  qint32 stateOfCharge = 0;
  qint32 batteryStatus = 0;
  qint32 packStatus = 0;
  qint32 designCapacity = 0;
  // The charge reached "Full" before its row could be written: the row is
  // written complete (ChgEnd).
  bool ended = false;
};

// A process of this PC: its id and its start (clock ticks after boot), so
// that a later process with the same id is not taken for it.
struct ProcessIdentity {
  qint64 pid = 0;
  qint64 start = 0;
  bool operator==(const ProcessIdentity&) const = default;
};
ProcessIdentity ThisProcess();
// The process has ended (or its id now belongs to another process).
bool ProcessEnded(const ProcessIdentity& process);

struct LocalCharge {
  qint32 key = 0;
  ChargeRecord record;
  ProcessIdentity owner;
  // The ID the fleet's next row gets, noted under the fleet's exclusive lock
  // before this record's insert: after a crash, the row with that ID may be
  // this record's. 0: no insert in flight.
  qint32 insertId = 0;
  // What records of an older file note instead: the fleet's highest ID when
  // their insert was tried (any row above it may be theirs).
  std::optional<qint32> insertMark;
  // The ID of the row the fleet took, until the local record is cleaned up.
  qint32 fleetId = 0;
  // Its local log has been made (or its samples are to come from memory):
  // a missing log is away or lost, never a log without samples.
  bool logMade = true;
};

// An end mark that waits: the row's ID in the fleet it was written to, and
// the row's battery and date (as the fleet stores them), by which it is
// found again when that ID is another charge's in the fleet open now.
struct PendingEndMark {
  qint64 rowId = 0;  // the mark's own row in Pending.dat
  qint32 id = 0;
  QString fleet;     // the fleet database's path; empty in a mark of an older file
  QString model;
  QString serno;
  QDateTime chdate;  // invalid when the row's battery and date are not known
  bool KeyKnown() const { return chdate.isValid(); }
  // The same mark, wherever it is kept.
  bool operator==(const PendingEndMark& o) const {
    return id == o.id && fleet == o.fleet && model == o.model && serno == o.serno && chdate == o.chdate;
  }
};

QString PendingDbPath();      // LocalDataFolder + "Pending.dat"
QString PendingLogFolder();   // LocalDataFolder + "Pending/"
// Where local logs without a record are set aside (never deleted).
QString OrphanedLogFolder();  // PendingLogFolder + "orphaned/"

// How the failures of the file and of the local logs are told: the file or
// log concerned, and the outcome of each step on it, so that a failure is
// told once per fault, not at every try (the back-end sends them to its
// status bar and stderr). None by default.
using PendingNote = std::function<void(const QString& target, bool ok, const localdb::DbError& error)>;
void SetPendingNote(PendingNote note);
void NotePending(const QString& target, bool ok, const localdb::DbError& error);
// While a fault of the file told through NotePending stands: one try of the
// file as a write meets it (opened, made when missing, and a write
// transaction taken back), which clears the fault when it succeeds.
void RetryPendingFault();

// The monitor's check at its start, before it starts any back-end: an older
// layout gets the columns it lacks (with their defaults); a file the engine
// cannot open, or whose quick_check fails, is damaged (a busy one never is):
// the records and end marks it can still give go into a new file made whole
// under a side name (their logs stay where they are, under their keys), the
// damaged file is kept as Pending.dat.damaged-<yyyyMMdd-HHmmss>.carried,
// never deleted, and the new file takes its name in one step: a check cut
// short leaves the damaged file in place for the next start. A set-aside file
// of an earlier check (without ".carried") gives back the records it alone
// may hold, once. What the operator is to be told, "" for nothing.
QString CheckPendingDb();

// Adds a record owned by this process; its key (above 0), 0 on a failure
// (told through NotePending). A file already at the key's log is set aside
// first (SetAsideLocalLog); a key whose log place stays taken is not given.
// logMade: the charge has samples already (held in memory) or a log; a
// new charge's record is added before its log is made (false), and a
// missing log is a log without samples only until then.
qint32 AddLocalCharge(const ChargeRecord& record, bool logMade = true);
// The record of key is about to have its local log made (CreateBckLogDB).
void NoteLocalLogMade(qint32 key);
// The record of a resumed charge becomes this process's, and is no longer
// kept aside; false when it is no longer there (its row was written
// meanwhile).
bool TakeLocalCharge(qint32 key);
// As TakeLocalCharge, only while it still belongs to from.
bool TakeLocalChargeFrom(qint32 key, const ProcessIdentity& from);
bool MarkLocalChargeEnded(qint32 key);
// Notes the ID the record's insert gives its row (0 clears the note), waiting
// at most kNoteWaitMs for the file: the caller holds the fleet meanwhile.
// A note replaces an older file's mark.
inline constexpr int kNoteWaitMs = 50;
bool SetInsertId(qint32 key, qint32 id);
bool SetFleetId(qint32 key, qint32 id);
// The fleet (by path) took a row of this PC: kept for kWrittenKeepDays, so
// that no crash's claim takes it, whatever became of its local record.
inline constexpr int kWrittenKeepDays = 7;
void NoteWrittenCharge(const QString& fleet, qint32 id);
// Removes the record of this process and its log; false when it is not ours.
bool RemoveLocalCharge(qint32 key);
// The records, oldest first, that this process writes: its own and those of
// ended processes, and of those kept aside the ones whose log is there again
// (their mark cleared). One read of a small table; none when the file is
// missing.
QList<LocalCharge> LocalChargesToWrite();
// The record of key as a damaged Pending.dat still shows it, read as the
// monitor's check reads such a file: only while nothing of it can be in the
// fleet (no ID noted or taken), it is not kept aside, and no running
// back-end but this one owns it.
std::optional<ChargeRecord> UnwrittenRecordInDamagedFile(qint32 key);
// The fleet IDs a crash's claim of record key never takes: those other
// records hold or have noted for their insert, and those of the fleet at
// path fleet this PC wrote within kWrittenKeepDays.
QList<qint32> FleetIdsClaimed(qint32 key, const QString& fleet);
// A record whose charge is not to be written for now (its local log is
// missing and no session runs it: a copy of the file put back after its
// charge was written, or a log moved away or lost): kept in the file, and
// not listed, written or counted while its log is missing. Once its log is
// there again, LocalChargesToWrite lists it (and clears its mark), and the
// monitor counts it; a resume of its charge (TakeLocalCharge) clears the mark
// too. False when it was kept aside already, or is not there.
bool SetLocalChargeAside(qint32 key);
// Whether the file at the path is no longer the one this process had open
// (replaced, removed, made anew) since the last call.
bool PendingFileChanged();
// The record of a charge this process runs, into the file at the path again
// after it changed: under key while the file holds no record there (the
// same record there is taken as this one), else under a new key, whose log
// the caller moves to. The key, 0 when the file took nothing.
qint32 RestoreLocalCharge(qint32 key, const ChargeRecord& record);
// The local log of key, when there is a file there, goes to
// OrphanedLogFolder (with its journal) under a name of its own (*keptAt);
// false when it stays in the way.
bool SetAsideLocalLog(qint32 key, QString* keptAt = nullptr);
// At a back-end's start: the local logs without a record go to
// OrphanedLogFolder; their names as they were. Nothing moves when the
// records cannot be read, and a log another process holds (HoldLocalLog)
// stays: its charge runs, and its record comes back with it.
QStringList SetAsideOrphanedLocalLogs();
// The lock this process holds on the local log of key while it writes it or
// is to copy it: an flock, which the engine's own (POSIX) locks never meet,
// on a descriptor of its own, so that the orphan rule of another back-end
// passes over it. Nothing when the file is not there or is held already.
void HoldLocalLog(qint32 key);
// Gives the lock up. Closing the descriptor drops every POSIX lock this
// process holds on the file: only once no connection of this process has
// the log open (its log removed or moved, its session's log closed).
void ReleaseLocalLog(qint32 key);
// Whether this process holds the local log of key.
bool HoldsLocalLog(qint32 key);
// Charges and end marks waiting on this PC, for the monitor's status bar:
// counted (none when the file is missing), or the file is busy (another
// program writes it: the caller keeps the last count), or it cannot be read
// (why, in reason).
struct WaitingCharges {
  enum class State { Counted, Busy, Unreadable };
  State state = State::Counted;
  int count = 0;
  QString reason;
  // The charges kept aside whose log is still missing, each with why and
  // what to do (a record kept aside whose log is there again is counted
  // instead).
  QStringList aside;
  // The notes of the last kNoteShownHours (AddPendingNote), oldest first.
  QStringList notes;
};
WaitingCharges WaitingChargeCount();

// What the operator is to see for a while of something a back-end met
// (a damaged local log), whenever the monitor looks: kept in the file with
// its time, shown for kNoteShownHours; older notes go as a new one comes.
inline constexpr int kNoteShownHours = 24;
void AddPendingNote(const QString& text);

// False when the file did not take it.
bool AddPendingEnd(const PendingEndMark& mark);
// A mark of row id of the fleet at FleetDbPath whose battery and date are not
// known: applied only at that ID of that fleet.
bool AddPendingEnd(qint32 id);
// read: false when the file is not there or its marks cannot be read.
QList<PendingEndMark> PendingEnds(bool* read = nullptr);
void RemovePendingEnd(const PendingEndMark& mark);

// How long this process's statements on the file wait for another
// program's write, for the duration of a scope (kBusyTimeoutMs otherwise).
class PendingWait : public localdb::BusyWait {
 public:
  explicit PendingWait(int milliseconds);
};

// Closes the file (at the back-end's end).
void ClosePendingDb();

}  // namespace mDBOperations
