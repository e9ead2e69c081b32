// What goes at the end: what the transfer made, on a failure; the source,
// each file under its own lock once proved; leftovers of ended transfers.
#include "fleet/fleet_transfer_parts.h"

namespace fleettransfer {

using namespace parts;

namespace {

// Removes from folder the side entries this machine's transfers made whose
// process is proved gone (mLibrary::SideOwnerGone): only names of the forms
// they make, whole names (and a database's companions of them), never
// through a link (a link of such a name is itself removed); and a claim at
// the database's name. Those forms: a side file or folder, a marker, a
// probe, a log kept aside, and the side file that earlier versions made of
// a staged database's side name. A staging folder goes only while its
// marker names it; one of the earlier form (no marker) only when its
// process no longer runs.
void SweepFolder(const QString& folder) {
  static const QString names =
      QStringLiteral("ZyFleet\\.dat|[0-9]{7,}\\.dat|%1|%2|%3|%4x*|"
                     "\\.ZyFleet\\.dat\\.[0-9A-Za-z_-]+(?:\\.[0-9]+){1,2}\\.[0-9a-z]+")
          .arg(QRegularExpression::escape(kLogName), QRegularExpression::escape(kPlaceMarker),
               QRegularExpression::escape(kLogMarker), QRegularExpression::escape(kProbe));
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("\\.(%1)\\.([0-9A-Za-z_-]+)\\.([0-9]+)\\.([0-9]+)\\.[0-9a-z]{%2}(-journal|-wal|-shm)?")
          .arg(names)
          .arg(mLibrary::kSideRandomLength)));
  static const QRegularExpression earlier(QRegularExpression::anchoredPattern(
      QStringLiteral("\\.(%1)\\.([0-9A-Za-z_-]+)\\.([0-9]+)\\.[0-9a-z]+(-journal|-wal|-shm)?").arg(names)));
  const QStringList entries =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : entries) {
    const QString path = folder + QLatin1Char('/') + name;
    if (name == kDbName) {
      mLibrary::RemoveGoneClaim(path);
      continue;
    }
    const Entry e = LookAt(path);
    if (AsideWithPair(folder, name)) continue;  // PutBackPairs could not put it back yet
    if (QRegularExpressionMatch m = form.match(name); m.hasMatch()) {
      if (!mLibrary::SideOwnerGone(m.captured(2), m.captured(3).toLongLong(), m.captured(4).toLongLong()) ||
          (e.folder && !LookAt(StagingMarker(path)).file))
        continue;
    } else if (QRegularExpressionMatch m = earlier.match(name); m.hasMatch()) {
      if (!mLibrary::SideOwnerGone(m.captured(2), m.captured(3).toLongLong(), -1)) continue;
    } else {
      continue;
    }
    std::error_code ec;
    if (e.folder)
      fs::remove_all(FsPath(path), ec);  // links inside are removed, not followed
    else
      ::unlink(Native(path).constData());
  }
}

}  // namespace

// The staging folder's marker: a file inside it of the folder's own name.
QString parts::StagingMarker(const QString& folder) {
  return folder + QLatin1Char('/') + QFileInfo(folder).fileName();
}

int parts::MarkStaging(const QString& folder) {
  const int fd =
      ::open(Native(StagingMarker(folder)).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

void Transfer::SweepLeftovers() {
  for (const QString& folder : {src_, dst_}) PutBackPairs(folder);
  for (const QString& folder : {src_, dst_})
    for (const QString& path : {NoSlash(folder), folder + kLogName})
      if (const Entry e = LookAt(path); e.folder) SweepFolder(path);
}

void Transfer::RemoveMade() {
  // A placed database that another program wrote into is a fleet in use:
  // it stays, and so do the logs of its charges placed with it.
  const QString db = dst_ + kDbName;
  const auto placedDb = madeIds_.constFind(db);
  if (placedDb != madeIds_.cend() && placed_.contains(db) &&
      IdentityOf(db) == Identity{dev_t(placedDb->first), ino_t(placedDb->second)} && !PlacedStill(db)) {
    keptMade_.append(db);
    if (made_.contains(dst_ + kLogName))
      keptMade_.append(dst_ + kLogName + QStringLiteral(" (the logs of its charges, kept with it)"));
    made_.clear();
    madeIds_.clear();
    staging_.clear();
    return;
  }
  // Newest first: files before the folders that hold them. What is no
  // longer what this transfer made (another program's now) stays, named.
  for (auto it = made_.crbegin(); it != made_.crend(); ++it) {
    const QString& path = *it;
    struct stat st {};
    const bool there = ::lstat(Native(path).constData(), &st) == 0;
    if (!there) continue;
    const auto made = madeIds_.constFind(path);
    const bool same = made != madeIds_.cend() && made->first == quint64(st.st_dev) &&
                      made->second == quint64(st.st_ino) && (!placed_.contains(path) || PlacedStill(path));
    if (!same) {
      if (keptMade_.size() < kKeptNamed) keptMade_.append(path);
      continue;
    }
    std::error_code ec;
    if (path == staging_)
      fs::remove_all(FsPath(path), ec);  // filled by this transfer alone
    else if (S_ISDIR(st.st_mode))
      ::rmdir(Native(path).constData());  // only when emptied
    else
      ::unlink(Native(path).constData());
  }
  made_.clear();
  madeIds_.clear();
  staging_.clear();
}

bool Transfer::RemoveProved(const QString& path) {
  const Copy copy = copies_.value(path);
  bool removed = false;
  QString why;
  if (!copy.proved) {
    why = QStringLiteral("no proved copy");
  } else if (!TargetStill() || (copy.final != dst_ + kDbName && !PlacedStill(copy.final))) {
    // The new location stands; what its copy no longer holds stays here.
    why = QStringLiteral("its copy at ") + copy.final + QStringLiteral(" was removed or replaced");
  } else if (IsDatabaseName(QFileInfo(path).fileName())) {
    localdb::DbError error;
    switch (localdb::RemoveIfUnchanged(path, copy.proof.stamp, &error)) {
      case localdb::Removal::Removed: removed = true; break;
      case localdb::Removal::Changed: why = QStringLiteral("changed after its copy"); break;
      case localdb::Removal::Failed: why = localdb::WithoutFile(error, path); break;
    }
  } else {
    Proof now;
    removed = ReadProof(path, &now) && now == copy.proof && ::unlink(Native(path).constData()) == 0;
    if (!removed) why = QStringLiteral("changed after its copy");
  }
  Reached("removal");
  if (!removed && notRemoved_.size() < kKeptNamed) notRemoved_.append(path + QStringLiteral(" (") + why + u')');
  return removed;
}

void Transfer::RemoveCopiedSource() {
  const QString srcLog = src_ + kLogName;
  // Without the database gone the logs stay with it.
  if (!RemoveProved(src_ + kDbName)) return;
  QStringList folders;
  QDirIterator it(srcLog, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    const QString relative = QDir(srcLog).relativeFilePath(path);
    if (info.isDir() && !info.isSymLink()) {
      folders.append(path);
      continue;
    }
    // Left behind (named already), a companion, a kept log: they stay.
    if (leftBehind_.contains(path) || IsCompanion(info.fileName()) || kept_.contains(relative)) continue;
    RemoveProved(path);
  }
  // The emptied folders, deepest first; a folder with something left stays
  // (what is left was named already, or is no file of the fleet's).
  std::sort(folders.begin(), folders.end(),
            [](const QString& a, const QString& b) { return a.size() > b.size(); });
  folders.append(srcLog);
  for (const QString& folder : std::as_const(folders))
    if (IdentityOf(folder) && ::rmdir(Native(folder).constData()) != 0 && errno != ENOTEMPTY &&
        errno != EEXIST && notRemoved_.size() < kKeptNamed)
      notRemoved_.append(folder);
}

void Transfer::RemoveMergedSource() {
  // The database, then the logs of the rows merged: the logs of rows that
  // came after the last pass have no copy and stay.
  const localdb::FileStamp stamp = sourceStamp_;
  if (!TargetStill()) {
    notRemoved_.prepend(src_ + kDbName + QStringLiteral(" (the fleet database merged into at ") + dst_ + kDbName +
                        QStringLiteral(" was removed or replaced)"));
    return;
  }
  localdb::DbError error;
  const localdb::Removal removal = localdb::RemoveIfUnchanged(src_ + kDbName, stamp, &error);
  Reached("removal");
  if (removal != localdb::Removal::Removed) {
    notRemoved_.prepend(src_ + kDbName);
    return;
  }
  for (const auto& [id, merged] : merged_) {
    const QString log = src_ + kLogName + QLatin1Char('/') + LogName(id);
    if (kept_.contains(QString::number(id)) || !copies_.contains(log)) continue;
    RemoveProved(log);
  }
}

}  // namespace fleettransfer
