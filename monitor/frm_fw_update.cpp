/*
 * Fetches the firmware-definitions database into a download folder, checks that it opens as an
 * SQLite database whose definitions table reads through, swaps it in for the local copy and shows
 * the latest-firmware summary. Form_Load sets up the transfer object, the progress widgets and the
 * wait cursor, then starts tmrStart. That timer's first timeout runs DownloadFwDef, and the
 * transfer reports back through mSwUpdate_FileTransferProgress. ShowModalBusy wraps the whole
 * modal window in FwBusy flags on every slot's shared record. Form_Unload, also run by the
 * destructor while loaded_ is set, stops the timer and animation, removes the transfer's tag file
 * and restores the cursor.
 */
#include "monitor/frm_fw_update.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>

#include "common/clsswupdate.h"
#include "common/firmware_server.h"
#include "common/local_db.h"
#include "common/mdboperations_fwdef.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/ui_services.h"
#include "common/form_geometry.h"
#include "monitor/update_window_parts.h"

using formgeometry::FormFont;
using formgeometry::SetGeometryTw;

void frmFwUpdate::SetFwBusy(bool busy) {
  // Each slot's in-process record is set before its map is written, so the write carries the new
  // value; busy true writes 1 into slots 0 up to kSlotCount - 1, one slot after another.
  for (qint16 slot = 0; slot < mShareData::kSlotCount; ++slot) {
    mShareData::MonitorLinkRecs[static_cast<std::size_t>(slot)].FwBusy = busy ? 1 : 0;
    mShareData::WriteSharedMap01(slot, mShareData::MonitorField::FwBusy);
  }
}

void frmFwUpdate::ShowModalBusy(QWidget* owner) {
  SetFwBusy(true);
  {
    // The inner block destroys the window, running Form_Unload if it was loaded, before the flags
    // drop back to 0, so no slot reads as idle while the window still cleans up.
    frmFwUpdate window(owner);
    window.exec();
  }
  SetFwBusy(false);
}

bool frmFwUpdate::IsReadableFwDef(const QString& path, QString* why) {
  // A fresh UUID gives the check its own connection name, so it never reuses another named
  // connection, and removeDatabase at the end drops only this one.
  const QString name = QStringLiteral("fwdef-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  QString problem;
  // problem stays empty only when every step passes; each later step runs only in the success
  // branch of the one before, so the first failure's text is the one reported.
  if (!localdb::IsNormalFile(path)) {
    problem = QStringLiteral("no file ") + path;
  } else {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    if (!db.open()) {
      problem = db.lastError().text();
    } else {
      QSqlQuery check(db);
      // A sound file makes quick_check return one row reading "ok"; a failing exec, no row or any
      // other text counts as damage, with a generic reason when the driver gave no error text.
      if (!check.exec(QStringLiteral("PRAGMA quick_check")) || !check.next() ||
          check.value(0).toString() != QLatin1String("ok")) {
        problem = check.lastError().isValid() ? check.lastError().text()
                                               : QStringLiteral("the file is damaged");
      } else {
        check.finish();
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        // Naming exactly the columns the back-ends read makes a file without the table, or without
        // any one of these columns, fail here rather than in a reader.
        if (!rows.exec(QStringLiteral("SELECT chgmodel, hmiver, hmifile, chgver, chgfile, HmiDes, ChgDes FROM ") +
                       mDBOperations::kFwDefTable)) {
          problem = rows.lastError().text();
        } else {
          // Every row is stepped through so that a read error deep in the table surfaces; the
          // values themselves are not needed.
          while (rows.next()) {
          }
          if (rows.lastError().isValid()) problem = rows.lastError().text();
        }
      }
      db.close();
    }
  }
  // Reached on every path; db and the queries belong to inner blocks that have ended, so no handle
  // still uses the named connection when it is removed.
  QSqlDatabase::removeDatabase(name);
  // why is written only on failure and only when given; on success it keeps whatever it held.
  if (!problem.isEmpty() && why)
    *why = QStringLiteral("the downloaded file is no readable firmware-definitions database: ") + problem;
  return problem.isEmpty();
}

QString frmFwUpdate::ProgressText(qint32 currentBytes, qint32 totalBytes) {
  return mSwUpdate::DownloadProgressText(currentBytes, totalBytes);
}

frmFwUpdate::frmFwUpdate(QWidget* owner)
    : UpdateDialog(owner, QStringLiteral("frmFwUpdate"), QStringLiteral("Check for firmware updates"),
                   kWidthPx, kHeightPx) {

  // Positions and sizes are twips at 15 to a pixel: 1365 x 1950 make 91 x 130 pixels, the size
  // MakePicture is given.
  Image2 = UpdateWindowParts::MakePicture(this, QStringLiteral("Image2"), 1, 91, 130);
  SetGeometryTw(Image2, 120, 120, 1365, 1950);
  Label1 = AddLabel(QStringLiteral("Label1"),
                    QStringLiteral("Download the latest firmware signatures for the chargers."),
                    FormFont(QStringLiteral("Arial"), 9.75, true));
  Label1->setWordWrap(true);
  SetGeometryTw(Label1, 1680, 180, 4560, 540);
  Image1 = UpdateWindowParts::MakePicture(this, QStringLiteral("Image1"), 0, 100, 57);
  SetGeometryTw(Image1, 4740, 780, 1500, 855);

  Label2 = AddLabel(QStringLiteral("Label2"), QStringLiteral("Action:"),
                    FormFont(QStringLiteral("Arial"), 9.75, true));
  SetGeometryTw(Label2, 1680, 1020, 900, 300);
  tVersion[1] = AddBox(QStringLiteral("tVersion1"), QStringLiteral("checking..."));
  SetGeometryTw(tVersion[1], 2640, 975, 1980, 360);

  // A progress bar serves as the busy animation: played at the end of Form_Load, stopped after the
  // download or at unload.
  Animation1 = UpdateWindowParts::MakeAnimation(this);
  SetGeometryTw(Animation1, 1680, 1560, 4560, 240);
  lblDownload = AddLabel(QStringLiteral("lblDownload"), QStringLiteral("Downloaded so far:"),
                         FormFont(QStringLiteral("Arial"), 8.25, false));
  lblDownload->setAlignment(Qt::AlignCenter);
  SetGeometryTw(lblDownload, 240, 2400, 5940, 270);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  SetGeometryTw(ProgressBar1, 240, 2760, 5940, 300);

  // The summary starts at 3390 twips, the bottom of the first client area (226 px, kHeightPx), so
  // it stays out of sight until ShowFwDefSummary grows the window.
  tFwdef = new QPlainTextEdit(this);
  tFwdef->setObjectName(QStringLiteral("tFwdef"));
  tFwdef->setFont(FormFont(QStringLiteral("Arial"), 9, false));
  tFwdef->setReadOnly(true);
  tFwdef->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SetGeometryTw(tFwdef, 60, 3390, 6300, 2900);
}

frmFwUpdate::~frmFwUpdate() {
  // loaded_ makes sure Form_Unload runs only after a Form_Load and only once, since Form_Unload
  // clears it.
  if (loaded_) Form_Unload();
}

void frmFwUpdate::Form_Load() {
  loaded_ = true;
  setFixedSize(kWidthPx, kHeightPx);
  UpdateWindowParts::PaintBackground(this);
  // Deleting first lets a repeated Form_Load replace the transfer object rather than keep two
  // connected; on the first call the pointer is null and delete does nothing.
  delete mSwUpdate;
  mSwUpdate = new clsSwUpdate(this);
  connect(mSwUpdate, &clsSwUpdate::FileTransferProgress, this,
          &frmFwUpdate::mSwUpdate_FileTransferProgress);
  mLibrary::SetTopMost(this);
  DownloadFolder_ = UpdateWindowParts::DownloadFolder();
  tVersion[1]->setText(QStringLiteral("checking..."));
  lblDownload->hide();
  ProgressBar1->hide();
  // The download waits for tmrStart's timeout, so Form_Load returns and the window can show before
  // the transfer blocks this thread.
  tmrStart->start();
  // The hourglass stays until the window closes.
  if (!hourglass_ && qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    hourglass_ = true;
  }
  UpdateWindowParts::Play(Animation1);
  UpdateWindowParts::CentreOnOwner(this);
}

void frmFwUpdate::tmrStart_Timer() {
  // Stopping first makes the download a one-shot even though the timer may repeat.
  tmrStart->stop();
  DownloadFwDef();
}

void frmFwUpdate::DownloadFwDef() {
  mSwUpdate::UseFirmwareServer(*mSwUpdate, DownloadFolder_);

  QString fileName = clsSwUpdate::FwDefFileName();
  // Folder and name are joined without a separator, so DownloadFolder_ must already end in one.
  DownloadPath_ = DownloadFolder_ + fileName;
  lblDownload->clear();
  lblDownload->show();
  ProgressBar1->setValue(0);
  ProgressBar1->show();

  QString localPath = DownloadPath_;
  bool ok = mSwUpdate->GetRemoteFile(localPath, fileName);
  // The transfer's message is read on success too; a failed content check replaces it with
  // IsReadableFwDef's reason.
  QString error = mSwUpdate->GetLastErrorMessage();
  // What arrived must be a definitions database before it may replace one.
  if (ok && !IsReadableFwDef(DownloadPath_, &error)) {
    ok = false;
    // A download that fails the check is deleted at once, so the installed file is untouched and
    // no broken copy is left behind.
    localdb::RemoveDatabaseFile(DownloadPath_);
  }

  UpdateWindowParts::Stop(Animation1);
  if (ok) {
    tVersion[1]->setText(QStringLiteral("Done!"));
    mUi::MsgBox(QStringLiteral("Download successful"), mUi::Buttons::OK, mUi::Icon::Information,
                std::nullopt, QString(), this);
    // The success box comes before the install; an install failure gets its own box, and the
    // download is removed either way.
    if (!InstallDownload())
      mUi::MsgBox(QStringLiteral("Error copying the downloaded file"), mUi::Buttons::OK,
                  mUi::Icon::Critical, std::nullopt, QString(), this);
    localdb::RemoveDatabaseFile(DownloadPath_);
  } else {
    tVersion[1]->setText(QStringLiteral("Error!"));
    mUi::MsgBox(QStringLiteral("Error retrieving the update [") + error + QStringLiteral("]"),
                mUi::Buttons::OK, mUi::Icon::Critical, std::nullopt, QString(), this);
  }
  // Runs on both paths, so after a failure the summary shows what the installed file still holds.
  ShowFwDefSummary();
}

bool frmFwUpdate::InstallDownload() {
  const QString target = mDBOperations::FwDefDBPath();
  // Returns ReplaceFileWithCopy's result; target is captured by reference, so the callback is
  // valid only during this call.
  return mLibrary::ReplaceFileWithCopy(DownloadPath_, target, [&target] {
    // A journal or WAL left by the old file would be applied to the new one.
    for (const char* companion : {"-wal", "-shm", "-journal"}) QFile::remove(target + QLatin1String(companion));
  });
}

void frmFwUpdate::ShowFwDefSummary() {
  tFwdef->setPlainText(mDBOperations::LatestFirmwareText());
  // Growing to kGrownHeightPx uncovers tFwdef; the background is painted again for the new size.
  setFixedSize(kWidthPx, kGrownHeightPx);
  UpdateWindowParts::PaintBackground(this);
}

void frmFwUpdate::mSwUpdate_FileTransferProgress(qint32 lCurrentBytes, qint32 lTotalBytes) {
  // Any progress event replaces the "checking..." text.
  tVersion[1]->setText(QStringLiteral("Downloading..."));
  lblDownload->setText(ProgressText(lCurrentBytes, lTotalBytes));
  // The maximum is set before the value; a current count above the total is skipped, so 500 of
  // 1,000 bytes shows half while 1,200 of 1,000 leaves the bar where it was.
  ProgressBar1->setMaximum(lTotalBytes);
  ProgressBar1->setMinimum(0);
  if (lTotalBytes >= lCurrentBytes) ProgressBar1->setValue(lCurrentBytes);
  // The transfer runs synchronously inside DownloadFwDef, so events are processed here to let the
  // label and bar repaint while it runs.
  QCoreApplication::processEvents();
}

void frmFwUpdate::Form_Unload() {
  tmrStart->stop();
  UpdateWindowParts::Stop(Animation1);
  if (mSwUpdate) {
    const QString tagFile = mSwUpdate->GetSwTagfname();
    if (!tagFile.isEmpty()) QFile::remove(tagFile);
  }
  // Pops only the override Form_Load pushed.
  if (hourglass_) {
    QApplication::restoreOverrideCursor();
    hourglass_ = false;
  }
  loaded_ = false;
}
