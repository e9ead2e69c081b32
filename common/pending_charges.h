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
// charges that have their row but could not be marked complete wait here too.
//
// The monitor checks the file at its start, before any back-end runs
// (CheckPendingDb): a file of an older layout gets the columns it lacks, and
// a damaged one is set aside under a new name with what it still holds
// carried into a new file. A back-end never sets the file aside; it opens it
// again when the file at its path is no longer the one it has open.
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
  // The fleet's highest ID when an insert of this record was tried and its
  // outcome is not known (the process ended meanwhile): a row above it equal
  // in every inserted column may be this record's.
  std::optional<qint32> insertMark;
  // The ID of the row the fleet took, until the local record is cleaned up.
  qint32 fleetId = 0;
};

QString PendingDbPath();      // LocalDataFolder + "Pending.dat"
QString PendingLogFolder();   // LocalDataFolder + "Pending/"

// How the failures of the file and of the local logs are told: the file or
// log concerned, and the outcome of each step on it, so that a failure is
// told once per fault, not at every try (the back-end sends them to its
// status bar and stderr). None by default.
using PendingNote = std::function<void(const QString& target, bool ok, const localdb::DbError& error)>;
void SetPendingNote(PendingNote note);
void NotePending(const QString& target, bool ok, const localdb::DbError& error);

// The monitor's check at its start, before it starts any back-end: an older
// layout gets the columns it lacks (with their defaults); a file the engine
// cannot open, or whose quick_check fails, is damaged (a busy one never is):
// the records and end marks it can still give go into a new file (their logs
// stay where they are, under their keys), and it is renamed
// Pending.dat.damaged-<yyyyMMdd-HHmmss>, never deleted. What the operator is
// to be told, "" for nothing.
QString CheckPendingDb();

// Adds a record owned by this process; its key (above 0), 0 on a failure
// (told through ReportError).
qint32 AddLocalCharge(const ChargeRecord& record);
// The record of a resumed charge becomes this process's; false when it is
// no longer there (its row was written meanwhile).
bool TakeLocalCharge(qint32 key);
// As TakeLocalCharge, only while it still belongs to from.
bool TakeLocalChargeFrom(qint32 key, const ProcessIdentity& from);
bool MarkLocalChargeEnded(qint32 key);
bool SetInsertMark(qint32 key, std::optional<qint32> mark);
bool SetFleetId(qint32 key, qint32 id);
// Removes the record of this process and its log; false when it is not ours.
bool RemoveLocalCharge(qint32 key);
// The records, oldest first, that this process writes: its own and those of
// ended processes. One read of a small table; none when the file is missing.
QList<LocalCharge> LocalChargesToWrite();
// The fleet IDs other records hold as theirs (a crash's claim never takes them).
QList<qint32> FleetIdsOfOtherRecords(qint32 key);
// Charges and end marks waiting on this PC, for the monitor's status bar:
// counted (none when the file is missing), or the file is busy (another
// program writes it: the caller keeps the last count), or it cannot be read
// (why, in reason).
struct WaitingCharges {
  enum class State { Counted, Busy, Unreadable };
  State state = State::Counted;
  int count = 0;
  QString reason;
};
WaitingCharges WaitingChargeCount();

// Charges a back-end keeps in memory because this PC could store neither
// their rows nor their samples: listed (one line each) in a file of the
// runtime folder that belongs to the process, so that their loss is told on
// the monitor when the process ends, by any way, before it wrote them. An
// empty list removes the file.
void ListChargesInMemory(const QStringList& charges);
// The lists of back-ends that have ended, each told once: read, then removed.
QStringList LostChargesInMemory();

// False when the file did not take it.
bool AddPendingEnd(qint32 id);
QList<qint32> PendingEnds();
void RemovePendingEnd(qint32 id);

// Closes the file (at the back-end's end).
void ClosePendingDb();

}  // namespace mDBOperations
