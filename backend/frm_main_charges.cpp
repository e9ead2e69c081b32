// Charge records while another program holds the fleet database: a fleet
// window's delete, a transfer, another PC's work on a shared fleet, a slow
// share. The back-end's fleet statements wait at most kShortBusyTimeoutMs, so
// that polling and the heartbeat keep their beat; a row or an end mark that
// could not be written is kept and tried again once per poll tick without
// waiting, until it is written. Meanwhile the charge's samples are held with
// their phase codes and go into its log when its row exists.
#include "backend/frm_main.h"
#include "charger_logging/logging_status.h"
#include "common/mdboperations.h"

using mDBOperations::FleetWrite;

namespace {

const QString kFleetTarget = QStringLiteral("the fleet database");
const QString kChargeRecords = QStringLiteral("Charge records");

// A write that can succeed later: the file is held, or it failed for a
// passing reason (a full disk). A fleet that is not there is no fleet.
bool Keep(FleetWrite outcome, bool fleetDeferred) {
  return outcome == FleetWrite::Busy || outcome == FleetWrite::Failed ||
         (outcome == FleetWrite::NotOpen && fleetDeferred);
}

// The fleet connection's wait for the duration of a scope.
class FleetWait {
 public:
  explicit FleetWait(int milliseconds) : kept_(mDBOperations::FleetConn().BusyTimeout()) {
    mDBOperations::FleetConn().SetBusyTimeout(milliseconds);
  }
  ~FleetWait() { mDBOperations::FleetConn().SetBusyTimeout(kept_); }
  FleetWait(const FleetWait&) = delete;
  FleetWait& operator=(const FleetWait&) = delete;

 private:
  int kept_;
};

}  // namespace

bool frmMain::OpenFleetForCharges() {
  if (mDBOperations::OpenFleetDB(false, mDBOperations::FleetAccess::Charges)) {
    fleetDeferred_ = false;
    mDBOperations::NoteSampleWrite(kFleetTarget, true, {}, kChargeRecords);
    return true;
  }
  const localdb::DbError& error = mDBOperations::FleetConn().LastError();
  fleetDeferred_ = localdb::IsNormalFile(mDBOperations::FleetDbPath()) && error.IsBusy();
  if (fleetDeferred_) mDBOperations::NoteSampleWrite(kFleetTarget, false, error, kChargeRecords);
  return false;
}

void frmMain::AddSessionChargeRecord(int16_t Channel, const mDBOperations::ChargeRecord& record) {
  Battery(Channel).ChargeId = 0;
  qint32 id = 0;
  const FleetWrite outcome = mDBOperations::InsertChargeRecord(record, id);
  PendingCharge pending{record, Channel, false, {}};
  if (outcome == FleetWrite::Written) {
    ChargeRowWritten(pending, id);
  } else if (Keep(outcome, fleetDeferred_)) {
    pendingCharges_.append(pending);
    mDBOperations::HoldSamples(Channel);
  }
}

void frmMain::EndSessionCharge(int16_t Channel) {
  const qint32 id = Battery(Channel).ChargeId;
  if (id > 0) {
    if (Keep(mDBOperations::MarkChargeEnd(id), fleetDeferred_) && !pendingEnds_.contains(id))
      pendingEnds_.append(id);
    return;
  }
  for (PendingCharge& pending : pendingCharges_)
    if (pending.channel == Channel) pending.record.ended = true;
}

void frmMain::LeaveSessionCharge(int16_t Channel) {
  for (PendingCharge& pending : pendingCharges_) {
    if (pending.channel != Channel) continue;
    const BatteryRecord& r = Battery(Channel);
    pending.samples = mDBOperations::TakeHeldSamples(Channel);
    pending.chargingSeen = r.ChargingSeen != 0;
    pending.channel = 0;
  }
}

void frmMain::ChargeRowWritten(PendingCharge& pending, qint32 id) {
  // Before its first charging step a charge's log stays empty: that step
  // fills it from the channel table, as for any charge.
  if (pending.channel == 0) {
    mDBOperations::WriteHeldSamples(id, pending.chargingSeen ? pending.samples
                                                             : QList<mDBOperations::HeldSample>());
    return;
  }
  const int16_t channel = pending.channel;
  BatteryRecord& r = Battery(channel);
  const QList<mDBOperations::HeldSample> held = mDBOperations::TakeHeldSamples(channel);
  // Without a log to open (its tail is over) the log is made here.
  if (!held.isEmpty() || !r.Logging)
    mDBOperations::WriteHeldSamples(id, r.ChargingSeen ? held : QList<mDBOperations::HeldSample>());
  r.ChargeId = id;
  // A log whose 300-second tail is over stays closed, as it would be now.
  if (r.Logging && !mDBOperations::OpenBckLogDB(channel, id, true)) {
    r.ChargeId = 0;
  } else if (r.SmartBattery) {
    RTSDB_AddNewBattery(channel);
  }
  if (r.ChargeId == 0) mDBOperations::CloseBckLogDB(channel);
}

void frmMain::TryPendingCharges() {
  for (int i = 0; i < pendingCharges_.size();) {
    qint32 id = 0;
    const FleetWrite outcome = mDBOperations::InsertChargeRecord(pendingCharges_[i].record, id);
    if (outcome == FleetWrite::Written) {
      PendingCharge pending = pendingCharges_.takeAt(i);
      ChargeRowWritten(pending, id);
      continue;
    }
    // The file is held: the rest would only be refused as well.
    if (outcome != FleetWrite::Failed) return;
    ++i;
  }
  for (int i = 0; i < pendingEnds_.size();) {
    const FleetWrite outcome = mDBOperations::MarkChargeEnd(pendingEnds_[i]);
    if (outcome == FleetWrite::Written) {
      pendingEnds_.removeAt(i);
      continue;
    }
    if (outcome != FleetWrite::Failed) return;
    ++i;
  }
}

void frmMain::WritePendingCharges() {
  if (!fleetDeferred_ && pendingCharges_.isEmpty() && pendingEnds_.isEmpty()) return;
  FleetWait noWait(0);
  if (fleetDeferred_ && !OpenFleetForCharges()) return;
  TryPendingCharges();
}

void frmMain::WritePendingChargesAtEnd() {
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) LeaveSessionCharge(ch);
  if (pendingCharges_.isEmpty() && pendingEnds_.isEmpty()) return;
  {
    FleetWait fullWait(localdb::kBusyTimeoutMs);
    if (mDBOperations::FleetTableRs().State() == 1 || OpenFleetForCharges()) TryPendingCharges();
  }
  localdb::DbError error = mDBOperations::FleetConn().LastError();
  if (!error.IsSet()) error = localdb::DbError{localdb::kErrClosed, localdb::kClosedText};
  for (const PendingCharge& pending : pendingCharges_) {
    const QString text = QStringLiteral("the charge of %1 %2 begun %3 (%4 samples) is not recorded")
                             .arg(pending.record.model.trimmed(), pending.record.serno.trimmed(),
                                  localdb::DateToStored(pending.record.chdate))
                             .arg(pending.samples.size());
    mDBOperations::NoteSampleWrite(kFleetTarget + QStringLiteral(": ") + text, false, error,
                                   kChargeRecords);
  }
  for (qint32 id : pendingEnds_)
    mDBOperations::NoteSampleWrite(kFleetTarget + QStringLiteral(": charge %1 is not marked complete").arg(id),
                                   false, error, kChargeRecords);
}
