// A private MariaDB server for the tests of the version database: its own
// data folder in a temporary folder, on 127.0.0.1 and a free port, with its
// own socket and pid file; never the machine's server. One per test program,
// started by a GoogleTest environment and shut down at its end.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace mariadbtest {

class MariaDbServer {
 public:
  MariaDbServer() = default;
  ~MariaDbServer() { Stop(); }
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  // Makes the data folder, starts the server and waits until it accepts
  // connections; false with *error when that fails.
  bool Start(QString* error);
  void Stop();

  int port() const { return port_; }
  bool running() const { return process_.state() == QProcess::Running; }

  // One statement as the server's root, with bound values; false with
  // *error on failure. database "" runs it without a current database.
  bool Exec(const QString& database, const QString& sql, const QVariantList& values = {},
            QString* error = nullptr);

 private:
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

// The server of this test program (null before the environment started it).
MariaDbServer* Server();
// The reason the environment could not start it, "" when it runs.
QString ServerError();

}  // namespace mariadbtest
