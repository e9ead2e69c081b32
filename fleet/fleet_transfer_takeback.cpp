// A merge's take-over of a gone run's entries (completed against the source
// as it is now, or taken back), its own take-back when it fails, and the
// take-back of another PC's merge once the operator confirms it.
#include <QElapsedTimer>
#include <QSysInfo>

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
  // A completed run's entries, left by a busy sweep, are no one's to take
  // over: they stay for the next sweep.
  QList<QVariantList> gone, refused;
  for (const QVariantList& row : std::as_const(rows)) {
    const RunIs run = Classify(row.value(1).toString(), dst_);
    if (run != RunIs::Completed)
      (run == RunIs::Gone && SameFolder(row.value(2).toString(), src_) ? gone : refused).append(row);
  }
  if (!refused.isEmpty()) {
    const QList<RunRecord> runs = Grouped(refused);
    for (const RunRecord& run : runs)
      if (!other_ && Classify(run.owner, dst_) == RunIs::OtherPc) other_ = OtherOf(dst_, run);
    Fail(nullptr, EBUSY, RecordsRefusal(dst_, runs));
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
    bool noLog;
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
      kept.append({target, sourceId, KeyOf(key.value(0), key.value(1), key.value(2)), row.value(6).toInt() == 1});
    }
  }
  const QString drop = QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(kInsertedTable);
  const QString takeOver = QStringLiteral("UPDATE %1 SET Run = ? WHERE ID = ?").arg(kInsertedTable);
  // Every entry is of a run that is gone, from this source: each is taken
  // back or becomes this run's, in windows of the write lock. A take-over
  // cut short leaves entries of gone runs of this PC from this source, which
  // the next one continues.
  bool done = ShortTransaction([&] {
    if (earlier) {
      const QString upgrade[] = {
          QStringLiteral("CREATE TABLE orvane_inserted %1").arg(kEntryColumns),
          QStringLiteral("INSERT INTO orvane_inserted SELECT ID, 0, SourceID, NULL FROM %1").arg(kInsertedTable),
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
    return EnsureRun();
  });
  const QList<qint64> dropped = taken + vanished;
  qsizetype at = 0;
  const qsizetype steps = dropped.size() + kept.size();
  while (done && at < steps) {
    LetOthersIn();
    done = ShortTransaction([&] {
      QElapsedTimer clock;
      clock.start();
      for (const qsizetype first = at; at < steps && clock.elapsed() < kWindowMs && at - first < kWindowRows; ++at) {
        if (at < dropped.size()) {
          const qint64 target = dropped.at(at);
          if (at < taken.size() && !delete_.Run({target})) {
            FailTarget(delete_.LastError());
            return false;
          }
          if (!target_.Execute(drop, {target})) return false;
        } else if (!target_.Execute(takeOver, {run_, kept.at(at - dropped.size()).target})) {
          return false;
        }
      }
      return true;
    });
  }
  // The runs left without entries, this one's own if it took over none: a
  // run that still writes makes its row again with its next entries.
  done = done && ShortTransaction([this] {
           return target_.Execute(QStringLiteral("DELETE FROM %1 WHERE Run NOT IN (SELECT Run FROM %2)")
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
    if (f.noLog) noLog_.insert(f.target);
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
  // Taken back at another PC: the pairs are that take-back's (or the
  // sweep's) to put back.
  keepPairs_ = keepPairs_ || windowPutBack_ || takenBack_;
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
    // Once taken back, only a row this run still has an entry for is its
    // own: another's may have been given a number freed by the take-back.
    const QString ours = QStringLiteral("SELECT 1 FROM %1 i JOIN %2 r ON r.Run = i.Run WHERE i.ID = ? AND r.Owner = ?")
                             .arg(kInsertedTable, kRunsTable);
    for (auto it = unplaced_.cbegin(); it != unplaced_.cend() && held.elapsed() < kWindowMs; ++it) {
      const Merged& merged = merged_.at(it.key());
      if (QList<QVariantList> rows; takenBack_ && (!target_.Execute(ours, {merged.target, owner_}, &rows) || rows.isEmpty())) {
        taken.append(it.key());
        continue;
      }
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

QList<qint64> parts::RowsWithoutLogs(const QString& folder, const RunRecord& run, QStringList* claims) {
  QList<qint64> without;
  for (const qint64 id : run.rows) {
    const QString log = folder + kLogName + QLatin1Char('/') + LogName(id);
    if (bool claim = false; !run.noLog.contains(id) && WithoutLog(log, run.owner, &claim)) {
      without.append(id);
      if (claim && claims) claims->append(log);
    }
  }
  return without;
}

bool parts::DropRun(const QString& fleet, const QString& owner, bool takeBack, QStringList* taken,
                    localdb::DbError* error) {
  const QString db = fleet + kDbName;
  QList<QVariantList> rows;
  localdb::Connection conn;
  bool inserted = false, runs = false, earlier = false, noLog = false;
  if (LookAt(db).file) {
    if (!conn.Open(db, localdb::Journal::Shared) ||
        !conn.Execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN (?, ?)"),
                      {kInsertedTable, kRunsTable}, &rows)) {
      *error = conn.LastError();
      return false;
    }
    for (const QVariantList& row : std::as_const(rows)) {
      inserted = inserted || row.value(0).toString() == kInsertedTable;
      runs = runs || row.value(0).toString() == kRunsTable;
    }
  }
  const QString has = QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?");
  if (inserted) {
    if (!conn.Execute(has, {kInsertedTable, QStringLiteral("Owner")}, &rows)) {
      *error = conn.LastError();
      return false;
    }
    earlier = rows.value(0).value(0).toInt() > 0;
    if (!conn.Execute(has, {kInsertedTable, QStringLiteral("NoLog")}, &rows)) {
      *error = conn.LastError();
      return false;
    }
    noLog = rows.value(0).value(0).toInt() > 0;
  }
  if (inserted && (earlier || runs)) {
    const QString of = earlier ? QStringLiteral("Owner = ?")
                               : QStringLiteral("Run IN (SELECT Run FROM %1 WHERE Owner = ?)").arg(kRunsTable);
    const QString next = QStringLiteral("SELECT ID, %1 FROM %2 WHERE %3 ORDER BY ID LIMIT 64")
                             .arg(noLog ? QStringLiteral("NoLog") : QStringLiteral("NULL"), kInsertedTable, of);
    const QString remove =
        QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(localdb::QuoteName(mDBOperations::DatalogTableDef().name));
    const QString drop = QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(kInsertedTable);
    // Windows of the write lock, each leaving what the next continues: its
    // entries, with the rows taken back that have none since.
    for (bool more = true; more;) {
      if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
        *error = conn.LastError();
        return false;
      }
      QElapsedTimer held;
      held.start();
      QStringList claims, named;
      bool ok = true;
      int looked = 0;
      do {
        ok = conn.Execute(next, {owner}, &rows);
        more = ok && !rows.isEmpty();
        for (const QVariantList& row : std::as_const(rows)) {
          const qint64 id = row.value(0).toLongLong();
          const QString log = fleet + kLogName + QLatin1Char('/') + LogName(id);
          bool claim = false;
          if (takeBack && row.value(1).toInt() != 1 && WithoutLog(log, owner, &claim)) {
            ok = ok && conn.Execute(remove, {id});
            named.append(db + QStringLiteral(" (ID %1)").arg(id));
            if (claim) claims.append(log);
          }
          ok = ok && conn.Execute(drop, {id});
        }
        looked += rows.size();
      } while (ok && more && held.elapsed() < Transfer::kWindowMs && looked < Transfer::kWindowRows);
      if (!ok || !conn.Execute(QStringLiteral("COMMIT"))) {
        *error = conn.LastError();
        conn.Execute(QStringLiteral("ROLLBACK"));
        NoteHold(held.nsecsElapsed());
        return false;
      }
      NoteHold(held.nsecsElapsed());
      LetOthersIn();
      // The claims of that run at the names of its rows' logs go with the rows.
      for (const QString& claim : std::as_const(claims)) ::unlink(Native(claim).constData());
      taken->append(named);
    }
  }
  if (inserted || runs) {
    if (!conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
      *error = conn.LastError();
      return false;
    }
    QElapsedTimer held;
    held.start();
    // Its row goes; the tables too once empty.
    bool ok = (!runs || conn.Execute(QStringLiteral("DELETE FROM %1 WHERE Owner = ?").arg(kRunsTable), {owner}));
    bool empty = !inserted;
    if (ok && inserted) {
      ok = conn.Execute(QStringLiteral("SELECT NOT EXISTS (SELECT 1 FROM %1)").arg(kInsertedTable), {}, &rows);
      empty = ok && rows.value(0).value(0).toInt() == 1;
    }
    if (ok && empty)
      ok = (!inserted || conn.Execute(QStringLiteral("DROP TABLE %1").arg(kInsertedTable))) &&
           conn.Execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kRunsTable));
    if (!ok || !conn.Execute(QStringLiteral("COMMIT"))) {
      *error = conn.LastError();
      conn.Execute(QStringLiteral("ROLLBACK"));
      NoteHold(held.nsecsElapsed());
      return false;
    }
    NoteHold(held.nsecsElapsed());
  }
  conn.Close();
  if (takeBack) {
    // Its pairs: the rows it wrote into get their own values and logs back.
    PairsOf which;
    which.process = OwnerParts(owner).hasMatch() ? owner.section(QLatin1Char('.'), 0, 2) : owner;
    return PutBackPairs(fleet, which, error);
  }
  // A completed run's pairs go unread, then its mark.
  const QString mark = RunMark(fleet, kDoneMark, owner);
  for (const QString& name : MarkedPairs(mark)) RemovePairFile(fleet + kLogName + QLatin1Char('/') + name);
  ::unlink(Native(mark).constData());
  return true;
}

bool Transfer::TakenBack() {
  const QString mark = RunMark(dst_, kTakenMark, owner_);
  if (owner_.isEmpty() || LookAt(mark).error == ENOENT) return false;
  takenBack_ = true;
  if (inTransaction_) {
    target_.Execute(QStringLiteral("ROLLBACK"));
    inTransaction_ = false;
  }
  // The logs it placed for rows that are gone (or hold another charge now).
  const QString keyOf = QStringLiteral("SELECT Model, Serno, ChDate FROM %1 WHERE ID = ?")
                            .arg(localdb::QuoteName(mDBOperations::DatalogTableDef().name));
  localdb::Connection look;
  look.OpenReadOnly(dst_ + kDbName);
  for (const auto& [id, merged] : merged_) {
    if (!merged.inserted || !OwnLogThere(merged)) continue;
    QList<QVariantList> rows;
    if (look.Execute(keyOf, {merged.target}, &rows) &&
        (rows.isEmpty() || KeyOf(rows[0].value(0), rows[0].value(1), rows[0].value(2)) != merged.key))
      ::unlink(Native(TargetLog(merged)).constData());
  }
  QFile file(mark);
  const QString by = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(256)).trimmed() : QString();
  Fail(nullptr, ECANCELED,
       dst_ + kDbName +
           QStringLiteral(": the charges this merge inserted without their logs were taken back at %1 while it ran; "
                          "the merge ends here and its source stays where it is. Run it again to merge it anew.")
               .arg(by.isEmpty() ? QStringLiteral("another PC") : QStringLiteral("the PC ") + by));
  return true;
}

QString Transfer::TakeBackOtherPcMerge() {
  if (!other_) return QString();
  const QString done = TakeBackOtherPcMerge(*other_);
  other_->charges.clear();
  return done;
}

QString Transfer::TakeBackOtherPcMerge(const OtherPcMerge& merge) {
  const QString failed =
      QStringLiteral("What the merge from %1 left could not be taken back: ").arg(merge.pc);
  // Marked first: that run, should it still go on, stops at its next window
  // or before its save, and a take-back cut short is completed by the next.
  QString why;
  if (!WriteMark(RunMark(merge.folder, kTakenMark, merge.owner), QSysInfo::machineHostName().toUtf8(), &why))
    return failed + why;
  localdb::DbError error;
  QStringList taken;
  // Completed meanwhile (its mark written before ours was seen): its
  // records go, nothing taken back.
  if (LookAt(RunMark(merge.folder, kDoneMark, merge.owner)).file) {
    ::unlink(Native(RunMark(merge.folder, kTakenMark, merge.owner)).constData());
    if (!DropRun(merge.folder, merge.owner, false, &taken, &error))
      return failed + DbFailure(merge.folder + kDbName, error);
    return QStringLiteral("The merge from %1 has completed; its records were dropped. Run this transfer again.")
        .arg(merge.pc);
  }
  if (!DropRun(merge.folder, merge.owner, true, &taken, &error))
    return failed + DbFailure(merge.folder + kDbName, error) +
           QStringLiteral(" (what was taken back so far stays so; taking it back again completes it)");
  if (taken.isEmpty())
    return QStringLiteral("The merge from %1 has no charges without their logs any more; its records were dropped "
                          "and the charges it wrote into have their own values back. Run this transfer again.")
        .arg(merge.pc);
  return QStringLiteral("These charges that the merge from %1 inserted without their logs were taken back (their "
                        "source charges stay where they are), and the charges it wrote into have their own values "
                        "back; run this transfer again:\n")
             .arg(merge.pc) +
         FirstNamed(taken).join(u'\n');
}

}  // namespace fleettransfer
