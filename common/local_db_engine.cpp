// A database file's bytes through the engine's own file handle. Kept apart
// from the rest of the layer so that the chart control's library, which
// links the layer, links neither this nor the engine itself.
#include <sqlite3.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/local_db.h"

namespace localdb {

namespace {

QString FindMismatch() {
  const QString name = QStringLiteral("engine-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  QString why;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(QStringLiteral(":memory:"));
    if (!db.open()) {
      why = QStringLiteral("the SQLite driver cannot be opened (%1)").arg(db.lastError().text());
    } else {
      const QVariant handle = db.driver()->handle();
      QSqlQuery query(db);
      if (std::strcmp(handle.typeName() ? handle.typeName() : "", "sqlite3*") != 0)
        why = QStringLiteral("the SQLite driver gives no engine handle");
      else if (!query.exec(QStringLiteral("SELECT sqlite_source_id()")) || !query.next())
        why = QStringLiteral("the SQLite driver's engine cannot be asked its version");
      else if (query.value(0).toString() != QLatin1String(sqlite3_sourceid()))
        why = QStringLiteral("the SQLite driver's engine (%1) is not the one this program links (%2)")
                  .arg(query.value(0).toString(), QLatin1String(sqlite3_sourceid()));
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
  return why;
}

sqlite3_file* FileOf(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return nullptr;
  return file && file->pMethods ? file : nullptr;
}

}  // namespace

QString EngineMismatch() {
  static const QString why = FindMismatch();
  return why;
}

EngineFile::EngineFile(Connection& conn) {
  if (!EngineMismatch().isEmpty()) {
    error_ = ENOTSUP;
    return;
  }
  const QSqlDatabase db = conn.Database();
  const QVariant handle = db.isOpen() ? db.driver()->handle() : QVariant();
  sqlite3* engine = handle.isValid() ? *static_cast<sqlite3* const*>(handle.constData()) : nullptr;
  file_ = FileOf(engine);
  if (!file_) error_ = EBADF;
}

EngineFile::EngineFile(const QString& path) {
  if (!EngineMismatch().isEmpty()) {
    error_ = ENOTSUP;
    return;
  }
  // The engine opens the file at once and reads it only when a statement
  // runs: none runs here, so nothing of it is checked or locked.
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
  db_ = db;
  if (rc == SQLITE_OK) file_ = FileOf(db);
  if (!file_) error_ = db ? (sqlite3_system_errno(db) ? sqlite3_system_errno(db) : EIO) : ENOMEM;
}

EngineFile::~EngineFile() {
  // The engine closes its descriptor only once no connection of the process
  // holds a lock on the file.
  if (db_) sqlite3_close_v2(static_cast<sqlite3*>(db_));
}

qint64 EngineFile::Size() const {
  auto* file = static_cast<sqlite3_file*>(file_);
  sqlite3_int64 size = 0;
  if (!file || file->pMethods->xFileSize(file, &size) != SQLITE_OK) return -1;
  return size;
}

qint64 EngineFile::Read(char* buffer, qint64 size, qint64 offset) const {
  auto* file = static_cast<sqlite3_file*>(file_);
  if (!file || size < 0 || offset < 0) return -1;
  qint64 total = Size();
  if (total < 0) return -1;
  qint64 want = std::clamp<qint64>(total - offset, 0, std::min<qint64>(size, 1 << 30));
  if (want == 0) return 0;
  const int rc = file->pMethods->xRead(file, buffer, static_cast<int>(want), offset);
  if (rc == SQLITE_IOERR_SHORT_READ) {
    // Cut short meanwhile: what lies within the size it has now was read (the
    // engine fills the rest with zeros).
    if ((total = Size()) < 0) return -1;
    want = std::clamp<qint64>(total - offset, 0, want);
  } else if (rc != SQLITE_OK) {
    return -1;
  }
  return want;
}

}  // namespace localdb
