// Charge records in the fleet database: one Datalog row per charge, added
// when the back-end first sees the charge and marked complete at its natural
// end. Both act only while FleetTableRs is open (the back-end opens it at its
// start, OpenFleetDB(false), and keeps it open), and neither reads the table
// whole: each is one bound statement on the fleet connection, through the
// table's indexes.
#pragma once

#include <QDateTime>
#include <QString>

namespace mDBOperations {

inline constexpr int kModelLength = 30;
inline constexpr int kSernoLength = 10;

// Adds the row and gives its ID in id; 0 when no row was added or found.
// Note the order: the two status words come before the design capacity.
void AddChargeRecord(const QString& model, const QString& serno, const QDateTime& chdate,
                     qint32 cycleCount, qint32 fullChargeCapacity, qint32 stateOfCharge,
                     qint32 batteryStatus, qint32 packStatus, qint32 designCapacity, qint32& id);

// Sets ChgEnd in the row with that ID; silent.
void SetChargeEnd(qint32 id);

}  // namespace mDBOperations
