// The fleet transfer's driver: where a destination lies against the fleet,
// the steps from the event loop, the end, the save of the new location and
// the way back to the old one.
#include "fleet/transfer/records.h"

namespace fleettransfer {

using namespace parts;

// ---------------------------------------------------------------- places

PlaceCheck CheckPlace(const QString& fleet, const QString& destination) {
  const QString src = NoSlash(fleet), dst = NoSlash(destination);
  const QString srcLog = src + QLatin1Char('/') + kLogName;
  std::error_code ec;
  // The folders, or what would be copied over what, are one: a bind mount, a
  // link, a hard-linked database.
  if (fs::equivalent(FsPath(src), FsPath(dst), ec) ||
      fs::equivalent(FsPath(src + QLatin1Char('/') + kDbName), FsPath(dst + QLatin1Char('/') + kDbName), ec) ||
      fs::equivalent(FsPath(srcLog), FsPath(dst + QLatin1Char('/') + kLogName), ec))
    return {Place::Same, QString()};

  const std::optional<Identity> fleetId = IdentityOf(src), logId = IdentityOf(srcLog);
  const QString marker = mLibrary::SideName(kPlaceMarker);
  const QString logMarker = mLibrary::SideName(kLogMarker);
  const auto mark = [](const QString& path) {
    const int fd = ::open(Native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  };
  const int markError = mark(src + QLatin1Char('/') + marker);
  const bool logMarked = logId && mark(srcLog + QLatin1Char('/') + logMarker) == 0;

  // The destination and its parents, as the system resolves them; a part
  // that does not exist yet is neither folder.
  QString existing = dst;
  while (!IdentityOf(existing) && existing != QLatin1String("/") && !existing.isEmpty())
    existing = QFileInfo(existing).path();
  Place place = Place::Apart;
  int fd = ::open(Native(existing).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (bool itself = existing == dst; fd >= 0; itself = false) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) break;
    const Identity here{st.st_dev, st.st_ino};
    const auto holds = [fd](const QString& name) {
      return ::faccessat(fd, Native(name).constData(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if ((logId && here == *logId) || (logMarked && holds(logMarker))) {
      place = Place::InsideLog;
      break;
    }
    if (itself && ((fleetId && here == *fleetId) || (markError == 0 && holds(marker)))) {
      place = Place::Same;
      break;
    }
    const int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat up {};
    const bool root = parent < 0 || ::fstat(parent, &up) != 0 ||
                      (up.st_dev == st.st_dev && up.st_ino == st.st_ino);
    ::close(fd);
    fd = root ? -1 : parent;
    if (root && parent >= 0) ::close(parent);
  }
  if (fd >= 0) ::close(fd);

  if (markError == 0) ::unlink(Native(src + QLatin1Char('/') + marker).constData());
  if (logMarked) ::unlink(Native(srcLog + QLatin1Char('/') + logMarker).constData());
  if (place != Place::Apart) return {place, QString()};
  if (markError != 0)
    return {Place::Unknown, mLibrary::FileError{markError, src, QString()}.Text()};
  return {Place::Apart, QString()};
}

// ---------------------------------------------------------------- the transfer

Transfer::Transfer(const QString& source, const QString& destination, bool removeSource, Hooks hooks,
                   QObject* parent)
    : QObject(parent), src_(source), dst_(destination), removeSource_(removeSource),
      hooks_(std::move(hooks)) {
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &Transfer::Step);
}

Transfer::~Transfer() {
  CloseTarget();
  RunEnded();
}

void Transfer::Start() { timer_.start(); }

QStringList Transfer::FirstNamed(QStringList names) {
  const qsizetype count = names.size();
  if (count > kKeptNamed) names = names.mid(0, kKeptNamed) << QStringLiteral("... and %1 more").arg(count - kKeptNamed);
  return names;
}

void Transfer::Step() {
  // A hook that let events through must not run the next step inside this one.
  mLibrary::ReentryGuard guard(inStep_);
  if (!guard.entered() || !Running()) return;
  switch (phase_) {
    case Phase::Begin: Begin(); break;
    case Phase::CopyDatabase: CopyDatabase(); break;
    case Phase::CopyLogs: CopyLog(); break;
    case Phase::MergeOpen: MergeOpen(); break;
    case Phase::TakeOver: TakeOver(); break;
    case Phase::MergeRows: MergeRow(); break;
    case Phase::MergeLogs: MergeLog(); break;
    case Phase::Verify: Verify(); break;
    case Phase::Finish: Finish(); break;
  }
  // Between two windows of a take-over the write lock stays free for a
  // moment, as between those of a sweep.
  timer_.setInterval(phase_ == Phase::TakeOver ? kLetOthersInMs : 0);
  Reached("step");
}

void Transfer::Reached(const char* point) {
  if (hooks_.Reached) hooks_.Reached(point);
}

void Transfer::CloseTarget() {
  if (inTransaction_) {
    target_.Execute(QStringLiteral("ROLLBACK"));
    inTransaction_ = false;
  }
  // The prepared statements go before their connection.
  if (takeOver_) {
    takeOver_->here.Clear();
    takeOver_->there.Clear();
  }
  for (localdb::Statement* statement :
       {&find_, &insert_, &update_, &delete_, &keep_, &wrote_, &restore_, &entryAdd_, &entryDrop_, &entryMark_, &rowNow_, &rowsNow_, &heldBefore_})
    statement->Clear();
  target_.Close();
}

void Transfer::End(Outcome outcome) {
  timer_.stop();
  // The logs kept aside for rows the destination held: those rows keep what
  // the merge wrote, but a row that does not hold that any more. A pair
  // whose row lost its own values again stays, for the sweep.
  RemoveAsides(true);
  if (!keepPairs_) RemovePairs();
  CloseTarget();
  RunEnded();
  source_.Close();
  walk_.reset();
  if (!keptMade_.isEmpty())
    reason_ += QStringLiteral("\nThese entries in the destination were changed by another program after "
                              "this transfer made them; they were left there:\n") +
               keptMade_.join(u'\n');
  if (!keptRenumbered_.isEmpty())
    reason_ += QStringLiteral("\nThese entries in the destination show other inode numbers than when this transfer "
                              "made them, most likely because the share does not keep inode numbers (a FUSE "
                              "mount: mount it with the options use_ino and noforget); they were left there:\n") +
               keptRenumbered_.join(u'\n');
  // Another PC's staging folder left in a folder of this transfer's stays
  // until that PC transfers there again: named, with its PC.
  othersStaging_ = OtherPcsStaging(dst_);
  if (outcome != Outcome::Done && !othersStaging_.isEmpty())
    reason_ += QStringLiteral("\n") + OthersStagingText(othersStaging_);
  outcome_ = outcome;
  emit Finished();
}

QString Transfer::OthersStagingText(const QStringList& folders) {
  return QStringLiteral("Transfers of other PCs that were interrupted left these staging folders (with the logs they "
                        "had copied); each goes when its PC transfers there again. If no transfer is running on that "
                        "PC, remove it:\n") +
         FirstNamed(folders).join(u'\n');
}

void Transfer::Fail(const char* step, int number, const QString& reason) {
  if (!merge_ && step)
    heading_ = QStringLiteral("Operation Failed (%1), (Err:%2)").arg(QLatin1String(step)).arg(number);
  reason_ = reason;
  if (merge_) {
    // Taken back at another PC meanwhile (a failure of the take-over on
    // tables gone, a pair file gone): that is why the run ends.
    if (const QString met = TakeBackMet(); !met.isEmpty()) {
      reason_ = met;
      takenBack_ = takenBack_ || LookAt(RunMark(dst_, kTakenMark, owner_)).error != ENOENT;
    }
    TakeBack();
  } else {
    RemoveMade();
  }
  End(Outcome::Failed);
}

void Transfer::FailDb(const char* step, const QString& path, const localdb::DbError& error) {
  Fail(step, error.number, DbFailure(path, error));
}

void Transfer::FailTarget(const localdb::DbError& error) {
  Fail(nullptr, error.number, TargetFailure(dst_ + kDbName, error));
}

// ---- both

void Transfer::Finish() {
  CloseTarget();
  source_.Close();
  if (hooks_.CloseFleet) hooks_.CloseFleet();
  // From here to the end no event runs: what is checked stays true.
  if (hooks_.BackEndRuns && hooks_.BackEndRuns()) {
    if (!merge_) RemoveMade();
    return End(Outcome::BackEndRuns);
  }
  // The database first: a transfer killed after it runs again as a merge.
  if (!merge_) {
    if (!PlaceDatabase()) return;
    Reached("database placed");
    if (!PlaceLogs() || !SyncDestination()) return;
  }
  Reached("placed");
  // The fleet opens where it now lies.
  localdb::DbError dbError;
  if (!localdb::QuickCheck(dst_ + kDbName, &dbError)) return FailDb("Fleet", dst_ + kDbName, dbError);
  // Nothing of the source goes unless its copy still lies where it was put.
  QString lost;
  if (!DestinationHolds(&lost))
    return Fail(merge_ ? nullptr : lost == dst_ + kDbName ? "Fleet" : "Logs", ENOENT, Lost(lost));
  // Taken back at another PC meanwhile: nothing is saved.
  if (merge_ && TakenBack()) return;
  if (hooks_.SaveLocation && !hooks_.SaveLocation(dst_))
    return Fail(nullptr, EIO,
                mLibrary::FileError{EIO, mLibrary::SettingsFilePath(QLatin1String(settingskeys::kAppOrvane)),
                                    QStringLiteral("the new location could not be saved")}
                    .Text());
  Reached("location saved");
  // The run is complete: its mark tells every PC so (no sweep puts back
  // what it wrote, no take-back takes its charges), then its records go.
  // A merge-move removes its source only once the mark is written, and
  // only while no take-back began meanwhile (one that saw no mark may put
  // its pairs back).
  QString keep;
  if (merge_ && !MarkDone())
    keep = QStringLiteral("the mark of the completed merge could not be written: ") + doneFailed_;
  else if (merge_ && LookAt(RunMark(dst_, kTakenMark, owner_)).error != ENOENT)
    keep = TakenBy(RunMark(dst_, kTakenMark, owner_)) + QStringLiteral(" began to take the merge back as it completed");
  if (merge_) DropRunRecords();
  RemoveAsides();
  if (!doneMark_.isEmpty() && !keepPairs_) {
    ::unlink(Native(doneMark_).constData());
    doneMark_.clear();
  }
  Reached("saved");
  if (hooks_.BackEndRuns && hooks_.BackEndRuns()) {
    reason_ = QStringLiteral("a back-end started while the fleet was being transferred");
    return PutBack(Outcome::BackEndRuns);
  }
  if (!removeSource_) return End(Outcome::Done);
  // The destination may have become the fleet folder meanwhile (a mount):
  // then nothing goes, of the source nor of what this transfer made.
  const PlaceCheck place = CheckPlace(src_, dst_);
  if (place.place != Place::Apart) {
    made_.clear();
    reason_ = place.reason;
    return PutBack(Outcome::SamePlace);
  }
  if (!SourceStillAsCopied()) return PutBack(Outcome::SourceChanged);
  if (!DestinationHolds(&lost)) {
    reason_ = Lost(lost);
    return PutBack(Outcome::Failed);
  }
  if (!keep.isEmpty())
    notRemoved_.prepend(src_ + kDbName + QStringLiteral(" (") + keep + u')');
  else if (merge_)
    RemoveMergedSource();
  else
    RemoveCopiedSource();
  End(Outcome::Done);
}

void Transfer::PutBack(Outcome outcome) {
  if (hooks_.SaveLocation && !hooks_.SaveLocation(src_)) {
    // The saved location names the destination: what lies there stays.
    made_.clear();
    staging_.clear();
    reason_ = mLibrary::FileError{EIO, mLibrary::SettingsFilePath(QLatin1String(settingskeys::kAppOrvane)),
                                  QStringLiteral("the old location could not be put back (%1); the fleet "
                                                 "is now in %2, and the copy in %3 is kept whole as well")
                                      .arg(reason_, dst_, src_)}
                  .Text();
    return End(Outcome::NotRestored);
  }
  if (!merge_) RemoveMade();
  End(outcome);
}

}  // namespace fleettransfer
