// Merge: the source's charges into an existing fleet, rows in windows of
// one transaction, and their logs.
#include <QElapsedTimer>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <limits>

#include "fleet/transfer/parts.h"

namespace fleettransfer {

using namespace parts;

namespace {

// Source rows read at a time (no lock is held between the reads).
constexpr int kFetchRows = 500;
// Destination rows of one battery and date looked at at a time.
constexpr int kFindRows = 16;

std::atomic<qint64> longestHold{0};
std::atomic<qint64> holdsNoted{0};

}  // namespace

void parts::NoteHold(qint64 ns) {
  ++holdsNoted;
  qint64 longest = longestHold.load();
  while (ns > longest && !longestHold.compare_exchange_weak(longest, ns)) {
  }
}

void parts::LetOthersIn() {
  const timespec pause{0, kLetOthersInMs * 1'000'000L};
  ::nanosleep(&pause, nullptr);
}

qint64 Transfer::LongestDestinationLockNs() { return longestHold.load(); }

qint64 Transfer::DestinationHoldsNoted() { return holdsNoted.load(); }

void Transfer::MergeOpen() {
  const QString from = src_ + kDbName, into = dst_ + kDbName;
  if (!IdentityOf(from)) {
    const int e = errno;
    return Fail(nullptr, e, mLibrary::FileError{e, from, QString()}.Text());
  }
  localdb::DbError error;
  if (!source_.Open(from, localdb::Journal::Shared)) return FailDb(nullptr, from, source_.LastError());
  if (!localdb::QuickCheck(source_, &error)) return FailDb(nullptr, from, error);
  // Opened read-write: the open rolls back what a writer that died left.
  if (!target_.Open(into, localdb::Journal::Shared)) return FailTarget(target_.LastError());
  if (!localdb::QuickCheck(target_, &error)) return FailTarget(error);
  if (const std::optional<Identity> id = IdentityOf(into)) targetIdentity_ = {id->dev, id->ino};
  const localdb::TableDef table = mDBOperations::DatalogTableDef();
  QList<QVariantList> rows;
  if (!target_.Execute(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                      "name = ? COLLATE NOCASE"),
                       {table.name}, &rows))
    return FailTarget(target_.LastError());
  if (rows.value(0).value(0).toInt() == 0)
    return FailTarget({26, QStringLiteral("it holds no table %1").arg(table.name)});
  // Each charge is found by its battery and date through the index.
  localdb::AddMissingIndexes(target_, table);
  localdb::AddMissingIndexes(source_, table);
  // What the source is as its rows are read (the index added): a commit
  // after this is merged again by the next pass.
  if (!localdb::ReadStamp(from, &sourceStamp_, &error)) return FailDb(nullptr, from, error);

  QStringList names, sets, marks;  // every column but the ID, which each file numbers itself
  for (qsizetype i = 1; i < table.columns.size(); ++i) {
    names.append(localdb::QuoteName(table.columns[i].name));
    sets.append(names.last() + QStringLiteral(" = ?"));
    marks.append(QStringLiteral("?"));
  }
  const QString name = localdb::QuoteName(table.name);
  fetch_ = QStringLiteral("SELECT ID, %1 FROM %2 WHERE ID > ? ORDER BY ID LIMIT %3")
               .arg(names.join(QStringLiteral(", ")), name)
               .arg(kFetchRows);
  // Returning the ID tells whether the row was still there to update.
  const std::pair<localdb::Statement*, QString> statements[] = {
      {&find_, QStringLiteral("SELECT ID FROM %1 WHERE Model IS ? AND Serno IS ? AND ChDate IS ? AND ID > ? "
                              "ORDER BY ID LIMIT %2")
                   .arg(name)
                   .arg(kFindRows)},
      {&insert_, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(name, names.join(u','), marks.join(u','))},
      {&update_, QStringLiteral("UPDATE %1 SET %2 WHERE ID = ? RETURNING ID").arg(name, sets.join(u','))},
      {&delete_, QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(name)},
  };
  for (const auto& [statement, sql] : statements)
    if (!statement->Prepare(target_, sql)) return FailTarget(statement->LastError());
  // What a row the destination held had before this run wrote into it, and
  // what this run wrote last, by source ID: in the connection's temporary
  // store, never in the shared file (a fleet may hold a million charges).
  const QString columns = names.join(QStringLiteral(", "));
  for (const QString& kept : {QStringLiteral("orvane_held"), QStringLiteral("orvane_wrote")}) {
    if (!target_.Execute(QStringLiteral("CREATE TEMP TABLE %1 AS SELECT 0 AS MergedFrom, * FROM main.%2 WHERE 0")
                             .arg(kept, name)) ||
        !target_.Execute(QStringLiteral("CREATE UNIQUE INDEX temp.%1_from ON %1 (MergedFrom)").arg(kept)))
      return FailTarget(target_.LastError());
  }
  const QString keep = QStringLiteral("INSERT OR REPLACE INTO temp.%1 SELECT ?, * FROM main.%2 WHERE ID = ?");
  const std::pair<localdb::Statement*, QString> kept[] = {
      {&keep_, keep.arg(QStringLiteral("orvane_held"), name)},
      {&wrote_, keep.arg(QStringLiteral("orvane_wrote"), name)},
      // A row's values now, and those a row the destination held had before
      // this run wrote into it (asked for each held row).
      {&rowNow_, QStringLiteral("SELECT %1 FROM main.%2 WHERE ID = ?").arg(columns, name)},
      // Several rows at once, their IDs in a JSON array.
      {&rowsNow_, QStringLiteral("SELECT ID, %1 FROM main.%2 WHERE ID IN (SELECT value FROM json_each(?))")
                      .arg(columns, name)},
      {&heldBefore_, QStringLiteral("SELECT %1 FROM temp.orvane_held WHERE MergedFrom = ?").arg(columns)},
      // Only while the row holds what this run wrote into it.
      {&restore_, QStringLiteral("UPDATE main.%1 SET (%2) = (SELECT %2 FROM temp.orvane_held WHERE MergedFrom = ?) "
                                 "WHERE ID = ? AND (%2) IS (SELECT %2 FROM temp.orvane_wrote WHERE MergedFrom = ?) "
                                 "RETURNING ID")
                      .arg(name, columns)},
  };
  for (const auto& [statement, sql] : kept)
    if (!statement->Prepare(target_, sql)) return FailTarget(statement->LastError());

  sourceLogs_ = Native(src_ + kLogName + QLatin1Char('/'));
  StartRun();
  if (!TakeOverInserted()) return;
  if (phase_ != Phase::TakeOver) StartRows();
}

void Transfer::StartRows() {
  QList<QVariantList> rows;
  if (!source_.Execute(QStringLiteral("SELECT COUNT(*) FROM ") +
                           localdb::QuoteName(mDBOperations::DatalogTableDef().name),
                       {}, &rows))
    return FailDb(nullptr, source_.Path(), source_.LastError());
  total_ = rows.value(0).value(0).toLongLong();
  lastId_ = 0;
  window_.clear();
  windowAt_ = 0;
  lastWindow_ = false;
  phase_ = Phase::MergeRows;
}

bool Transfer::FetchWindow() {
  ahead_.clear();
  if (!source_.Execute(fetch_, {lastId_}, &window_)) {
    FailDb(nullptr, source_.Path(), source_.LastError());
    return false;
  }
  windowAt_ = 0;
  lastWindow_ = window_.size() < kFetchRows;
  return true;
}

void Transfer::MergeRow() {
  if (windowAt_ >= window_.size() && !lastWindow_ && !FetchWindow()) return;
  const bool rowLeft = windowAt_ < window_.size();
  if (!rowLeft && (!lastWindow_ || merged_.upper_bound(lastId_) == merged_.end())) return StartPass();
  // What the rows the destination held with logs of their own have, durable
  // before the write lock is taken.
  if (pairFirst_) {
    pairFirst_ = false;
    if (!PairAhead()) return;
  }

  // The window is written within this step: no other event runs while the
  // destination is write-locked.
  if (!target_.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return FailTarget(target_.LastError());
  inTransaction_ = true;
  // Under the write lock: a take-back marks the run before it deletes.
  if (TakenBack()) return;
  windowVersion_ = DataVersion();
  windowPutBack_ = false;
  QElapsedTimer held;
  held.start();
  pairs_.clear();
  pairTexts_.clear();
  windowInserted_.clear();
  do {
    const bool more = windowAt_ < window_.size();
    if (!more && !lastWindow_) break;
    const qint64 next = more ? window_.at(windowAt_).value(0).toLongLong() : std::numeric_limits<qint64>::max();
    // Merged by an earlier pass, not in the source any more.
    if (const auto gone = merged_.upper_bound(lastId_); gone != merged_.end() && gone->first < next) {
      lastId_ = gone->first;
      if (!Unmerge(gone)) return;
      continue;
    }
    if (!more) break;
    const qint64 before = lastId_;
    if (!MergeOne(window_.at(windowAt_++))) return;
    if (pairFirst_) {
      // The window ends before that row.
      --windowAt_;
      lastId_ = before;
      break;
    }
  } while (held.elapsed() < kWindowMs);
  if (!FlushEntries()) return;
  // The window's rows are in; their logs follow, so that no log stands in
  // the destination for a row that is not there.
  if (!target_.Execute(QStringLiteral("COMMIT"))) return FailTarget(target_.LastError());
  inTransaction_ = false;
  NoteHold(held.nsecsElapsed());
  unplaced_.insert(windowInserted_);
  windowInserted_.clear();
  pairAt_ = 0;
  phase_ = Phase::MergeLogs;
  Reached("window");
}

bool Transfer::MergeOne(const QVariantList& row) {
  const qint64 id = row.value(0).toLongLong();
  lastId_ = id;
  QVariantList values = row.mid(1);
  values[2] = StoredDate(values.value(2));
  const size_t key = KeyOf(values.value(0), values.value(1), values.value(2));
  const QString charge = values.value(0).toString() + QStringLiteral(" #") + values.value(1).toString() +
                         QStringLiteral(" logged on ") + values.value(2).toString();
  const auto failed = [this](const localdb::Statement& statement) {
    FailTarget(statement.LastError());
    return false;
  };
  // A row the destination held with a log of its own is written only while
  // its pair, durable before the window began, names what it has and gets.
  const auto pairedAhead = [&](qint64 target) {
    bool ended = false;
    pairFirst_ = !PairedAhead(target, values, &ended) && !ended;
    return !ended;
  };
  qint64 target = 0;
  auto it = merged_.find(id);
  if (it != merged_.end() && it->second.key == key) {
    if (!it->second.inserted && (!pairedAhead(it->second.target) || pairFirst_)) return Running();
    // The row it gave before, unless another PC removed that meanwhile.
    QList<QVariantList> updated;
    if (!update_.Run(values + QVariantList{it->second.target}, &updated)) return failed(update_);
    if (!updated.isEmpty()) target = it->second.target;
    if (target != 0 && !it->second.inserted && !wrote_.Run({id, target})) return failed(wrote_);
  }
  if (target == 0) {
    // New, given another battery or date, or its row gone: paired by its key.
    if (it != merged_.end() && !Unmerge(it, it->second.key != key)) return false;
    target = PairedBefore(id, values.mid(0, 3));
    if (target < 0) return false;
    const bool inserted = target == 0;
    if (!inserted && (!pairedAhead(target) || pairFirst_)) return Running();
    if (inserted) {
      if (!insert_.Run(values)) return failed(insert_);
      target = insert_.LastInsertId().toLongLong();
      // Its entry is written with the window, marked when the source charge
      // has no log: such a row lacks nothing.
      windowAdds_.append({target, id});
      struct stat st {};
      if (::stat(SourceLogPath(id).constData(), &st) != 0 || !S_ISREG(st.st_mode)) noLog_.insert(target);
      entered_.insert(target);
      windowInserted_.insert(id, charge);
    } else if (!keep_.Run({id, target})) {
      return failed(keep_);
    } else if (!update_.Run(values + QVariantList{target})) {
      return failed(update_);
    } else if (!wrote_.Run({id, target})) {
      return failed(wrote_);
    }
    Merged& merged = merged_[id];
    merged.target = target;
    merged.inserted = inserted;
    merged.key = key;
    // Its log was just looked at: the look after the window takes that.
    merged.looked = inserted;
    merged.logThere = inserted && !noLog_.contains(target);
    paired_.insert(target, id);
  }
  // The row holds now what its pair names as written; its log goes aside
  // under the pair's letters.
  if (Merged& merged = merged_.at(id); !merged.inserted)
    if (const auto d = durable_.find(merged.target); d != durable_.end()) {
      d->found = d->values;
      if (merged.pair == 0) merged.pair = d->random;
    }
  pairs_.append(id);
  pairTexts_.append(QStringLiteral("Transferring: ") + charge);
  return true;
}

qint64 Transfer::Unpaired(const QVariantList& key, const QSet<qint64>* taken) {
  // In the order of their IDs, so that a merge run again pairs as before.
  qint64 after = std::numeric_limits<qint64>::min();
  for (;;) {
    QList<QVariantList> found;
    if (!find_.Run(key + QVariantList{after}, &found)) {
      FailTarget(find_.LastError());
      return -1;
    }
    for (const QVariantList& row : std::as_const(found)) {
      after = row.value(0).toLongLong();
      if (!paired_.contains(after) && (!taken || !taken->contains(after))) return after;
    }
    if (found.size() < kFindRows) return 0;
  }
}

QByteArray Transfer::SourceLogPath(qint64 id) const {
  char name[32];
  std::snprintf(name, sizeof name, "%07lld.dat", static_cast<long long>(id));
  return sourceLogs_ + name;
}

bool Transfer::Unmerge(std::map<qint64, Merged>::iterator it, bool reKeyed) {
  const qint64 sourceId = it->first;
  ahead_.clear();  // a row it held may be free again
  const Merged merged = it->second;
  copies_.remove(SourceLog(src_, sourceId));
  merged_.erase(it);
  paired_.remove(merged.target);
  unplaced_.remove(sourceId);
  windowInserted_.remove(sourceId);
  const QString log = TargetLog(merged);
  placed_.remove(log);  // no copy of the source to prove there any more
  if (!merged.inserted) {
    // Gone from the source, it stays as the pass left it.
    const bool ok = !reKeyed || PutBackHeld(sourceId, merged);
    RemoveAside(merged);
    return ok;
  }
  if (OwnLogThere(merged)) ::unlink(Native(log).constData());
  if (!delete_.Run({merged.target})) {
    FailTarget(delete_.LastError());
    return false;
  }
  // Its entry goes with it, written already or still to be written.
  const qsizetype unwritten = windowAdds_.removeIf([&merged](const auto& add) { return add.first == merged.target; });
  if (entered_.remove(merged.target) && unwritten == 0 && !entryDrop_.Run({merged.target, run_})) {
    FailTarget(entryDrop_.LastError());
    return false;
  }
  return true;
}

bool Transfer::PutBackHeld(qint64 sourceId, const Merged& merged) {
  const QString log = TargetLog(merged);
  // The log as this run left it: the one it placed, or the row's own where
  // the source had none.
  const bool logAsLeft = merged.logPlaced ? OwnLogThere(merged) : merged.aside == 0;
  QList<QVariantList> restored;
  if (logAsLeft && !restore_.Run({sourceId, merged.target, sourceId}, &restored)) {
    FailTarget(restore_.LastError());
    return false;
  }
  bool whole = logAsLeft && !restored.isEmpty();
  if (whole) {
    if (merged.aside != 0) {
      whole = ::rename(Native(AsideOf(merged)).constData(), Native(log).constData()) == 0;
      if (whole) {
        windowPutBack_ = true;
        Reached("held put back");
      }
    } else if (merged.logPlaced)
      ::unlink(Native(log).constData());
  }
  // Named with the log it keeps: the one this run placed (its own goes
  // with the merge), its own where none was placed, or none.
  if (!whole && leftAsMerged_.size() < kKeptNamed) {
    const QString which = !LookAt(log).file  ? QStringLiteral("without a log")
                          : OwnLogThere(merged) ? QStringLiteral("with the log the merge placed ") + log
                          : !merged.logPlaced   ? QStringLiteral("with its own log ") + log
                                                : QStringLiteral("with the log ") + log;
    leftAsMerged_.append(dst_ + kDbName + QStringLiteral(" (ID %1), ").arg(merged.target) + which);
  }
  return true;
}

void Transfer::MarkNoLog(const Merged& merged, bool noLog) {
  if (merged.inserted && marks_.value(merged.target, noLog_.contains(merged.target)) != noLog)
    marks_.insert(merged.target, noLog);
}

QString Transfer::TargetLog(const Merged& merged) const {
  return dst_ + kLogName + QLatin1Char('/') + LogName(merged.target);
}

bool Transfer::OwnLogThere(const Merged& merged) const {
  return merged.logPlaced &&
         MarkOf(TargetLog(merged)) == Mark{merged.logDevice, merged.logInode, merged.logChanged};
}

QString Transfer::AsideOf(const Merged& merged) const {
  return dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(LogName(merged.target), merged.aside);
}

void Transfer::RemoveAside(const Merged& merged) {
  if (merged.aside != 0) ::unlink(Native(AsideOf(merged)).constData());
}

void Transfer::MergeLog() {
  if (LookAtLogs(pairs_, &pairAt_, &pairTexts_)) phase_ = Phase::MergeRows;
}

bool Transfer::LookAtLogs(const QList<qint64>& ids, qsizetype* at, const QStringList* texts) {
  QElapsedTimer clock;
  clock.start();
  while (*at < ids.size()) {
    if (texts) {
      // A charge counts as transferred with its log.
      ++done_;
      emit Progress(done_, std::max(total_, done_), texts->value(*at));
    }
    const qint64 id = ids.at((*at)++);
    // A row this run inserted that gets its first log in a later pass (its
    // source had none before) is taken back as well if that fails.
    if (const auto m = merged_.find(id);
        m != merged_.end() && m->second.inserted && !m->second.logPlaced && !unplaced_.contains(id))
      unplaced_.insert(id, dst_ + kDbName + QStringLiteral(" (ID %1)").arg(m->second.target));
    MergeLogOf(id);
    if (Running()) unplaced_.remove(id);
    const auto it = merged_.find(id);
    if (!Running() || (it != merged_.end() && !it->second.logMissing) || clock.elapsed() >= kWindowMs)
      return false;
  }
  return true;
}

void Transfer::MergeLogOf(qint64 sourceId) {
  const auto it = merged_.find(sourceId);
  if (it == merged_.end()) return;
  Merged& merged = it->second;
  const QString from = SourceLog(src_, sourceId);
  // A charge without its log is passed over and looked at again by every
  // pass; a link to no file is named. A row inserted by the window just
  // written had its log looked at as it was inserted.
  const bool there = merged.looked ? merged.logThere : QFileInfo(from).isFile();
  merged.looked = false;
  if (!there) {
    if (LookAt(from).link && !leftBehind_.contains(from)) leftBehind_.append(from);
    // Copied before and gone since, its row still there: a change, once.
    if (copies_.remove(from) && copiedOnce_) {
      passChanged_ = true;
      changed_ = from;
    }
    merged.logMissing = true;
    MarkNoLog(merged, true);
    return;
  }
  merged.logMissing = false;
  MarkNoLog(merged, false);
  const QString log = dst_ + kLogName, to = TargetLog(merged);
  const QString id = QString::number(sourceId);
  if (kept_.contains(id) || (copies_.value(from).to == to && Unchanged(from))) return;
  QString why;
  const Entry folder = LookAt(log);
  if (const int e = InTheWay(folder, true, &why)) return Fail(nullptr, e, mLibrary::FileError{e, log, why}.Text());
  if (folder.error == ENOENT &&
      ::mkdir(Native(log).constData(), ModeOf(src_ + kLogName, ModeOf(src_, 0755))) != 0) {
    const int e = errno;
    return Fail(nullptr, e, mLibrary::FileError{e, log, QString()}.Text());
  }
  if (const int e = InTheWay(LookAt(to), false, &why)) return Fail(nullptr, e, mLibrary::FileError{e, to, why}.Text());
  if (copiedOnce_) {
    passChanged_ = true;
    changed_ = from;
  }
  // Over the log this run placed there; else the log of a row this run
  // inserted is placed where nothing is, and that of a row the destination
  // held before takes the place of the row's own, which waits aside (the
  // first time) until the merge ends.
  const bool own = OwnLogThere(merged);
  // A claim left there by a transfer that ended is no file of anyone's.
  if (!own) mLibrary::RemoveGoneClaim(to);
  const bool aside = !own && !merged.inserted && merged.aside == 0 && LookAt(to).file;
  const Into into = own || (!merged.inserted && !aside && merged.aside != 0) ? Into::Over : Into::Free;
  Merged held = merged;
  if (aside) {
    // A log that appeared since the row was written gets its pair now,
    // durable before the log goes aside.
    if (QString why; merged.pair == 0 && !WritePairs({sourceId}, &why)) return Fail(nullptr, EIO, why);
    held.aside = merged.pair;
  }
  // The row's pair names the log placed at its name: its digest, taken
  // while it is copied, is told before it takes its place.
  const bool paired = !merged.inserted && merged.pair != 0;
  QByteArray digest;
  qint64 size = -1;
  QString noted;
  bool setAside = false;
  const auto before = [&] {
    if (paired) {
      size = QFileInfo(from).size();
      if (!NotePlacing(merged, size, digest, &noted) && noted.isEmpty()) noted = QStringLiteral("not written");
    }
    if (aside) setAside = ::rename(Native(to).constData(), Native(AsideOf(held)).constData()) == 0;
  };
  bool copied = true;
  if (!localdb::QuickCheck(from, nullptr)) {
    kept_.insert(id);
    // The destination's whole log of the charge is worth more than a
    // damaged one: it stays.
    if (QFileInfo(to).isFile() && localdb::QuickCheck(to, nullptr)) {
      wholeKept_.append(from);
      return;
    }
    KeepLog(from, id);
    mLibrary::FileError error;
    copied = CopyWhole(into == Into::Over, from, to, &error, &way_, before, paired ? &digest : nullptr);
    if (copied)
      RecordPlaced(to);
    else
      Fail(nullptr, error.number,
           into == Into::Over || error.number != EEXIST ? error.Text() : ClaimedOr(to, Occupied(to)));
  } else {
    copied = CopyProved(nullptr, from, to, to, into, before, paired ? &digest : nullptr);
  }
  if (setAside) {
    // The row's own log back in its place when this one could not take it.
    mLibrary::FileError error;
    if (copied)
      merged.aside = held.aside;
    else if (!mLibrary::PlaceWithoutReplacing(AsideOf(held), to, &error, &way_))
      reason_ += QStringLiteral("\n") + AsideOf(held) +
                 QStringLiteral(": the destination's own log of that charge, left here (%1)").arg(error.Text());
  }
  if (!copied) return;
  if (const Mark placed = MarkOf(to); placed.changed >= 0) {
    merged.logPlaced = true;
    merged.logDevice = placed.device;
    merged.logInode = placed.inode;
    merged.logChanged = placed.changed;
  }
  if (paired && !noted.isEmpty()) return Fail(nullptr, EIO, noted);
  if (paired) NotePlaced(merged, size, digest);
}

}  // namespace fleettransfer
