// The transfer's start: what lies at the destination, copy or merge, and
// the checks made before anything is written.
#include <QSysInfo>

#include "fleet/transfer/parts.h"

namespace fleettransfer {

using namespace parts;

void Transfer::Begin() {
  const QString db = dst_ + kDbName, log = dst_ + kLogName;
  // Without the engine's own file handles the proofs would drop locks.
  if (QString why = localdb::EngineMismatch(); !why.isEmpty())
    return Fail("Fleet", ENOTSUP, QStringLiteral("The fleet cannot be transferred here: ") + why);
  // First: a claim left at the database's name by a transfer that ended is
  // no fleet to merge into.
  if (const QString refusal = SweepLeftovers(); !refusal.isEmpty()) return Fail(nullptr, EBUSY, refusal);
  QString why;
  const Entry dbEntry = LookAt(db);
  if (const int e = InTheWay(dbEntry, false, &why)) return Fail("Fleet", e, mLibrary::FileError{e, db, why}.Text());
  if (dbEntry.file && mLibrary::ClaimAt(db) == mLibrary::Claim::Running)
    return Fail("Fleet", EBUSY, Claimed(db));
  merge_ = dbEntry.error == 0;
  // The engine would take an empty file for an empty database and write a
  // fleet into it.
  if (dbEntry.file && dbEntry.size == 0) return Fail(nullptr, ENODATA, EmptyTarget(db));
  // A merge's records stay in the fleet it merged into: a copy, a move or
  // a merge of that fleet would carry them, or leave them beside no fleet.
  if (RefuseMergeRecords()) return;
  if (const int e = InTheWay(LookAt(log), true, &why))
    return Fail("Logs", e, mLibrary::FileError{e, log, why}.Text());
  if (RefuseWal()) return;
  if (!merge_ && (RefuseLogsInTheWay() || !MakeFolder(dst_, src_))) return;
  if (!ProbeDestination()) return;
  phase_ = merge_ ? Phase::MergeOpen : Phase::CopyDatabase;
}

bool Transfer::RefuseWal() {
  // Commits of a WAL file lie in its -wal file too, where neither the copy
  // nor the stamp looks: such a file is never copied, merged or removed.
  QStringList files{src_ + kDbName};
  QDirIterator it(src_ + kLogName, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (IsDatabaseName(it.fileName()) && it.fileInfo().isFile()) files.append(path);
  }
  for (const QString& file : std::as_const(files)) {
    localdb::FileStamp stamp;
    // Unreadable: the copy names it with its own reason.
    if (!localdb::ReadStamp(file, &stamp, nullptr) || !stamp.wal) continue;
    Fail(file == src_ + kDbName ? "Fleet" : "Logs", EINVAL,
         file + QStringLiteral(": the file is in WAL mode (another program changed it); open it once with "
                               "that program closed, or convert it, and try again"));
    return true;
  }
  return false;
}

bool Transfer::RefuseLogsInTheWay() {
  // The logs of an earlier fleet may be the only record of its charges:
  // never replaced without a word.
  const QString log = dst_ + kLogName;
  qint64 count = 0;
  QStringList claims;
  QDirIterator it(log, QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System);
  while (it.hasNext()) {
    const QString path = it.next();
    // A claim of a transfer that ended is no log; one whose owner may run is
    // that transfer's, named by its PC.
    if (!IsLogName(QFileInfo(path).fileName()) || mLibrary::RemoveGoneClaim(path)) continue;
    if (mLibrary::ClaimAt(path) == mLibrary::Claim::Running)
      claims.append(Claimed(path));
    else
      ++count;
  }
  if (count == 0 && claims.isEmpty()) return false;
  claims.sort();
  QStringList why;
  if (count > 0)
    why.append(mLibrary::FileError{EEXIST, log,
                                   QStringLiteral("holds %1 charge log file(s) of another fleet, which the "
                                                  "transfer would replace. Move them away%2")
                                       .arg(count)
                                       .arg(hooks_.destinationChosen ? QStringLiteral(", or choose another folder.")
                                                                     : QStringLiteral("."))}
                   .Text());
  Fail("Logs", EEXIST, (why + FirstNamed(claims)).join(u'\n'));
  return true;
}

bool Transfer::ProbeDestination() {
  // The longest path the transfer will give a file there: a log's.
  qsizetype longest = Native(dst_ + kLogName + QLatin1Char('/') + LogName(INT32_MAX)).size();
  QDirIterator it(src_ + kLogName, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext())
    longest = std::max(longest, Native(dst_ + kLogName + QLatin1Char('/') +
                                       QDir(src_ + kLogName).relativeFilePath(it.next()))
                                    .size());
  QString probe = dst_ + mLibrary::SideName(kProbe);
  const qsizetype pad = std::min<qsizetype>(longest - Native(probe).size(),
                                            NAME_MAX - Native(QFileInfo(probe).fileName()).size());
  if (pad > 0) probe = dst_ + mLibrary::SideName(kProbe + QString(pad, u'x'));
  const int fd = ::open(Native(probe).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A folder that cannot take a file fails at the first copy with its reason.
  if (fd < 0) return true;
  ::close(fd);
  localdb::Connection conn;
  const bool ok = conn.Open(probe, localdb::Journal::Shared) &&
                  conn.Execute(QStringLiteral("CREATE TABLE Probe (Id INTEGER)"));
  const localdb::DbError error = conn.LastError();
  conn.Close();
  if (!ok) {
    localdb::RemoveDatabaseFile(probe);
    Fail("Fleet", error.number, dst_ + QStringLiteral(": ") + localdb::WithoutFile(error, probe));
    return false;
  }
  // The way this file system places a file without replacing another, found
  // once on the probe: every placing of the run takes it.
  const QString placed = dst_ + mLibrary::SideName(kProbe);
  mLibrary::FileError placing;
  way_ = mLibrary::PlaceWay::NoReplace;
  const bool placeable = mLibrary::PlaceWithoutReplacing(probe, placed, &placing, &way_);
  localdb::RemoveDatabaseFile(placeable ? placed : probe);
  if (placeable) return true;
  // The system's words for what the share refuses ("Operation not
  // permitted") would read as a matter of rights.
  if (way_ == mLibrary::PlaceWay::Claim && placing.number != EEXIST)
    Fail("Fleet", placing.number,
         dst_ + QStringLiteral(": the file system there cannot place a file without the risk of replacing one (it "
                               "has no rename that keeps what is there, no hard links and no rename onto a file): "
                               "a fleet cannot be placed there safely%1")
                    .arg(hooks_.destinationChosen ? QStringLiteral(". Choose another folder.") : QStringLiteral(".")));
  else
    Fail("Fleet", placing.number, mLibrary::FileError{placing.number, NoSlash(dst_), placing.reason}.Text());
  return false;
}

QString parts::PcNamed(const QString& machine, const QString& host) {
  if (!host.isEmpty()) return QStringLiteral("the PC ") + host;
  if (machine == mLibrary::SideMachine()) return QStringLiteral("the PC ") + QSysInfo::machineHostName();
  return QStringLiteral("a PC of an earlier build (machine id %1)").arg(machine);
}

QString parts::Claimed(const QString& path) {
  mLibrary::ClaimOwner owner;
  const bool log = !path.endsWith(QLatin1Char('/') + kDbName);
  if (!mLibrary::ReadClaim(path, &owner))
    return path + (log ? QStringLiteral(": another transfer is placing a charge log there")
                       : QStringLiteral(": another transfer is placing a fleet there"));
  const QString since = owner.written.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  // A claim at a log's name is that of a transfer placing its logs.
  if (log)
    return path + QStringLiteral(": a claim of %1 since %2 lies there (a transfer placing a charge log); if no "
                                 "transfer is running on that PC, remove the file %3")
                      .arg(PcNamed(owner.machine, owner.host), since, path);
  // A claim of the earlier form names the machine by its ID alone.
  const QString pc = !owner.host.isEmpty()                   ? owner.host
                     : owner.machine == mLibrary::SideMachine() ? mLibrary::SideHost()
                                                               : QStringLiteral("with machine ID ") + owner.machine;
  return path + QStringLiteral(": another transfer is placing a fleet there, from the PC %1 since %2; if no "
                               "transfer is running on that PC, remove the file %3")
                    .arg(pc, since, path);
}

}  // namespace fleettransfer
