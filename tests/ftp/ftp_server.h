// The loopback FTP server of the download tests, run as a child process.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace ftptest {

inline const QString kUser = QStringLiteral("fwuser12345");
inline const QString kPassword = QStringLiteral("Pw9xq2LmZ7c");

// The server script runs on Debian's own interpreter, which has pyftpdlib.
class FtpServer {
 public:
  FtpServer(const QString& root, const QStringList& extra = {}) {
    process_.setProgram(QStringLiteral("/usr/bin/python3"));
    process_.setArguments(QStringList{QStringLiteral(FTP_SERVER_SCRIPT), "--dir", root, "--user", kUser,
                                      "--password", kPassword} + extra);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    if (!process_.waitForStarted(5000)) return;
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    const QByteArray line = process_.readLine().trimmed();
    if (line.startsWith("PORT ")) port_ = line.mid(5).toInt();
  }
  ~FtpServer() { Kill(); }
  void Kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }
  int port() const { return port_; }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

 private:
  QProcess process_;
  int port_ = 0;
};

}  // namespace ftptest
