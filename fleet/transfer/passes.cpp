// The passes after the first copy or merge, and the proofs that the source
// still holds what was copied.
#include "fleet/transfer/parts.h"

namespace fleettransfer {

using namespace parts;

bool Transfer::Unchanged(const QString& from) const {
  const auto it = copies_.constFind(from);
  if (it == copies_.cend() || !it->proved) return false;
  Proof now;
  return ReadProof(from, &now) && now == it->proof;
}

void Transfer::StartPass() {
  const QString db = src_ + kDbName;
  if (!copiedOnce_) {
    copiedOnce_ = true;
    Reached("copied");
  } else {
    // A pass that found nothing ends clean only when the source database
    // is still as it was when the pass began: a commit while its logs were
    // looked at is carried by one more pass.
    if (!passChanged_) {
      localdb::FileStamp now;
      const bool same = merge_ ? localdb::ReadStamp(db, &now, nullptr) && now == sourceStamp_ && !now.wal
                               : Unchanged(db);
      if (!same) {
        passChanged_ = true;
        changed_ = db;
      }
    }
    if (passChanged_ && ++passes_ >= kPasses) {
      if (!merge_) RemoveMade();
      reason_ = changed_ + QStringLiteral(": changed during the transfer; another PC may be recording "
                                          "into this fleet; stop it and try again");
      return End(Outcome::SourceChanged);
    }
    if (!passChanged_) {
      // The marks of rows found without their logs are in before the save.
      if (merge_ && !FlushMarks()) return;
      phase_ = Phase::Finish;
      return;
    }
  }
  passChanged_ = false;
  checkAt_ = 0;
  if (merge_) {
    // A commit since the pass began: the rows are merged again, each into
    // the row it gave before (nothing doubles).
    localdb::FileStamp now;
    if (!localdb::ReadStamp(db, &now, nullptr) || now != sourceStamp_ || now.wal) {
      passChanged_ = true;
      changed_ = db;
      sourceStamp_ = now;
      lastId_ = 0;
      done_ = 0;
      window_.clear();
      windowAt_ = 0;
      lastWindow_ = false;
      phase_ = Phase::MergeRows;
      return;
    }
    checkIds_.clear();
    for (const auto& [id, merged] : merged_) checkIds_.append(id);
  } else {
    checks_ = QStringList{db};
    QDirIterator it(src_ + kLogName, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) checks_.append(it.next());
  }
  phase_ = Phase::Verify;
}

void Transfer::Verify() {
  if (merge_) {
    if (LookAtLogs(checkIds_, &checkAt_)) StartPass();
    return;
  }
  if (checkAt_ >= checks_.size()) return StartPass();
  const QString from = checks_.at(checkAt_++);
  if (from == src_ + kDbName) {
    if (Unchanged(from)) return;
    passChanged_ = true;
    changed_ = from;
    localdb::DbError dbError;
    if (!localdb::QuickCheck(from, &dbError)) return FailDb("Fleet", from, dbError);
    StageDatabase();
    return;
  }
  CopyLogEntry(from, QFileInfo(from));
}

void Transfer::KeepLog(const QString& path, const QString& id) {
  kept_.insert(id);
  if (keptCount_++ < kKeptNamed) keptNamed_.append(path);
}

bool Transfer::SourceStillAsCopied() {
  // Every file about to go, the database first: what changed since its
  // proof keeps the whole source where it is. So does a log that appeared
  // for a merged row that had none.
  QStringList files{src_ + kDbName};
  QSet<QString> missing;
  if (merge_) {
    for (const auto& [id, merged] : merged_) {
      files.append(src_ + kLogName + QLatin1Char('/') + LogName(id));
      if (merged.logMissing) missing.insert(files.last());
    }
  } else {
    files.append(copies_.keys());
  }
  for (const QString& file : std::as_const(files)) {
    if (file == src_ + kDbName && merge_) {
      localdb::FileStamp now;
      if (localdb::ReadStamp(file, &now, nullptr) && now == sourceStamp_ && !now.wal) continue;
    } else if (missing.contains(file) ? !QFileInfo(file).isFile() : !copies_.contains(file) || Unchanged(file)) {
      continue;
    }
    reason_ = file + QStringLiteral(": changed during the transfer; another PC may be recording into "
                                    "this fleet; stop it and try again");
    return false;
  }
  return true;
}

bool Transfer::ReadPlacedProof(const QString& path, Proof* proof) {
  return ReadProof(path, proof) || ReadFileProof(path, proof);
}

void Transfer::RecordPlaced(const QString& final) {
  // Unreadable: an empty proof, which no file that lies there matches.
  Proof proof;
  if (!ReadPlacedProof(final, &proof)) proof = Proof{};
  placed_.insert(final, proof);
}

bool Transfer::PlacedStill(const QString& final) const {
  const auto it = placed_.constFind(final);
  Proof now;
  return it != placed_.cend() && it->stamp.inode != 0 && ReadPlacedProof(final, &now) && now == *it;
}

bool Transfer::Renumbered(const QString& path) const {
  // A file system that gives a file another inode number after a while (a
  // FUSE mount without use_ino and noforget) shows what this transfer made
  // as it made it but for its identity.
  const Entry e = LookAt(path);
  if (e.link) return false;
  if (e.folder) return madeIds_.contains(path);
  // A merge's destination, which others write into, by the rows this run
  // merged: each still at its ID with what this run gave it.
  if (merge_ && path == dst_ + kDbName) return MergedRowsAt(path);
  // The staged database has a side name, yet is a database.
  const bool database = IsDatabaseName(QFileInfo(path).fileName()) || (!dbStage_.isEmpty() && path == dbStage_);
  Proof now;
  if (database ? !localdb::ReadStamp(path, &now.stamp, nullptr) : !ReadPlacedProof(path, &now)) return false;
  const auto other = [&now](quint64 device, quint64 inode) {
    return now.stamp.device != device || now.stamp.inode != inode;
  };
  if (const auto it = placed_.constFind(path);
      it != placed_.cend() && it->stamp.inode != 0 && other(it->stamp.device, it->stamp.inode) &&
      now.stamp.size == it->stamp.size && now.stamp.counter == it->stamp.counter && now.stamp.wal == it->stamp.wal &&
      now.modified == it->modified)
    return true;
  // A database's copy, by the identity it was made with (staged, or placed
  // after that changed): it holds its source's counter and size.
  if (!database) return false;
  for (const Copy& copy : copies_)
    if (copy.to == path || copy.final == path)
      return other(copy.device, copy.inode) && now.stamp.size == copy.proof.stamp.size &&
             now.stamp.counter == copy.proof.stamp.counter && !now.stamp.wal;
  return false;
}

bool Transfer::MergedRowsAt(const QString& path) const {
  if (merged_.empty() || !IdentityOf(path)) return false;
  localdb::Connection conn;
  if (!conn.OpenReadOnly(path)) return false;
  const QString key = QStringLiteral("SELECT Model, Serno, ChDate FROM %1 WHERE ID = ?")
                          .arg(localdb::QuoteName(mDBOperations::DatalogTableDef().name));
  // A few suffice: another fleet holds other charges at those IDs.
  int looked = 0;
  for (auto it = merged_.cbegin(); it != merged_.cend() && looked < kKeptNamed; ++it, ++looked) {
    QList<QVariantList> rows;
    if (!conn.Execute(key, {it->second.target}, &rows) || rows.isEmpty()) return false;
    const QVariantList& row = rows.first();
    if (KeyOf(row.value(0), row.value(1), row.value(2)) != it->second.key) return false;
  }
  return true;
}

bool Transfer::TargetStill() const {
  // Other PCs commit into a shared destination, a merge's or a placed copy:
  // its identity alone counts (nothing to tell before a copy is placed).
  if (targetIdentity_ == std::pair<quint64, quint64>{0, 0}) return !merge_;
  const std::optional<Identity> now = IdentityOf(dst_ + kDbName);
  return now && now->dev == dev_t(targetIdentity_.first) && now->ino == ino_t(targetIdentity_.second);
}

bool Transfer::DestinationHolds(QString* lost) const {
  if (!TargetStill()) {
    *lost = dst_ + kDbName;
    return false;
  }
  for (auto it = placed_.cbegin(); it != placed_.cend(); ++it)
    if (it.key() != dst_ + kDbName && !PlacedStill(it.key())) {
      *lost = it.key();
      return false;
    }
  return true;
}

QString Transfer::Appeared() const {
  return dst_ + QStringLiteral(": another fleet appeared in the destination during the transfer");
}

QString Transfer::WrittenInto(const QString& taken) const {
  return taken + QStringLiteral(": a file lies there that this transfer did not make, and the fleet database it "
                                "placed at %1 was written into meanwhile (another transfer may be merging into it)")
                     .arg(dst_ + kDbName);
}

QString Transfer::ClaimedOr(const QString& path, const QString& otherwise) {
  return mLibrary::ClaimAt(path) == mLibrary::Claim::Running ? Claimed(path) : otherwise;
}

QString Transfer::Occupied(const QString& log) const {
  // Most often the log of a charge deleted from the destination's table
  // whose number the merge's new charge was given again.
  return log + QStringLiteral(": a file lies there for a charge the destination did not hold; the merge "
                              "does not replace what it did not make. Move it away and try again.");
}

QString Transfer::Lost(const QString& final, const QString& copy) const {
  // A take-back puts the rows' own logs back over those placed.
  if (const QString met = TakeBackMet(); !met.isEmpty()) return met;
  const QString cause = QStringLiteral("most likely because the share does not keep inode numbers (a FUSE mount: "
                                       "mount it with the options use_ino and noforget)");
  if (!copy.isEmpty() && Renumbered(copy))
    return final +
           QStringLiteral(": its copy %1 shows another inode number than when it was made, %2").arg(copy, cause);
  if (copy.isEmpty() && Renumbered(final)) {
    if (merge_ && final == dst_ + kDbName)
      return final + QStringLiteral(": the fleet database merged into shows another inode number than when the "
                                    "transfer began, ") + cause;
    return final + QStringLiteral(": the file there shows another inode number than when it was placed, ") + cause;
  }
  if (merge_ && final == dst_ + kDbName)
    return final + QStringLiteral(": the fleet database merged into was removed or replaced during the transfer");
  return final + QStringLiteral(": the copy placed there was removed or replaced during the transfer");
}

}  // namespace fleettransfer
