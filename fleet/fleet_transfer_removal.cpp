// What goes at the end: what the transfer made, on a failure; the source,
// each file under its own lock once proved; leftovers of ended transfers.
#include "fleet/fleet_transfer_parts.h"

namespace fleettransfer {

using namespace parts;

namespace {

// The process pid runs this program.
bool RunsThisProgram(qint64 pid) {
  if (pid == ::getpid()) return true;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return true;  // cannot be told: kept
  const fs::path other = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec && other == self;
}

// Removes from folder the side entries this host's transfers made whose
// process no longer runs as this program: only names of the forms they make
// (and a database's companions of them), never through a link (a link of
// such a name is itself removed).
void SweepFolder(const QString& folder) {
  static const QRegularExpression form(
      QStringLiteral("^\\.(ZyFleet\\.dat|[0-9]{7,}\\.dat|Log|%1|%2|%3x*)\\.%4\\.([0-9]+)\\.[0-9a-z]+"
                     "(-journal|-wal|-shm)?$")
          .arg(QRegularExpression::escape(kPlaceMarker), QRegularExpression::escape(kLogMarker),
               QRegularExpression::escape(kProbe), QRegularExpression::escape(mLibrary::SideHost())));
  const QStringList names =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    const QRegularExpressionMatch match = form.match(name);
    if (!match.hasMatch() || RunsThisProgram(match.captured(2).toLongLong())) continue;
    const QString path = folder + QLatin1Char('/') + name;
    std::error_code ec;
    if (LookAt(path).folder)
      fs::remove_all(FsPath(path), ec);  // links inside are removed, not followed
    else
      ::unlink(Native(path).constData());
  }
}

}  // namespace

void Transfer::SweepLeftovers() {
  for (const QString& folder : {src_, dst_})
    for (const QString& path : {NoSlash(folder), folder + kLogName})
      if (const Entry e = LookAt(path); e.folder) SweepFolder(path);
}

void Transfer::RemoveMade() {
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
  } else if (!TargetStill() || !PlacedStill(copy.final)) {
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
