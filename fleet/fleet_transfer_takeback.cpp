// A merge's take-over of a gone run's entries (completed against the source
// as it is now, or taken back), its own take-back when it fails, and the
// take-back of another PC's merge once the operator confirms it.
#include <QElapsedTimer>

#include "fleet/fleet_transfer_records.h"

namespace fleettransfer {

using namespace parts;

namespace {

// Whether the row of an entry of owner's run is without its log: nothing
// lies at its log's name, or a claim of that run's process does.
bool WithoutLog(const QString& log, const QString& owner, bool* claim) {
  *claim = false;
  if (LookAt(log).error == ENOENT) return true;
  const QRegularExpressionMatch m = OwnerParts(owner);
  mLibrary::ClaimOwner by;
  *claim = m.hasMatch() && mLibrary::ReadClaim(log, &by) && by.machine == m.captured(1) &&
           by.pid == m.captured(2).toLongLong() && by.start == m.captured(3).toLongLong();
  return *claim;
}

}  // namespace

bool Transfer::TakeOverInserted() {
  QList<QVariantList> rows;
  bool earlier = false;
  if (!ListEntries(target_, &earlier, &rows)) {
    FailTarget(target_.LastError());
    return false;
  }
  if (rows.isEmpty() && !earlier) {
    // No entries: a table left empty stays for the run that ends to drop.
    QList<QVariantList> tables;
    if (!target_.Execute(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
                         {kInsertedTable}, &tables)) {
      FailTarget(target_.LastError());
      return false;
    }
    if (tables.value(0).value(0).toInt() == 0) return true;
  }
  // Only a run of this PC that is gone, from this source, is this run's to
  // complete; another PC's source folder is never looked at.
  QList<QVariantList> gone, refused;
  for (const QVariantList& row : std::as_const(rows))
    (Classify(row.value(1).toString()) == RunIs::Gone && SameFolder(row.value(2).toString(), src_) ? gone : refused)
        .append(row);
  if (!refused.isEmpty()) {
    const QList<RunRecord> runs = Grouped(refused);
    for (const RunRecord& run : runs) {
      if (Classify(run.owner) != RunIs::OtherPc) continue;
      otherOwner_ = run.owner;
      otherPc_ = PcNamed(OwnerParts(run.owner).captured(1), run.host);
      for (const qint64 id : run.rows)
        if (bool claim = false; WithoutLog(dst_ + kLogName + QLatin1Char('/') + LogName(id), run.owner, &claim))
          otherPcCharges_.append(dst_ + kDbName + QStringLiteral(" (ID %1)").arg(id));
      break;
    }
    Fail(nullptr, EBUSY, RecordsRefusal(dst_ + kDbName, runs));
    return false;
  }
  entries_ = true;
  // Against the source as it is now: a row whose charge is gone or has
  // another battery or date goes, with what lies at its log's name (a claim
  // or the log the run placed); the others become this run's, their logs
  // placed again over what lies there.
  struct Found {
    qint64 target, sourceId;
    size_t key;
  };
  QList<Found> kept;
  QList<qint64> taken, vanished;
  const QString datalog = localdb::QuoteName(mDBOperations::DatalogTableDef().name);
  const QString keyOf = QStringLiteral("SELECT Model, Serno, ChDate FROM %1 WHERE ID = ?").arg(datalog);
  for (const QVariantList& row : std::as_const(gone)) {
    const qint64 target = row.value(0).toLongLong(), sourceId = row.value(3).toLongLong();
    QList<QVariantList> here, there;
    if (!target_.Execute(keyOf, {target}, &here)) {
      FailTarget(target_.LastError());
      return false;
    }
    if (!source_.Execute(keyOf, {sourceId}, &there)) {
      FailDb(nullptr, source_.Path(), source_.LastError());
      return false;
    }
    const QString log = dst_ + kLogName + QLatin1Char('/') + LogName(target);
    if (here.isEmpty()) {
      mLibrary::RemoveGoneClaim(log);
      vanished.append(target);
    } else if (there.isEmpty() || !SameKey(here.first(), there.first())) {
      if (LookAt(log).file) ::unlink(Native(log).constData());
      taken.append(target);
    } else {
      const QVariantList& key = here.first();
      kept.append({target, sourceId, KeyOf(key.value(0), key.value(1), key.value(2))});
    }
  }
  const QString drop = QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(kInsertedTable);
  const QString takeOver = QStringLiteral("UPDATE %1 SET Run = ? WHERE ID = ?").arg(kInsertedTable);
  const bool done = ShortTransaction([&] {
    // Every entry is of a run that is gone, from this source: each is taken
    // back or becomes this run's below.
    if (earlier) {
      const QString upgrade[] = {
          QStringLiteral("CREATE TABLE orvane_inserted %1").arg(kEntryColumns),
          QStringLiteral("INSERT INTO orvane_inserted SELECT ID, 0, SourceID FROM %1").arg(kInsertedTable),
          QStringLiteral("DROP TABLE %1").arg(kInsertedTable),
          QStringLiteral("ALTER TABLE orvane_inserted RENAME TO %1").arg(kInsertedTable),
      };
      for (const QString& sql : upgrade) {
        if (!target_.Execute(sql)) {
          FailTarget(target_.LastError());
          return false;
        }
      }
    }
    if (!EnsureRun()) return false;
    for (const qint64 target : std::as_const(taken))
      if (!delete_.Run({target})) {
        FailTarget(delete_.LastError());
        return false;
      }
    bool ok = true;
    for (const qint64 target : taken + vanished) ok = ok && target_.Execute(drop, {target});
    for (const Found& f : std::as_const(kept)) ok = ok && target_.Execute(takeOver, {run_, f.target});
    // The runs left without entries, this one's own if it took over none: a
    // run that still writes makes its row again with its next entries.
    return ok && target_.Execute(QStringLiteral("DELETE FROM %1 WHERE Run NOT IN (SELECT Run FROM %2)")
                                     .arg(kRunsTable, kInsertedTable));
  });
  // The table stays: this run's entries go into it.
  if (!done || !PrepareEntries()) return false;
  for (const Found& f : std::as_const(kept)) {
    Merged& merged = merged_[f.sourceId];
    merged.target = f.target;
    merged.key = f.key;
    merged.inserted = true;
    // The log the run placed is this run's to write over; a claim goes.
    const QString log = TargetLog(merged);
    if (const Mark there = MarkOf(log); there.changed >= 0 && mLibrary::ClaimAt(log) == mLibrary::Claim::None &&
                                        LookAt(log).file) {
      merged.logPlaced = true;
      merged.logDevice = there.device;
      merged.logInode = there.inode;
      merged.logChanged = there.changed;
    }
    paired_.insert(f.target, f.sourceId);
    entered_.insert(f.target);
    unplaced_.insert(f.sourceId, dst_ + kDbName + QStringLiteral(" (ID %1)").arg(f.target));
  }
  return true;
}

void Transfer::TakeBack() {
  // The open window goes back whole: its rows never counted.
  if (inTransaction_) {
    target_.Execute(QStringLiteral("ROLLBACK"));
    inTransaction_ = false;
  }
  // The entries of a window rolled back went with it. A row whose own log
  // it put back lost its own values again: the pairs stay, for the sweep.
  for (auto it = windowInserted_.cbegin(); it != windowInserted_.cend(); ++it)
    if (const auto m = merged_.find(it.key()); m != merged_.end()) entered_.remove(m->second.target);
  windowAdds_.clear();
  keepPairs_ = keepPairs_ || windowPutBack_;
  // A row whose source has no log lacks nothing.
  for (auto it = unplaced_.begin(); it != unplaced_.end();)
    it = merged_.contains(it.key()) && QFileInfo(SourceLog(src_, it.key())).isFile() ? std::next(it)
                                                                                   : unplaced_.erase(it);
  if (unplaced_.isEmpty() && !entries_) return;
  QString why;
  QList<qint64> taken;
  if (!target_.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
    why = localdb::WithoutFile(target_.LastError(), dst_ + kDbName);
  } else {
    QElapsedTimer held;
    held.start();
    for (auto it = unplaced_.cbegin(); it != unplaced_.cend() && held.elapsed() < kWindowMs; ++it) {
      const Merged& merged = merged_.at(it.key());
      if (OwnLogThere(merged)) ::unlink(Native(TargetLog(merged)).constData());
      if (!delete_.Run({merged.target})) {
        why = localdb::WithoutFile(delete_.LastError(), dst_ + kDbName);
        break;
      }
      taken.append(it.key());
    }
    if (why.isEmpty() && taken.size() < unplaced_.size()) why = QStringLiteral("no time left for them");
    if (!target_.Execute(QStringLiteral("COMMIT"))) {
      if (why.isEmpty()) why = localdb::WithoutFile(target_.LastError(), dst_ + kDbName);
      target_.Execute(QStringLiteral("ROLLBACK"));
      taken.clear();
    }
    NoteHold(held.nsecsElapsed());
    // The entries in a transaction of their own, which a full disk may
    // refuse without keeping the rows from going: a run again drops those of
    // rows gone and completes the rest. The rows left without their logs
    // keep theirs.
    QSet<qint64> left;
    for (auto it = unplaced_.cbegin(); it != unplaced_.cend(); ++it)
      if (!taken.contains(it.key())) left.insert(merged_.at(it.key()).target);
    if (entries_ && target_.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
      held.restart();
      if (!DropEntries(left) || !target_.Execute(QStringLiteral("COMMIT"))) target_.Execute(QStringLiteral("ROLLBACK"));
      NoteHold(held.nsecsElapsed());
    }
  }
  for (const qint64 id : std::as_const(taken)) {
    paired_.remove(merged_.at(id).target);
    merged_.erase(id);
    unplaced_.remove(id);
  }
  if (unplaced_.isEmpty()) return;
  QStringList named = unplaced_.values();
  named.sort();
  reason_ += QStringLiteral("\nThese charges were merged without their logs and could not be taken back (%1); "
                            "running the transfer again completes them:\n")
                 .arg(why) +
             FirstNamed(named).join(u'\n');
  // A file at such a row's log name is not its log, yet would be read as
  // such, and a run again would take it for the row's own.
  QStringList standing;
  for (auto it = unplaced_.cbegin(); it != unplaced_.cend(); ++it)
    if (const Merged& merged = merged_.at(it.key());
        LookAt(TargetLog(merged)).error != ENOENT && !OwnLogThere(merged) && standing.size() < kKeptNamed)
      standing.append(it.value() + QStringLiteral(": ") + TargetLog(merged));
  standing.sort();
  if (!standing.isEmpty())
    reason_ += QStringLiteral("\nThese of them stand on a file that is not their log; move it away before running "
                              "the transfer again:\n") +
               standing.join(u'\n');
}

QString Transfer::TakeBackOtherPcMerge() {
  const QString db = dst_ + kDbName;
  const QString failed = QStringLiteral("The charges that the merge from %1 inserted without their logs could not be "
                                        "taken back: ")
                             .arg(otherPc_);
  localdb::Connection conn;
  if (!conn.Open(db, localdb::Journal::Shared) || !conn.Execute(QStringLiteral("BEGIN IMMEDIATE")))
    return failed + DbFailure(db, conn.LastError());
  QElapsedTimer held;
  held.start();
  // Under the write lock: that run's entries as they are now, never more.
  QList<QVariantList> rows;
  bool earlier = false;
  bool ok = ListEntries(conn, &earlier, &rows);
  QList<qint64> taken;
  QStringList claims, named;
  const QString remove =
      QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(localdb::QuoteName(mDBOperations::DatalogTableDef().name));
  for (const QVariantList& row : std::as_const(rows)) {
    if (!ok) break;
    const qint64 id = row.value(0).toLongLong();
    const QString log = dst_ + kLogName + QLatin1Char('/') + LogName(id);
    bool claim = false;
    if (row.value(1).toString() != otherOwner_ || !WithoutLog(log, otherOwner_, &claim)) continue;
    ok = conn.Execute(remove, {id});
    taken.append(id);
    named.append(db + QStringLiteral(" (ID %1)").arg(id));
    if (claim) claims.append(log);
  }
  // Its entries and its row go; the tables too once empty.
  ok = ok &&
       (earlier ? conn.Execute(QStringLiteral("DELETE FROM %1 WHERE Owner = ?").arg(kInsertedTable), {otherOwner_})
                : conn.Execute(QStringLiteral("DELETE FROM %1 WHERE Run IN (SELECT Run FROM %2 WHERE Owner = ?)")
                                   .arg(kInsertedTable, kRunsTable),
                               {otherOwner_}) &&
                      conn.Execute(QStringLiteral("DELETE FROM %1 WHERE Owner = ?").arg(kRunsTable), {otherOwner_})) &&
       conn.Execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(kInsertedTable), {}, &rows);
  if (ok && rows.value(0).value(0).toLongLong() == 0)
    ok = conn.Execute(QStringLiteral("DROP TABLE %1").arg(kInsertedTable)) &&
         conn.Execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kRunsTable));
  // The claims of that run at the names of its rows' logs go with the rows.
  for (const QString& claim : std::as_const(claims))
    if (ok) ::unlink(Native(claim).constData());
  if (!ok || !conn.Execute(QStringLiteral("COMMIT"))) {
    const localdb::DbError error = conn.LastError();
    conn.Execute(QStringLiteral("ROLLBACK"));
    NoteHold(held.nsecsElapsed());
    return failed + DbFailure(db, error);
  }
  NoteHold(held.nsecsElapsed());
  otherPcCharges_.clear();
  if (named.isEmpty())
    return QStringLiteral("The merge from %1 has no charges without their logs any more; its records were dropped. "
                          "Run this transfer again.")
        .arg(otherPc_);
  return QStringLiteral("These charges that the merge from %1 inserted without their logs were taken back (their "
                        "source charges stay where they are); run this transfer again:\n")
             .arg(otherPc_) +
         FirstNamed(named).join(u'\n');
}

}  // namespace fleettransfer
