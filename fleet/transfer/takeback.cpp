// A merge's take-over of a gone run's entries (completed against the source
// as it is now, or taken back), its own take-back when it fails, and the
// take-back of another PC's merge once the operator confirms it.
#include <QElapsedTimer>
#include <QSysInfo>

#include "fleet/transfer/records.h"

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
  auto takeOver = std::make_unique<TakeOverState>();
  takeOver->earlier = earlier;
  QList<QVariantList> refused;
  for (const QVariantList& row : std::as_const(rows)) {
    const RunIs run = Classify(row.value(1).toString(), dst_);
    if (run != RunIs::Completed)
      (run == RunIs::Gone && SameFolder(row.value(2).toString(), src_) ? takeOver->gone : refused).append(row);
  }
  for (const QVariantList& row : std::as_const(takeOver->gone))
    if (!takeOver->owners.contains(row.value(1).toString())) takeOver->owners.append(row.value(1).toString());
  if (!refused.isEmpty()) {
    const QList<RunRecord> runs = Grouped(refused);
    for (const RunRecord& run : runs)
      if (!other_ && Classify(run.owner, dst_) == RunIs::OtherPc) other_ = OtherOf(dst_, run);
    Fail(nullptr, EBUSY, RecordsRefusal(dst_, runs));
    return false;
  }
  entries_ = true;
  const QString keyOf = QStringLiteral("SELECT Model, Serno, ChDate FROM %1 WHERE ID = ?")
                            .arg(localdb::QuoteName(mDBOperations::DatalogTableDef().name));
  if (!takeOver->here.Prepare(target_, keyOf)) {
    FailTarget(takeOver->here.LastError());
    return false;
  }
  if (!takeOver->there.Prepare(source_, keyOf)) {
    FailDb(nullptr, source_.Path(), takeOver->there.LastError());
    return false;
  }
  // A step at a time from the event loop, each within about kWindowMs.
  takeOver_ = std::move(takeOver);
  phase_ = Phase::TakeOver;
  return true;
}

void Transfer::TakeOver() {
  TakeOverState& t = *takeOver_;
  QElapsedTimer clock;
  clock.start();
  if (t.looked < t.gone.size()) {
    // Against the source as it is now, no lock held: a row whose charge is
    // gone or has another battery or date goes, with what lies at its log's
    // name (a claim or the log the run placed); the others become this
    // run's, their logs placed again over what lies there. A row the
    // destination held is never taken away.
    do {
      const QVariantList& row = t.gone.at(t.looked++);
      const qint64 target = row.value(0).toLongLong(), sourceId = row.value(3).toLongLong();
      QList<QVariantList> here, there;
      if (!t.here.Run({target}, &here)) return FailTarget(t.here.LastError());
      if (!t.there.Run({sourceId}, &there)) return FailDb(nullptr, source_.Path(), t.there.LastError());
      const QString log = dst_ + kLogName + QLatin1Char('/') + LogName(target);
      const bool held = row.value(7).toInt() == 1;
      if (here.isEmpty()) {
        if (!held) mLibrary::RemoveGoneClaim(log);
        t.vanished.append(target);
      } else if (held && there.isEmpty()) {
        // Written into by the run, changed since by another program, and its
        // source charge gone: what it holds stays, named.
        // Its log is its own, as the sweep left it, or none as it had.
        if (leftAsMerged_.size() < kKeptNamed)
          leftAsMerged_.append(dst_ + kDbName + QStringLiteral(" (ID %1), ").arg(target) +
                               (LookAt(log).file ? QStringLiteral("with its own log ") + log
                                                 : QStringLiteral("without a log")));
        t.vanished.append(target);
      } else if (held) {
        // Paired with its source charge again, whatever battery or date it
        // was given since: the run writes it whole, with its log.
        const QVariantList& key = there.first();
        t.kept.append({target, sourceId, KeyOf(key.value(0), key.value(1), key.value(2)), false, true});
      } else if (there.isEmpty() || !SameKey(here.first(), there.first())) {
        if (LookAt(log).file) ::unlink(Native(log).constData());
        t.taken.append(target);
      } else {
        const QVariantList& key = here.first();
        t.kept.append(
            {target, sourceId, KeyOf(key.value(0), key.value(1), key.value(2)), row.value(6).toInt() == 1, false});
      }
    } while (t.looked < t.gone.size() && clock.elapsed() < kWindowMs);
    return;
  }
  const QString drop = QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(kInsertedTable);
  const QString takeOver = QStringLiteral("UPDATE %1 SET Run = ? WHERE ID = ?").arg(kInsertedTable);
  // Every entry is of a run that is gone, from this source: each is taken
  // back or becomes this run's, in windows of the write lock, one a step. A
  // take-over cut short leaves entries of gone runs of this PC from this
  // source, which the next one continues.
  // Under the write lock: another PC that takes back the run taken over
  // marks it before it deletes anything.
  const auto takenBack = [this] {
    const QString met = TakeBackMet();
    if (!met.isEmpty()) Fail(nullptr, ECANCELED, met);
    return !met.isEmpty();
  };
  if (!t.begun) {
    t.begun = true;
    if (ShortTransaction([&] {
      if (takenBack()) return false;
      if (t.earlier) {
        const QString upgrade[] = {
            QStringLiteral("CREATE TABLE orvane_inserted %1").arg(kEntryColumns),
            QStringLiteral("INSERT INTO orvane_inserted SELECT ID, 0, SourceID, NULL, NULL FROM %1").arg(kInsertedTable),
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
    }))
      Reached("take-over window");
    return;
  }
  const qsizetype dropped = t.taken.size() + t.vanished.size(), steps = dropped + t.kept.size();
  if (t.at < steps) {
    if (ShortTransaction([&] {
      if (takenBack()) return false;
      for (const qsizetype first = t.at; t.at < steps && clock.elapsed() < kWindowMs && t.at - first < kWindowRows;
           ++t.at) {
        if (t.at < t.taken.size()) {
          const qint64 target = t.taken.at(t.at);
          if (!delete_.Run({target})) {
            FailTarget(delete_.LastError());
            return false;
          }
          if (!target_.Execute(drop, {target})) return false;
        } else if (t.at < dropped) {
          if (!target_.Execute(drop, {t.vanished.at(t.at - t.taken.size())})) return false;
        } else if (!target_.Execute(takeOver, {run_, t.kept.at(t.at - dropped).target})) {
          return false;
        }
      }
      return true;
    }))
      Reached("take-over window");
    return;
  }
  // The runs left without entries, this one's own if it took over none: a
  // run that still writes makes its row again with its next entries.
  // The table stays: this run's entries go into it.
  if (!ShortTransaction([this] {
        return target_.Execute(QStringLiteral("DELETE FROM %1 WHERE Run NOT IN (SELECT Run FROM %2)")
                                   .arg(kRunsTable, kInsertedTable));
      }) ||
      !PrepareEntries())
    return;
  for (const TakeOverState::Found& f : std::as_const(t.kept)) {
    Merged& merged = merged_[f.sourceId];
    merged.target = f.target;
    merged.key = f.key;
    paired_.insert(f.target, f.sourceId);
    if (f.held) {
      // What it holds now is what its pair keeps; the log at its name goes
      // aside as a held row's own does. Its entry stays until its log is placed.
      if (!keep_.Run({f.sourceId, f.target})) return FailTarget(keep_.LastError());
      held_.insert(f.target);
      continue;
    }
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
    entered_.insert(f.target);
    if (f.noLog) noLog_.insert(f.target);
    unplaced_.insert(f.sourceId, dst_ + kDbName + QStringLiteral(" (ID %1)").arg(f.target));
  }
  takeOver_.reset();
  StartRows();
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
    // So do the rows held that a run before this one left to it, until
    // their logs are placed.
    for (const qint64 target : std::as_const(held_))
      if (const auto m = merged_.find(paired_.value(target)); m != merged_.end() && !m->second.logPlaced)
        left.insert(target);
    // A take-over cut short keeps them all, for the next run to continue.
    if (entries_ && !takeOver_ && target_.Execute(QStringLiteral("BEGIN IMMEDIATE"))) {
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

struct parts::RunDrop::State {
  QString fleet, owner;
  bool takeBack = false;
  localdb::Connection conn;
  enum class Stage { Open, Entries, Tables, Pairs, Done } stage = Stage::Open;
  bool inserted = false, runs = false;
  QString next, remove, drop;  // the entries' statements
  QStringList taken;
  std::unique_ptr<PairsPutBack> pairs;
};

parts::RunDrop::RunDrop(const QString& fleet, const QString& owner, bool takeBack) : s_(std::make_unique<State>()) {
  s_->fleet = fleet;
  s_->owner = owner;
  s_->takeBack = takeBack;
}

parts::RunDrop::~RunDrop() = default;

const QStringList& parts::RunDrop::Taken() const { return s_->taken; }

QStringList parts::RunDrop::Named() const { return s_->pairs ? s_->pairs->Named() : QStringList(); }

Next parts::RunDrop::Step(localdb::DbError* error) {
  State& s = *s_;
  const QString db = s.fleet + kDbName;
  QList<QVariantList> rows;
  const auto failed = [&s, error] {
    *error = s.conn.LastError();
    s.conn.Rollback();
    return Next::Failed;
  };
  switch (s.stage) {
    case State::Stage::Open: {
      s.stage = State::Stage::Tables;
      if (!LookAt(db).file) break;
      if (!s.conn.Open(db, localdb::Journal::Shared) ||
          !s.conn.Execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN (?, ?)"),
                          {kInsertedTable, kRunsTable}, &rows))
        return failed();
      for (const QVariantList& row : std::as_const(rows)) {
        s.inserted = s.inserted || row.value(0).toString() == kInsertedTable;
        s.runs = s.runs || row.value(0).toString() == kRunsTable;
      }
      const QString has = QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?");
      bool columns[3] = {};  // Owner (the earlier form), NoLog, Held
      if (s.inserted) {
        const char* names[] = {"Owner", "NoLog", "Held"};
        for (int i = 0; i < 3; ++i) {
          if (!s.conn.Execute(has, {kInsertedTable, QLatin1String(names[i])}, &rows)) return failed();
          columns[i] = rows.value(0).value(0).toInt() > 0;
        }
      }
      if (s.inserted && (columns[0] || s.runs)) {
        const QString of = columns[0] ? QStringLiteral("Owner = ?")
                                      : QStringLiteral("Run IN (SELECT Run FROM %1 WHERE Owner = ?)").arg(kRunsTable);
        s.next = QStringLiteral("SELECT ID, %1, %2 FROM %3 WHERE %4 ORDER BY ID LIMIT 64")
                     .arg(columns[1] ? QStringLiteral("NoLog") : QStringLiteral("NULL"),
                          columns[2] ? QStringLiteral("Held") : QStringLiteral("NULL"), kInsertedTable, of);
        s.remove = QStringLiteral("DELETE FROM %1 WHERE ID = ?")
                       .arg(localdb::QuoteName(mDBOperations::DatalogTableDef().name));
        s.drop = QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(kInsertedTable);
        s.stage = State::Stage::Entries;
      }
      return Next::More;
    }
    case State::Stage::Entries: {
      // A window of the write lock, leaving what the next continues: its
      // entries, with the rows taken back that have none since.
      if (!s.conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return failed();
      QElapsedTimer held;
      held.start();
      QStringList claims, named;
      bool ok = true, more = true;
      int looked = 0;
      do {
        ok = s.conn.Execute(s.next, {s.owner}, &rows);
        more = ok && !rows.isEmpty();
        for (const QVariantList& row : std::as_const(rows)) {
          const qint64 id = row.value(0).toLongLong();
          const QString log = s.fleet + kLogName + QLatin1Char('/') + LogName(id);
          bool claim = false;
          // A row whose source charge had no log lacks nothing; a row the
          // destination held is never taken back.
          if (s.takeBack && row.value(1).toInt() != 1 && row.value(2).toInt() != 1 && WithoutLog(log, s.owner, &claim)) {
            ok = ok && s.conn.Execute(s.remove, {id});
            named.append(db + QStringLiteral(" (ID %1)").arg(id));
            if (claim) claims.append(log);
          }
          ok = ok && s.conn.Execute(s.drop, {id});
        }
        looked += rows.size();
      } while (ok && more && held.elapsed() < Transfer::kWindowMs && looked < Transfer::kWindowRows);
      const bool committed = ok && s.conn.Execute(QStringLiteral("COMMIT"));
      NoteHold(held.nsecsElapsed());
      if (!committed) return failed();
      // The claims of that run at the names of its rows' logs go with the rows.
      for (const QString& claim : std::as_const(claims)) ::unlink(Native(claim).constData());
      s.taken.append(named);
      if (!more) s.stage = State::Stage::Tables;
      return Next::More;
    }
    case State::Stage::Tables: {
      s.stage = State::Stage::Pairs;
      if (!s.inserted && !s.runs) break;
      if (!s.conn.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return failed();
      QElapsedTimer held;
      held.start();
      // Its row goes; the tables too once empty.
      bool ok = (!s.runs || s.conn.Execute(QStringLiteral("DELETE FROM %1 WHERE Owner = ?").arg(kRunsTable), {s.owner}));
      bool empty = !s.inserted;
      if (ok && s.inserted) {
        ok = s.conn.Execute(QStringLiteral("SELECT NOT EXISTS (SELECT 1 FROM %1)").arg(kInsertedTable), {}, &rows);
        empty = ok && rows.value(0).value(0).toInt() == 1;
      }
      if (ok && empty)
        ok = (!s.inserted || s.conn.Execute(QStringLiteral("DROP TABLE %1").arg(kInsertedTable))) &&
             s.conn.Execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kRunsTable));
      const bool committed = ok && s.conn.Execute(QStringLiteral("COMMIT"));
      NoteHold(held.nsecsElapsed());
      if (!committed) return failed();
      return Next::More;
    }
    case State::Stage::Pairs:
      break;
    case State::Stage::Done:
      return Next::Done;
  }
  if (s.stage != State::Stage::Pairs) return Next::More;
  s.conn.Close();
  if (s.takeBack) {
    // Its pairs: the rows it wrote into get their own values and logs back.
    if (!s.pairs) {
      // Those of its run alone: another run of that process may be running.
      PairsOf which;
      const bool run = OwnerParts(s.owner).hasMatch();
      which.process = run ? s.owner.section(QLatin1Char('.'), 0, 2) : s.owner;
      if (run) which.run = s.owner;
      s.pairs = std::make_unique<PairsPutBack>(s.fleet, which);
    }
    const Next next = s.pairs->Step(error);
    if (next != Next::Done) return next;
  } else {
    // A completed run's pairs go unread, then its mark.
    const QString mark = RunMark(s.fleet, kDoneMark, s.owner);
    for (const QString& name : MarkedPairs(mark)) RemovePairFile(s.fleet + kLogName + QLatin1Char('/') + name);
    ::unlink(Native(mark).constData());
  }
  s.stage = State::Stage::Done;
  return Next::Done;
}

bool parts::RunLeft(const QString& fleet, const QString& owner, bool* left, localdb::DbError* error) {
  *left = LookAt(RunMark(fleet, kDoneMark, owner)).file;
  // Its pair files: those naming the run, and those of its process naming
  // none (an earlier build's, or one cut short).
  const bool run = OwnerParts(owner).hasMatch();
  const QString pairs = QLatin1Char('.') + kHeldPair + QLatin1Char('.') +
                        (run ? owner.section(QLatin1Char('.'), 0, 2) : owner) + QLatin1Char('.');
  for (const QString& name : RecordNames(fleet)) {
    if (*left) return true;
    if (!name.startsWith(pairs)) continue;
    QString named, host;
    PairRun(fleet + kLogName + QLatin1Char('/') + name, &named, &host);
    *left = !run || named.isEmpty() || named == owner;
  }
  const QString db = fleet + kDbName;
  if (*left || !LookAt(db).file) return true;
  // Its row among the runs, or entries of it (the earlier form names the
  // owner on each).
  localdb::Connection conn;
  QList<QVariantList> rows;
  const auto has = [&](const QString& sql, const QVariantList& values) {
    if (!conn.Execute(sql, values, &rows)) return false;
    *left = *left || rows.value(0).value(0).toInt() > 0;
    return true;
  };
  const QString column = QStringLiteral("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?");
  if (!conn.Open(db, localdb::Journal::Shared) ||
      !conn.Execute(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN (?, ?)"),
                    {kInsertedTable, kRunsTable}, &rows)) {
    *error = conn.LastError();
    return false;
  }
  QStringList tables;
  for (const QVariantList& row : std::as_const(rows)) tables.append(row.value(0).toString());
  bool ok = true;
  if (tables.contains(kRunsTable))
    ok = has(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE Owner = ?)").arg(kRunsTable), {owner});
  if (ok && !*left && tables.contains(kInsertedTable)) {
    ok = conn.Execute(column, {kInsertedTable, QStringLiteral("Owner")}, &rows);
    if (ok && rows.value(0).value(0).toInt() > 0)
      ok = has(QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1 WHERE Owner = ?)").arg(kInsertedTable), {owner});
  }
  if (!ok) *error = conn.LastError();
  return ok;
}

bool parts::DropRun(const QString& fleet, const QString& owner, bool takeBack, QStringList* taken,
                    localdb::DbError* error) {
  RunDrop drop(fleet, owner, takeBack);
  Next next = Next::More;
  while ((next = drop.Step(error)) == Next::More) LetOthersIn();
  taken->append(drop.Taken());
  return next == Next::Done;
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
  Fail(nullptr, ECANCELED, TakeBackMet());
  return true;
}

QString Transfer::TakeBackMet() const {
  if (!merge_) return QString();
  QStringList owners = takeOver_ ? takeOver_->owners : QStringList();
  if (!owner_.isEmpty()) owners.prepend(owner_);
  for (const QString& owner : std::as_const(owners)) {
    const QString mark = RunMark(dst_, kTakenMark, owner);
    if (LookAt(mark).error == ENOENT) continue;
    return dst_ + kDbName +
           QStringLiteral(": %1 took this merge back while it ran (the charges it inserted without their logs, and "
                          "the values and logs of those it wrote into); the merge ends here and its source stays "
                          "where it is. Run it again to merge it anew.")
               .arg(TakenBy(mark));
  }
  return QString();
}

QString parts::TakenBy(const QString& mark) {
  QFile file(mark);
  const QString by = !LookAt(mark).link && file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(256)).trimmed()
                                                                          : QString();
  return by.isEmpty() ? QStringLiteral("another PC") : QStringLiteral("the PC ") + by;
}

QString Transfer::TakeBackOtherPcMerge(const OtherPcMerge& merge) {
  OtherPcTakeBack job(merge);
  while (job.Step()) LetOthersIn();
  return job.Result();
}

OtherPcTakeBack::OtherPcTakeBack(Transfer::OtherPcMerge merge, QObject* parent) : QObject(parent), merge_(std::move(merge)) {
  // Between two windows the write lock is left free for as long as
  // LetOthersIn leaves it.
  timer_.setInterval(kLetOthersInMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (!Step()) {
      timer_.stop();
      emit Finished();
    }
  });
}

OtherPcTakeBack::~OtherPcTakeBack() = default;

void OtherPcTakeBack::Start() {
  timer_.start();
  running_ = true;
}

bool OtherPcTakeBack::Running() const { return running_; }

bool OtherPcTakeBack::Step() {
  if (!drop_ && !result_.isEmpty()) return running_ = false;
  const QString failed = QStringLiteral("What the merge from %1 left could not be taken back: ").arg(merge_.pc);
  if (!drop_) {
    // A question answered after that run completed (or another take-back
    // ended it) finds nothing of it: nothing is marked or put back, and a
    // later run of that PC's process keeps what it wrote.
    bool left = false;
    if (localdb::DbError error; !RunLeft(merge_.folder, merge_.owner, &left, &error)) {
      result_ = failed + DbFailure(merge_.folder + kDbName, error);
      return running_ = false;
    }
    if (!left) {
      result_ = QStringLiteral("Nothing of the merge from %1 is left in %2 (it has completed, or was taken back "
                               "already): nothing was taken back. Run this transfer again.")
                    .arg(merge_.pc, merge_.folder + kDbName);
      return running_ = false;
    }
    // Marked first: that run, should it still go on, stops at its next
    // window or before its save, and a take-back cut short is completed by
    // the next.
    QString why;
    if (!WriteMark(RunMark(merge_.folder, kTakenMark, merge_.owner), QSysInfo::machineHostName().toUtf8(), &why)) {
      result_ = failed + why;
      return running_ = false;
    }
    // Completed meanwhile (its mark written before ours was seen): its
    // records go, nothing taken back.
    completed_ = LookAt(RunMark(merge_.folder, kDoneMark, merge_.owner)).file;
    if (completed_) ::unlink(Native(RunMark(merge_.folder, kTakenMark, merge_.owner)).constData());
    drop_ = std::make_unique<RunDrop>(merge_.folder, merge_.owner, !completed_);
    return true;
  }
  localdb::DbError error;
  const Next next = drop_->Step(&error);
  if (next == Next::More) return true;
  const QStringList& taken = drop_->Taken();
  if (next == Next::Failed)
    result_ = failed + DbFailure(merge_.folder + kDbName, error) +
              (completed_ ? QString()
                          : QStringLiteral(" (what was taken back so far stays so; taking it back again completes it)"));
  else if (completed_)
    result_ = QStringLiteral("The merge from %1 has completed; its records were dropped. Run this transfer again.")
                  .arg(merge_.pc);
  else if (taken.isEmpty())
    result_ = QStringLiteral("The merge from %1 has no charges without their logs any more; its records were dropped "
                             "and the charges it wrote into have their own values back. Run this transfer again.")
                  .arg(merge_.pc);
  else
    result_ = QStringLiteral("These charges that the merge from %1 inserted without their logs were taken back (their "
                             "source charges stay where they are), and the charges it wrote into have their own values "
                             "back; run this transfer again:\n")
                  .arg(merge_.pc) +
              Transfer::FirstNamed(taken).join(u'\n');
  // Rows changed here after the run wrote into them: no run again comes to
  // complete them, so each is named, its own values kept beside it.
  if (const QStringList named = drop_->Named(); !named.isEmpty())
    result_ += QStringLiteral("\nBut for these charges it wrote into, which were changed here since: their values are "
                              "the merge's with those changes, each keeps the log named (its own, or none as before "
                              "the merge), and its own values from before the merge are kept in the file named:\n") +
               Transfer::FirstNamed(named).join(u'\n');
  drop_.reset();
  return running_ = false;
}

}  // namespace fleettransfer
