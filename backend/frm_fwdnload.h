// "Getting firmware": fetches one firmware file, the name the upgrade window
// holds in its tFwName, from the maker's FTP server (folder "orvane", passive
// transfers, server and account from the settings) into the firmware folder.
// The file arrives in the temporary folder first and then replaces a file of
// that name in the firmware folder in one step; the temporary copy is
// deleted. After a success the window closes itself 1.5 s later; after a
// failure it shows the error and stays open until the operator closes it.
//
// Shown modally by the upgrade window. While the transfer runs it cannot be
// closed (the client must not go away under its own call). A bar runs while
// the window connects; the byte counts show on the progress bar below it.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QTimer;
class clsSwUpdate;
class frmFwupdate;

class frmFwDnload : public QDialog {
  Q_OBJECT

 public:
  static constexpr int32_t kClientWidthTw = 6420;
  static constexpr int32_t kClientHeightTw = 2865;
  static constexpr int kStartMilliseconds = 2000;

  explicit frmFwDnload(frmFwupdate& upgradeWindow);
  ~frmFwDnload() override;

  void Form_Load();
  void Form_Unload();
  void tmrStart_Timer();
  void mFwUpdate_FileTransferProgress(qint32 lCurrentBytes, qint32 lTotalBytes);
  // Every way the window closes ends here; refused while a transfer runs.
  void done(int result) override;

  bool Downloading() const { return downloading_; }

  // Window state.
  QString FwFolder;   // local data folder + "fwrep/"
  QString TmpFolder;  // local data folder + "tmp/"
  clsSwUpdate* mFwUpdate = nullptr;

  // Controls.
  QLabel* Label1 = nullptr;
  QLabel* lblFname = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* tMessage = nullptr;
  QProgressBar* Animation1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* lblDownload = nullptr;
  QLabel* Image2 = nullptr;
  QTimer* tmrStart = nullptr;

 private:
  void DownloadFirmwareFile();

  frmFwupdate& upgradeWindow_;
  bool loaded_ = false;
  bool downloading_ = false;
  bool hourglass_ = false;
};
