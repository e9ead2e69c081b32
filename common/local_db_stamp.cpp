// A database file's stamp, and its removal while the stamp holds. Kept apart
// from the rest of the layer so that the chart control's library, which
// links the layer, links none of this file handling.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/local_db.h"

namespace localdb {

namespace {

// A descriptor of the file itself, opened before the engine's connection and
// closed after it: closing any descriptor of a file drops the process's
// POSIX locks on it, the engine's included, so it must outlive them.
struct RawFile {
  int fd = -1;
  explicit RawFile(const QString& path)
      : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
  ~RawFile() {
    if (fd >= 0) ::close(fd);
  }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
};

DbError FileFailure(int number, const QString& path) {
  return DbError{kErrFileNotFound, QString::fromLocal8Bit(std::strerror(number)) + QStringLiteral(" (") +
                                       DisplayPath(path) + QLatin1Char(')')};
}

// The stamp through fd; false when path no longer names fd's file.
bool StampOf(const RawFile& file, const QString& path, FileStamp* stamp) {
  unsigned char header[28] = {};
  const ssize_t got = ::pread(file.fd, header, sizeof header, 0);
  struct stat st {}, named {};
  if (got < 0 || ::fstat(file.fd, &st) != 0 || ::stat(QFile::encodeName(path).constData(), &named) != 0 ||
      named.st_dev != st.st_dev || named.st_ino != st.st_ino)
    return false;
  *stamp = FileStamp{};
  if (got == sizeof header) {
    stamp->counter = (quint32(header[24]) << 24) | (quint32(header[25]) << 16) |
                     (quint32(header[26]) << 8) | quint32(header[27]);
    stamp->wal = header[18] == 2 || header[19] == 2;
  }
  stamp->device = st.st_dev;
  stamp->inode = st.st_ino;
  stamp->size = st.st_size;
  return true;
}

std::atomic<qint64> longestShortLock{0};

// Times a lock from its taking to its release.
class LockHold {
 public:
  void Taken() { held_.start(); }
  ~LockHold() {
    if (!held_.isValid()) return;
    const qint64 ns = held_.nsecsElapsed();
    qint64 longest = longestShortLock.load();
    while (ns > longest && !longestShortLock.compare_exchange_weak(longest, ns)) {
    }
  }

 private:
  QElapsedTimer held_;
};

// Opens path as it is and makes its lock waits short.
bool OpenForLock(Connection& conn, const QString& path, DbError* error) {
  if (!conn.Open(path, Journal::AsIs) ||
      !conn.Execute(QStringLiteral("PRAGMA busy_timeout=%1").arg(kShortLockMs))) {
    if (error) *error = conn.LastError();
    return false;
  }
  return true;
}

}  // namespace

bool ReadStamp(const QString& path, FileStamp* stamp, DbError* error) {
  const RawFile file(path);
  if (file.fd < 0) {
    if (error) *error = FileFailure(errno, path);
    return false;
  }
  Connection conn;
  if (!OpenForLock(conn, path, error)) return false;
  // A read inside a transaction keeps the shared lock until its end.
  LockHold hold;
  bool ok = conn.Execute(QStringLiteral("BEGIN")) &&
            conn.Execute(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"), {}, nullptr);
  if (ok) hold.Taken();
  if (!ok && error) *error = conn.LastError();
  if (ok && !StampOf(file, path, stamp)) {
    ok = false;
    if (error) *error = FileFailure(ESTALE, path);
  }
  conn.Execute(QStringLiteral("ROLLBACK"));
  return ok;
}

qint64 LongestShortLockNs() { return longestShortLock.load(); }

Removal RemoveIfUnchanged(const QString& path, const FileStamp& stamp, DbError* error) {
  const RawFile file(path);
  if (file.fd < 0) {
    if (error) *error = FileFailure(errno, path);
    return Removal::Failed;
  }
  Connection conn;
  if (!OpenForLock(conn, path, error)) return Removal::Failed;
  if (!conn.Execute(QStringLiteral("BEGIN EXCLUSIVE"))) {
    if (error) *error = conn.LastError();
    return Removal::Changed;
  }
  LockHold hold;
  hold.Taken();
  FileStamp now;
  Removal result = Removal::Changed;
  if (StampOf(file, path, &now) && now == stamp && !now.wal) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // The companions lie beside the database, not beside a link to it; a
    // journal goes first, so that none is left for a new file of the name.
    if (::lstat(native.constData(), &st) == 0 && !S_ISLNK(st.st_mode))
      for (const char* suffix : {"-wal", "-shm", "-journal"})
        ::unlink(QFile::encodeName(path + QLatin1String(suffix)).constData());
    if (::unlink(native.constData()) == 0) {
      result = Removal::Removed;
    } else {
      result = Removal::Failed;
      if (error) *error = FileFailure(errno, path);
    }
  }
  conn.Execute(QStringLiteral("ROLLBACK"));
  return result;
}

}  // namespace localdb
