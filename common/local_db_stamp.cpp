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

// The file at a path, held by an O_PATH descriptor: it keeps the inode (its
// number cannot go to another file meanwhile) and, unlike a descriptor
// opened for reading, drops no lock when it is closed.
struct PlaceOf {
  int fd = -1;
  explicit PlaceOf(const QString& path)
      : fd(::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC)) {}
  ~PlaceOf() {
    if (fd >= 0) ::close(fd);
  }
  PlaceOf(const PlaceOf&) = delete;
  PlaceOf& operator=(const PlaceOf&) = delete;
};

DbError FileFailure(int number, const QString& path) {
  return DbError{kErrFileNotFound, QString::fromLocal8Bit(std::strerror(number)) + QStringLiteral(" (") +
                                       DisplayPath(path) + QLatin1Char(')')};
}

// The stamp of conn's file, read through the engine's own handle while the
// caller holds a lock on it: 0, ESTALE when path no longer names the file
// held by place, or the errno of a failing read.
int StampOf(Connection& conn, const PlaceOf& place, const QString& path, FileStamp* stamp) {
  const EngineFile file(conn);
  if (file.Error() != 0) return file.Error();
  unsigned char header[28] = {};
  const qint64 got = file.Read(reinterpret_cast<char*>(header), sizeof header, 0);
  const qint64 size = file.Size();
  struct stat st {}, named {};
  if (got < 0 || size < 0 || ::fstat(place.fd, &st) != 0 ||
      ::stat(QFile::encodeName(path).constData(), &named) != 0 || named.st_dev != st.st_dev ||
      named.st_ino != st.st_ino)
    return got < 0 || size < 0 ? EIO : ESTALE;
  *stamp = FileStamp{};
  if (got == sizeof header) {
    stamp->counter = (quint32(header[24]) << 24) | (quint32(header[25]) << 16) |
                     (quint32(header[26]) << 8) | quint32(header[27]);
    stamp->wal = header[18] == 2 || header[19] == 2;
  }
  stamp->device = st.st_dev;
  stamp->inode = st.st_ino;
  stamp->size = size;
  stamp->changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return 0;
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
  const PlaceOf file(path);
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
  if (const int e = ok ? StampOf(conn, file, path, stamp) : 0) {
    ok = false;
    if (error) *error = FileFailure(e, path);
  }
  conn.Execute(QStringLiteral("ROLLBACK"));
  return ok;
}

qint64 LongestShortLockNs() { return longestShortLock.load(); }

Removal RemoveIfUnchanged(const QString& path, const FileStamp& stamp, DbError* error) {
  const PlaceOf file(path);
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
  if (StampOf(conn, file, path, &now) == 0 && now == stamp && !now.wal) {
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
