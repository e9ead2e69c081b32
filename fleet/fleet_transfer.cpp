#include "fleet/fleet_transfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"

namespace fleettransfer {

namespace {

namespace fs = std::filesystem;

const QString kDbName = QLatin1String(settingskeys::kFleetDbFileName);
const QString kLogName = QStringLiteral("Log");
// Rows written in one transaction of a merge.
constexpr int kWindowRows = 500;

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

fs::path FsPath(const QString& path) { return fs::path(Native(path).toStdString()); }

QString NoSlash(const QString& folder) {
  return folder.size() > 1 && folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder;
}

QString LogName(qint64 id) { return QStringLiteral("%1.dat").arg(id, 7, 10, QLatin1Char('0')); }

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> IdentityOf(const QString& path) {
  struct stat st {};
  if (::stat(Native(path).constData(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// What lies at a path, the path's last part not followed.
struct Entry {
  int error = 0;  // errno of lstat; ENOENT: nothing there
  bool link = false, file = false, folder = false;
  mode_t mode = 0;
};

Entry LookAt(const QString& path) {
  struct stat st {};
  Entry e;
  if (::lstat(Native(path).constData(), &st) != 0) {
    e.error = errno;
    return e;
  }
  e.link = S_ISLNK(st.st_mode);
  e.file = S_ISREG(st.st_mode);
  e.folder = S_ISDIR(st.st_mode);
  e.mode = st.st_mode & 0777;
  return e;
}

// The mode of path (followed), or fallback.
mode_t ModeOf(const QString& path, mode_t fallback) {
  struct stat st {};
  return ::stat(Native(path).constData(), &st) == 0 ? (st.st_mode & 0777) : fallback;
}

// Something other than what the transfer may write over: a link (never
// written through) or an entry of the wrong kind. 0 when the way is clear.
int InTheWay(const Entry& e, bool folder, QString* reason) {
  if (e.error == ENOENT) return 0;
  if (e.error != 0) return e.error;
  if (e.link) {
    *reason = QStringLiteral("is a link; nothing is written through it");
    return ELOOP;
  }
  if (folder ? !e.folder : !e.file) {
    *reason = folder ? QStringLiteral("is not a folder") : QStringLiteral("is not a regular file");
    return folder ? ENOTDIR : EEXIST;
  }
  return 0;
}

// A journal, WAL or shared-memory file of a database in the same folder: it
// goes with its database and is never copied on its own (a stale journal
// beside another file of that name would be applied to it).
bool IsCompanion(const QString& name) {
  for (const char* suffix : {"-journal", "-wal", "-shm"})
    if (name.endsWith(QLatin1String(suffix)) &&
        name.chopped(static_cast<qsizetype>(std::strlen(suffix))).endsWith(QLatin1String(".dat")))
      return true;
  return false;
}

bool IsDatabaseName(const QString& name) { return name.endsWith(QLatin1String(".dat")); }

// The base names given to side entries (mLibrary::SideName) here, besides
// the copies' side files: the staging folder of the logs, the place markers
// and the probe of the destination.
const QString kPlaceMarker = QStringLiteral("orvane-place");
const QString kLogMarker = QStringLiteral("orvane-place-log");
const QString kProbe = QStringLiteral("orvane-probe");

// A charge log's name: seven or more digits and ".dat".
bool IsLogName(const QString& name) {
  static const QRegularExpression log(QStringLiteral("^[0-9]{7,}\\.dat$"));
  return log.match(name).hasMatch();
}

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

// A charge date as the files store it ("yyyy-MM-dd HH:mm:ss"). Stored text
// of that shape is taken as it is: parsing a date asks for the time zone.
QVariant StoredDate(const QVariant& value) {
  const QString text = value.toString();
  const auto digitsAt = [&text](std::initializer_list<int> at) {
    for (int i : at)
      if (!text.at(i).isDigit()) return false;
    return true;
  };
  if (value.typeId() == QMetaType::QString && text.size() == 19 && text.at(4) == u'-' &&
      text.at(7) == u'-' && text.at(10) == u' ' && text.at(13) == u':' && text.at(16) == u':' &&
      digitsAt({0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}))
    return value;
  const QDateTime when = localdb::DateFromStored(value);
  return when.isValid() ? QVariant(localdb::DateToStored(when)) : value;
}

// "path: the engine's words", as the failures of files read.
QString DbFailure(const QString& path, const localdb::DbError& error) {
  return path + QStringLiteral(": ") + localdb::WithoutFile(error, path);
}

// A destination database that cannot be merged into as it is: one that is
// no database or a damaged or cut-short one is named as such, with what to
// do; other failures (busy, read only) say what the engine says.
QString TargetFailure(const QString& path, const localdb::DbError& error) {
  if (error.number != 11 && error.number != 26) return DbFailure(path, error);
  return QStringLiteral("%1 is not a whole fleet database (%2). Remove it, or choose another folder.")
      .arg(path, localdb::WithoutFile(error, path));
}

}  // namespace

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

Transfer::~Transfer() { CloseTarget(); }

void Transfer::Start() { timer_.start(); }

void Transfer::Step() {
  // A hook that let events through must not run the next step inside this one.
  mLibrary::ReentryGuard guard(inStep_);
  if (!guard.entered() || !Running()) return;
  switch (phase_) {
    case Phase::Begin: Begin(); break;
    case Phase::CopyDatabase: CopyDatabase(); break;
    case Phase::CopyLogs: CopyLog(); break;
    case Phase::MergeOpen: MergeOpen(); break;
    case Phase::MergeRows: MergeRow(); break;
    case Phase::MergeLogs: MergeLog(); break;
    case Phase::Verify: Verify(); break;
    case Phase::Finish: Finish(); break;
  }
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
  for (localdb::Statement* statement : {&find_, &insert_, &update_}) statement->Clear();
  target_.Close();
}

void Transfer::End(Outcome outcome) {
  timer_.stop();
  CloseTarget();
  source_.Close();
  walk_.reset();
  outcome_ = outcome;
  emit Finished();
}

void Transfer::Fail(const char* step, int number, const QString& reason) {
  if (!merge_ && step)
    heading_ = QStringLiteral("Operation Failed (%1), (Err:%2)").arg(QLatin1String(step)).arg(number);
  reason_ = reason;
  if (!merge_) RemoveMade();
  End(Outcome::Failed);
}

void Transfer::FailDb(const char* step, const QString& path, const localdb::DbError& error) {
  Fail(step, error.number, DbFailure(path, error));
}

void Transfer::FailTarget(const localdb::DbError& error) {
  Fail(nullptr, error.number, TargetFailure(dst_ + kDbName, error));
}

void Transfer::Begin() {
  const QString db = dst_ + kDbName, log = dst_ + kLogName;
  QString why;
  const Entry dbEntry = LookAt(db);
  if (const int e = InTheWay(dbEntry, false, &why)) return Fail("Fleet", e, mLibrary::FileError{e, db, why}.Text());
  merge_ = dbEntry.error == 0;
  if (const int e = InTheWay(LookAt(log), true, &why))
    return Fail("Logs", e, mLibrary::FileError{e, log, why}.Text());
  SweepLeftovers();
  if (!merge_ && (RefuseLogsInTheWay() || !MakeFolder(dst_, src_))) return;
  if (!ProbeDestination()) return;
  phase_ = merge_ ? Phase::MergeOpen : Phase::CopyDatabase;
}

void Transfer::SweepLeftovers() {
  for (const QString& folder : {src_, dst_})
    for (const QString& path : {NoSlash(folder), folder + kLogName})
      if (const Entry e = LookAt(path); e.folder) SweepFolder(path);
}

bool Transfer::RefuseLogsInTheWay() {
  // The logs of an earlier fleet may be the only record of its charges:
  // never replaced without a word.
  const QString log = dst_ + kLogName;
  qint64 count = 0;
  QDirIterator it(log, QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System);
  while (it.hasNext())
    if (IsLogName(QFileInfo(it.next()).fileName())) ++count;
  if (count == 0) return false;
  Fail("Logs", EEXIST,
       mLibrary::FileError{EEXIST, log,
                           QStringLiteral("holds %1 charge log file(s) of another fleet, which the "
                                          "transfer would replace. Move them away%2")
                               .arg(count)
                               .arg(hooks_.destinationChosen ? QStringLiteral(", or choose another folder.")
                                                             : QStringLiteral("."))}
           .Text());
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
  const qsizetype pad = std::min<qsizetype>(longest - Native(probe).size(), NAME_MAX - 40);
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
  localdb::RemoveDatabaseFile(probe);
  if (ok) return true;
  Fail("Fleet", error.number, dst_ + QStringLiteral(": ") + localdb::WithoutFile(error, probe));
  return false;
}

// ---- copy or move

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
    if (!mLibrary::ReplaceFileWithCopy(from, to, {}, &error)) {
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
  proof->modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

bool Transfer::CopyProved(const char* step, const QString& from, const QString& to, const QString& shown) {
  Proof before, after;
  // Unreadable or locked for long counts as changed: the next pass copies again.
  const bool known = ReadProof(from, &before);
  mLibrary::FileError error;
  if (!mLibrary::ReplaceFileWithCopy(from, to, {}, &error)) {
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

bool Transfer::Unchanged(const QString& from) const {
  if (walKept_.contains(from)) return true;
  const auto it = copies_.constFind(from);
  if (it == copies_.cend() || !it->proved) return false;
  Proof now;
  return ReadProof(from, &now) && now == it->proof;
}

void Transfer::StartPass() {
  if (!copiedOnce_) {
    copiedOnce_ = true;
    Reached("copied");
  } else if (passChanged_ && ++passes_ >= kPasses) {
    if (!merge_) RemoveMade();
    reason_ = changed_ + QStringLiteral(": changed during the transfer; another PC may be recording "
                                        "into this fleet; stop it and try again");
    return End(Outcome::SourceChanged);
  } else if (!passChanged_) {
    phase_ = Phase::Finish;
    return;
  }
  passChanged_ = false;
  checkAt_ = 0;
  if (merge_) {
    // A commit since the pass began: the rows are merged again (the merge
    // pairs each source row with the row it gave before: nothing doubles).
    localdb::FileStamp now;
    if (!localdb::ReadStamp(src_ + kDbName, &now, nullptr) || now != sourceStamp_ || now.wal) {
      passChanged_ = true;
      changed_ = src_ + kDbName;
      sourceStamp_ = now;
      lastId_ = 0;
      done_ = 0;
      phase_ = Phase::MergeRows;
      return;
    }
    checks_ = copies_.keys();
  } else {
    checks_ = QStringList{src_ + kDbName};
    QDirIterator it(src_ + kLogName, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) checks_.append(it.next());
  }
  phase_ = Phase::Verify;
}

void Transfer::Verify() {
  if (checkAt_ >= checks_.size()) return StartPass();
  const QString from = checks_.at(checkAt_++);
  if (merge_) {
    if (Unchanged(from)) return;
    passChanged_ = true;
    changed_ = from;
    const Copy copy = copies_.value(from);
    if (!QFileInfo(from).isFile()) return;  // gone: its row's next pass tells
    CopyProved(nullptr, from, copy.to, copy.to);
    return;
  }
  if (from == src_ + kDbName) {
    if (Unchanged(from)) return;
    passChanged_ = true;
    changed_ = from;
    localdb::DbError dbError;
    if (!localdb::QuickCheck(from, &dbError)) return FailDb("Fleet", from, dbError);
    CopyProved("Fleet", from, dst_ + kDbName, dst_ + kDbName);
    return;
  }
  CopyLogEntry(from, QFileInfo(from));
}

void Transfer::KeepLog(const QString& path, const QString& id) {
  kept_.insert(id);
  if (keptCount_++ < kKeptNamed) keptNamed_.append(path);
}

bool Transfer::PlaceLogs() {
  const QString log = dst_ + kLogName;
  const auto failed = [this](int e, const QString& path, const QString& why) {
    Fail("Logs", e, mLibrary::FileError{e, path, why}.Text());
    return false;
  };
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

void Transfer::RemoveMade() {
  for (auto it = made_.crbegin(); it != made_.crend(); ++it) {
    const Entry e = LookAt(*it);
    std::error_code ec;
    if (*it == staging_ || *it == dst_ + kLogName)
      fs::remove_all(FsPath(*it), ec);  // filled by this transfer alone
    else if (e.folder)
      ::rmdir(Native(*it).constData());
    else
      ::unlink(Native(*it).constData());
  }
  made_.clear();
  staging_.clear();
}

bool Transfer::RemoveProved(const QString& path) {
  const Copy copy = copies_.value(path);
  bool removed = false;
  QString why;
  if (walKept_.contains(path)) {
    why = QStringLiteral("kept: its changes may lie in its -wal file");
  } else if (!copy.proved) {
    why = QStringLiteral("no proved copy");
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

bool Transfer::SourceStillAsCopied() {
  // Every file about to go, the database first: what changed since its
  // proof keeps the whole source where it is.
  QStringList files{src_ + kDbName};
  if (merge_) {
    for (auto it = merged_.cbegin(); it != merged_.cend(); ++it)
      files.append(src_ + kLogName + QLatin1Char('/') + LogName(it.key()));
  } else {
    files.append(copies_.keys());
  }
  for (const QString& file : std::as_const(files)) {
    if (file == src_ + kDbName && merge_) {
      localdb::FileStamp now;
      if (localdb::ReadStamp(file, &now, nullptr) && now == sourceStamp_ && !now.wal) continue;
    } else if (!copies_.contains(file) || Unchanged(file)) {
      continue;
    }
    reason_ = file + QStringLiteral(": changed during the transfer; another PC may be recording into "
                                    "this fleet; stop it and try again");
    return false;
  }
  return true;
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

// ---- merge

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
  // Each source row with the number of earlier source rows of the same
  // battery and date: the n-th of them pairs with the n-th destination row
  // of that battery and date, both in the order of their IDs.
  fetch_ = QStringLiteral("SELECT s.ID, %1, (SELECT COUNT(*) FROM %2 t WHERE t.Model IS s.Model AND "
                          "t.Serno IS s.Serno AND t.ChDate IS s.ChDate AND t.ID < s.ID) FROM %2 s "
                          "WHERE s.ID > ? ORDER BY s.ID LIMIT %3")
               .arg(QStringLiteral("s.") + names.join(QStringLiteral(", s.")), name)
               .arg(kWindowRows);
  const std::pair<localdb::Statement*, QString> statements[] = {
      {&find_, QStringLiteral("SELECT ID FROM %1 WHERE Model IS ? AND Serno IS ? AND ChDate IS ? "
                              "ORDER BY ID LIMIT 1 OFFSET ?")
                   .arg(name)},
      {&insert_, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(name, names.join(u','), marks.join(u','))},
      {&update_, QStringLiteral("UPDATE %1 SET %2 WHERE ID = ?").arg(name, sets.join(u','))},
  };
  for (const auto& [statement, sql] : statements)
    if (!statement->Prepare(target_, sql)) return FailTarget(statement->LastError());

  if (!source_.Execute(QStringLiteral("SELECT COUNT(*) FROM ") + name, {}, &rows))
    return FailDb(nullptr, source_.Path(), source_.LastError());
  total_ = rows.value(0).value(0).toLongLong();
  lastId_ = 0;
  phase_ = Phase::MergeRows;
}

bool Transfer::FetchWindow() {
  if (!source_.Execute(fetch_, {lastId_}, &window_)) {
    FailDb(nullptr, source_.Path(), source_.LastError());
    return false;
  }
  windowAt_ = 0;
  return true;
}

void Transfer::MergeRow() {
  if (windowAt_ >= window_.size()) {
    if (inTransaction_) {
      // The window's rows are in; their logs follow, so that no log stands in
      // the destination for a row that is not there.
      if (!target_.Execute(QStringLiteral("COMMIT"))) return FailTarget(target_.LastError());
      inTransaction_ = false;
      pairAt_ = 0;
      phase_ = Phase::MergeLogs;
      return;
    }
    if (!FetchWindow()) return;
    if (window_.isEmpty()) return StartPass();
    if (!target_.Execute(QStringLiteral("BEGIN IMMEDIATE"))) return FailTarget(target_.LastError());
    inTransaction_ = true;
    pairs_.clear();
  }

  const QVariantList& row = window_.at(windowAt_++);
  lastId_ = row.value(0);
  QVariantList values = row.mid(1, row.size() - 2);
  const QVariant model = values.value(0), serno = values.value(1);
  values[2] = StoredDate(values.value(2));
  QList<QVariantList> found;
  if (!find_.Run({model, serno, values.value(2), row.last()}, &found)) return FailTarget(find_.LastError());
  qint64 targetId = 0;
  if (found.isEmpty()) {
    if (!insert_.Run(values)) return FailTarget(insert_.LastError());
    targetId = insert_.LastInsertId().toLongLong();
  } else {
    targetId = found.first().value(0).toLongLong();
    values.append(targetId);
    if (!update_.Run(values)) return FailTarget(update_.LastError());
  }
  pairs_.append({lastId_.toLongLong(), targetId});
  merged_.insert(lastId_.toLongLong(), targetId);
  ++done_;
  emit Progress(done_, std::max(total_, done_),
                QStringLiteral("Transferring: ") + model.toString() + QStringLiteral(" #") +
                    serno.toString() + QStringLiteral(" logged on ") + values.value(2).toString());
}

void Transfer::MergeLog() {
  if (pairAt_ >= pairs_.size()) {
    phase_ = Phase::MergeRows;
    return;
  }
  const auto [sourceId, targetId] = pairs_.at(pairAt_++);
  const QString from = src_ + kLogName + QLatin1Char('/') + LogName(sourceId);
  // A charge without its log is passed over; a link to no file is named.
  if (!QFileInfo(from).isFile()) {
    if (LookAt(from).link && !leftBehind_.contains(from)) leftBehind_.append(from);
    return;
  }
  const QString log = dst_ + kLogName, to = log + QLatin1Char('/') + LogName(targetId);
  QString why;
  const Entry folder = LookAt(log);
  if (const int e = InTheWay(folder, true, &why)) return Fail(nullptr, e, mLibrary::FileError{e, log, why}.Text());
  if (folder.error == ENOENT &&
      ::mkdir(Native(log).constData(), ModeOf(src_ + kLogName, ModeOf(src_, 0755))) != 0) {
    const int e = errno;
    return Fail(nullptr, e, mLibrary::FileError{e, log, QString()}.Text());
  }
  if (const int e = InTheWay(LookAt(to), false, &why)) return Fail(nullptr, e, mLibrary::FileError{e, to, why}.Text());
  const QString id = QString::number(sourceId);
  if (kept_.contains(id) || (copies_.value(from).to == to && Unchanged(from))) return;
  if (copiedOnce_) {
    passChanged_ = true;
    changed_ = from;
  }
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
    if (!mLibrary::ReplaceFileWithCopy(from, to, {}, &error)) return Fail(nullptr, error.number, error.Text());
    return;
  }
  CopyProved(nullptr, from, to, to);
}

void Transfer::RemoveMergedSource() {
  // The database, then the logs of the rows merged: the logs of rows that
  // came after the last pass have no copy and stay.
  const localdb::FileStamp stamp = sourceStamp_;
  localdb::DbError error;
  const localdb::Removal removal = localdb::RemoveIfUnchanged(src_ + kDbName, stamp, &error);
  Reached("removal");
  if (removal != localdb::Removal::Removed) {
    notRemoved_.prepend(src_ + kDbName);
    return;
  }
  QList<qint64> ids = merged_.keys();
  std::sort(ids.begin(), ids.end());
  for (const qint64 id : std::as_const(ids)) {
    const QString log = src_ + kLogName + QLatin1Char('/') + LogName(id);
    if (kept_.contains(QString::number(id)) || !copies_.contains(log)) continue;
    RemoveProved(log);
  }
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
  if (!merge_ && (!PlaceLogs() || !SyncDestination())) return;
  // The fleet opens where it now lies.
  localdb::DbError dbError;
  if (!localdb::QuickCheck(dst_ + kDbName, &dbError)) return FailDb("Fleet", dst_ + kDbName, dbError);
  if (hooks_.SaveLocation && !hooks_.SaveLocation(dst_))
    return Fail(nullptr, EIO,
                mLibrary::FileError{EIO, mLibrary::SettingsFilePath(QLatin1String(settingskeys::kAppOrvane)),
                                    QStringLiteral("the new location could not be saved")}
                    .Text());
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
  if (merge_)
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
