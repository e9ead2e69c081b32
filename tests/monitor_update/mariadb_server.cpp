/*
 * Runs a private MariaDB server for one test program. A GoogleTest global environment creates one
 * MariaDbServer in SetUp and keeps it in a function-local static pointer. Any start failure goes
 * into a second static string, which Server() and ServerError() read. Start finds the daemon and
 * installer, initialises a data folder inside the object's temporary directory, launches the
 * daemon on a loopback port and polls with Exec until a query succeeds. Exec opens a freshly named
 * Qt SQL connection for each call and removes it afterwards, so calls share no connection.
 * TearDown deletes the server, whose destructor calls Stop.
 */
#include "tests/monitor_update/mariadb_server.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QUuid>

#include "tests/support/qt_app.h"

namespace mariadbtest {

namespace {

// Falls back to /usr/sbin and /usr/bin when the search path does not contain the program; an empty
// result means not found, which Start turns into an error.
QString FindProgram(const QString& name) {
  QString path = QStandardPaths::findExecutable(name);
  if (path.isEmpty()) path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
  return path;
}

// Gets a port the system reports as free by listening on port 0 and reading the port it was given;
// returns 0 if listening fails.
int FreePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

// Returns the name for --user: "root" directly when the effective uid is 0, otherwise the trimmed
// output of id -un, which is empty if id prints nothing within five seconds.
QString UserName() {
  if (::geteuid() == 0) return QStringLiteral("root");
  QProcess id;
  id.start(QStringLiteral("id"), {QStringLiteral("-un")});
  id.waitForFinished(5000);
  return QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed();
}

// Returns at most the last 1500 bytes of the file, or an empty string if it cannot be opened;
// Start appends this tail of the error log to its failure message.
QString Tail(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  const QByteArray all = f.readAll();
  return QString::fromLocal8Bit(all.right(1500));
}

// The process's single server: null until the environment's SetUp and again after TearDown.
MariaDbServer*& Instance() {
  static MariaDbServer* server = nullptr;
  return server;
}

// Stays empty while the server runs; Server() treats any text here as a failed start.
QString& StartError() {
  static QString error;
  return error;
}

// GoogleTest calls SetUp before the first test and TearDown after the last one.
class MariaDbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Qt SQL loads its drivers through the application object.
    testsupport::EnsureQApplication();
    // The object is created even when Start fails, so TearDown always has one to delete; Server()
    // hides it in that case.
    Instance() = new MariaDbServer;
    QString error;
    // A failed start without a message still needs non-empty text, because emptiness is what
    // Server() reads as success.
    if (!Instance()->Start(&error)) StartError() = error.isEmpty() ? QStringLiteral("not started") : error;
  }
  void TearDown() override {
    delete Instance();
    Instance() = nullptr;
  }
};

// Initialising a namespace-scope constant registers the environment during static initialisation,
// before main calls InitGoogleTest; GoogleTest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new MariaDbEnvironment);

}  // namespace

// Null when the start failed, so a test can ASSERT_NE on it and print ServerError() as the reason.
MariaDbServer* Server() { return StartError().isEmpty() ? Instance() : nullptr; }
QString ServerError() { return StartError(); }

bool MariaDbServer::Start(QString* error) {
  if (!dir_.isValid()) {
    *error = QStringLiteral("no temporary folder");
    return false;
  }
  const QString daemon = FindProgram(QStringLiteral("mariadbd"));
  QString installer = FindProgram(QStringLiteral("mariadb-install-db"));
  if (installer.isEmpty()) installer = FindProgram(QStringLiteral("mysql_install_db"));
  if (daemon.isEmpty() || installer.isEmpty()) {
    *error = QStringLiteral("mariadbd or mariadb-install-db not found (scripts/install-deps.sh installs them)");
    return false;
  }
  const QString data = dir_.path() + QStringLiteral("/data");
  const QString user = UserName();
  // A temporary folder of its own: a server starting up clears the temporary
  // tables it finds in its folder, also those of another test's server.
  const QString tmp = dir_.path() + QStringLiteral("/tmp");
  if (!QDir().mkpath(tmp)) {
    *error = QStringLiteral("cannot make ") + tmp;
    return false;
  }

  QProcess install;
  install.setProcessChannelMode(QProcess::MergedChannels);
  install.start(installer, {QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                            QStringLiteral("--auth-root-authentication-method=normal"),
                            QStringLiteral("--skip-test-db"), QStringLiteral("--user=") + user,
                            QStringLiteral("--tmpdir=") + tmp});
  // A two-minute time-out counts as a failure, the same as a non-zero exit; the last 1500 bytes of
  // the merged output go into the message.
  if (!install.waitForFinished(120000) || install.exitCode() != 0) {
    *error = QStringLiteral("mariadb-install-db failed: ") + QString::fromLocal8Bit(install.readAll().right(1500));
    return false;
  }

  // port_ is set just before the daemon starts, and Exec reads it to connect.
  port_ = FreePort();
  const QString log = dir_.path() + QStringLiteral("/server.log");
  process_.setProcessChannelMode(QProcess::MergedChannels);
  // The daemon's printed output goes to stdout.log, while --log-error sends its error log to
  // server.log, whose tail explains a failed start.
  process_.setStandardOutputFile(dir_.path() + QStringLiteral("/stdout.log"));
  // A test program that is killed (a time-out) takes its server with it.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  // --no-defaults keeps option files on the machine from applying. The server gets its own socket
  // and pid file. --skip-networking=0 with the loopback bind opens the TCP port that Exec connects
  // to.
  process_.start(daemon, {QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                          QStringLiteral("--user=") + user, QStringLiteral("--tmpdir=") + tmp,
                          QStringLiteral("--skip-networking=0"),
                          QStringLiteral("--bind-address=127.0.0.1"), QStringLiteral("--port=%1").arg(port_),
                          QStringLiteral("--socket=") + dir_.path() + QStringLiteral("/mysqld.sock"),
                          QStringLiteral("--pid-file=") + dir_.path() + QStringLiteral("/mysqld.pid"),
                          QStringLiteral("--log-error=") + log, QStringLiteral("--innodb-buffer-pool-size=16M")});
  // waitForStarted only shows that the process was launched; the polling loop below checks that it
  // actually serves.
  if (!process_.waitForStarted(10000)) {
    *error = QStringLiteral("mariadbd did not start");
    return false;
  }
  // Accepting connections is the only sure sign that it is ready.
  const QDeadlineTimer deadline(60000);
  QString last;
  // Polls every 200 ms for up to 60 s and stops early once the daemon has exited. Each failed
  // attempt's message replaces the previous one in last, for the report.
  while (!deadline.hasExpired()) {
    if (process_.state() != QProcess::Running) break;
    // An empty database name connects without a current database, which works before any test has
    // created one.
    if (Exec(QString(), QStringLiteral("SELECT 1"), {}, &last)) return true;
    QThread::msleep(200);
  }
  *error = QStringLiteral("mariadbd does not accept connections: ") + last + QLatin1Char('\n') + Tail(log);
  // Stops a daemon that still runs but never answered, so it does not outlive the failed start.
  Stop();
  return false;
}

// Returns at once when no process runs, so the destructor can call it after a failed start or when
// Start was never called.
void MariaDbServer::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();  // SIGTERM: an orderly shutdown
  // Waits up to 30 s for the orderly shutdown, then kills the process and waits up to 5 s more.
  if (!process_.waitForFinished(30000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

bool MariaDbServer::Exec(const QString& database, const QString& sql, const QVariantList& values,
                         QString* error) {
  // Qt keys connections by name, so a new UUID-based name per call keeps each call's connection
  // separate from every earlier one.
  const QString name = QStringLiteral("mariadbtest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  bool ok = false;
  {
    // The connection and query live in this inner block and are destroyed before removeDatabase,
    // so no handle refers to the removed connection.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    db.setHostName(QStringLiteral("127.0.0.1"));
    db.setPort(port_);
    db.setUserName(QStringLiteral("root"));
    if (!database.isEmpty()) db.setDatabaseName(database);
    if (!db.open()) {
      if (error) *error = db.lastError().text();
    } else {
      QSqlQuery q(db);
      // Without values the text runs as it is. With values it is prepared, and each value is bound
      // in list order to the next ? placeholder.
      if (values.isEmpty()) {
        ok = q.exec(sql);
      } else {
        ok = q.prepare(sql);
        for (const QVariant& v : values) q.addBindValue(v);
        // A failed prepare leaves ok false and skips exec; the message then comes from the query's
        // last error.
        ok = ok && q.exec();
      }
      if (!ok && error) *error = q.lastError().text();
      q.finish();
      db.close();
    }
  }
  QSqlDatabase::removeDatabase(name);
  return ok;
}

}  // namespace mariadbtest
