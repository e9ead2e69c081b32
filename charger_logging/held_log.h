// The log of a charge whose samples are in no log file of this PC: the
// charge has no local record (this PC could store none), or its local log
// could not be made. Its samples are its channel table's while its session
// runs (those the table refuses, on a full disk, kept here), and are kept in
// memory once the session is over; whoever writes the
// charge's log later (the fleet's, or a local one once the folder takes it)
// fills it from here, with the phase rule of every charge log: nothing
// before the charge's first charging step, then the rows before that step
// as pause rows and every later row with the phase it was taken in.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantList>
#include <optional>

#include "common/local_db.h"

namespace mDBOperations {

// The phase each sample of a session takes in its charge's log, noted sample
// by sample: nothing before the charge's first charging step, then the rows
// before that step as pause rows and every later row with the phase it was
// taken in. Only changes are kept: a few entries a charge.
class LogPhases {
 public:
  // A sample of the session at its second of the channel table.
  void Note(qint32 second, qint16 phase, bool chargingSeen);
  // The phase the log's rule gives the second; none for a second before the
  // first note.
  std::optional<qint16> PhaseOf(qint32 second) const;
  std::optional<qint32> FirstNote() const { return firstNote_; }
  bool ChargingSeen() const { return firstCharging_.has_value(); }

 private:
  // The phase from each second on, where it changed.
  QMap<qint32, qint16> phases_;
  std::optional<qint32> firstCharging_;
  std::optional<qint32> firstNote_;
};

class HeldLog {
 public:
  // The rows the channel table refused that are kept here: a few hundred an
  // hour, over a day at the shortest interval.
  static constexpr int kRefusedRowsBound = 20000;
  // A sample of the session, at its second of the channel table, as the
  // channel logging takes it; refused: its row (Sec, V, I, V1 to V4, T) when
  // the channel table did not take it, kept here instead. True once, when
  // the bound is met and a refused row is no longer kept.
  bool Note(qint32 second, qint16 phase, bool chargingSeen, const QVariantList& refused = {});
  // The session is over: its log as the channel table makes it now is kept,
  // whatever becomes of the table.
  void Keep(qint16 slot, qint16 channel);
  bool Kept() const { return kept_.has_value(); }
  // The log's rows (ZyLog's columns, CHS last): the kept ones, else those of
  // the channel table of the running session.
  QList<QVariantList> Rows(qint16 slot, qint16 channel) const;
  // Its rows are those from its first note on (a log that was made has the
  // earlier ones): set before the first note.
  void FromFirstNote() { fromFirstNote_ = true; }
  // The phase the log's rule gives the second, as noted here; none for a
  // second before the first note.
  std::optional<qint16> NotedPhase(qint32 second) const { return phases_.PhaseOf(second); }

 private:
  QList<QVariantList> FromTable(qint16 slot, qint16 channel) const;

  // The rows the channel table refused, by their second.
  QMap<qint32, QVariantList> refused_;
  bool boundMet_ = false;
  LogPhases phases_;
  bool fromFirstNote_ = false;
  std::optional<QList<QVariantList>> kept_;
};

// Adds rows to the log of charge id (below 0: a local log), made when
// missing unless create is false; rows already there are kept. One
// transaction, committed with full sync; false (with *error) when the log
// is not there or cannot be made or written.
bool FillChargeLog(qint32 id, const QList<QVariantList>& rows, localdb::DbError* error, bool create = true);

}  // namespace mDBOperations
