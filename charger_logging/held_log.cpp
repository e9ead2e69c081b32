/*
 * Holds what the log of a charge without a local log file needs and turns it into that log's rows.
 * Note feeds each sample's phase into a LogPhases and keeps refused rows up to a bound. Keep
 * freezes the rows that FromTable builds, after which Note does nothing and Rows returns that
 * frozen list. FillChargeLog writes such rows into a charge's log.
 */
#include "charger_logging/held_log.h"

#include <utility>

#include "charger_logging/mdboperations_qxlog.h"
#include "common/local_log.h"
#include "common/mdboperations.h"
#include "common/pending_charges.h"

namespace mDBOperations {

void LogPhases::Note(qint32 second, qint16 phase, bool chargingSeen) {
  if (!firstNote_) firstNote_ = second;
  if (chargingSeen && !firstCharging_) firstCharging_ = second;
  const auto last = phases_.upperBound(second);
  // Only changes are stored: notes (10,3), (20,3), (30,4) keep 10→3 and 30→4.
  if (last == phases_.begin() || std::prev(last).value() != phase) phases_.insert(second, phase);
}

std::optional<qint16> LogPhases::PhaseOf(qint32 second) const {
  if (!firstNote_ || second < *firstNote_) return std::nullopt;
  // With a first note at 10 and first charging at 25, second 12 reads as pause and second 30 reads
  // as the phase in force at 30.
  if (!firstCharging_ || second < *firstCharging_) return kPausePhase;
  const auto next = phases_.upperBound(second);
  return next == phases_.begin() ? kPausePhase : std::prev(next).value();
}

bool HeldLog::Note(qint32 second, qint16 phase, bool chargingSeen, const QVariantList& refused) {
  if (kept_) return false;
  phases_.Note(second, phase, chargingSeen);
  if (refused.isEmpty()) return false;
  if (refused_.size() < kRefusedRowsBound) {
    refused_.insert(second, refused);
    return false;
  }
  // std::exchange returns the old flag, so only the first row dropped at the bound gives true.
  return !std::exchange(boundMet_, true);
}

void HeldLog::Keep(qint16 slot, qint16 channel) {
  // Only the first call takes effect; later sessions' tables cannot change the kept rows.
  if (!kept_) kept_ = FromTable(slot, channel);
}

QList<QVariantList> HeldLog::Rows(qint16 slot, qint16 channel) const {
  return kept_ ? *kept_ : FromTable(slot, channel);
}

QList<QVariantList> HeldLog::FromTable(qint16 slot, qint16 channel) const {
  QList<QVariantList> rows;
  // A charge not yet seen charging has nothing in its log: its first
  // charging step brings the rows before it.
  if (!phases_.ChargingSeen()) return rows;
  // The table's rows, and those it refused in the seconds it lacks.
  QMap<qint32, QVariantList> samples = refused_;
  // A table row replaces a refused row of the same second.
  for (const QVariantList& row : ChannelSamples(slot, channel)) samples.insert(row.value(0).toInt(), row);
  for (QVariantList row : samples) {
    const qint32 second = row.value(0).toInt();
    if (fromFirstNote_ && (!phases_.FirstNote() || second < *phases_.FirstNote())) continue;
    row.append(NotedPhase(second).value_or(kPausePhase));
    rows.append(row);
  }
  return rows;
}

bool FillChargeLog(qint32 id, const QList<QVariantList>& rows, localdb::DbError* error, bool create) {
  if (create) CreateBckLogDB(id);
  localdb::Connection conn;
  if (!conn.Open(SessionLogPath(id), localdb::Journal::Shared)) {
    if (error) *error = conn.LastError();
    return false;
  }
  if (id < 0) HoldLocalLog(-id);
  return WriteLogRows(conn, rows, error);
}

}  // namespace mDBOperations
