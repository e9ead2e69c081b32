// What goes at the end: what the transfer made, on a failure; the source,
// each file under its own lock once proved; leftovers of ended transfers.
#include <QSysInfo>

#include "fleet/transfer/records.h"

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
// marker names it, inside it or moved out beside it (the moved marker
// after its folder); one of the earlier form (no marker) only when its
// process no longer runs.
void SweepFolder(const QString& folder) {
  static const QString names =
      QStringLiteral("ZyFleet\\.dat|[0-9]{7,}\\.dat|%1|%2|%3|%4x*|%5|"
                     "\\.ZyFleet\\.dat\\.[0-9A-Za-z_-]+(?:\\.[0-9]+){1,2}\\.[0-9a-z]+")
          .arg(QRegularExpression::escape(kLogName), QRegularExpression::escape(kPlaceMarker),
               QRegularExpression::escape(kLogMarker), QRegularExpression::escape(kProbe),
               QRegularExpression::escape(kStaged));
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
          (e.folder && !LookAt(StagingMarker(path)).file && !LookAt(StagedMarker(path)).file))
        continue;
      // A moved-out marker goes after the folder it names.
      if (m.captured(1) == kStaged && e.file) {
        const QString staging = StagingOf(path);
        if (const Entry s = LookAt(staging); s.folder) {
          std::error_code ec;
          fs::remove_all(FsPath(staging), ec);
          if (LookAt(staging).error != ENOENT) continue;
        }
      }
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

QString parts::StagedMarker(const QString& folder) {
  const QFileInfo info(folder);
  // ".Log.<owner>.<random>" gives ".orvane-staged.<owner>.<random>".
  return info.path() + QStringLiteral("/.") + kStaged + info.fileName().mid(1 + kLogName.size());
}

QString parts::StagingOf(const QString& stagedMarker) {
  const QFileInfo info(stagedMarker);
  return info.path() + QStringLiteral("/.") + kLogName + info.fileName().mid(1 + kStaged.size());
}

int parts::MarkStaging(const QString& folder) {
  const int fd =
      ::open(Native(StagingMarker(folder)).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  // The host, for a PC that finds the folder left: it names whose it is.
  const QByteArray host = QSysInfo::machineHostName().toUtf8();
  const bool written = mLibrary::WriteFull(fd, host.constData(), static_cast<size_t>(host.size()));
  const int e = written ? 0 : errno;
  ::close(fd);
  return e;
}

QStringList parts::OtherPcsStaging(const QString& folder) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QStringLiteral("\\.%1\\.([0-9A-Za-z_-]+)\\.[0-9]+\\.[0-9]+\\.[0-9a-z]{%2}")
          .arg(QRegularExpression::escape(kLogName))
          .arg(mLibrary::kSideRandomLength)));
  QStringList named;
  const QString base = NoSlash(folder) + QLatin1Char('/');
  for (const QString& name : QDir(base).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
    const QRegularExpressionMatch m = form.match(name);
    if (!m.hasMatch() || m.captured(1) == mLibrary::SideMachine()) continue;
    const QString path = base + name;
    QFile marker(StagingMarker(path));
    if (LookAt(marker.fileName()).link || !marker.open(QIODevice::ReadOnly)) continue;
    const QString host = QString::fromUtf8(marker.read(256)).trimmed();
    named.append(QStringLiteral("%1 (from %2, since %3)")
                     .arg(path, host.isEmpty() ? QStringLiteral("the PC with machine ID ") + m.captured(1)
                                               : QStringLiteral("the PC ") + host,
                          QFileInfo(marker).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
  }
  named.sort();
  return named;
}

QString Transfer::SweepLeftovers() {
  const QString refusal = SweepRecords();
  for (const QString& folder : {src_, dst_})
    for (const QString& path : {NoSlash(folder), folder + kLogName})
      if (const Entry e = LookAt(path); e.folder) SweepFolder(path);
  return refusal;
}

void Transfer::RemoveStaging(const QString& folder) {
  // The marker moves out first: a removal cut short leaves a folder the
  // sweep still knows as this transfer's.
  const QString moved = StagedMarker(folder);
  const bool marked = ::rename(Native(StagingMarker(folder)).constData(), Native(moved).constData()) == 0;
  if (marked) Reached("staging marker moved");
  std::error_code ec;
  fs::remove_all(FsPath(folder), ec);  // links inside are removed, not followed
  if (marked && LookAt(folder).error == ENOENT) ::unlink(Native(moved).constData());
}

void Transfer::RemoveAsides(bool checked) {
  // Once the location is saved no pass gives a row its own log back: the
  // logs kept aside for rows the destination held go (those rows keep what
  // the merge wrote).
  localdb::Connection look;
  const QString row = QStringLiteral("SELECT %1 FROM %2 WHERE ID = ?")
                          .arg(ValueColumns().join(QStringLiteral(", ")),
                               localdb::QuoteName(mDBOperations::DatalogTableDef().name));
  QStringList kept;
  for (auto& [id, merged] : merged_) {
    if (merged.aside == 0) continue;
    const auto d = durable_.constFind(merged.target);
    QList<QVariantList> now;
    // A run that failed: as the row is now, by another connection (this
    // one's window was rolled back, or it is closed).
    if (checked && !merged.inserted && LookAt(AsideOf(merged)).file &&
        (!(look.State() != 0 || look.OpenReadOnly(dst_ + kDbName)) || !look.Execute(row, {merged.target}, &now) ||
         now.isEmpty() || d == durable_.cend() || QuickDigest(now.first()) != d->values)) {
      // Its own values again (put back at another PC while this run went
      // on): its own log too, over the one this run placed.
      if (!now.isEmpty() && d != durable_.cend() && QuickDigest(now.first()) == d->own && OwnLogThere(merged) &&
          ::rename(Native(AsideOf(merged)).constData(), Native(TargetLog(merged)).constData()) == 0) {
        merged.aside = 0;
        continue;
      }
      keptPairs_.insert(dst_ + kLogName + QLatin1Char('/') + mLibrary::SideName(kHeldPair, merged.pair));
      if (kept.size() < kKeptNamed)
        kept.append(dst_ + kDbName + QStringLiteral(" (ID %1): ").arg(merged.target) + AsideOf(merged));
      merged.aside = 0;
      continue;
    }
    RemoveAside(merged);
    merged.aside = 0;
  }
  if (!kept.isEmpty())
    reason_ += QStringLiteral("\nThese charges of the destination do not hold what this merge wrote into them: the "
                              "own log each had before the merge is kept beside it, as named, with the record of its "
                              "own values, until this merge runs again:\n") +
               kept.join(u'\n');
}

void Transfer::PlaceRestOfStaging(QStringList* without) {
  // What this transfer staged, as it made it: the copies by the identity
  // they were made with; a log kept as it is (no copy recorded) as found.
  QHash<QString, Identity> made;
  for (auto c = copies_.cbegin(); c != copies_.cend(); ++c)
    if (c->to.startsWith(staging_ + QLatin1Char('/'))) made.insert(c->to, Identity{dev_t(c->device), ino_t(c->inode)});
  const QString log = dst_ + kLogName, marker = StagingMarker(staging_);
  if (LookAt(log).error == ENOENT && ::mkdir(Native(log).constData(), ModeOf(staging_, 0755)) == 0) AddMade(log);
  // Listed first: the folder is not read while its files leave it.
  QStringList staged;
  QDirIterator it(staging_, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) staged.append(it.next());
  for (const QString& from : std::as_const(staged)) {
    const QString relative = QDir(staging_).relativeFilePath(from);
    const QString to = log + QLatin1Char('/') + relative;
    const Entry e = LookAt(from);
    if (from == marker || e.link) continue;
    if (e.folder) {
      if (LookAt(to).error == ENOENT && ::mkdir(Native(to).constData(), ModeOf(from, 0755)) == 0) AddMade(to);
      continue;
    }
    const std::optional<Identity> staged = IdentityOf(from);
    mLibrary::FileError error;
    bool placed = staged && (!made.contains(from) || made.value(from) == *staged);
    if (placed) {
      // A claim of a transfer that ended is no file of anyone's.
      placed = mLibrary::PlaceWithoutReplacing(from, to, &error, &way_) ||
               (error.number == EEXIST && mLibrary::RemoveGoneClaim(to) &&
                mLibrary::PlaceWithoutReplacing(from, to, &error, &way_));
    }
    if (placed && IdentityOf(to) == staged) {
      AddMade(to);
      RecordPlaced(to);
      continue;
    }
    const QString name = QFileInfo(relative).fileName();
    without->append(IsLogName(name) && !relative.contains(u'/')
                        ? dst_ + kDbName + QStringLiteral(" (ID %1)").arg(name.chopped(4).toLongLong())
                        : to);
  }
}

void Transfer::RemoveMade() {
  // A placed database that another program wrote into is a fleet in use
  // (another transfer may have merged into it): it stays, and its charges
  // get the logs still staged wherever their names are free.
  const QString db = dst_ + kDbName, log = dst_ + kLogName;
  const auto placedDb = madeIds_.constFind(db);
  if (placedDb != madeIds_.cend() && placed_.contains(db) &&
      IdentityOf(db) == Identity{dev_t(placedDb->first), ino_t(placedDb->second)} && !PlacedStill(db)) {
    keptMade_.append(db);
    QStringList without;
    if (!staging_.isEmpty() && LookAt(staging_).folder) {
      PlaceRestOfStaging(&without);
      RemoveStaging(staging_);
    }
    if (std::any_of(made_.cbegin(), made_.cend(),
                    [&log](const QString& path) { return path == log || path.startsWith(log + u'/'); }))
      keptMade_.append(log + QStringLiteral(" (the logs of its charges, kept with it)"));
    if (!without.isEmpty()) {
      without.sort();
      reason_ += QStringLiteral("\nThese charges of the fleet database placed there are without their logs, as "
                                "another file lies at their names; running the transfer again completes them:\n") +
                 FirstNamed(without).join(u'\n');
    }
    made_.clear();
    madeIds_.clear();
    staging_.clear();
    return;
  }
  // Newest first: files before the folders that hold them. What is no
  // longer what this transfer made (another program's now) stays, named;
  // its own side entries, of names no one else makes, go whatever their
  // identity shows now.
  for (auto it = made_.crbegin(); it != made_.crend(); ++it) {
    const QString& path = *it;
    struct stat st {};
    const bool there = ::lstat(Native(path).constData(), &st) == 0;
    if (!there) continue;
    const bool side = path == staging_ || path == dbStage_;
    const auto made = madeIds_.constFind(path);
    const bool same = made != madeIds_.cend() && made->first == quint64(st.st_dev) &&
                      made->second == quint64(st.st_ino) && (!placed_.contains(path) || PlacedStill(path));
    if (side && !same && S_ISLNK(st.st_mode)) {
      ::unlink(Native(path).constData());  // never followed
      continue;
    }
    if (!same && !side) {
      QStringList& kept = Renumbered(path) ? keptRenumbered_ : keptMade_;
      if (kept.size() < kKeptNamed) kept.append(path);
      continue;
    }
    if (path == staging_)
      RemoveStaging(path);  // filled by this transfer alone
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
