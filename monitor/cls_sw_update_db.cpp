/*
 * Connects to the version database and reads the product's row in two steps, showing each failure
 * in a message box instead of passing it back. The constructor registers a connection named for
 * this object alone and opens it from the Startup settings. GetAvailVersion runs the query and
 * records whether a row exists and its file name, and that record is the only thing
 * GetAvailUpdFileName reads. GetRemoteUpdateFiles runs the query again only when that record says
 * a row exists, so GetAvailVersion must come first. The downloaded bytes are checked against FSIZE
 * and the optional SHA-256 digest before anything is written.
 */
#include "monitor/cls_sw_update_db.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <optional>

#include "common/clsswupdate.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"

namespace {

const QString kDriver = QStringLiteral("QMYSQL");
// Failures of the download's own checks; failures of the server carry its
// error number.
constexpr qint64 kErrIncomplete = 6101;
constexpr qint64 kErrDigest = 6102;
constexpr qint64 kErrWrite = 6103;
// OpenCloudCN uses it when the port setting is not a port number.
constexpr qint64 kErrSetting = 6104;
// Long enough for a slow line, short enough that a server that never answers
// does not freeze the window for minutes.
constexpr int kConnectTimeoutSeconds = 15;

// The number comes from the driver's native error code; a code that is not a number parses as 0.
struct Failure {
  QString description;
  qint64 number = 0;
};

// The server's text is preferred over the driver's. When both are empty, the fixed text stands in.
Failure FromSqlError(const QSqlError& error) {
  const QString text = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
  return Failure{text.isEmpty() ? QStringLiteral("the version database is not connected") : text,
                 error.nativeErrorCode().toLongLong()};
}

// The hourglass for the life of the object, when there is a window system.
class WaitCursor {
 public:
  // Only a QApplication has a mouse pointer, so a program with only a QCoreApplication never
  // touches the cursor, and the destructor restores only an override it set.
  WaitCursor() : active_(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    if (active_) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~WaitCursor() {
    if (active_) QApplication::restoreOverrideCursor();
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool active_;
};

void ShowRetrievalError(const Failure& failure) {
  mUi::MsgBox(QStringLiteral("Error retrieving the update: ") + failure.description +
              QStringLiteral(" [") + QString::number(failure.number) + QStringLiteral("]"));
}

QString StartupSetting(const char* key, const char* defaultValue) {
  return mLibrary::GetSetting(settingskeys::kAppOrvane, settingskeys::kSectionStartup,
                              QLatin1String(key), QLatin1String(defaultValue));
}

}  // namespace

// The random suffix keeps two objects from sharing a connection or removing each other's.
// addDatabase must run before OpenCloudCN, which looks the connection up by name. If the open
// fails, the object is still built and the queries try to reopen later.
clsSwUpdateDB::clsSwUpdateDB()
    : ConnectionName(QStringLiteral("swupdate-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  QSqlDatabase::addDatabase(kDriver, ConnectionName);
  OpenCloudCN();
}

// The query is finished and released before removeDatabase, because Qt warns when a connection is
// removed while a query still refers to it.
clsSwUpdateDB::~clsSwUpdateDB() {
  CloseCloudRS();
  CloseCloudCN();
  CloudRs.reset();
  QSqlDatabase::removeDatabase(ConnectionName);
}

void clsSwUpdateDB::SetFoldername(const QString& folder) {
  FolderName = folder;
  // For example "C:/upd" becomes "C:/upd/", a name already ending in "/" is kept, and "" becomes
  // "/".
  if (!FolderName.endsWith(QLatin1Char('/'))) FolderName += QLatin1Char('/');
}

bool clsSwUpdateDB::IsOpen() const {
  return QSqlDatabase::database(ConnectionName, false).isOpen();
}

bool clsSwUpdateDB::OpenCloudCN() {
  using namespace settingskeys;
  QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
  if (db.isOpen()) db.close();
  const QString portText = StartupSetting(kKeyUpdateDbPort, kDefaultUpdateDbPort).trimmed();
  bool isNumber = false;
  const int port = portText.toInt(&isNumber);
  // The text is trimmed first, so " 3306 " passes, while "abc", "0" and "70000" show error 6104
  // and leave the connection closed.
  if (!isNumber || port < 1 || port > 65535) {
    mUi::ShowError(QStringLiteral("OpenCloudCN"),
                   QStringLiteral("the version database's port setting \"%1\" is not a port number")
                       .arg(portText),
                   kErrSetting);
    return false;
  }
  db.setHostName(StartupSetting(kKeyUpdateDbServer, kDefaultUpdateDbServer).trimmed());
  db.setPort(port);
  db.setDatabaseName(StartupSetting(kKeyUpdateDbName, kDefaultUpdateDbName).trimmed());
  db.setUserName(StartupSetting(kKeyUpdateDbUser, kDefaultUpdateDbUser));
  db.setPassword(StartupSetting(kKeyUpdateDbPassword, kDefaultUpdateDbPassword));
  db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1").arg(kConnectTimeoutSeconds));
  bool opened = false;
  {
    WaitCursor hourglass;
    opened = db.open();
  }
  // The password stays with the connection only.
  db.setPassword(QString());
  if (!opened) {
    const Failure failure = FromSqlError(db.lastError());
    mUi::ShowError(QStringLiteral("OpenCloudCN"), failure.description, failure.number);
    return false;
  }
  return true;
}

void clsSwUpdateDB::CloseCloudCN() {
  QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
  if (db.isOpen()) db.close();
}

void clsSwUpdateDB::CloseCloudRS() {
  if (CloudRs && CloudRs->isActive()) CloudRs->finish();
}

QString clsSwUpdateDB::GetAvailVersion() {
  std::optional<Failure> failure;
  QString version;
  // These are cleared first, so a failed or empty query leaves GetAvailUpdFileName returning ""
  // and GetRemoteUpdateFiles refusing to run.
  Found_ = false;
  FoundFileName.clear();
  {
    WaitCursor hourglass;
    CloseCloudRS();
    // If the reopen fails, OpenCloudCN has already shown its own box, and the retrieval error box
    // follows.
    if (!IsOpen()) OpenCloudCN();
    QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
    if (!db.isOpen()) {
      failure = FromSqlError(db.lastError());
    } else {
      auto rs = std::make_unique<QSqlQuery>(db);
      rs->setForwardOnly(true);
      if (!rs->prepare(QStringLiteral("SELECT SWVER,FNAME FROM swupdate WHERE SWNAME=?"))) {
        failure = FromSqlError(rs->lastError());
      } else {
        rs->addBindValue(ProjectName);
        if (!rs->exec()) {
          failure = FromSqlError(rs->lastError());
        } else if (rs->next()) {
          Found_ = true;
          version = rs->value(0).toString();
          FoundFileName = mSwUpdate::SafeBaseName(rs->value(1).toString());
        }
      }
      // Even a failed query is kept, so CloseCloudRS and the destructor can finish it.
      CloudRs = std::move(rs);
    }
  }
  // The box comes after the block, so the hourglass is gone before it appears.
  if (failure) {
    Found_ = false;
    ShowRetrievalError(*failure);
    return QString();
  }
  return version;
}

QString clsSwUpdateDB::GetAvailUpdFileName() const { return Found_ ? FoundFileName : QString(); }

bool clsSwUpdateDB::GetRemoteUpdateFiles(QString& path) {
  std::optional<Failure> failure;
  bool saved = false;
  {
    WaitCursor hourglass;
    // With no row found, it returns false without a box; the early return still restores the
    // cursor.
    if (!Found_) return false;
    if (!IsOpen()) OpenCloudCN();
    QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
    QSqlQuery rs(db);
    rs.setForwardOnly(true);
    if (!db.isOpen()) {
      failure = FromSqlError(db.lastError());
    } else if (!rs.prepare(QStringLiteral("SELECT * FROM swupdate WHERE SWNAME=?"))) {
      failure = FromSqlError(rs.lastError());
    } else {
      rs.addBindValue(ProjectName);
      if (!rs.exec()) {
        failure = FromSqlError(rs.lastError());
      } else if (rs.next() && rs.value(QStringLiteral("FSIZE")).toLongLong() > 0) {
        const qint64 size = rs.value(QStringLiteral("FSIZE")).toLongLong();
        const QByteArray file = rs.value(QStringLiteral("SWFILE")).toByteArray();
        // indexOf gives -1 when the table has no SHA256 column, and the digest check is then
        // skipped, as it is for an empty value.
        const int digestColumn = rs.record().indexOf(QStringLiteral("SHA256"));
        const QString digest =
            digestColumn >= 0 ? rs.value(digestColumn).toString().trimmed() : QString();
        rs.finish();
        // For example, FSIZE 1000 with 998 bytes received fails with 6101 and writes nothing.
        if (file.size() != size) {
          failure = Failure{QStringLiteral("the setup file arrived with %1 bytes instead of %2")
                                .arg(file.size())
                                .arg(size),
                            kErrIncomplete};
        } else if (!digest.isEmpty() &&
                   QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex())
                           .compare(digest, Qt::CaseInsensitive) != 0) {
          failure = Failure{QStringLiteral("the setup file does not match its SHA-256 digest"), kErrDigest};
        } else {
          // Written aside and renamed over the old file once complete.
          QSaveFile out(path);
          // Because of the short-circuit, a failed open or a short write skips commit, and
          // QSaveFile then discards its temporary file, so the file at path stays as it was.
          if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size() || !out.commit()) {
            failure = Failure{QStringLiteral("cannot write ") + path + QStringLiteral(": ") + out.errorString(),
                              kErrWrite};
          } else {
            saved = true;
          }
        }
      }
    }
  }
  if (failure) ShowRetrievalError(*failure);
  return saved;
}
