// Copies that are whole on the disk before anything relies on them: a side
// file created without following links, synced, read back and renamed into
// place, and the folder synced. Kept apart from the folder helpers so that
// the chart control's library, which needs those, links none of this.
#include "common/mlibrary.h"

#include "common/local_db.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace mLibrary {

bool WriteFull(int fd, const char* buffer, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t put = ::write(fd, buffer + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

QString FileError::Text() const {
  const QString why = reason.isEmpty() ? QString::fromLocal8Bit(std::strerror(number)) : reason;
  return path.isEmpty() ? why : path + QStringLiteral(": ") + why;
}

namespace {

bool Failed(FileError* error, int number, const QString& path) {
  if (error) *error = FileError{number, path, QString()};
  return false;
}

// Reads up to size bytes, going on after interruptions; -1 on failure.
ssize_t ReadFull(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// The source of a copy, read at offsets: a file through a descriptor of its
// own, a database file through the engine's handle (closing a descriptor of
// it would drop the locks this process's connections hold on it).
class Source {
 public:
  Source(const QString& path, CopyOf kind) {
    if (kind == CopyOf::Database) {
      // The mode from a descriptor that drops no lock when closed.
      place_ = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
      if (place_ < 0) {
        error_ = errno;
        return;
      }
      engine_ = std::make_unique<localdb::EngineFile>(path);
      error_ = engine_->Error();
    } else {
      place_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
      if (place_ < 0) error_ = errno;
    }
  }
  ~Source() {
    engine_.reset();
    if (place_ >= 0) ::close(place_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  int Error() const { return error_; }
  int Stat(struct stat* st) const { return ::fstat(place_, st) == 0 ? 0 : errno; }
  // Up to size bytes at offset, going on after interruptions; -1 on failure.
  ssize_t ReadAt(char* buffer, size_t size, off_t offset) const {
    if (engine_) {
      const qint64 got = engine_->Read(buffer, static_cast<qint64>(size), offset);
      if (got < 0) errno = EIO;
      return static_cast<ssize_t>(got);
    }
    size_t done = 0;
    while (done < size) {
      const ssize_t got = ::pread(place_, buffer + done, size - done, offset + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
  }

 private:
  int place_ = -1;
  int error_ = 0;
  std::unique_ptr<localdb::EngineFile> engine_;
};

// Copies in to out and syncs out; 0 or the errno of the failing call, with
// *reading telling whether it was a read of in; the bytes' digest into
// *digest when asked.
int CopyAndSync(const Source& in, int out, bool* reading, QByteArray* digest) {
  std::vector<char> buffer(1 << 16);
  std::optional<QCryptographicHash> hash;
  if (digest) hash.emplace(QCryptographicHash::Sha256);
  *reading = false;
  for (off_t offset = 0;;) {
    const ssize_t got = in.ReadAt(buffer.data(), buffer.size(), offset);
    if (got < 0) {
      *reading = true;
      return errno;
    }
    if (got == 0) break;
    if (hash) hash->addData(QByteArrayView(buffer.data(), got));
    if (!WriteFull(out, buffer.data(), static_cast<size_t>(got))) return errno;
    offset += got;
  }
  if (hash) *digest = hash->result().toHex();
  return ::fsync(out) == 0 ? 0 : errno;
}

// Both from their start: the same bytes? The synced copy's pages are dropped
// from the cache first, so that its bytes come from the disk where they can.
// 0, -1 when they differ, or the errno of a failing read.
int CompareFromStart(const Source& a, int b) {
  ::posix_fadvise(b, 0, 0, POSIX_FADV_DONTNEED);
  if (::lseek(b, 0, SEEK_SET) < 0) return errno;
  std::vector<char> x(1 << 16), y(1 << 16);
  for (off_t offset = 0;;) {
    const ssize_t gx = a.ReadAt(x.data(), x.size(), offset);
    const ssize_t gy = ReadFull(b, y.data(), y.size());
    if (gx < 0 || gy < 0) return errno;
    if (gx != gy || std::memcmp(x.data(), y.data(), static_cast<size_t>(gx)) != 0) return -1;
    if (gx == 0) return 0;
    offset += gx;
  }
}

// A new file in folder beside name that no other call can share (SideName).
// O_EXCL fails on any entry of that name, a link too.
int CreateSideFile(const QString& folder, const QString& name, mode_t mode, QString* side) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *side = folder + QLatin1Char('/') + SideName(name);
    const int fd = ::open(QFile::encodeName(*side).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

QString SideHost() {
  QString host = QSysInfo::machineHostName();
  for (QChar& c : host)
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-') c = u'_';
  return host.isEmpty() ? QStringLiteral("_") : host;
}

QString SideMachine() {
  static const QString machine = [] {
    QFile file(QStringLiteral("/etc/machine-id"));
    const QString id =
        file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.read(64)).trimmed() : QString();
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    return form.match(id).hasMatch() ? id : SideHost();
  }();
  return machine;
}

qint64 ProcessStartTime(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (pid <= 0 || !file.open(QIODevice::ReadOnly)) return -1;
  // The program's name (field 2) may hold blanks and ")": the fields are
  // counted after the last ")", where field 3 begins.
  const QByteArray text = file.readAll();
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return -1;
  const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
  constexpr int kStartField = 22, kFirstAfterName = 3;
  if (fields.size() <= kStartField - kFirstAfterName) return -1;
  bool ok = false;
  const qint64 start = fields.at(kStartField - kFirstAfterName).toLongLong(&ok);
  return ok ? start : -1;
}

bool SideOwnerGone(const QString& machine, qint64 pid, qint64 start) {
  if (machine != (start < 0 ? SideHost() : SideMachine()) || pid <= 0 || pid > INT_MAX) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
  if (start < 0) return false;
  const qint64 now = ProcessStartTime(pid);
  return now >= 0 && now != start;
}

namespace {

// This process as side names and claims name it: machine, pid, start.
QString SideOwner() {
  const qint64 pid = ::getpid();
  return QStringLiteral("%1.%2.%3").arg(SideMachine()).arg(pid).arg(ProcessStartTime(pid));
}

QString SideRandom(quint64 random) {
  return QString::number(random, 36).rightJustified(kSideRandomLength, u'0');
}

}  // namespace

QString SideName(const QString& name, quint64 random) {
  return QStringLiteral(".%1.%2.%3").arg(name, SideOwner(), SideRandom(random));
}

QString SideName(const QString& name) { return SideName(name, QRandomGenerator::global()->generate64()); }

std::optional<FileIdentity> IdentityOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

bool SyncFolder(const QString& folder, FileError* error) {
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(error, errno, folder);
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some network file systems do not sync folders; their server keeps the entries.
  if (result != 0 && result != EINVAL && result != ENOTSUP) return Failed(error, result, folder);
  return true;
}

namespace {

// A whole copy of source in a new side file of folder beside name (*side):
// written, synced and read back. A failure leaves no side file; its error
// names source when reading it failed, else folder/name.
bool MakeSideCopy(const QString& source, const QString& folder, const QString& name, CopyOf kind,
                  QString* side, FileError* error, QByteArray* digest = nullptr) {
  int e = 0;
  bool reading = false;
  {
    const Source in(source, kind);
    if (in.Error() != 0) return Failed(error, in.Error(), source);
    struct stat st {};
    if ((e = in.Stat(&st)) != 0) return Failed(error, e, source);
    // The kernel takes the umask off: never wider than the source.
    const int out = CreateSideFile(folder, name, st.st_mode & 0777, side);
    if (out < 0) return Failed(error, errno, folder + QLatin1Char('/') + name);
    e = CopyAndSync(in, out, &reading, digest);
    if (e == 0) e = CompareFromStart(in, out);
    if (::close(out) != 0 && e == 0) e = errno;
  }
  if (e == 0) return true;
  ::unlink(QFile::encodeName(*side).constData());
  if (error) {
    *error = FileError{e < 0 ? EIO : e, reading ? source : folder + QLatin1Char('/') + name, QString()};
    if (e < 0) error->reason = QStringLiteral("the copy differs from its source");
  }
  return false;
}

bool CopyIntoPlace(const QString& source, const QString& target, bool replace,
                   const std::function<void()>& beforeReplace, FileError* error, CopyOf kind, PlaceWay* way,
                   QByteArray* digest) {
  if (source.isEmpty() || target.isEmpty()) return Failed(error, EINVAL, target);
  const QFileInfo targetInfo(target);
  const QString folder = targetInfo.absolutePath();
  QString side;
  if (!MakeSideCopy(source, folder, targetInfo.fileName(), kind, &side, error, digest)) {
    if (error && error->path == folder + QLatin1Char('/') + targetInfo.fileName()) error->path = target;
    return false;
  }
  if (beforeReplace) beforeReplace();
  int e = 0;
  if (!replace) {
    FileError placed;
    if (!PlaceWithoutReplacing(side, target, &placed, way)) e = placed.number;
  } else if (::rename(QFile::encodeName(side).constData(), QFile::encodeName(target).constData()) != 0) {
    // rename() replaces the old file in one step: a reader has either file
    // whole; a link at target is replaced, not followed.
    e = errno;
  }
  if (e != 0) {
    ::unlink(QFile::encodeName(side).constData());
    return Failed(error, e, target);
  }
  return SyncFolder(folder, error);
}

// The link errors of a file system that makes no hard links.
bool NoLinks(int e) { return e == EPERM || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS; }

const QString kClaimWord = QStringLiteral("orvane-claim ");
// A claim's size: the word and an owner (SideOwner) with its random letters.
constexpr qint64 kClaimLeast = 32, kClaimMost = 256;

// Still the claim this call wrote: the same file at to, of its size and bytes.
bool StillClaim(int fd, const struct stat& made, const QByteArray& to, const QByteArray& claim) {
  struct stat now {};
  if (::lstat(to.constData(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != made.st_dev ||
      now.st_ino != made.st_ino || now.st_size != static_cast<off_t>(claim.size()))
    return false;
  QByteArray read(claim.size() + 1, '\0');
  return ::pread(fd, read.data(), static_cast<size_t>(read.size()), 0) == claim.size() &&
         read.left(claim.size()) == claim;
}

// Removes path while it is still the file made (device and inode).
void UnlinkIfSame(const QByteArray& path, const struct stat& made) {
  struct stat now {};
  if (::lstat(path.constData(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
    ::unlink(path.constData());
}

bool PlaceOverClaim(const QString& from, const QString& to, FileError* error) {
  const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
  // The host name after the owner tells a person at another PC whose claim it is.
  const QByteArray claim = (kClaimWord + SideOwner() + QLatin1Char('.') +
                            SideRandom(QRandomGenerator::global()->generate64()) + QLatin1Char(' ') + SideHost())
                               .left(kClaimMost)
                               .toLatin1();
  const int fd = ::open(b.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failed(error, errno, to);
  struct stat made {};
  int e = ::fstat(fd, &made) == 0 && WriteFull(fd, claim.constData(), static_cast<size_t>(claim.size()))
              ? 0
              : errno;
  if (e == 0 && !StillClaim(fd, made, b, claim)) {
    // Taken over by another program within these moments: its entry stays.
    ::close(fd);
    return Failed(error, EEXIST, to);
  }
  // The rename replaces only this claim: the bytes never lie at to otherwise.
  if (e == 0 && ::rename(a.constData(), b.constData()) != 0) e = errno;
  if (e != 0) UnlinkIfSame(b, made);
  ::close(fd);
  return e == 0 || Failed(error, e, to);
}

}  // namespace

bool ReplaceFileWithCopy(const QString& source, const QString& target,
                         const std::function<void()>& beforeReplace, FileError* error, CopyOf kind,
                         QByteArray* digest) {
  return CopyIntoPlace(source, target, true, beforeReplace, error, kind, nullptr, digest);
}

bool PlaceFileWithCopy(const QString& source, const QString& target,
                       const std::function<void()>& beforePlace, FileError* error, CopyOf kind, PlaceWay* way,
                       QByteArray* digest) {
  return CopyIntoPlace(source, target, false, beforePlace, error, kind, way, digest);
}

bool CopyToSideFile(const QString& source, const QString& folder, const QString& name, QString* side,
                    const std::function<void()>& whole, FileError* error, CopyOf kind) {
  if (!MakeSideCopy(source, folder, name, kind, side, error)) return false;
  if (whole) whole();
  if (SyncFolder(folder, error)) return true;
  ::unlink(QFile::encodeName(*side).constData());
  return false;
}

bool PlaceWithoutReplacing(const QString& from, const QString& to, FileError* error, PlaceWay* way) {
  const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
  struct stat st {};
  const bool file = ::lstat(a.constData(), &st) == 0 && S_ISREG(st.st_mode);
  PlaceWay at = way && file ? *way : PlaceWay::NoReplace;
  const auto next = [&at, way](PlaceWay then) {
    at = then;
    if (way) *way = then;
  };
  if (at == PlaceWay::NoReplace) {
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return true;
    if ((errno != EINVAL && errno != ENOSYS) || !file) return Failed(error, errno, errno == EEXIST ? to : from);
    next(PlaceWay::Link);
  }
  if (at == PlaceWay::Link) {
    // link() never replaces: a name at to fails it with EEXIST.
    if (::link(a.constData(), b.constData()) == 0) {
      if (::unlink(a.constData()) == 0) return true;
      // Placed under both names: the new one goes again, so that a failure
      // leaves from where it was and nothing at to.
      const int e = errno;
      ::unlink(b.constData());
      return Failed(error, e, from);
    }
    if (!NoLinks(errno)) return Failed(error, errno, errno == EEXIST ? to : from);
    next(PlaceWay::Claim);
  }
  return PlaceOverClaim(from, to, error);
}

bool ReadClaim(const QString& path, ClaimOwner* owner) {
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kClaimLeast ||
      st.st_size > kClaimMost)
    return false;
  const int fd = ::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  QByteArray text(kClaimMost + 1, '\0');
  const ssize_t got = ReadFull(fd, text.data(), static_cast<size_t>(text.size()));
  struct stat now {};
  const bool same = ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
  ::close(fd);
  if (!same || got < 0) return false;
  text.truncate(got);
  // The host name is optional: claims of the earlier form end with the random letters.
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QRegularExpression::escape(kClaimWord) +
      QStringLiteral("([0-9A-Za-z_-]+)\\.([0-9]+)\\.([0-9]+)\\.[0-9a-z]{%1}(?: ([0-9A-Za-z_-]+))?").arg(kSideRandomLength)));
  const QRegularExpressionMatch m = form.match(QString::fromLatin1(text));
  if (!m.hasMatch()) return false;
  *owner = ClaimOwner{m.captured(1), m.captured(4), m.captured(2).toLongLong(), m.captured(3).toLongLong(),
                      QDateTime::fromSecsSinceEpoch(now.st_mtim.tv_sec)};
  return true;
}

Claim ClaimAt(const QString& path) {
  ClaimOwner owner;
  if (!ReadClaim(path, &owner)) return Claim::None;
  return SideOwnerGone(owner.machine, owner.pid, owner.start) ? Claim::Gone : Claim::Running;
}

bool RemoveGoneClaim(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || ClaimAt(path) != Claim::Gone) return false;
  UnlinkIfSame(QFile::encodeName(path), st);
  return true;
}

}  // namespace mLibrary
