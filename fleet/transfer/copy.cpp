// Copy and move: the database and the logs copied into side entries, proved
// against their source, and placed at the end.
#include "fleet/transfer/parts.h"

namespace fleettransfer {

using namespace parts;

bool Transfer::MakeFolder(const QString& folder, const QString& like) {
  QStringList missing;
  for (QString f = QDir::cleanPath(folder); !IdentityOf(f);) {
    missing.prepend(f);
    const QString parent = QFileInfo(f).path();
    if (parent == f) break;
    f = parent;
  }
  const mode_t mode = ModeOf(like, 0755);
  for (const QString& f : std::as_const(missing)) {
    if (::mkdir(Native(f).constData(), mode) != 0) {
      const int e = errno;
      Fail(like.endsWith(kLogName) ? "Logs" : "Fleet", e, mLibrary::FileError{e, f, QString()}.Text());
      return false;
    }
    AddMade(f);
  }
  return true;
}

void Transfer::AddMade(const QString& path) {
  struct stat st {};
  if (::lstat(Native(path).constData(), &st) == 0) madeIds_.insert(path, {st.st_dev, st.st_ino});
  if (!made_.contains(path)) made_.append(path);
}

void Transfer::CopyDatabase() {
  const QString from = src_ + kDbName, to = dst_ + kDbName;
  if (!IdentityOf(from)) {
    const int e = errno;
    return Fail("Fleet", e, mLibrary::FileError{e, from, QString()}.Text());
  }
  localdb::DbError dbError;
  if (!localdb::QuickCheck(from, &dbError)) return FailDb("Fleet", from, dbError);
  // The database takes its place only in Finish, when everything is there:
  // until then no other transfer can take the destination for a fleet and
  // merge into it.
  if (!StageDatabase()) return;

  // The logs gather in a folder of this transfer's own and take the place
  // of Log/ only when all are there: files of that name in an existing Log/
  // stay as they are until then.
  const QString srcLog = src_ + kLogName;
  const mode_t mode = ModeOf(srcLog, ModeOf(src_, 0755));
  for (int attempt = 0; attempt < 100 && staging_.isEmpty(); ++attempt) {
    const QString candidate = dst_ + mLibrary::SideName(kLogName);
    if (::mkdir(Native(candidate).constData(), mode) == 0)
      staging_ = candidate;
    else if (errno != EEXIST)
      break;
  }
  if (staging_.isEmpty()) {
    const int e = errno;
    return Fail("Logs", e, mLibrary::FileError{e, dst_ + kLogName, QString()}.Text());
  }
  AddMade(staging_);
  if (const int e = MarkStaging(staging_))
    return Fail("Logs", e, mLibrary::FileError{e, dst_ + kLogName, QString()}.Text());
  walk_ = std::make_unique<QDirIterator>(srcLog, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot |
                                                     QDir::Hidden | QDir::System,
                                         QDirIterator::Subdirectories);
  phase_ = Phase::CopyLogs;
}

void Transfer::CopyLog() {
  if (!walk_->hasNext()) {
    walk_.reset();
    StartPass();
    return;
  }
  const QString from = walk_->next();
  CopyLogEntry(from, walk_->fileInfo());
}

void Transfer::CopyLogEntry(const QString& from, const QFileInfo& info) {
  const QString relative = QDir(src_ + kLogName).relativeFilePath(from);
  const QString to = staging_ + QLatin1Char('/') + relative;
  const QString final = dst_ + kLogName + QLatin1Char('/') + relative;
  QString why;
  if (info.isSymLink()) {
    // A log moved to another disk by the operator: its file is copied (and
    // the link goes with the source). A link to no file stays, named.
    if (!info.isFile()) {
      if (!leftBehind_.contains(from)) leftBehind_.append(from);
      return;
    }
  } else if (info.isDir()) {
    if (IdentityOf(to)) return;
    if (const int e = InTheWay(LookAt(final), true, &why))
      return Fail("Logs", e, mLibrary::FileError{e, final, why}.Text());
    if (::mkdir(Native(to).constData(), ModeOf(from, 0755)) != 0) {
      const int e = errno;
      return Fail("Logs", e, mLibrary::FileError{e, final, QString()}.Text());
    }
    return;
  }
  if (!info.isFile() || IsCompanion(info.fileName()) || kept_.contains(relative) || MergeRecord(from)) return;
  if (copies_.contains(from) && Unchanged(from)) return;
  if (copiedOnce_) {
    passChanged_ = true;
    changed_ = from;
  }
  if (const int e = InTheWay(LookAt(final), false, &why))
    return Fail("Logs", e, mLibrary::FileError{e, final, why}.Text());
  // A log that fails its check is copied as it is and kept.
  if (IsDatabaseName(info.fileName()) && !localdb::QuickCheck(from, nullptr)) {
    KeepLog(from, relative);
    mLibrary::FileError error;
    if (!mLibrary::ReplaceFileWithCopy(from, to, {}, &error, KindOf(from))) {
      if (error.path == to) error.path = final;
      Fail("Logs", error.number, error.Text());
    }
    return;
  }
  CopyProved("Logs", from, to, final);
}

bool Transfer::ReadProof(const QString& path, Proof* proof) {
  *proof = Proof{};
  if (IsDatabaseName(QFileInfo(path).fileName())) return localdb::ReadStamp(path, &proof->stamp, nullptr);
  return ReadFileProof(path, proof);
}

bool Transfer::ReadFileProof(const QString& path, Proof* proof) {
  *proof = Proof{};
  struct stat st {};
  if (::stat(Native(path).constData(), &st) != 0) return false;
  proof->stamp.device = st.st_dev;
  proof->stamp.inode = st.st_ino;
  proof->stamp.size = st.st_size;
  proof->stamp.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  proof->modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool Transfer::CopyProved(const char* step, const QString& from, const QString& to, const QString& final,
                          Into into, const std::function<void()>& before, QByteArray* digest) {
  Proof was, after;
  // Unreadable or locked for long counts as changed: the next pass copies again.
  const bool known = ReadProof(from, &was);
  mLibrary::FileError error;
  QString made = to;
  const bool copied =
      into == Into::Fresh
          ? mLibrary::CopyToSideFile(from, QFileInfo(final).path(), QFileInfo(final).fileName(), &made, before,
                                     &error, KindOf(from))
          : CopyWhole(into == Into::Over, from, to, &error, &way_, before, digest);
  if (!copied) {
    // Written to while it was read back: not a failure, a change the next
    // pass copies again (the target is as it was).
    if (known && error.number == EIO && !error.reason.isEmpty() && ReadProof(from, &after) &&
        !(after == was)) {
      Copy& copy = copies_[from];
      copy = Copy{to, final, after, false, copy.device, copy.inode};
      return true;
    }
    if (into == Into::Free && error.number == EEXIST) {
      Fail(step, EEXIST, ClaimedOr(final, merge_ ? Occupied(final) : Appeared()));
      return false;
    }
    if (error.path == to || error.path == final) error.path = final;
    Fail(step, error.number, error.Text());
    return false;
  }
  Copy& copy = copies_[from];
  copy.to = made;
  copy.final = final;
  copy.proved = known && ReadProof(from, &after) && after == was && !after.stamp.wal;
  copy.proof = after;
  if (const std::optional<Identity> id = IdentityOf(made)) {
    copy.device = id->dev;
    copy.inode = id->ino;
  }
  // A merge copies into the place itself.
  if (made == final) RecordPlaced(final);
  return true;
}

bool Transfer::StageDatabase() {
  const QString from = src_ + kDbName, before = dbStage_;
  const Copy was = copies_.value(from);
  if (!CopyProved("Fleet", from, before, dst_ + kDbName, Into::Fresh, [this] { Reached("database copy"); }))
    return false;
  const QString now = copies_.value(from).to;
  if (now == before) return true;  // the source changed while it was read: the copy before stays
  dbStage_ = now;
  AddMade(now);
  if (!before.isEmpty()) {
    if (IdentityOf(before) == Identity{dev_t(was.device), ino_t(was.inode)}) ::unlink(Native(before).constData());
    made_.removeAll(before);
    madeIds_.remove(before);
  }
  return true;
}

bool Transfer::PlaceDatabase() {
  const QString to = dst_ + kDbName;
  const Copy copy = copies_.value(src_ + kDbName);
  const std::optional<Identity> staged = IdentityOf(dbStage_);
  mLibrary::FileError error;
  if (!staged || Identity{dev_t(copy.device), ino_t(copy.inode)} != *staged) {
    Fail("Fleet", ENOENT, Lost(to, dbStage_));
    return false;
  }
  if (!mLibrary::PlaceWithoutReplacing(dbStage_, to, &error, &way_)) {
    if (error.number == EEXIST)
      Fail("Fleet", EEXIST, ClaimedOr(to, Appeared()));
    else
      Fail("Fleet", error.number, mLibrary::FileError{error.number, to, error.reason}.Text());
    return false;
  }
  made_.replaceInStrings(dbStage_, to);
  madeIds_.insert(to, madeIds_.take(dbStage_));
  dbStage_.clear();
  // From here on others may write into it: it is told by its identity.
  RecordPlaced(to);
  if (const std::optional<Identity> id = IdentityOf(to)) targetIdentity_ = {id->dev, id->ino};
  return true;
}

bool Transfer::PlaceLogs() {
  const QString log = dst_ + kLogName;
  const auto failed = [this](int e, const QString& path, const QString& why) {
    // A name taken since the start (no entry of another kind) is another
    // fleet's, or that of a transfer that merged into the database placed.
    Fail("Logs", e,
         e == EEXIST && why.isEmpty()
             ? ClaimedOr(path, PlacedStill(dst_ + kDbName) ? Appeared() : WrittenInto(path))
             : mLibrary::FileError{e, path, why}.Text());
    return false;
  };
  // What the staging folder holds, as this transfer made it: only that is
  // placed and counted as made, whatever else comes into Log/ meanwhile.
  struct Staged {
    QString relative;
    bool folder;
    Identity id;
  };
  QList<Staged> staged;
  const QString marker = StagingMarker(staging_);
  QDirIterator it(staging_, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    if (path == marker || ::lstat(Native(path).constData(), &st) != 0) continue;
    staged.append({QDir(staging_).relativeFilePath(path), S_ISDIR(st.st_mode), {st.st_dev, st.st_ino}});
  }

  QString why;
  const Entry existing = LookAt(log);
  if (const int e = InTheWay(existing, true, &why)) return failed(e, log, why);
  mLibrary::FileError error;
  bool whole = false;
  if (existing.error == ENOENT) {
    // The whole folder at once; a Log/ made meanwhile is filled file by file,
    // and so is a new one where the file system cannot place a folder so
    // (a folder takes no link nor claim).
    whole = mLibrary::PlaceWithoutReplacing(staging_, log, &error);
    if (!whole && error.number != EEXIST && error.number != ENOTEMPTY) {
      if (::mkdir(Native(log).constData(), ModeOf(staging_, 0755)) == 0)
        AddMade(log);
      else if (errno != EEXIST)
        return failed(errno, log, QString());
    }
  }
  if (whole) {
    made_.replaceInStrings(staging_, log);
    madeIds_.insert(log, madeIds_.take(staging_));
    // The marker came along: until it goes, the sweep knows it in Log/.
    Reached("staging");
    ::unlink(Native(log + QLatin1Char('/') + QFileInfo(marker).fileName()).constData());
  }
  for (const Staged& entry : std::as_const(staged)) {
    const QString to = log + QLatin1Char('/') + entry.relative;
    if (!whole) {
      const QString from = staging_ + QLatin1Char('/') + entry.relative;
      const Entry there = LookAt(to);
      if (const int e = InTheWay(there, entry.folder, &why)) return failed(e, to, why);
      if (entry.folder) {
        if (there.error != ENOENT) continue;  // a folder that was there stays another's
        if (::mkdir(Native(to).constData(), ModeOf(from, 0755)) != 0) return failed(errno, to, QString());
      } else if (!mLibrary::PlaceWithoutReplacing(from, to, &error, &way_) &&
                 (error.number != EEXIST || !mLibrary::RemoveGoneClaim(to) ||
                  !mLibrary::PlaceWithoutReplacing(from, to, &error, &way_))) {
        return failed(error.number, to, error.reason);
      }
    }
    AddMade(to);
    if (!entry.folder) {
      RecordPlaced(to);
      if (IdentityOf(to) != entry.id) {
        Fail("Logs", ENOENT, Lost(to));
        return false;
      }
    }
  }
  if (!whole) {
    // Emptied but for its marker, which made it the sweep's until now.
    RemoveStaging(staging_);
    made_.removeAll(staging_);
  }
  staging_.clear();
  // Every copy must lie at its place as made: a staging folder that
  // vanished, or a file taken away, fails here with the source kept.
  for (auto c = copies_.cbegin(); c != copies_.cend(); ++c) {
    if (c.key() == src_ + kDbName) continue;
    const std::optional<Identity> now = IdentityOf(c->final);
    if (!placed_.contains(c->final) || !now || *now != Identity{dev_t(c->device), ino_t(c->inode)}) {
      Fail("Logs", ENOENT, Lost(c->final));
      return false;
    }
  }
  return true;
}

bool Transfer::SyncDestination() {
  // The folders that got new entries: the destination, Log/ and its folders,
  // and the parent of each folder made.
  QStringList folders{NoSlash(dst_)};
  for (const QString& made : std::as_const(made_))
    if (!placed_.contains(made)) folders.append(QFileInfo(made).path());
  const QString log = dst_ + kLogName;
  if (IdentityOf(log)) {
    folders.append(log);
    QDirIterator it(log, QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) folders.append(it.next());
  }
  folders.removeDuplicates();
  for (const QString& folder : std::as_const(folders)) {
    mLibrary::FileError error;
    if (!mLibrary::SyncFolder(folder, &error)) {
      Fail("Logs", error.number, error.Text());
      return false;
    }
  }
  return true;
}

}  // namespace fleettransfer
