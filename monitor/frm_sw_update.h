// "Check for updates": asks the maker's version database (clsSwUpdateDB)
// for the newest version of the monitor two seconds after it opens, compares
// it as text with the installed version and, when it is newer and the
// operator agrees, saves the setup program into the local data folder's
// "tmp/" and hands it to the desktop, which opens it with the program its
// type belongs to; then the monitor's main window is closed (which asks the
// quit question) so that the setup can replace the monitor.
//
// The setup file is never run by the monitor itself. It is handed on only
// when it arrived whole (FSIZE bytes) and, where the version table carries a
// SHA-256 digest, matches it.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>

#include "monitor/update_window_parts.h"

class QLabel;
class QProgressBar;
class clsSwUpdateDB;

class frmSwUpdate : public UpdateDialog {
  Q_OBJECT

 public:
  // Client area 6420 x 2595 twips.
  static constexpr int kWidthPx = 428;
  static constexpr int kHeightPx = 173;

  // The menu command: shows the window modal, owned by mainWindow. When the
  // setup program was handed to the desktop, closes mainWindow afterwards
  // and returns true.
  static bool CheckForUpdates(QWidget* mainWindow);
  // Closes the window when it is open (the monitor's Exit and shutdown).
  static void CloseIfOpen();

  // Hands the setup file to the desktop; true when the desktop took it.
  // Tests replace it; the default is mUi::OpenLocalFile.
  static std::function<bool(const QString& path)> SetupLauncher;

  // The installed version as the window shows it: major.minor.revision with
  // a revision of at least two digits ("2.1.09").
  static QString InstalledVersionText();
  // True when available is not empty and, compared by character codes from
  // the left, greater than installed (a prefix is the smaller).
  static bool IsNewerVersion(const QString& available, const QString& installed);

  explicit frmSwUpdate(QWidget* owner = nullptr);
  ~frmSwUpdate() override;

  // True once the setup program was handed to the desktop.
  bool SetupStarted() const { return setupStarted_; }
  const QString& DownloadFolder() const { return DownloadFolder_; }
  const QString& SetupPath() const { return SetupPath_; }

  void Form_Load() override;
  void tmrStart_Timer() override;
  void Form_Unload() override;

  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* tVersion[2] = {nullptr, nullptr};
  QLabel* lblProductName = nullptr;
  QLabel* Image1 = nullptr;
  QProgressBar* Animation1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* lblDownload = nullptr;

 private:
  void CheckForUpdate();
  void DownloadAndRunUpdate();

  std::unique_ptr<clsSwUpdateDB> SwUpdateDB;
  QString DownloadFolder_;
  QString SetupPath_;
  bool setupStarted_ = false;
  static QPointer<frmSwUpdate> open_;
};
