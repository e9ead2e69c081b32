// Charge records in the fleet database: one Datalog row per charge, added
// when the back-end first sees the charge and marked complete at its natural
// end. Both act only while FleetTableRs is open (the back-end opens it at its
// start, OpenFleetDB with FleetAccess::Charges, and keeps it open), and
// neither reads the table whole: each is one bound statement on the fleet
// connection, through the table's indexes.
//
// The fleet is shared: another program may hold the file for a while. The
// back-end's connection waits only briefly for it (kShortBusyTimeoutMs), and
// a write that could not be made is told by its result, so that the caller
// keeps it and tries it again (backend/frm_main_charges.cpp).
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "charger_logging/local_log_read.h"
#include "common/pending_charges.h"

namespace mDBOperations {

inline constexpr int kModelLength = 30;
inline constexpr int kSernoLength = 10;

enum class FleetWrite {
  Written,
  NotOpen,  // FleetTableRs is not open: nothing was tried
  Busy,     // another connection holds the file
  Failed,   // any other failure of the engine (told through NoteSampleWrite)
};

// Adds the row; id is the ID the insert itself gave it (0 unless Written),
// so a row is never added twice and never looked for.
FleetWrite InsertChargeRecord(const ChargeRecord& record, qint32& id);
// Sets ChgEnd in the row with that ID (a row that is not there is no failure).
FleetWrite MarkChargeEnd(qint32 id);

// Adds the row of a charge kept on this PC so that a crash at any point
// leaves it findable: under the fleet's exclusive lock (waited for as long as
// the connection's busy timeout), the next ID is read and handed to note,
// which keeps it on this PC, and only then is the row added with that ID and
// committed. A BEGIN the fleet refuses calls nothing; any failure after it
// rolls back at once and calls note(0) when the ID was noted; a refused note
// rolls back too (Busy, untold: the fleet was free). The transaction never
// outlives the call.
FleetWrite InsertNotedChargeRecord(const ChargeRecord& record, const std::function<bool(qint32 id)>& note,
                                   qint32& id);
// The row an interrupted insert of the record may have added: a row with the
// noted ID insertId (a record of an older file: any ID above mark), equal in
// every inserted column but ChgEnd (which a later end may have changed),
// with no log in Log/ (a crashed insert's own log is copied only after its ID
// is noted), and not one of claimed. id is the one such row, 0 when there is
// none or more than one (a second row can be mended, a lost charge cannot).
// Reads through the key, or the battery's index above a mark.
FleetWrite FindInsertedCharge(const ChargeRecord& record, qint32 insertId, std::optional<qint32> mark,
                              const QList<qint32>& claimed, qint32& id);

// The row a copy of this PC's files put back (a backup) may have in the
// fleet already for the record of the local charge key, which notes no
// insert: a row equal in every inserted column but ChgEnd, not one of
// claimed, whose log holds the first and the last sample of the local log
// (each second with the same values). id is the one such row, 0 when there
// is none or more than one, or the local log has no sample to tell.
FleetWrite FindWrittenCharge(const ChargeRecord& record, qint32 key, const QList<qint32>& claimed, qint32& id);

// The end mark of row id of the fleet open now, whose battery and date are
// those of record (as the row stores them).
PendingEndMark EndMarkOf(qint32 id, const ChargeRecord& record);
// Fills in the battery and date of mark's row as the fleet open now holds it.
FleetWrite ReadEndMarkKey(PendingEndMark& mark);
// Sets ChgEnd in mark's charge: the row at its ID when that row has its
// battery and date, else the one row that has them. kept: it is in neither
// (the fleet open now is another, or its row is another's), told once; a
// charge no longer in its own fleet (deleted) needs no mark and is not kept.
// A mark without battery and date is set at its ID, in its own fleet only.
FleetWrite MarkChargeEndOf(const PendingEndMark& mark, bool& kept);
// Whether the fleet takes a write now: a page of it changed under its write
// lock and taken back at once, nothing told (Busy while another program
// holds it, Failed when it refuses writes).
FleetWrite ProbeFleetWrite();
// Whether the fleet refused a write as read-only since the last call. The
// engine opens a file it cannot write (a share mounted read-only) read-only
// and keeps it so: only a connection opened again writes once it can.
bool FleetRefusedAsReadOnly();
// What a damaged local log gave to its copy.
struct LocalLogDamage {
  bool damaged = false;
  int samples = 0;                // the rows it still gave
  std::optional<qint64> written;  // the rows it held, as its header counts them
  localdb::DbError error;         // the fault met
};
// Adds the rows of the local log of the waiting charge key to the log of
// charge id (made when missing; rows already there are kept), in one
// transaction, once the local log is checked (local_log_read.h): only the
// rows it proves whole go. A missing local log gives no rows when the
// charge has none (hasSamples false: its log was never made); else the copy
// fails. A log that cannot be read now fails the copy. With damage given, a
// damaged local log gives the rows it still proves, the copy succeeds, and
// *damage says so (the caller tells it and sets the log aside); without, the
// copy fails. known: what proves a row of a damaged log of the earlier form.
// A failure is told once, naming the log it concerns (the fleet's or the
// local one).
bool CopyLocalChargeLog(qint32 key, qint32 id, bool hasSamples, LocalLogDamage* damage = nullptr,
                        const std::function<KnownSamples()>& known = {});

// Adds the row and gives its ID in id; 0 when no row was added.
// Note the order: the two status words come before the design capacity.
void AddChargeRecord(const QString& model, const QString& serno, const QDateTime& chdate,
                     qint32 cycleCount, qint32 fullChargeCapacity, qint32 stateOfCharge,
                     qint32 batteryStatus, qint32 packStatus, qint32 designCapacity, qint32& id);

// Sets ChgEnd in the row with that ID; silent.
void SetChargeEnd(qint32 id);

}  // namespace mDBOperations
