// "Firmware upgrade": upgrades the watched charger's firmware, unit by unit
// (control unit, charger board 1, charger board 2), with what the firmware
// check found in FwUnit. It shows the installed and the newest versions,
// fetches missing files through the download window, waits up to 60 s for
// every battery to be taken out, stops the back-end's polling and uploads;
// a board behind a control unit through a gateway session. Closing it after
// an upload lets the back-end look for the charger again, which is then
// identified with its new versions.
//
// While the upload runs the window cannot be closed, and the back-end's stop
// and shutdown wait for its end (FirmwareUploadInProgress()): a charger left
// half-way in its boot loader would not work until a later upload completes.
//
// The handlers are public so that tests can drive the window step by step.
#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class frmMain;

class frmFwupdate : public QWidget {
  Q_OBJECT

 public:
  // Client area, twips; the upload makes the window taller so that the
  // description of the firmware shows below the units.
  static constexpr int32_t kClientWidthTw = 9015;
  static constexpr int32_t kClientHeightTw = 2625;
  static constexpr int32_t kUploadHeightTw = 6570;

  explicit frmFwupdate(frmMain& owner);
  ~frmFwupdate() override;

  void Form_Load();
  // Lets the back-end look for the charger again unless NoRestart.
  void Form_Unload();
  void cmdClose_Click();
  void tmrStart_Timer();
  void tmrCheckEmpty_Timer();

  // True while the upload stage runs.
  bool Uploading() const { return uploading_; }
  bool Unloaded() const { return unloaded_; }

  // Window state.
  QString FwFolder;  // local data folder + "fwrep/"
  int16_t DotCount = 0;
  QDateTime RemoveDeadline;
  // Set when the window ends without having stopped the polling: nothing to
  // upload, or the batteries were not taken out in time.
  bool NoRestart = false;

  // Controls.
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* lblHMI = nullptr;
  QLabel* lblChg1 = nullptr;
  QLabel* lblChg2 = nullptr;
  std::array<QLabel*, 3> lblmark{};
  std::array<QLabel*, 3> lblMsg{};
  QLabel* tMessage = nullptr;
  QProgressBar* prgBar = nullptr;
  QPushButton* cmdClose = nullptr;
  QPlainTextEdit* tFwdef = nullptr;
  QLineEdit* tFwName = nullptr;  // the file the download window fetches
  QTimer* tmrStart = nullptr;
  QTimer* tmrCheckEmpty = nullptr;

  // Marks of a unit's status: a ticked box (green) and a crossed box (red).
  static const QString kMarkTicked;
  static const QString kMarkCrossed;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class HandlerScope;

  void ShowVersions();
  void EnsureFirmwareFiles();
  void ShowDownloadWindow();
  void SetUnitStatus(int16_t Index, bool Show, bool IsError, const QString& Text, bool Underline);
  void UploadFirmware();
  void UploadDirect(int16_t index, const QString& caption, const QString& description);
  void UploadBehindGateway(int16_t index, int16_t board, const QString& caption);
  void FinishUnit(int16_t index, bool uploaded);
  void ShowProgressBar();
  // Where the unit's file is, or "" when its name names no file.
  QString UnitFilePath(int16_t index) const;
  void SetClientHeightTw(int32_t heightTw);

  frmMain& owner_;
  int handlerDepth_ = 0;
  bool uploading_ = false;
  bool unloaded_ = false;
};
