// Copies that are whole on the disk before anything relies on them: a side
// file created without following links, synced, read back and renamed into
// place, and the folder synced. Kept apart from the folder helpers so that
// the chart control's library, which needs those, links none of this.
#include "common/mlibrary.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mLibrary {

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

bool WriteFull(int fd, const char* buffer, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t put = ::write(fd, buffer + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Copies in to out and syncs out; 0 or the errno of the failing call, with
// *reading telling whether it was a read of in.
int CopyAndSync(int in, int out, bool* reading) {
  std::vector<char> buffer(1 << 16);
  *reading = false;
  for (;;) {
    const ssize_t got = ReadFull(in, buffer.data(), buffer.size());
    if (got < 0) {
      *reading = true;
      return errno;
    }
    if (got == 0) break;
    if (!WriteFull(out, buffer.data(), static_cast<size_t>(got))) return errno;
  }
  return ::fsync(out) == 0 ? 0 : errno;
}

// Both from their start: the same bytes? The synced copy's pages are dropped
// from the cache first, so that its bytes come from the disk where they can.
// 0, -1 when they differ, or the errno of a failing read.
int CompareFromStart(int a, int b) {
  ::posix_fadvise(b, 0, 0, POSIX_FADV_DONTNEED);
  if (::lseek(a, 0, SEEK_SET) < 0 || ::lseek(b, 0, SEEK_SET) < 0) return errno;
  std::vector<char> x(1 << 16), y(1 << 16);
  for (;;) {
    const ssize_t gx = ReadFull(a, x.data(), x.size());
    const ssize_t gy = ReadFull(b, y.data(), y.size());
    if (gx < 0 || gy < 0) return errno;
    if (gx != gy || std::memcmp(x.data(), y.data(), static_cast<size_t>(gx)) != 0) return -1;
    if (gx == 0) return 0;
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

QString SideName(const QString& name) {
  static const QString host = SideHost();
  return QStringLiteral(".%1.%2.%3.%4")
      .arg(name, host)
      .arg(::getpid())
      .arg(QRandomGenerator::global()->generate64(), 0, 36);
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

bool CopyIntoPlace(const QString& source, const QString& target, bool replace,
                   const std::function<void()>& beforeReplace, FileError* error) {
  if (source.isEmpty() || target.isEmpty()) return Failed(error, EINVAL, target);
  const QFileInfo targetInfo(target);
  const QString folder = targetInfo.absolutePath();
  const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Failed(error, errno, source);
  struct stat st {};
  QString side;
  int out = -1;
  if (::fstat(in, &st) != 0 ||
      // The kernel takes the umask off: never wider than the source.
      (out = CreateSideFile(folder, targetInfo.fileName(), st.st_mode & 0777, &side)) < 0) {
    const int e = errno;
    ::close(in);
    return Failed(error, e, side.isEmpty() ? source : target);
  }
  bool reading = false;
  int e = CopyAndSync(in, out, &reading);
  if (e == 0) e = CompareFromStart(in, out);
  if (::close(out) != 0 && e == 0) e = errno;
  ::close(in);
  if (e == 0) {
    if (beforeReplace) beforeReplace();
    if (!replace) {
      FileError placed;
      if (!PlaceWithoutReplacing(side, target, &placed)) e = placed.number;
    } else if (::rename(QFile::encodeName(side).constData(), QFile::encodeName(target).constData()) != 0) {
      // rename() replaces the old file in one step: a reader has either file
      // whole; a link at target is replaced, not followed.
      e = errno;
    }
  }
  if (e != 0) {
    ::unlink(QFile::encodeName(side).constData());
    if (error) {
      *error = FileError{e < 0 ? EIO : e, reading ? source : target, QString()};
      if (e < 0) error->reason = QStringLiteral("the copy differs from its source");
    }
    return false;
  }
  return SyncFolder(folder, error);
}

}  // namespace

bool ReplaceFileWithCopy(const QString& source, const QString& target,
                         const std::function<void()>& beforeReplace, FileError* error) {
  return CopyIntoPlace(source, target, true, beforeReplace, error);
}

bool PlaceFileWithCopy(const QString& source, const QString& target,
                       const std::function<void()>& beforePlace, FileError* error) {
  return CopyIntoPlace(source, target, false, beforePlace, error);
}

bool PlaceWithoutReplacing(const QString& from, const QString& to, FileError* error) {
  const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return Failed(error, errno, errno == EEXIST ? to : from);
  // link() never replaces: a name at to fails it with EEXIST.
  if (::link(a.constData(), b.constData()) != 0) return Failed(error, errno, errno == EEXIST ? to : from);
  if (::unlink(a.constData()) != 0) return Failed(error, errno, from);
  return true;
}

}  // namespace mLibrary
