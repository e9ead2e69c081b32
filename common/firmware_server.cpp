/*
 * Sets up an FTP client for the firmware server and builds the download progress line. The server,
 * user and password come from ReadFtpAccount, read again on each call.
 */
#include "common/firmware_server.h"

#include <QLocale>
#include <cmath>

#include "common/clsswupdate.h"

namespace mSwUpdate {

namespace {

QString KiloBytes(qint32 bytes) {
  // Whole kilobytes, with halves rounded away from zero: 1536 bytes is 1.5 and becomes 2.
  return QLocale().toString(static_cast<qlonglong>(std::round(bytes / 1024.0)));
}

}  // namespace

void UseFirmwareServer(clsSwUpdate& client, const QString& localFolder) {
  const FtpAccount account = ReadFtpAccount();
  client.SetServername(account.server);
  client.SetUsername(account.user);
  client.SetPassword(account.password);
  client.SetProjectname(kFirmwareFolder);
  client.SetFoldername(localFolder);
  client.SetModePassive();
}

QString DownloadProgressText(qint32 currentBytes, qint32 totalBytes) {
  // A total of zero or less gives 0 % rather than a division by it. 1536 of 2048 bytes gives 75.
  const double percent = totalBytes > 0 ? std::round(100.0 * currentBytes / totalBytes) : 0.0;
  return QStringLiteral("Downloaded so far: ") + KiloBytes(currentBytes) + QStringLiteral(" kb / ") +
         KiloBytes(totalBytes) + QStringLiteral(" kb (") + QString::number(static_cast<qlonglong>(percent)) +
         QStringLiteral("%)");
}

}  // namespace mSwUpdate
