/*
 * Builds the download dialog's controls from twips geometry. Form_Load then creates a fresh
 * transfer client, makes the firmware and temporary folders and starts a timer whose tick runs the
 * single transfer. While the blocking transfer call runs, the client's progress signals update the
 * labels and bar and pump events. done, Form_Unload and the destructor share loaded_, downloading_
 * and hourglass_. A close is refused while downloading_ is set, and unloading does its work only
 * while loaded_ is set. The wait cursor is restored only if this dialog set it.
 */
#include "backend/frm_fwdnload.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include "backend/form_units.h"
#include "backend/frm_fwupdate.h"
#include "backend/image_list.h"
#include "charger_comm/qx_firmware.h"
#include "common/clsswupdate.h"
#include "common/firmware_server.h"
#include "common/mlibrary.h"
#include "common/ui_services.h"

namespace {

constexpr int32_t kNameText = WinRGB(0, 0, 255);
constexpr int32_t kNameBack = WinRGB(192, 192, 192);
// Seconds the "Done!" message stays visible before the dialog accepts itself.
constexpr float kCloseAfterSuccess = 1.5f;

}  // namespace

frmFwDnload::frmFwDnload(frmFwupdate& upgradeWindow)
    : QDialog(&upgradeWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowCloseButtonHint),
      upgradeWindow_(upgradeWindow) {
  setObjectName(QStringLiteral("frmFwDnload"));
  setWindowTitle(QStringLiteral("Getting firmware"));
  setWindowIcon(BackendPictures::WindowIcon());
  setModal(true);
  // Example: 6420 by 2865 twips become 428 by 191 pixels.
  setFixedSize(TwipsToNearestPixel(kClientWidthTw), TwipsToNearestPixel(kClientHeightTw));

  const QFont bold = FormFont(QStringLiteral("Arial"), 9.75, true);
  Image2 = new QLabel(this);
  Image2->setObjectName(QStringLiteral("Image2"));
  Image2->setAlignment(Qt::AlignCenter);
  Image2->setPixmap(BackendPictures::WindowIcon().pixmap(48, 48));
  SetGeometryTw(Image2, 120, 120, 1365, 1950);

  Label1 = new QLabel(QStringLiteral("Download the latest firmware:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setFont(FormFont(QStringLiteral("Arial Narrow"), 11.25, true));
  SetGeometryTw(Label1, 1680, 180, 4560, 315);

  lblFname = new QLabel(this);
  lblFname->setObjectName(QStringLiteral("lblFname"));
  lblFname->setFont(bold);
  lblFname->setAlignment(Qt::AlignCenter);
  lblFname->setAutoFillBackground(true);
  lblFname->setStyleSheet(QStringLiteral("color: %1; background-color: %2; border: 1px solid black;")
                              .arg(mLibrary::WinColour(kNameText).name(), mLibrary::WinColour(kNameBack).name()));
  SetGeometryTw(lblFname, 1680, 570, 4560, 360);

  Label2 = new QLabel(QStringLiteral("Action:"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setFont(bold);
  SetGeometryTw(Label2, 1680, 1110, 900, 300);
  tMessage = new QLabel(QStringLiteral("connecting..."), this);
  tMessage->setObjectName(QStringLiteral("tMessage"));
  tMessage->setFont(bold);
  SetGeometryTw(tMessage, 2640, 1110, 3600, 300);

  // A bar that runs on its own stands for the progress animation.
  Animation1 = new QProgressBar(this);
  Animation1->setObjectName(QStringLiteral("Animation1"));
  // A range of 0 to 0 makes Qt draw a busy indicator instead of a value. The bar stays hidden
  // until Form_Load shows it.
  Animation1->setRange(0, 0);
  Animation1->setTextVisible(false);
  SetGeometryTw(Animation1, 1680, 1590, 4560, 240);
  Animation1->hide();

  lblDownload = new QLabel(QStringLiteral("Downloaded so far:"), this);
  lblDownload->setObjectName(QStringLiteral("lblDownload"));
  lblDownload->setFont(FormFont(QStringLiteral("Arial"), 8.25, false));
  lblDownload->setAlignment(Qt::AlignCenter);
  SetGeometryTw(lblDownload, 240, 2070, 5940, 270);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  SetGeometryTw(ProgressBar1, 240, 2430, 5940, 300);

  // Not started here: Form_Load starts it, and the first tick stops it, so it fires once per load.
  tmrStart = new QTimer(this);
  tmrStart->setInterval(kStartMilliseconds);
  connect(tmrStart, &QTimer::timeout, this, &frmFwDnload::tmrStart_Timer);
}

frmFwDnload::~frmFwDnload() {
  // A still-loaded dialog first stops its timer and gives back the wait cursor before its children
  // are destroyed.
  if (loaded_) Form_Unload();
  // Taken away in the middle of a transfer (only the back-end's end does
  // that): the client stays alive under its own running call.
  if (downloading_ && mFwUpdate) mFwUpdate->setParent(nullptr);
}

void frmFwDnload::Form_Load() {
  loaded_ = true;
  mLibrary::PaintGradient(this, mLibrary::kGradientTop, mLibrary::kGradientBottom);
  // A repeated Form_Load replaces the earlier client rather than keeping two. The new client is a
  // child of the dialog, so it goes with it.
  delete mFwUpdate;
  mFwUpdate = new clsSwUpdate(this);
  connect(mFwUpdate, &clsSwUpdate::FileTransferProgress, this, &frmFwDnload::mFwUpdate_FileTransferProgress);
  mLibrary::SetTopMost(this);

  // The local data folder is resolved once and then shared. mkpath creates any missing parents and
  // does nothing when the folders already exist.
  if (mLibrary::LocalDataFolder.isEmpty()) mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();
  FwFolder = mLibrary::LocalDataFolder + QStringLiteral("fwrep/");
  TmpFolder = mLibrary::LocalDataFolder + QStringLiteral("tmp/");
  QDir().mkpath(FwFolder);
  QDir().mkpath(TmpFolder);

  lblFname->setText(upgradeWindow_.tFwName->text());
  lblDownload->hide();
  ProgressBar1->hide();
  tmrStart->start();
  // The override cursor needs a widget application, so under a bare QCoreApplication it is
  // skipped. hourglass_ makes sure each override gets exactly one restore.
  if (!hourglass_ && qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    hourglass_ = true;
  }
  Animation1->show();

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void frmFwDnload::tmrStart_Timer() {
  // Stopping first keeps a slow transfer from being started again by the next tick.
  tmrStart->stop();
  DownloadFirmwareFile();
}

void frmFwDnload::DownloadFirmwareFile() {
  mSwUpdate::UseFirmwareServer(*mFwUpdate, TmpFolder);

  // The client cuts both names to their last part: the file lands in the
  // temporary folder under its base name, whatever the definitions say.
  QString remote = upgradeWindow_.tFwName->text();
  QString local = TmpFolder + mSwUpdate::SafeBaseName(remote);
  lblDownload->clear();
  lblDownload->show();
  ProgressBar1->setValue(0);
  ProgressBar1->show();

  // Set only around the blocking call. Progress handling pumps events meanwhile, and done reads
  // this flag to refuse closing.
  downloading_ = true;
  const bool ok = mFwUpdate->GetRemoteFile(local, remote);
  downloading_ = false;

  Animation1->hide();
  if (ok) {
    tMessage->setText(QStringLiteral("Done!"));
    // The copy goes to the firmware folder under the remote name. A failed copy is reported, but
    // the temporary file is still removed and the dialog still closes.
    if (!mLibrary::ReplaceFileWithCopy(local, mQXProtocol::FirmwareFilePath(FwFolder, remote)))
      mUi::MsgBox(QStringLiteral("Error copying the downloaded file"), mUi::Buttons::OK, mUi::Icon::Critical,
                  std::nullopt, QString(), this);
    QFile::remove(local);
    mLibrary::WaitSeconds(kCloseAfterSuccess);
    // The wait may let the dialog be unloaded, so it is closed only if it is still loaded.
    if (loaded_) done(QDialog::Accepted);
  } else {
    tMessage->setText(QStringLiteral("Error!"));
    mUi::MsgBox(QStringLiteral("Error retrieving the update [") + mFwUpdate->GetLastErrorMessage() +
                    QStringLiteral("]"),
                mUi::Buttons::OK, mUi::Icon::Critical, std::nullopt, QString(), this);
  }
}

void frmFwDnload::mFwUpdate_FileTransferProgress(qint32 lCurrentBytes, qint32 lTotalBytes) {
  tMessage->setText(QStringLiteral("Downloading..."));
  lblDownload->setText(mSwUpdate::DownloadProgressText(lCurrentBytes, lTotalBytes));
  // The maximum is set before the value so that a value above the old maximum is not clamped. A
  // current count above the total leaves the bar unchanged. Example: 3000 of 12000 bytes shows a
  // quarter-full bar.
  ProgressBar1->setMaximum(lTotalBytes);
  ProgressBar1->setMinimum(0);
  if (lTotalBytes >= lCurrentBytes) ProgressBar1->setValue(lCurrentBytes);
  // Keeps the dialog repainting and taking input while the transfer call blocks its caller. Close
  // requests that arrive here meet done's refusal.
  QCoreApplication::processEvents();
}

void frmFwDnload::done(int result) {
  // Returning without calling QDialog::done keeps the dialog and its client alive, and exec goes
  // on.
  if (downloading_) return;
  if (loaded_) Form_Unload();
  QDialog::done(result);
}

void frmFwDnload::Form_Unload() {
  tmrStart->stop();
  Animation1->hide();
  // Form_Unload can run twice, through done and then the destructor; the cursor is restored only
  // while hourglass_ is set.
  if (hourglass_) {
    QApplication::restoreOverrideCursor();
    hourglass_ = false;
  }
  loaded_ = false;
}
