// Charge records while another program holds the fleet database: a fleet
// window's delete, a transfer, another PC's work on a shared fleet, a slow
// share. The back-end's fleet statements wait at most kShortBusyTimeoutMs, so
// that polling and the heartbeat keep their beat. A charge whose row could not
// be written is a local charge (common/pending_charges.h): it lives on this PC
// with its log and batteries-on-charge row under ChargeId -key, and is written
// on a later tick, by this back-end or, once this one has ended, by the next
// back-end of this PC. An end mark that could not be written waits there too.
//
// A local charge's row is added under the fleet's exclusive lock, its ID
// noted on this PC first (mDBOperations::InsertNotedChargeRecord): a record
// left by a crash takes only the row with its noted ID that is equal in every
// inserted column, has no log yet and is no other charge's of this PC, and
// only when it is the one such row; else it is written anew.
#include <QtGlobal>
#include <csignal>

#include "backend/frm_main.h"
#include "charger_logging/logging_status.h"
#include "common/mdboperations.h"
#include "common/pending_charges.h"

using mDBOperations::FleetWrite;
using mDBOperations::LocalCharge;
using mDBOperations::PendingEndMark;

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

// Tests end the process at a point of a local charge's write, as a crash or a
// power cut would: after the fleet's insert, before the local clean-up; or
// once the row's ID is noted, before the fleet's commit.
void EndHereWhenTestAsks(const char* point) {
  if (qEnvironmentVariableIsSet(point)) std::raise(SIGKILL);
}

// The batteries-on-charge row of the local charge key goes over to the
// charge's ID; a row already on that ID is an older one's and goes.
void SwitchBatteryOnCharge(qint32 key, qint32 id) {
  localdb::Connection& rts = mDBOperations::RTSConn();
  if (rts.State() != 1) return;
  const QString table = localdb::QuoteName(mDBOperations::kRTSTable);
  if (!rts.Execute(QStringLiteral("DELETE FROM %1 WHERE BattID = ?").arg(table), {id}) ||
      !rts.Execute(QStringLiteral("UPDATE %1 SET BattID = ? WHERE BattID = ?").arg(table), {id, -key}))
    localdb::ReportError(QStringLiteral("RTSDB_SwitchBattery"), rts.LastError());
}

}  // namespace

bool frmMain::OpenFleetForCharges() {
  // An opening writes nothing: a refusal already told stays told until a
  // write succeeds.
  if (mDBOperations::OpenFleetDB(false, mDBOperations::FleetAccess::Charges)) {
    fleetDeferred_ = false;
    return true;
  }
  const localdb::DbError& error = mDBOperations::FleetConn().LastError();
  fleetDeferred_ = localdb::IsNormalFile(mDBOperations::FleetDbPath()) && error.IsBusy();
  if (fleetDeferred_) mDBOperations::NoteSampleWrite(kFleetTarget, false, error, kChargeRecords);
  return false;
}

void frmMain::AddSessionChargeRecord(int16_t Channel, const mDBOperations::ChargeRecord& record) {
  BatteryRecord& r = Battery(Channel);
  r.ChargeId = 0;
  sessionKeys_[Channel] = 0;
  sessionRecords_[Channel] = record;
  qint32 id = 0;
  // Charges that wait go first, so that rows come in the order of their dates.
  const FleetWrite outcome =
      pendingWrites_ > 0 ? FleetWrite::Busy : mDBOperations::InsertChargeRecord(record, id);
  if (outcome == FleetWrite::Written) {
    r.ChargeId = id;
  } else if (Keep(outcome, fleetDeferred_)) {
    const qint32 key = mDBOperations::AddLocalCharge(record);
    if (key <= 0) return;
    ++pendingWrites_;
    tmrPending->start();
    r.ChargeId = -key;
    sessionKeys_[Channel] = key;
  } else {
    return;
  }
  StartChargeLog(Channel);
}

void frmMain::StartChargeLog(int16_t channel) {
  BatteryRecord& r = Battery(channel);
  // A new local charge's log begins empty: a file left under its key is not
  // its own (a resume reopens its log elsewhere, through OpenBckLogDB).
  if (r.ChargeId < 0 && !mDBOperations::SetAsideLocalLog(-r.ChargeId)) {
    r.ChargeId = 0;
    sessionKeys_[channel] = 0;
  } else if (r.Logging && !mDBOperations::OpenBckLogDB(channel, r.ChargeId, true)) {
    r.ChargeId = 0;
    sessionKeys_[channel] = 0;
  } else if (r.SmartBattery) {
    RTSDB_AddNewBattery(channel);
  }
}

void frmMain::EndSessionCharge(int16_t Channel) {
  const qint32 id = Battery(Channel).ChargeId;
  if (id > 0) {
    // The mark names its charge, so that it never lands on another one's row.
    PendingEndMark mark = mDBOperations::EndMarkOf(id, sessionRecords_[Channel]);
    if (!mark.KeyKnown()) mDBOperations::ReadEndMarkKey(mark);
    bool kept = false;
    if (Keep(mDBOperations::MarkChargeEndOf(mark, kept), fleetDeferred_) || kept) {
      mDBOperations::AddPendingEnd(mark);
      ++pendingWrites_;
      tmrPending->start();
    }
  } else if (id < 0) {
    mDBOperations::MarkLocalChargeEnded(-id);
  }
}

void frmMain::LeaveSessionCharge(int16_t Channel) {
  if (Channel < 1 || Channel > ::kChannelCount) return;
  sessionKeys_[Channel] = 0;
  sessionRecords_[Channel] = {};
}

bool frmMain::LocalChargeTaken(const LocalCharge& charge, qint32 id) {
  // The log first: until it is in the fleet, the local one stays the only copy.
  if (!mDBOperations::CopyLocalChargeLog(charge.key, id)) return false;
  SwitchBatteryOnCharge(charge.key, id);
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) {
    if (sessionKeys_[ch] != charge.key) continue;
    sessionKeys_[ch] = 0;
    sessionRecords_[ch] = charge.record;
    BatteryRecord& r = Battery(ch);
    r.ChargeId = id;
    const bool logOpen = mDBOperations::BckLogRs(ch).State() == 1;
    mDBOperations::CloseBckLogDB(ch);
    if (logOpen && !mDBOperations::OpenBckLogDB(ch, id, true)) r.ChargeId = 0;
  }
  if (charge.record.ended) mDBOperations::AddPendingEnd(mDBOperations::EndMarkOf(id, charge.record));
  mDBOperations::RemoveLocalCharge(charge.key);
  return true;
}

bool frmMain::WriteLocalCharge(const LocalCharge& charge) {
  // A charge of an ended back-end is taken over first, so that one writer
  // alone finishes it.
  if (!(charge.owner == mDBOperations::ThisProcess()) &&
      !mDBOperations::TakeLocalChargeFrom(charge.key, charge.owner))
    return true;
  qint32 id = charge.fleetId;
  FleetWrite outcome = FleetWrite::Written;
  // An insert of an ended process may have been committed before the row
  // could be noted as taken.
  if (id == 0)
    outcome = mDBOperations::FindInsertedCharge(
        charge.record, charge.insertId, charge.insertMark,
        mDBOperations::FleetIdsClaimed(charge.key, mDBOperations::FleetConn().Path()), id);
  if (outcome == FleetWrite::Written && id == 0) {
    outcome = mDBOperations::InsertNotedChargeRecord(
        charge.record,
        [&charge](qint32 next) {
          if (!mDBOperations::SetInsertId(charge.key, next)) return false;
          if (next > 0) EndHereWhenTestAsks("ORVANE_TEST_KILL_BEFORE_CHARGE_COMMIT");
          return true;
        },
        id);
    if (outcome == FleetWrite::Written) EndHereWhenTestAsks("ORVANE_TEST_KILL_AFTER_CHARGE_INSERT");
  }
  if (outcome != FleetWrite::Written) return outcome == FleetWrite::Failed;
  // Its log goes to the fleet only once the row is noted as its own: until
  // then a row without a log is what a crash's claim may take.
  if (!mDBOperations::SetFleetId(charge.key, id)) return true;
  mDBOperations::NoteWrittenCharge(mDBOperations::FleetConn().Path(), id);
  LocalChargeTaken(charge, id);
  return true;
}

int frmMain::WritesToMake(const QList<LocalCharge>& charges, const QList<PendingEndMark>& ends) const {
  int writes = int(charges.size());
  for (const PendingEndMark& mark : ends) writes += keptEnds_.contains(mark.rowId) ? 0 : 1;
  return writes;
}

bool frmMain::TryPendingCharges(const QList<LocalCharge>& charges, bool waitEach, bool keptToo) {
  const auto afterFirst = [waitEach] {
    if (!waitEach) mDBOperations::FleetConn().SetBusyTimeout(0);
  };
  bool free = true;
  for (const LocalCharge& charge : charges) {
    free = WriteLocalCharge(charge);
    afterFirst();
    if (!free) break;
  }
  if (free) {
    for (const PendingEndMark& mark : mDBOperations::PendingEnds()) {
      if (!keptToo && keptEnds_.contains(mark.rowId)) continue;
      bool kept = false;
      const FleetWrite outcome = mDBOperations::MarkChargeEndOf(mark, kept);
      afterFirst();
      if (outcome == FleetWrite::Written) {
        if (kept) keptEnds_.insert(mark.rowId);
        else mDBOperations::RemovePendingEnd(mark);
      } else if (outcome != FleetWrite::Failed) {
        free = false;
        break;
      }
    }
  }
  pendingWrites_ = WritesToMake(mDBOperations::LocalChargesToWrite(), mDBOperations::PendingEnds());
  return free;
}

void frmMain::WritePendingCharges() {
  const QList<LocalCharge> charges = mDBOperations::LocalChargesToWrite();
  const QList<PendingEndMark> ends = mDBOperations::PendingEnds();
  pendingWrites_ = WritesToMake(charges, ends);
  if (!fleetDeferred_ && charges.isEmpty() && ends.isEmpty()) return;
  if (pendingWrites_ > 0) tmrPending->start();
  // The tick's first write waits briefly, the others not at all: a file
  // that is free now and then is met, and the poll keeps its beat.
  FleetWait wait(pendingWrites_ > 0 ? localdb::kShortBusyTimeoutMs : 0);
  if (fleetDeferred_ && !OpenFleetForCharges()) return;
  // End marks whose charge is not in the fleet open now are looked for
  // again once a tick, not by the timer.
  if (!charges.isEmpty() || !ends.isEmpty()) TryPendingCharges(charges, false, true);
}

void frmMain::tmrPending_Timer() {
  // Between ticks, or while a tick waits for the charger's reply: never in
  // the middle of the battery cycle, whose sessions these records are.
  if (LinkTickInProgress() && !awaitingCharger_) return;
  const QList<LocalCharge> charges = mDBOperations::LocalChargesToWrite();
  pendingWrites_ = WritesToMake(charges, mDBOperations::PendingEnds());
  if (pendingWrites_ == 0) {
    tmrPending->stop();
    return;
  }
  FleetWait wait(0);
  if (fleetDeferred_ && !OpenFleetForCharges()) return;
  TryPendingCharges(charges, false, false);
  if (pendingWrites_ == 0) tmrPending->stop();
}

void frmMain::WritePendingChargesAtEnd() {
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) LeaveSessionCharge(ch);
  QList<LocalCharge> charges = mDBOperations::LocalChargesToWrite();
  if (charges.isEmpty() && mDBOperations::PendingEnds().isEmpty()) return;
  {
    FleetWait fullWait(localdb::kBusyTimeoutMs);
    if (mDBOperations::FleetTableRs().State() == 1 || OpenFleetForCharges()) TryPendingCharges(charges, true, true);
  }
  localdb::DbError error = mDBOperations::FleetConn().LastError();
  if (!error.IsSet()) error = localdb::DbError{localdb::kErrClosed, localdb::kClosedText};
  for (const LocalCharge& charge : mDBOperations::LocalChargesToWrite()) {
    if (!(charge.owner == mDBOperations::ThisProcess())) continue;
    const QString text =
        QStringLiteral("the charge of %1 %2 begun %3 waits on this PC for the next back-end")
            .arg(charge.record.model.trimmed(), charge.record.serno.trimmed(),
                 localdb::DateToStored(charge.record.chdate));
    mDBOperations::NoteSampleWrite(kFleetTarget + QStringLiteral(": ") + text, false, error, kChargeRecords);
  }
  for (const PendingEndMark& mark : mDBOperations::PendingEnds())
    mDBOperations::NoteSampleWrite(
        kFleetTarget + QStringLiteral(": the end of charge %1 waits on this PC for the next back-end").arg(mark.id),
        false, error, kChargeRecords);
}
