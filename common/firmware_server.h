// What the download windows share: the set-up of the FTP client for the
// maker's firmware server and the amount-received line.
#pragma once

#include <QString>

class clsSwUpdate;

namespace mSwUpdate {

// The remote directory of the firmware files and definitions.
inline const QString kFirmwareFolder = QStringLiteral("orvane");

// Points the client at the maker's FTP server with the firmware account of
// the settings, the remote directory kFirmwareFolder and localFolder, with
// passive transfers.
void UseFirmwareServer(clsSwUpdate& client, const QString& localFolder);

// "Downloaded so far: 1,500 kb / 2,000 kb (75%)": whole kilobytes (1024
// bytes) with the default locale's thousands separator and the share in whole
// percent, halves rounded away from zero; 0 % while the size is unknown.
QString DownloadProgressText(qint32 currentBytes, qint32 totalBytes);

}  // namespace mSwUpdate
