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
#include <QFile>
#include <QMap>
#include <QtGlobal>
#include <algorithm>
#include <csignal>
#include <cstdio>

#include "backend/frm_main.h"
#include "charger_logging/local_log_read.h"
#include "charger_logging/logging_status.h"
#include "common/local_log.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/pending_charges.h"
#include "common/pending_memory.h"
#include "charger_logging/mdboperations_qxlog.h"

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

// How long a local log may be missing before its record is kept aside, and
// before the resume of its charge goes on without it.
constexpr qint64 kLogAwayMs = 10000;
// The back-off of a local log's copy that failed: from this, doubled at each
// failure, up to the most.
constexpr qint64 kCopyBackOffMs = 5000;
constexpr qint64 kCopyBackOffMaxMs = 60000;

// Tests end the process at a point of a local charge's write, as a crash or a
// power cut would: after the fleet's insert, before the local clean-up; once
// the row's ID is noted, before the fleet's commit; or once a charge held in
// memory has its record, before its log.
void EndHereWhenTestAsks(const char* point) {
  if (qEnvironmentVariableIsSet(point)) std::raise(SIGKILL);
}

// The batteries-on-charge row of the local charge key goes over to the
// charge's ID; a row already on that ID is an older one's and goes.
void SwitchBatteryOnCharge(qint32 key, qint32 id) {
  mDBOperations::FollowRTSDB();
  localdb::Connection& rts = mDBOperations::RTSConn();
  if (rts.State() != 1) return;
  const QString table = localdb::QuoteName(mDBOperations::kRTSTable);
  if (!rts.Execute(QStringLiteral("DELETE FROM %1 WHERE BattID = ?").arg(table), {id}) ||
      !rts.Execute(QStringLiteral("UPDATE %1 SET BattID = ? WHERE BattID = ?").arg(table), {id, -key}))
    localdb::ReportError(QStringLiteral("RTSDB_SwitchBattery"), rts.LastError());
}

// What the fault of a record kept aside for want of its log is noted under:
// its own, so that it goes once the record is written.
QString AsideTarget(const QString& chargeText) { return QStringLiteral("Pending.dat: ") + chargeText; }

// A battery that tells its serial: a row of its battery and date is its own.
bool HasBatterySerial(const mDBOperations::ChargeRecord& record) {
  const QString serno = record.serno.trimmed();
  return !serno.isEmpty() && serno != QLatin1String("n/a");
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

void frmMain::CloseFleetRefusedAsReadOnly() {
  if (!mDBOperations::FleetRefusedAsReadOnly()) return;
  mDBOperations::CloseFleetDB();
  fleetDeferred_ = true;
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
    ++pendingWrites_;
    tmrPending->start();
    // Its log is made next (StartChargeLog): until then a missing log is
    // one without samples.
    const qint32 key = mDBOperations::AddLocalCharge(record, false);
    if (key <= 0) {
      // Nowhere on this PC takes the record: the charge is kept in memory,
      // its samples in the channel table, and written from there.
      heldCharges_.append(HeldCharge{0, record, 0, Channel, {}});
      ListHeldCharges();
      return;
    }
    r.ChargeId = -key;
    sessionKeys_[Channel] = key;
  } else {
    return;
  }
  StartChargeLog(Channel, record);
}

void frmMain::StartChargeLog(int16_t channel, const mDBOperations::ChargeRecord& record) {
  BatteryRecord& r = Battery(channel);
  if (r.Logging && !mDBOperations::OpenBckLogDB(channel, r.ChargeId, true)) {
    if (r.ChargeId > 0) {
      r.ChargeId = 0;
      return;
    }
    // The local log cannot be made: the record keeps its session, and its
    // samples are held for it.
    if (!HeldOfKey(-r.ChargeId)) {
      heldCharges_.append(HeldCharge{-r.ChargeId, record, 0, channel, {}});
      ListHeldCharges();
    }
  }
  if (r.SmartBattery) RTSDB_AddNewBattery(channel);
}

void frmMain::EndSessionCharge(int16_t Channel) {
  const qint32 id = Battery(Channel).ChargeId;
  if (id > 0) {
    // The mark names its charge, so that it never lands on another one's row.
    PendingEndMark mark = mDBOperations::EndMarkOf(id, sessionRecords_[Channel]);
    if (!mark.KeyKnown()) mDBOperations::ReadEndMarkKey(mark);
    bool kept = false;
    if (Keep(mDBOperations::MarkChargeEndOf(mark, kept), fleetDeferred_) || kept) KeepEndMark(mark);
  } else if (HeldCharge* held = HeldOfKey(-id); held && held->recordHeld) {
    EndHeldCharge(*held);
  } else if (id < 0) {
    if (!mDBOperations::MarkLocalChargeEnded(-id) && !endedKeys_.contains(-id)) {
      endedKeys_.append(-id);
      ListHeldCharges();
      ++pendingWrites_;
      tmrPending->start();
    }
  } else if (HeldCharge* held = HeldOnChannel(Channel)) {
    EndHeldCharge(*held);
  }
}

void frmMain::EndHeldCharge(HeldCharge& held) {
  if (held.fleetId > 0)
    KeepEndMark(mDBOperations::EndMarkOf(held.fleetId, held.record));
  else
    held.record.ended = true;
}

void frmMain::KeepEndMark(const PendingEndMark& mark) {
  AddEndMark(mark);
  ++pendingWrites_;
  tmrPending->start();
}

void frmMain::AddEndMark(const PendingEndMark& mark) {
  if (!mDBOperations::AddPendingEnd(mark)) {
    if (!heldEnds_.contains(mark)) heldEnds_.append(mark);
    ListHeldCharges();
  } else if (!addedEnds_.contains(mark)) {
    addedEnds_.append(mark);
  }
}

void frmMain::LeaveSessionCharge(int16_t Channel) {
  if (Channel < 1 || Channel > ::kChannelCount) return;
  sessionKeys_[Channel] = 0;
  sessionRecords_[Channel] = {};
  sessionPhases_[Channel] = {};
  HeldCharge* held = HeldOnChannel(Channel);
  if (!held) return;
  // Its samples leave the channel table with the next session: they are
  // kept, and a local record gets its log as soon as the folder takes it.
  held->log.Keep(Slot, Channel);
  held->channel = 0;
  if (held->key > 0 && held->fleetId == 0 && !held->recordHeld && FillHeldLog(*held, -held->key)) DropHeld(held);
}

void frmMain::FollowChargeLog(int16_t channel) {
  const BatteryRecord& r = Battery(channel);
  if (r.ChargeId >= 0 || !r.Logging) return;
  const qint32 key = -r.ChargeId;
  HeldCharge* held = HeldOfKey(key);
  // A log that could not be made has its samples held for it already.
  if (held && !held->logMade) return;
  const QString path = mDBOperations::SessionLogPath(-key);
  if (mDBOperations::BckLogAtItsName(channel)) {
    // Its file, but not the content this process left: an older copy
    // written over it in place.
    if (const std::optional<mDBOperations::LogCounts> counts = mDBOperations::BckLogCountChanged(channel))
      MakeLogWhole(channel, key, *counts);
    // Samples it refused in its place (a full disk) go in once it takes them.
    else if (held && FillHeldLog(*held, -key))
      DropHeld(held);
    return;
  }
  // Away, removed or replaced: nothing of this process stays on the old
  // file (its engine's journal, its lock) once the name may be opened again.
  if (mDBOperations::BckLogRs(channel).State() == 1 || mDBOperations::BckLogConn(channel).State() == 1) {
    mDBOperations::CloseBckLogDB(channel);
    mDBOperations::ReleaseLocalLog(key);
  }
  if (!held)
    held = HoldLogSamples(channel, key,
                          {localdb::kErrFileNotFound,
                           QStringLiteral("the file at %1 is no longer the one it was (moved away, removed or "
                                          "replaced); its samples are held until it is there again")
                               .arg(localdb::DisplayPath(path))});
  // Put back, or written back by a sync tool: opened again, and given what
  // it lacks.
  if (!localdb::IsNormalFile(path) || !mDBOperations::OpenBckLogDB(channel, -key, false)) return;
  if (!FillHeldLog(*held, -key) || !FillFromRunningSession(key, -key)) return;
  mDBOperations::BckLogRs(channel).Requery();
  DropHeld(held);
  mDBOperations::TellStatus(QStringLiteral("The local log %1 of %2 is there again, with the samples taken meanwhile")
                                .arg(localdb::DisplayPath(path), LocalChargeText(key)));
}

void frmMain::ChargeLogRefused(int16_t channel, const localdb::DbError& why) {
  const BatteryRecord& r = Battery(channel);
  if (r.ChargeId >= 0) return;
  const qint32 key = -r.ChargeId;
  // Put back in place since the look before this sample.
  if (why.number == mDBOperations::kErrLogCountChanged) {
    if (const std::optional<mDBOperations::LogCounts> counts = mDBOperations::BckLogCountChanged(channel)) {
      MakeLogWhole(channel, key, *counts);
      return;
    }
  }
  // Moved or replaced since the last look: the engine refuses writes to a
  // file that is no longer at its name.
  if (!mDBOperations::BckLogAtItsName(channel)) {
    mDBOperations::CloseBckLogDB(channel);
    mDBOperations::ReleaseLocalLog(key);
  }
  HoldLogSamples(channel, key, why);
}

void frmMain::MakeLogWhole(int16_t channel, qint32 key, const mDBOperations::LogCounts& counts) {
  const QString path = mDBOperations::SessionLogPath(-key);
  const QString log = localdb::DisplayPath(path);
  localdb::Connection& conn = mDBOperations::BckLogConn(channel);
  // On stderr, and on the window, where the poll's activity texts leave it in sight.
  const auto tell = [this](const QString& text) {
    mDBOperations::TellStatus(text);
    ShowLastingStatus(text);
  };
  // Its rows are the session's samples where both have a second (an older
  // copy of it), or it is another file.
  QList<QVariantList> logged;
  const bool read = conn.Execute(QStringLiteral("SELECT %1 FROM %2")
                                     .arg(mDBOperations::LogColumnsSql(false),
                                          localdb::QuoteName(mDBOperations::kZyLogTable)),
                                 {}, &logged);
  const mDBOperations::KnownSamples known = read ? KnownSamplesOf(key)() : mDBOperations::KnownSamples();
  const bool foreign = read && std::any_of(logged.cbegin(), logged.cend(), [&known](const QVariantList& row) {
    const auto sample = known.constFind(row.value(0).toInt());
    return sample != known.cend() && !mDBOperations::SameSample(row, *sample);
  });
  if (foreign) {
    // Never written into: kept aside as it is, and the log made again. One
    // that cannot be set aside is made whole as it is.
    mDBOperations::CloseBckLogDB(channel);
    QString keptAt;
    const bool kept = mDBOperations::SetAsideLocalLog(key, &keptAt) && !keptAt.isEmpty();
    tell(
        QStringLiteral("The local log %1 of %2 was written over with rows that are not its charge's: %3")
            .arg(log, LocalChargeText(key),
                 kept ? QStringLiteral("that file is kept in %1, and the log is made again from the charge's "
                                       "samples")
                            .arg(localdb::DisplayPath(keptAt))
                      : QStringLiteral("it could not be set aside, and the charge's samples are written into it")));
    if (!mDBOperations::OpenBckLogDB(channel, -key, kept)) {
      HoldLogSamples(channel, key, conn.LastError());
      return;
    }
  }
  // What it holds now is its content from here on: the samples it lacks go
  // in beside it (a row it holds is kept: the session's at that second is
  // the same).
  const std::optional<qint64> found = mDBOperations::WrittenLogRows(conn);
  if (found) mDBOperations::FollowLogCount(path, *found);
  HeldCharge* held = HeldOfKey(key);
  if (!read || !found || (held && !FillHeldLog(*held, -key)) || !FillFromRunningSession(key, -key)) {
    // Looked at again at the next sample (a count the file cannot hold
    // after a new one), its samples held meanwhile.
    mDBOperations::FollowLogCount(path, foreign ? -1 : counts.committed);
    HoldLogSamples(channel, key,
                   {mDBOperations::kErrLogCountChanged,
                    QStringLiteral("its content is not what this process left, and the samples it lacks could not "
                                   "be written into it")});
    return;
  }
  mDBOperations::BckLogRs(channel).Requery();
  if (held) DropHeld(held);
  // A newer one (another writer's) is taken as it is, without a word.
  if (foreign || counts.found >= counts.committed) return;
  const qint64 written = mDBOperations::WrittenLogRows(conn).value_or(*found) - *found;
  tell(
      QStringLiteral("The local log %1 of %2 was put back from an older copy; %3 samples were written into it again")
          .arg(log, LocalChargeText(key))
          .arg(std::min(counts.committed - counts.found, written)));
}

frmMain::HeldCharge* frmMain::HoldLogSamples(int16_t channel, qint32 key, const localdb::DbError& why) {
  if (HeldCharge* held = HeldOfKey(key)) return held;
  HeldCharge held{key, sessionRecords_[channel], 0, channel, {}};
  held.logMade = true;
  held.log.FromFirstNote();
  if (!held.record.chdate.isValid())
    for (const LocalCharge& charge : std::as_const(knownCharges_))
      if (charge.key == key) held.record = charge.record;
  heldCharges_.append(held);
  ListHeldCharges();
  mDBOperations::NoteSampleWrite(QStringLiteral("the charge log %1 of channel %2")
                                     .arg(mDBOperations::SessionLogPath(-key).section(QLatin1Char('/'), -1))
                                     .arg(channel),
                                 false, why);
  return &heldCharges_.last();
}

void frmMain::NoteHeldSample(int16_t Channel, qint32 sampleCount, const QDateTime& at, int16_t phase,
                             const QVariantList& refused) {
  HeldCharge* held = HeldOnChannel(Channel);
  if (!held) return;
  const BatteryRecord& r = Battery(Channel);
  if (held->log.Note(mDBOperations::SampleSecond(sampleCount, r.SessionStart, at), phase, r.ChargingSeen != 0,
                     refused))
    mDBOperations::TellStatus(
        QStringLiteral("%1 is kept in memory only, and so are its last %2 samples that this PC could store "
                       "nowhere: later samples are lost until the local disk takes them")
            .arg(ChargeText(held->record))
            .arg(mDBOperations::HeldLog::kRefusedRowsBound));
}

frmMain::HeldCharge* frmMain::HeldOnChannel(int16_t channel) {
  for (HeldCharge& held : heldCharges_)
    if (held.channel == channel) return &held;
  return nullptr;
}

frmMain::HeldCharge* frmMain::HeldOfKey(qint32 key) {
  for (HeldCharge& held : heldCharges_)
    if (key > 0 && held.key == key) return &held;
  return nullptr;
}

void frmMain::DropHeld(const HeldCharge* held) {
  heldCharges_.removeIf([held](const HeldCharge& h) { return &h == held; });
  ListHeldCharges();
}

void frmMain::ListHeldCharges() {
  QStringList charges;
  // A record a damaged Pending.dat still shows, with its local log, outlives
  // this process: the monitor's next check carries it.
  for (const HeldCharge& held : heldCharges_)
    if (!held.recordHeld)
      charges.append(QStringLiteral("%1%2 on slot %3")
                         .arg(held.key > 0 ? QStringLiteral("the samples of ") : QString(), ChargeText(held.record))
                         .arg(Slot));
  // Ends that neither the fleet nor Pending.dat took: the row stays open
  // for good should this process end before one of them does.
  const QString end = QStringLiteral("the end of %1 on slot %2");
  for (const PendingEndMark& mark : heldEnds_) charges.append(end.arg(EndText(mark)).arg(Slot));
  for (qint32 key : endedKeys_) charges.append(end.arg(LocalChargeText(key)).arg(Slot));
  // Why: the faults that stand now, the fleet's and this PC's files' (the
  // list is written again when they change).
  QString reason = mDBOperations::StandingFaults().join(QStringLiteral("; "));
  if (reason.isEmpty()) reason = QStringLiteral("this PC could store them nowhere");
  if (charges.isEmpty()) reason.clear();
  if (charges == listedHeld_ && reason == listedReason_) return;
  listedHeld_ = charges;
  listedReason_ = reason;
  mDBOperations::ListChargesInMemory(charges, reason);
}

QString frmMain::EndText(const PendingEndMark& mark) {
  if (!mark.KeyKnown()) return QStringLiteral("charge %1").arg(mark.id);
  return QStringLiteral("the charge of %1 %2 begun %3")
      .arg(mark.model.trimmed(), mark.serno.trimmed(), localdb::DateToStored(mark.chdate));
}

QString frmMain::LocalChargeText(qint32 key) const {
  const int16_t channel = SessionChannel(key);
  if (channel > 0 && sessionRecords_[channel].chdate.isValid()) return ChargeText(sessionRecords_[channel]);
  for (const LocalCharge& charge : knownCharges_)
    if (charge.key == key) return ChargeText(charge.record);
  return QStringLiteral("the charge waiting on this PC under %1")
      .arg(localdb::DisplayPath(mDBOperations::SessionLogPath(-key)));
}

bool frmMain::FillHeldLog(const HeldCharge& held, qint32 id, mDBOperations::LocalLogDamage* damage) {
  // A local log is the samples' first source: what it holds was taken
  // before the charge was held, and the rows held here add only what it
  // lacks. One that was made is waited for, never made anew.
  if (id > 0 && held.key > 0 &&
      (held.logMade || localdb::IsNormalFile(mDBOperations::SessionLogPath(-held.key))) &&
      !mDBOperations::CopyLocalChargeLog(held.key, id, held.logMade, damage, KnownSamplesOf(held.key)))
    return false;
  localdb::DbError error;
  const bool ok = mDBOperations::FillChargeLog(id, held.log.Rows(Slot, held.channel), &error, !held.logMade || id > 0);
  const QString target = localdb::DisplayPath(mDBOperations::SessionLogPath(id));
  if (id < 0)
    mDBOperations::NotePending(target, ok, error);
  else
    mDBOperations::NoteSampleWrite(QStringLiteral("the charge log %1").arg(target), ok, error);
  return ok;
}

void frmMain::ContinueSessionAs(int16_t channel, qint32 id, const mDBOperations::ChargeRecord& record) {
  if (channel < 1 || channel > ::kChannelCount) return;
  Battery(channel).ChargeId = id;
  sessionKeys_[channel] = id < 0 ? -id : 0;
  sessionRecords_[channel] = record;
  StartChargeLog(channel, record);
}

bool frmMain::WriteHeldCharge(HeldCharge& held) {
  if (held.fleetId == 0) {
    qint32 id = 0;
    const FleetWrite outcome = mDBOperations::InsertChargeRecord(held.record, id);
    if (outcome != FleetWrite::Written) return outcome == FleetWrite::Failed;
    held.fleetId = id;
  }
  // The row stays without its samples only until its log is filled.
  if (!FillHeldLog(held, held.fleetId)) return true;
  const int16_t channel = held.channel;
  const qint32 id = held.fleetId;
  const mDBOperations::ChargeRecord record = held.record;
  const qint32 logKey = held.recordHeld ? held.key : 0;
  DropHeld(&held);
  if (logKey > 0) {
    // Its local log is in the fleet's now; the record the damaged file
    // still shows has no log left, and is not written again.
    if (channel > 0) mDBOperations::CloseBckLogDB(channel);
    localdb::RemoveDatabaseFile(mDBOperations::SessionLogPath(-logKey));
    SwitchBatteryOnCharge(logKey, id);
    if (channel > 0) Battery(channel).ChargeId = id;
    if (channel > 0 && Battery(channel).Logging && !mDBOperations::OpenBckLogDB(channel, id, true))
      Battery(channel).ChargeId = 0;
    return true;
  }
  ContinueSessionAs(channel, id, record);
  return true;
}

void frmMain::StoreHeldCharges(int firstWaitMs) {
  // Another program's write in the way is met again on the next tick: the
  // first write waits briefly, the others not at all, so that the poll keeps
  // its beat.
  mDBOperations::PendingWait wait(firstWaitMs);
  for (int i = 0; i < heldCharges_.size(); wait.Set(0)) {
    HeldCharge& held = heldCharges_[i];
    if (held.key > 0 || held.fleetId > 0) {
      ++i;
      continue;
    }
    const qint32 key = mDBOperations::AddLocalCharge(held.record);
    if (key <= 0) return;
    EndHereWhenTestAsks("ORVANE_TEST_KILL_AFTER_HELD_RECORD");
    held.key = key;
    const int16_t channel = held.channel;
    const mDBOperations::ChargeRecord record = held.record;
    if (FillHeldLog(held, -key))
      DropHeld(&held);
    else
      ++i;
    ListHeldCharges();
    ContinueSessionAs(channel, -key, record);
  }
  for (int i = 0; i < heldEnds_.size(); wait.Set(0)) {
    if (mDBOperations::AddPendingEnd(heldEnds_[i])) {
      if (!addedEnds_.contains(heldEnds_[i])) addedEnds_.append(heldEnds_[i]);
      heldEnds_.removeAt(i);
    } else {
      ++i;
    }
  }
  for (int i = 0; i < endedKeys_.size(); wait.Set(0)) {
    if (mDBOperations::MarkLocalChargeEnded(endedKeys_[i]))
      endedKeys_.removeAt(i);
    else
      ++i;
  }
}

bool frmMain::ResumeFromDamagedFile(int16_t channel, qint32 key) {
  if (!localdb::IsNormalFile(mDBOperations::SessionLogPath(-key))) return false;
  if (HeldCharge* held = HeldOfKey(key)) {
    // Its battery back within the time a charge resumes.
    if (!held->recordHeld || held->channel != 0 || held->fleetId != 0) return false;
    held->channel = channel;
    return true;
  }
  const std::optional<mDBOperations::ChargeRecord> record = mDBOperations::UnwrittenRecordInDamagedFile(key);
  if (!record) return false;
  heldCharges_.append(HeldCharge{key, *record, 0, channel, {}, true});
  ++pendingWrites_;
  tmrPending->start();
  mDBOperations::TellStatus(QStringLiteral("%1 goes on from its log %2; Pending.dat is damaged, and its record is "
                                           "written from this back-end's memory")
                                .arg(ChargeText(*record), localdb::DisplayPath(mDBOperations::SessionLogPath(-key))));
  return true;
}

bool frmMain::LocalLogReady(qint32 key) {
  HeldCharge* held = HeldOfKey(key);
  if (!held) return true;
  if (!FillHeldLog(*held, -key)) return false;
  DropHeld(held);
  return true;
}

void frmMain::BackOffCopy(qint32 key, qint64 ms) {
  CopyBackOff& backOff = copyBackOff_[key];
  backOff.waitMs = ms;
  backOff.since.start();
}

bool frmMain::CopyBackingOff(qint32 key) const {
  const auto it = copyBackOff_.constFind(key);
  return it != copyBackOff_.cend() && !it->since.hasExpired(it->waitMs);
}

bool frmMain::FillFromRunningSession(qint32 key, qint32 id) {
  const int16_t channel = SessionChannel(key);
  if (channel == 0) return true;
  // Only while its session runs on the channel: afterwards the table holds
  // the next battery's samples. A row the session noted takes the phase it
  // was logged with; one from before (a resumed charge's) between rows of
  // the log the phase of the one before it, any other the channel's phase
  // now (a pause until the charge has been seen charging).
  QList<QVariantList> logged;
  localdb::Connection conn;
  if (!conn.OpenReadOnly(mDBOperations::SessionLogPath(id)) ||
      !conn.Execute(QStringLiteral("SELECT Sec, CHS FROM %1 ORDER BY Sec").arg(localdb::QuoteName(mDBOperations::kZyLogTable)),
                    {}, &logged))
    return false;
  conn.Close();
  QMap<qint32, qint16> phases;
  for (const QVariantList& row : logged) phases.insert(row.value(0).toInt(), qint16(row.value(1).toInt()));
  const qint16 now = Battery(channel).ChargingSeen ? qint16(ChargerInfo.ChannelPhase[channel]) : mDBOperations::kPausePhase;
  QList<QVariantList> rows;
  for (QVariantList row : mDBOperations::ChannelSamples(Slot, channel)) {
    const qint32 second = row.value(0).toInt();
    if (phases.contains(second)) continue;
    const auto next = phases.upperBound(second);
    const std::optional<qint16> phase = sessionPhases_[channel].PhaseOf(second);
    row.append(phase ? *phase : next == phases.begin() || next == phases.end() ? now : std::prev(next).value());
    rows.append(row);
  }
  localdb::DbError error;
  // A local log that is not there is never made anew here.
  const bool ok = mDBOperations::FillChargeLog(id, rows, &error, id > 0);
  mDBOperations::NoteSampleWrite(
      QStringLiteral("the charge log %1").arg(localdb::DisplayPath(mDBOperations::SessionLogPath(id))), ok, error);
  return ok;
}

bool frmMain::LocalChargeTaken(const LocalCharge& charge, qint32 id) {
  // The log first: until it is in the fleet, the local one stays the only
  // copy. Samples held here go in place of a local log that could not be
  // made; the local log of a session that logs here now must be there, and
  // its content what this process left (or made whole again) before it goes.
  if (const int16_t channel = SessionChannel(charge.key)) FollowChargeLog(channel);
  const HeldCharge* held = HeldOfKey(charge.key);
  // Tests count the tries.
  if (qEnvironmentVariableIsSet("ORVANE_TEST_TELL_LOG_COPIES"))
    std::fprintf(stderr, "log copy of local charge %d\n", int(charge.key));
  mDBOperations::LocalLogDamage damage;
  const bool copied =
      held ? FillHeldLog(*held, id, &damage)
           : mDBOperations::CopyLocalChargeLog(charge.key, id, SessionRuns(charge.key) || charge.logMade, &damage,
                                               KnownSamplesOf(charge.key));
  // What the log lacks (damaged, refused samples, or put back from an older
  // copy since its last sample): from the running session's channel table.
  if (!copied || !FillFromRunningSession(charge.key, id)) {
    // Tried again after a back-off: a try that cannot succeed must not
    // cost the disk and the processor at every tick.
    const auto it = copyBackOff_.constFind(charge.key);
    BackOffCopy(charge.key, it == copyBackOff_.cend() ? kCopyBackOffMs : std::min(kCopyBackOffMaxMs, it->waitMs * 2));
    return false;
  }
  copyBackOff_.remove(charge.key);
  // Its row has its log: a record kept aside for want of it is so no more.
  mDBOperations::NotePending(AsideTarget(ChargeText(charge.record)), true, {});
  SwitchBatteryOnCharge(charge.key, id);
  const int16_t heldChannel = held ? held->channel : 0;
  const bool recordHeld = held && held->recordHeld;
  const bool heldEnded = recordHeld && held->record.ended;
  if (held) DropHeld(held);
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) {
    if (sessionKeys_[ch] != charge.key && !(recordHeld && ch == heldChannel)) continue;
    sessionKeys_[ch] = 0;
    sessionRecords_[ch] = charge.record;
    BatteryRecord& r = Battery(ch);
    r.ChargeId = id;
    const bool logOpen = mDBOperations::BckLogRs(ch).State() == 1 || ch == heldChannel;
    mDBOperations::CloseBckLogDB(ch);
    if (logOpen && !mDBOperations::OpenBckLogDB(ch, id, true)) r.ChargeId = 0;
  }
  if (charge.record.ended || heldEnded || endedKeys_.removeAll(charge.key) > 0)
    KeepEndMark(mDBOperations::EndMarkOf(id, charge.record));
  if (damage.damaged && !TellDamagedLog(charge, id, damage)) {
    // Its record stays with it: looked at again after a back-off.
    BackOffCopy(charge.key, kCopyBackOffMaxMs);
    return true;
  }
  mDBOperations::RemoveLocalCharge(charge.key);
  return true;
}

bool frmMain::TellDamagedLog(const LocalCharge& charge, qint32 id, const mDBOperations::LocalLogDamage& damage) {
  // Kept, never deleted: the fleet's log has what it still gave. Its
  // sessions have left it: no connection of this process is on it.
  const QString local = mDBOperations::SessionLogPath(-charge.key);
  QString keptAt;
  const bool kept = mDBOperations::SetAsideLocalLog(charge.key, &keptAt);
  // What it held, as its header counts the rows written into it: what it
  // did not give is lost from it.
  const QString unknown = QStringLiteral(" (how many it held cannot be read)");
  const QString where = kept ? QStringLiteral("it is kept in %1").arg(localdb::DisplayPath(keptAt))
                             : QStringLiteral("it stays where it is");
  const QString ofHeld =
      damage.written ? QStringLiteral(" of %1").arg(std::max<qint64>(*damage.written, damage.samples)) : QString();
  mDBOperations::TellStatus(QStringLiteral("The local log %1 of %2 was damaged (%3): it gave %4%5 samples%6; %7")
                                .arg(localdb::DisplayPath(local), ChargeText(charge.record),
                                     localdb::WithoutFile(damage.error, local))
                                .arg(damage.samples)
                                .arg(ofHeld, damage.written ? QString() : unknown, where));
  if (!kept) return false;
  // What the row holds now, with what the samples held here and the
  // running session's channel table gave: seen where the operator looks.
  qint64 inRow = damage.samples;
  localdb::Connection log;
  QList<QVariantList> count;
  if (log.OpenReadOnly(mDBOperations::SessionLogPath(id)) &&
      log.Execute(QStringLiteral("SELECT count(*) FROM ") + localdb::QuoteName(mDBOperations::kZyLogTable), {}, &count))
    inRow = count.value(0).value(0).toLongLong();
  log.Close();
  const QString ofAll = damage.written ? QStringLiteral(" of %1").arg(std::max(*damage.written, inRow)) : QString();
  // What happened first, so that a panel's width shows it; the rest on its tooltip.
  const QString note = QStringLiteral("Local log damaged: %1%2 samples kept%3 \u2014 %4 %5, begun %6; kept in %7")
                           .arg(inRow)
                           .arg(ofAll, damage.written ? QString() : unknown, charge.record.model.trimmed(),
                                charge.record.serno.trimmed(), localdb::DateToStored(charge.record.chdate),
                                mLibrary::PathForUser(keptAt));
  mDBOperations::AddPendingNote(note);
  ShowLastingStatus(note);
  return true;
}

bool frmMain::LogAwayLong(qint32 key) {
  const auto it = logAway_.constFind(key);
  if (it == logAway_.cend()) {
    logAway_[key].start();
    return false;
  }
  return it->hasExpired(kLogAwayMs);
}

bool frmMain::LocalLogAway(qint32 key) {
  const HeldCharge* held = HeldOfKey(key);
  if (key <= 0 || (held && !held->logMade) || localdb::IsNormalFile(mDBOperations::SessionLogPath(-key))) {
    logAway_.remove(key);
    return false;
  }
  return !LogAwayLong(key);
}

bool frmMain::WriteLocalCharge(const LocalCharge& charge) {
  // A charge of an ended back-end is taken over first, so that one writer
  // alone finishes it.
  if (!(charge.owner == mDBOperations::ThisProcess()) &&
      !mDBOperations::TakeLocalChargeFrom(charge.key, charge.owner))
    return true;
  // No local log, though one was made, and no samples held here in place
  // of one: its charge was written already (a copy of the file put back),
  // its log is away (looked at, moved, synced), or its samples are lost.
  // Not written as an empty charge, nor its row's log left empty (a battery
  // and date prove no double: analog packs are all alike). A running
  // session's log follows its file (FollowChargeLog), and its record waits
  // for it. Else kept aside, told once, only when its log is still missing
  // at a later look and the fleet would take a write now: until its log is
  // there again (LocalChargesToWrite).
  const HeldCharge* held = HeldOfKey(charge.key);
  if (charge.logMade && !(held && !held->logMade) &&
      !localdb::IsNormalFile(mDBOperations::SessionLogPath(-charge.key))) {
    if (SessionRuns(charge.key) || !LogAwayLong(charge.key)) return true;
    const FleetWrite probe = mDBOperations::ProbeFleetWrite();
    if (probe != FleetWrite::Written) return probe == FleetWrite::Failed;
    logAway_.remove(charge.key);
    if (mDBOperations::SetLocalChargeAside(charge.key))
      mDBOperations::NotePending(
          AsideTarget(ChargeText(charge.record)), false,
          localdb::DbError{localdb::kErrFileNotFound,
                           QStringLiteral("its samples' file %1 is missing; the record is kept aside, not written, "
                                          "until the file is there again")
                               .arg(mLibrary::PathForUser(mDBOperations::SessionLogPath(-charge.key)))});
    return true;
  }
  logAway_.remove(charge.key);
  // Its row is written and its log's copy failed: tried again after its back-off.
  if (charge.fleetId > 0 && CopyBackingOff(charge.key)) return true;
  qint32 id = charge.fleetId;
  FleetWrite outcome = FleetWrite::Written;
  // An insert of an ended process may have been committed before the row
  // could be noted as taken; only a record with an insert noted can have one.
  if (id == 0 && (charge.insertId > 0 || charge.insertMark))
    outcome = mDBOperations::FindInsertedCharge(
        charge.record, charge.insertId, charge.insertMark,
        mDBOperations::FleetIdsClaimed(charge.key, mDBOperations::FleetConn().Path()), id);
  // A record without an insert noted may be a copy put back (a backup of
  // this PC's files) of one whose row was written since: that row, found by
  // its battery and its log, is taken. Packs without a serial are all alike.
  else if (id == 0 && HasBatterySerial(charge.record))
    outcome = mDBOperations::FindWrittenCharge(
        charge.record, charge.key, mDBOperations::FleetIdsClaimed(charge.key, mDBOperations::FleetConn().Path()), id);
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
  // then a row without a log is what a crash's claim may take. A record
  // noted so already (its log's copy failed before) is not noted again.
  if (charge.fleetId == 0 || !(charge.owner == mDBOperations::ThisProcess())) {
    if (charge.fleetId == 0 && !mDBOperations::SetFleetId(charge.key, id)) return true;
    mDBOperations::NoteWrittenCharge(mDBOperations::FleetConn().Path(), id);
  }
  LocalChargeTaken(charge, id);
  return true;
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
  // Those of this process alone, oldest first; each leaves the list when written.
  for (int i = 0; free && i < heldCharges_.size();) {
    const int before = int(heldCharges_.size());
    HeldCharge& held = heldCharges_[i];
    // A local record's held samples go with its record.
    if (held.key > 0 && !held.recordHeld) {
      ++i;
      continue;
    }
    free = WriteHeldCharge(held);
    afterFirst();
    if (heldCharges_.size() == before) ++i;
  }
  // The marks of the file, then those only this process holds.
  QList<PendingEndMark> ends = mDBOperations::PendingEnds();
  const qsizetype stored = ends.size();
  ends += heldEnds_;
  for (qsizetype i = 0; free && i < ends.size(); ++i) {
    const PendingEndMark& mark = ends[i];
    const bool held = i >= stored;
    if (!held && !keptToo && keptEnds_.contains(mark.rowId)) continue;
    bool kept = false;
    const FleetWrite outcome = mDBOperations::MarkChargeEndOf(mark, kept);
    afterFirst();
    if (outcome == FleetWrite::Written) {
      if (kept) {
        if (!held) keptEnds_.insert(mark.rowId);
      } else if (held) {
        heldEnds_.removeAll(mark);
      } else {
        mDBOperations::RemovePendingEnd(mark);
        addedEnds_.removeAll(mark);
      }
    } else if (outcome != FleetWrite::Failed) {
      free = false;
    }
  }
  pendingWrites_ = CountPendingWrites(mDBOperations::LocalChargesToWrite(), mDBOperations::PendingEnds());
  return free;
}

int frmMain::CountPendingWrites(const QList<LocalCharge>& charges, const QList<PendingEndMark>& ends) const {
  // A record whose log's copy backs off waits for a tick after its back-off,
  // not for the timer.
  int writes = int(heldEnds_.size() + endedKeys_.size());
  for (const LocalCharge& charge : charges) writes += charge.fleetId > 0 && CopyBackingOff(charge.key) ? 0 : 1;
  // A mark whose charge is in no row of the fleet open now is looked for
  // once a tick, and keeps nothing else waiting.
  for (const PendingEndMark& mark : ends) writes += keptEnds_.contains(mark.rowId) ? 0 : 1;
  for (const HeldCharge& h : heldCharges_) writes += h.key > 0 && !h.recordHeld ? 0 : 1;
  return writes;
}

bool frmMain::SessionRuns(qint32 key) const { return SessionChannel(key) > 0; }

int16_t frmMain::SessionChannel(qint32 key) const {
  for (int16_t ch = 1; key > 0 && ch <= ::kChannelCount; ++ch)
    if (sessionKeys_[ch] == key) return ch;
  return 0;
}

std::function<mDBOperations::KnownSamples()> frmMain::KnownSamplesOf(qint32 key) {
  return [this, key] {
    mDBOperations::KnownSamples known;
    QList<QVariantList> rows;
    if (const int16_t channel = SessionChannel(key)) rows = mDBOperations::ChannelSamples(Slot, channel);
    if (const HeldCharge* held = HeldOfKey(key)) rows += held->log.Rows(Slot, held->channel);
    for (const QVariantList& row : rows) known.insert(row.value(0).toInt(), row);
    return known;
  };
}

QString frmMain::ChargeText(const mDBOperations::ChargeRecord& record) {
  return QStringLiteral("the charge of %1 %2 begun %3")
      .arg(record.model.trimmed(), record.serno.trimmed(), localdb::DateToStored(record.chdate));
}

bool frmMain::MoveSessionToKey(int16_t channel, qint32 from, qint32 to) {
  BatteryRecord& r = Battery(channel);
  const bool logOpen = mDBOperations::BckLogRs(channel).State() == 1;
  mDBOperations::CloseBckLogDB(channel);
  const QString log = mDBOperations::SessionLogPath(-from);
  const QString target = mDBOperations::SessionLogPath(-to);
  bool moved = !QFile::exists(log) || mLibrary::PlaceWithoutReplacing(log, target);
  if (moved && QFile::exists(log + QStringLiteral("-journal")))
    moved = mLibrary::PlaceWithoutReplacing(log + QStringLiteral("-journal"), target + QStringLiteral("-journal"));
  if (!moved) {
    // Its log stays under the old key: the new record goes again, and the
    // session keeps logging where it did.
    mDBOperations::RemoveLocalCharge(to);
    if (logOpen) mDBOperations::OpenBckLogDB(channel, -from, true);
    return false;
  }
  // Its lock goes with it: the descriptor is on the same file, now under the
  // new key, and no connection of this process is on it.
  mDBOperations::ReleaseLocalLog(from);
  mDBOperations::HoldLocalLog(to);
  if (HeldCharge* held = HeldOfKey(from)) held->key = to;
  SwitchBatteryOnCharge(from, -to);
  r.ChargeId = -to;
  sessionKeys_[channel] = to;
  if (const qsizetype i = endedKeys_.indexOf(from); i >= 0) endedKeys_[i] = to;
  if (logOpen && !mDBOperations::OpenBckLogDB(channel, -to, true)) StartChargeLog(channel, sessionRecords_[channel]);
  return true;
}

bool frmMain::RestoreSessionRecords() {
  // As the held charges' writes: another program's write in the way is met
  // again on the next tick, and the poll keeps its beat.
  mDBOperations::PendingWait wait(localdb::kShortBusyTimeoutMs);
  bool all = true;
  QStringList restored;
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) {
    const qint32 key = sessionKeys_[ch];
    if (key <= 0) continue;
    mDBOperations::ChargeRecord record = sessionRecords_[ch];
    if (!record.chdate.isValid()) continue;
    record.ended = Battery(ch).ChargeEnded != 0 || endedKeys_.contains(key);
    const qint32 now = mDBOperations::RestoreLocalCharge(key, record);
    wait.Set(0);
    if (now <= 0 || (now != key && !MoveSessionToKey(ch, key, now))) {
      all = false;
      continue;
    }
    restored.append(ChargeText(record));
  }
  // Charges this process was to write, their session over, that still have
  // their local log: with what their record noted of the fleet's row.
  for (const LocalCharge& charge : std::as_const(knownCharges_)) {
    if (SessionRuns(charge.key) || HeldOfKey(charge.key) ||
        !localdb::IsNormalFile(mDBOperations::SessionLogPath(-charge.key)))
      continue;
    const qint32 now = mDBOperations::RestoreLocalCharge(charge.key, charge.record);
    wait.Set(0);
    if (now != charge.key) {
      // Another record holds its key: its log stays, and is set aside at the next start.
      if (now > 0) mDBOperations::RemoveLocalCharge(now);
      all = all && now > 0;
      continue;
    }
    if (charge.insertId > 0) mDBOperations::SetInsertId(charge.key, charge.insertId);
    if (charge.fleetId > 0) mDBOperations::SetFleetId(charge.key, charge.fleetId);
    restored.append(ChargeText(charge.record));
  }
  // The end marks this process added and has not seen written: a mark the
  // file does not take is held.
  keptEnds_.clear();
  for (const PendingEndMark& mark : std::as_const(addedEnds_)) {
    AddEndMark(mark);
    wait.Set(0);
  }
  // Charges whose samples are held here, their session over.
  for (HeldCharge& held : heldCharges_) {
    if (held.key <= 0 || held.fleetId > 0 || SessionRuns(held.key)) continue;
    const qint32 now = mDBOperations::RestoreLocalCharge(held.key, held.record);
    wait.Set(0);
    if (now <= 0) {
      all = false;
      continue;
    }
    held.key = now;
    restored.append(ChargeText(held.record));
  }
  if (!restored.isEmpty())
    mDBOperations::TellStatus(
        QStringLiteral("Pending.dat was replaced or removed while charges waited in it: their records are in it "
                       "again (%1)")
            .arg(restored.join(QStringLiteral("; "))));
  return all;
}

void frmMain::WritePendingCharges() {
  // A fault of Pending.dat stands until the file takes a write again.
  mDBOperations::RetryPendingFault();
  CloseFleetRefusedAsReadOnly();
  // The file was replaced or removed under this process: the records of the
  // charges it runs go into the file at its place again.
  if (mDBOperations::PendingFileChanged()) restoreRecords_ = true;
  if (restoreRecords_) restoreRecords_ = !RestoreSessionRecords();
  // What only this process holds goes into Pending.dat once it takes it again.
  StoreHeldCharges();
  const QList<LocalCharge> charges = mDBOperations::LocalChargesToWrite();
  bool endsRead = false;
  const QList<PendingEndMark> ends = mDBOperations::PendingEnds(&endsRead);
  // Unless the file changed meanwhile: those known before are the ones to
  // put back, at the next tick. A mark of this process no longer in the
  // file it had was written by another back-end.
  if (mDBOperations::PendingFileChanged()) restoreRecords_ = true;
  if (!restoreRecords_) {
    knownCharges_ = charges;
    if (endsRead) addedEnds_.removeIf([&ends](const PendingEndMark& mark) { return !ends.contains(mark); });
  }
  pendingWrites_ = CountPendingWrites(charges, ends);
  ListHeldCharges();
  if (!fleetDeferred_ && pendingWrites_ == 0 && ends.isEmpty()) return;
  if (pendingWrites_ > 0) tmrPending->start();
  // The tick's first write waits briefly, the others not at all: a file
  // that is free now and then is met, and the poll keeps its beat.
  localdb::BusyWait wait(mDBOperations::FleetConn(), pendingWrites_ > 0 ? localdb::kShortBusyTimeoutMs : 0);
  if (fleetDeferred_ && !OpenFleetForCharges()) return;
  // End marks whose charge is not in the fleet open now are looked for
  // again once a tick, not by the timer.
  if (pendingWrites_ > 0 || !ends.isEmpty()) TryPendingCharges(charges, false, true);
}

void frmMain::tmrPending_Timer() {
  // Between ticks, or while a tick waits for the charger's reply: never in
  // the middle of the battery cycle, whose sessions these records are.
  if (LinkTickInProgress() && !awaitingCharger_) return;
  const QList<LocalCharge> charges = mDBOperations::LocalChargesToWrite();
  pendingWrites_ = CountPendingWrites(charges, mDBOperations::PendingEnds());
  if (pendingWrites_ == 0) {
    tmrPending->stop();
    return;
  }
  localdb::BusyWait wait(mDBOperations::FleetConn(), 0);
  if (fleetDeferred_ && !OpenFleetForCharges()) return;
  TryPendingCharges(charges, false, false);
  ListHeldCharges();
  if (pendingWrites_ == 0) tmrPending->stop();
}

void frmMain::WritePendingChargesAtEnd() {
  for (int16_t ch = 1; ch <= ::kChannelCount; ++ch) LeaveSessionCharge(ch);
  StoreHeldCharges(localdb::kBusyTimeoutMs);
  QList<LocalCharge> charges = mDBOperations::LocalChargesToWrite();
  if (CountPendingWrites(charges, mDBOperations::PendingEnds()) == 0 && heldCharges_.isEmpty()) return;
  {
    localdb::BusyWait fullWait(mDBOperations::FleetConn(), localdb::kBusyTimeoutMs);
    if (mDBOperations::FleetTableRs().State() == 1 || OpenFleetForCharges()) TryPendingCharges(charges, true, true);
  }
  localdb::DbError error = mDBOperations::FleetConn().LastError();
  if (!error.IsSet()) error = localdb::DbError{localdb::kErrClosed, localdb::kClosedText};
  for (const LocalCharge& charge : mDBOperations::LocalChargesToWrite()) {
    if (!(charge.owner == mDBOperations::ThisProcess())) continue;
    const QString text = ChargeText(charge.record) + QStringLiteral(" waits on this PC for the next back-end");
    mDBOperations::NoteSampleWrite(kFleetTarget + QStringLiteral(": ") + text, false, error, kChargeRecords);
  }
  for (const PendingEndMark& mark : mDBOperations::PendingEnds())
    mDBOperations::NoteSampleWrite(
        kFleetTarget + QStringLiteral(": the end of charge %1 waits on this PC for the next back-end").arg(mark.id),
        false, error, kChargeRecords);
  // What this process alone holds ends with it; the monitor tells it too.
  for (const HeldCharge& held : heldCharges_)
    if (!held.recordHeld)
      mDBOperations::NoteSampleWrite(
          kFleetTarget + QStringLiteral(": %1%2 is lost: this PC could not keep it")
                             .arg(held.key > 0 ? QStringLiteral("the samples of ") : QString(), ChargeText(held.record)),
          false, error, kChargeRecords);
  for (const PendingEndMark& mark : heldEnds_)
    mDBOperations::NoteSampleWrite(
        kFleetTarget + QStringLiteral(": the end of charge %1 is lost: this PC could not keep it").arg(mark.id),
        false, error, kChargeRecords);
}
