// Fetches single files from the maker's FTP server over libcurl.
//
// Each GetRemoteFile connects, logs in, changes to the remote directory,
// learns the file's size, downloads it in binary mode and disconnects; no
// connection outlives a call. While it runs the caller's event loop goes on
// (timers fire, windows repaint), and FileTransferProgress reports every
// completed block of 255 bytes and, at the end, the exact size once more.
// The caller must not start another download on the same object from a
// handler meanwhile (such a call fails), nor delete the object.
//
// Files only ever land in the local folder (SetFoldername) under the base
// name of the requested file: a name with folders in it ("../x", "a/b") is cut
// to its last part. The download goes to a temporary file in the local data
// folder's "tmp/" and replaces the local file only once it is complete, so a
// failed or partial download leaves an existing file as it was.
//
// The account's user name and password are used for the login only: never
// written to a log, an error text or the screen.
#pragma once

#include <QObject>
#include <QString>

class clsSwUpdate : public QObject {
  Q_OBJECT

 public:
  explicit clsSwUpdate(QObject* parent = nullptr);
  ~clsSwUpdate() override;

  // Text of the last failure; kept across calls, never cleared.
  QString GetLastErrorMessage() const { return LastErrorMessage; }
  // Local path of the last downloaded tag file.
  QString GetSwTagfname() const { return TagFileName; }

  // "host", "host:port" or "[IPv6 address]:port"; port 21 when none.
  void SetServername(const QString& server) { ServerName = server; }
  void SetUsername(const QString& user) { UserName = user; }
  void SetPassword(const QString& password) { Password = password; }
  // Remote directory, relative to the login directory ("" stays there).
  void SetProjectname(const QString& project) { ProjectName = project; }
  // Local folder; gets a trailing "/" when it lacks one ("" leaves it unset).
  void SetFoldername(const QString& folder);
  // The firmware-definitions file that the monitor downloads.
  static QString FwDefFileName();

  // Downloads "swutag.ini" into the local folder (see GetSwTagfname).
  bool GetRemoteTagFile();
  // Keys "ver" and "file" of section "GENERAL" of the tag file; "" when the
  // file or the key is missing.
  QString GetAvailVersion() const;
  QString GetAvailUpdFileName() const;

  // Downloads sremote from the remote directory to slocal. Both are trimmed
  // of blanks and cut to base names; slocal becomes the local folder (or, when
  // none is set, its own folder) + its base name, sremote the base name, and
  // the caller's variables receive them. True when the whole file arrived and
  // is in place; a missing or empty remote file is a failure.
  bool GetRemoteFile(QString& slocal, QString& sremote);

  // Later connections use passive transfers (the default is active).
  void SetModePassive() { ConnectFlags = kInternetFlagPassive; }

 signals:
  // Bytes received so far and the file's size; the handler may process
  // events. 32-bit: files of 2 GB and more are not expected.
  void FileTransferProgress(qint32 lCurrentBytes, qint32 lTotalBytes);

 private:
  static constexpr qint32 kTransferAscii = 1;
  static constexpr qint32 kTransferBinary = 2;
  static constexpr qint32 kInternetFlagPassive = 0x08000000;

  struct Session;

  bool FtpConnect(const QString& server, const QString& user, const QString& password);
  void FtpDisconnect();
  bool FtpGetFile(QString& localPath, QString& remoteName);
  bool FtpChangeDir(const QString& directory);
  qint64 FtpRemoteFileSize(const QString& remoteName);
  void SetTransferAscii() { TransferType = kTransferAscii; }
  void SetTransferBinary() { TransferType = kTransferBinary; }
  void SetModeActive() { ConnectFlags = 0; }
  void SetCurlError(int code, const QString& operation);
  void EmitBlockProgress();
  bool Fetch(QString& slocal, QString& sremote);

  Session* session_ = nullptr;  // only during a download
  qint32 TransferType = kTransferBinary;
  qint32 ConnectFlags = 0;
  QString LastErrorMessage;
  QString ServerName;
  QString UserName;
  QString Password;
  QString ProjectName;
  QString FolderName;
  QString TagFileName;

  // Block progress of the running download.
  qint64 size_ = 0;
  qint64 received_ = 0;
  qint64 blocksReported_ = 0;
  bool reporting_ = false;
};

namespace mSwUpdate {

// The maker's FTP server and the firmware account, from the settings.
struct FtpAccount {
  QString server;
  QString user;
  QString password;
};
FtpAccount ReadFtpAccount();

// The last part of a file name that came from outside (a server, a table),
// trimmed of blanks: what follows the last "/" or "\". "" when that names no
// file: empty, "." or "..", or with a control character in it.
QString SafeBaseName(const QString& name);

}  // namespace mSwUpdate
