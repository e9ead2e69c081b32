/*
 * Runs the update check as a modal dialog. Loading connects to the update database and starts a
 * timer. On timeout the dialog reads the available version and compares it with the installed one;
 * if the operator agrees, it downloads the setup file and launches it. CheckForUpdates() reports
 * whether a setup was launched and, if so, closes the main window. A static guarded pointer lets
 * CloseIfOpen() reach the window while a check runs, and Form_Unload() releases the database and
 * clears that pointer.
 */
#include "monitor/frm_sw_update.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "common/mlibrary.h"
#include "common/ui_services.h"
#include "monitor/cls_sw_update_db.h"
#include "common/form_geometry.h"
#include "monitor/update_window_parts.h"
#include "monitor/version_info.h"

using formgeometry::FormFont;
using formgeometry::SetGeometryTw;

QPointer<frmSwUpdate> frmSwUpdate::open_;

// Replaceable launcher for the downloaded setup, which by default opens it as a local file through
// mUi::OpenLocalFile(). It returns whether the launch succeeded, and an empty function counts as a
// failure.
std::function<bool(const QString& path)> frmSwUpdate::SetupLauncher = [](const QString& path) {
  return mUi::OpenLocalFile(path);
};

bool frmSwUpdate::CheckForUpdates(QWidget* mainWindow) {
  bool started = false;
  {
    // The window lives in this block, so its destructor runs Form_Unload() and releases the
    // database before the main window is closed.
    frmSwUpdate window(mainWindow);
    window.exec();
    started = window.SetupStarted();
  }
  if (started && mainWindow) mainWindow->close();
  return started;
}

void frmSwUpdate::CloseIfOpen() {
  if (open_) open_->close();
}

QString frmSwUpdate::InstalledVersionText() {
  const MonitorVersion::VersionInfo& v = MonitorVersion::Info();
  // The revision is padded to two digits: Major 2, Minor 1 and Revision 5 give "2.1.05".
  return QStringLiteral("%1.%2.%3").arg(v.Major).arg(v.Minor).arg(v.Revision, 2, 10, QLatin1Char('0'));
}

bool frmSwUpdate::IsNewerVersion(const QString& available, const QString& installed) {
  // QString compares UTF-16 code units from the left, a prefix first.
  return !available.isEmpty() && available > installed;
}

frmSwUpdate::frmSwUpdate(QWidget* owner)
    : UpdateDialog(owner, QStringLiteral("frmSwUpdate"), QStringLiteral("Check for updates"), kWidthPx,
                   kHeightPx) {

  const QFont labelFont = FormFont(QStringLiteral("Arial"), 9.75, true);
  lblProductName = AddLabel(QStringLiteral("lblProductName"), QString(),
                            FormFont(QStringLiteral("Arial Black"), 12, true));
  SetGeometryTw(lblProductName, 1800, 180, 4380, 420);
  Image1 = UpdateWindowParts::MakePicture(this, QStringLiteral("Image1"), 0, 100, 57);
  SetGeometryTw(Image1, 120, 120, 1500, 855);

  Label1 = AddLabel(QStringLiteral("Label1"), QStringLiteral("Actual Version:"), labelFont);
  SetGeometryTw(Label1, 1800, 780, 1800, 300);
  tVersion[0] = AddBox(QStringLiteral("tVersion0"), QString());
  SetGeometryTw(tVersion[0], 3720, 735, 2460, 360);
  Label2 = AddLabel(QStringLiteral("Label2"), QStringLiteral("Available Version:"), labelFont);
  SetGeometryTw(Label2, 1800, 1260, 1800, 300);
  tVersion[1] = AddBox(QStringLiteral("tVersion1"), QStringLiteral("checking..."));
  SetGeometryTw(tVersion[1], 3720, 1215, 2460, 360);

  Animation1 = UpdateWindowParts::MakeAnimation(this);
  SetGeometryTw(Animation1, 1800, 1860, 4380, 240);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  SetGeometryTw(ProgressBar1, 240, 2160, 5940, 240);
  lblDownload = AddLabel(QStringLiteral("lblDownload"), QStringLiteral("Downloaded so far:"),
                         FormFont(QStringLiteral("Arial"), 8.25, false));
  SetGeometryTw(lblDownload, 240, 1920, 5940, 240);
}

frmSwUpdate::~frmSwUpdate() {
  // A window destroyed while still loaded is unloaded here, so open_ never points at a deleted
  // window and the timer and animation stop.
  if (loaded_) Form_Unload();
}

void frmSwUpdate::Form_Load() {
  loaded_ = true;
  // Reset on each load, so only a launch made during this showing counts.
  setupStarted_ = false;
  open_ = this;
  UpdateWindowParts::PaintBackground(this);
  // Connects at once; a server out of reach shows its error box here.
  SwUpdateDB = std::make_unique<clsSwUpdateDB>();
  lblProductName->setText(MonitorVersion::Info().Title);
  tVersion[0]->setText(InstalledVersionText());
  tVersion[1]->setText(QStringLiteral("checking..."));
  mLibrary::SetTopMost(this);
  DownloadFolder_ = UpdateWindowParts::DownloadFolder();
  lblDownload->hide();
  ProgressBar1->hide();
  // The check waits for the timer, so it runs from the event loop after loading, with the window
  // shown and the animation playing, instead of blocking inside the load.
  tmrStart->start();
  UpdateWindowParts::Play(Animation1);
  UpdateWindowParts::CentreOnOwner(this);
}

void frmSwUpdate::tmrStart_Timer() {
  tmrStart->stop();
  CheckForUpdate();
}

void frmSwUpdate::CheckForUpdate() {
  SwUpdateDB->SetProjectname(MonitorVersion::Info().Title);
  SwUpdateDB->SetFoldername(DownloadFolder_);
  const QString available = SwUpdateDB->GetAvailVersion();
  tVersion[1]->setText(available.isEmpty() ? QStringLiteral("no version available") : available);
  UpdateWindowParts::Stop(Animation1);

  // The texts compared are the boxes' own: the installed version as formatted and the available
  // one as the database returned it.
  if (!available.isEmpty() && IsNewerVersion(tVersion[1]->text(), tVersion[0]->text())) {
    if (mUi::MsgBox(QStringLiteral("A newer version is available: do you want to update?"),
                    mUi::Buttons::YesNo, mUi::Icon::Question, mUi::Answer::Yes, QString(),
                    this) == mUi::Answer::Yes) {
      DownloadAndRunUpdate();
    } else {
      close();
    }
  } else {
    mUi::MsgBox(QStringLiteral("You already have the latest version installed !"), mUi::Buttons::OK,
                mUi::Icon::Exclamation, std::nullopt, QString(), this);
    close();
  }
}

void frmSwUpdate::DownloadAndRunUpdate() {
  const QString fileName = SwUpdateDB->GetAvailUpdFileName();
  SetupPath_ = DownloadFolder_ + fileName;
  // A row without a usable file name has nothing to download.
  if (fileName.isEmpty() || !SwUpdateDB->GetRemoteUpdateFiles(SetupPath_)) {
    mUi::MsgBox(QStringLiteral("Error retrieving the update"), mUi::Buttons::OK, mUi::Icon::Critical,
                std::nullopt, QString(), this);
    // After a failed download the window stays open and setupStarted_ stays false.
    return;
  }
  if (SetupLauncher && SetupLauncher(SetupPath_)) {
    // Set before close() so that CheckForUpdates() sees it once exec() returns.
    setupStarted_ = true;
    close();
    return;
  }
  mUi::MsgBox(QStringLiteral("Error executing the software update"), mUi::Buttons::OK,
              mUi::Icon::Critical, std::nullopt, QString(), this);
}

void frmSwUpdate::Form_Unload() {
  tmrStart->stop();
  UpdateWindowParts::Stop(Animation1);
  SwUpdateDB.reset();
  loaded_ = false;
  if (open_ == this) open_ = nullptr;
}
