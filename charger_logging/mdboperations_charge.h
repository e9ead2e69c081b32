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
#include <QString>
#include <QList>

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

// The fleet's highest charge ID (0 for an empty table).
FleetWrite HighestChargeId(qint32& id);
// A row an earlier, interrupted insert of the record may have added: the
// first with an ID above mark, equal in every inserted column but ChgEnd
// (which a later end may have changed), that is not one of claimed; id 0
// when there is none. Reads only the rows above mark, through the key.
FleetWrite FindInsertedCharge(const ChargeRecord& record, qint32 mark, const QList<qint32>& claimed,
                              qint32& id);
// Adds the rows of the local log of the waiting charge key to the log of
// charge id (made when missing; rows already there are kept), in one
// transaction committed with full sync on the fleet's side. A missing local
// log is an empty one, unless the charge has samples: then the copy fails
// (told), and no row goes without them.
bool CopyLocalChargeLog(qint32 key, qint32 id, bool hasSamples);

// Adds the row and gives its ID in id; 0 when no row was added.
// Note the order: the two status words come before the design capacity.
void AddChargeRecord(const QString& model, const QString& serno, const QDateTime& chdate,
                     qint32 cycleCount, qint32 fullChargeCapacity, qint32 stateOfCharge,
                     qint32 batteryStatus, qint32 packStatus, qint32 designCapacity, qint32& id);

// Sets ChgEnd in the row with that ID; silent.
void SetChargeEnd(qint32 id);

}  // namespace mDBOperations
