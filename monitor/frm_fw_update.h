// "Check for firmware updates": fetches the newest firmware-definitions
// database "fwdef.dat" from the maker's FTP server (folder "orvane", passive
// transfers, account from the settings) two seconds after it opens, shows
// the progress, puts the file in place in the local data folder and lists
// the latest firmware per charger model. The window stays open until the
// operator closes it.
//
// The file in place is replaced only by a download that is a readable
// definitions database (table fwdef with the columns the back-ends read), and
// in one step, so that no reader meets half a file; any failure leaves the
// old file as it was.
//
// While the window is open every slot's monitor-link record carries FwBusy 1,
// so that no back-end reads the file meanwhile: ShowModalBusy() does that.
// The monitor's menu item for it is built disabled and nothing enables it.
#pragma once

#include <QString>

#include "monitor/update_window_parts.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class clsSwUpdate;

class frmFwUpdate : public UpdateDialog {
  Q_OBJECT

 public:
  // Client area 6420 x 3390 twips at first; the summary below it makes the
  // window 6700 twips high, a client area of 6300 twips.
  static constexpr int kWidthPx = 428;
  static constexpr int kHeightPx = 226;
  static constexpr int kGrownHeightPx = 420;

  // FwBusy 1 (busy) or 0 in every slot's monitor-link record: that field of
  // the in-process copy, written to each slot's map that is open.
  static void SetFwBusy(bool busy);
  // The menu command: SetFwBusy(true), the window modal, SetFwBusy(false).
  static void ShowModalBusy(QWidget* owner);

  // True when path is a firmware-definitions database whose table fwdef
  // reads whole; otherwise false and *why (when given) says what is wrong.
  static bool IsReadableFwDef(const QString& path, QString* why = nullptr);
  // "Downloaded so far: 500 kb / 1,000 kb (50%)", the thousands separator of
  // the default locale.
  static QString ProgressText(qint32 currentBytes, qint32 totalBytes);

  explicit frmFwUpdate(QWidget* owner = nullptr);
  ~frmFwUpdate() override;

  const QString& DownloadFolder() const { return DownloadFolder_; }
  const QString& DownloadPath() const { return DownloadPath_; }

  void Form_Load() override;
  void tmrStart_Timer() override;
  void Form_Unload() override;
  void mSwUpdate_FileTransferProgress(qint32 lCurrentBytes, qint32 lTotalBytes);

  QLabel* Image1 = nullptr;
  QLabel* Image2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* tVersion[2] = {nullptr, nullptr};  // only (1) is on the window
  QProgressBar* Animation1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* lblDownload = nullptr;
  QPlainTextEdit* tFwdef = nullptr;

 private:
  void DownloadFwDef();
  void ShowFwDefSummary();
  // Puts the downloaded file in place of the local one in one step.
  bool InstallDownload();

  clsSwUpdate* mSwUpdate = nullptr;
  QString DownloadFolder_;
  QString DownloadPath_;
  bool hourglass_ = false;
};
