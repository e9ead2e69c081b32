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
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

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
// Charges and end marks waiting on this PC, for the monitor's status bar.
int WaitingChargeCount();

void AddPendingEnd(qint32 id);
QList<qint32> PendingEnds();
void RemovePendingEnd(qint32 id);

// Closes the file (at the back-end's end).
void ClosePendingDb();

}  // namespace mDBOperations
