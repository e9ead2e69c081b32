// Copy and move: the database and the logs copied into side entries, proved
// against their source, and placed at the end.
#include "fleet/fleet_transfer_parts.h"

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
    made_.append(f);
  }
  return true;
}

void Transfer::CopyDatabase() {
  const QString from = src_ + kDbName, to = dst_ + kDbName;
  if (!IdentityOf(from)) {
    const int e = errno;
    return Fail("Fleet", e, mLibrary::FileError{e, from, QString()}.Text());
  }
  localdb::DbError dbError;
  if (!localdb::QuickCheck(from, &dbError)) return FailDb("Fleet", from, dbError);
  if (!CopyProved("Fleet", from, to, to)) return;
  made_.append(to);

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
  made_.append(staging_);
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
  if (!info.isFile() || IsCompanion(info.fileName()) || kept_.contains(relative)) return;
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
  struct stat st {};
  if (::stat(Native(path).constData(), &st) != 0) return false;
  proof->stamp.device = st.st_dev;
  proof->stamp.inode = st.st_ino;
  proof->stamp.size = st.st_size;
  proof->stamp.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  proof->modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool Transfer::CopyProved(const char* step, const QString& from, const QString& to, const QString& shown) {
  Proof before, after;
  // Unreadable or locked for long counts as changed: the next pass copies again.
  const bool known = ReadProof(from, &before);
  mLibrary::FileError error;
  if (!mLibrary::ReplaceFileWithCopy(from, to, {}, &error, KindOf(from))) {
    // Written to while it was read back: not a failure, a change the next
    // pass copies again (the target is as it was).
    if (known && error.number == EIO && !error.reason.isEmpty() && ReadProof(from, &after) &&
        !(after == before)) {
      copies_[from] = Copy{to, after, false};
      return true;
    }
    if (error.path == to) error.path = shown;
    Fail(step, error.number, error.Text());
    return false;
  }
  Copy& copy = copies_[from];
  copy.to = to;
  copy.proved = known && ReadProof(from, &after) && after == before && !after.stamp.wal;
  copy.proof = after;
  // Its stamp proves nothing: copied once, kept in the source.
  if (known && before.stamp.wal) walKept_.insert(from);
  return true;
}

bool Transfer::PlaceLogs() {
  const QString log = dst_ + kLogName;
  const auto failed = [this](int e, const QString& path, const QString& why) {
    Fail("Logs", e, mLibrary::FileError{e, path, why}.Text());
    return false;
  };
  UnmarkStaging(staging_);
  QString why;
  const Entry existing = LookAt(log);
  if (const int e = InTheWay(existing, true, &why)) return failed(e, log, why);
  if (existing.error == ENOENT) {
    if (::rename(Native(staging_).constData(), Native(log).constData()) != 0) return failed(errno, log, QString());
    made_.replaceInStrings(staging_, log);
    staging_.clear();
    return true;
  }
  // Into the Log/ that is there: every new file is whole by now.
  QDirIterator it(staging_, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString from = it.next();
    const QString to = log + QLatin1Char('/') + QDir(staging_).relativeFilePath(from);
    const bool folder = it.fileInfo().isDir();
    const Entry there = LookAt(to);
    if (const int e = InTheWay(there, folder, &why)) return failed(e, to, why);
    if (folder) {
      if (there.error == ENOENT && ::mkdir(Native(to).constData(), ModeOf(from, 0755)) != 0)
        return failed(errno, to, QString());
    } else if (::rename(Native(from).constData(), Native(to).constData()) != 0) {
      return failed(errno, to, QString());
    }
  }
  std::error_code ec;
  fs::remove_all(FsPath(staging_), ec);
  made_.removeAll(staging_);
  staging_.clear();
  return true;
}

bool Transfer::SyncDestination() {
  // The folders that got new entries: the destination, Log/ and its folders,
  // and the parent of each folder made.
  QStringList folders{NoSlash(dst_)};
  for (const QString& made : std::as_const(made_)) folders.append(QFileInfo(made).path());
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
