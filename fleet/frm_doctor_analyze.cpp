// The Analyze command of the Ziravav Uvudoz window: the progress frame with
// its animation, the charge's sample log in log slot 1, the analysis
// (fleet/doctor_analysis.h) and the one update that stores its results.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMovie>
#include <QToolButton>

#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/ui_services.h"
#include "fleet/frm_doctor.h"
#include "fleet/frm_fleet.h"

namespace {

constexpr qint16 kLogSlot = 1;

}  // namespace

bool frmDoctor::AnalyzeChargeSession(mLibrary::WaitSchedule* schedule) {
  doctor::AnalysisRun run;
  run.schedule = schedule;
  run.log = &mDBOperations::BckLogRs(kLogSlot);
  run.charge = &rsSession;
  run.unknownModel = bUnknownModel;
  run.phase = &Phase;
  run.setAction = [this](const QString& text) { lblAction->setText(text); };
  return doctor::AnalyzeChargeSession(run);
}

void frmDoctor::cmdGo_Click() {
  // The pauses let window events run: a second press must not start a run
  // on the same log slot.
  mLibrary::ReentryGuard guard(running_);
  if (!guard.entered()) return;
  if (bAnalysed &&
      !mUi::AskYesNo(QStringLiteral("The analysis has been already done. Do you want to repeat it again ?"),
                     mUi::Icon::Question, mUi::Answer::No, QString(), this))
    return;
  // The pauses of the run, from here to its end, keep to their sum: the work
  // between them comes out of them.
  mLibrary::WaitSchedule pauses;

  frRun->move((width() - frRun->width()) / 2, (height() - frRun->height()) / 2);
  frRun->raise();
  frRun->show();

  // The looping animation from a temporary copy in the local data folder; a
  // copy that cannot be written leaves the run without it.
  QString folder = mLibrary::LocalDataFolder;
  const QString animationFile =
      mLibrary::ExtractResToFile(QStringLiteral("BAT_RUN"), QStringLiteral("GIF"), folder, QString());
  QMovie* movie = nullptr;
  if (!animationFile.isEmpty() && QFile::exists(animationFile)) {
    movie = new QMovie(animationFile, QByteArray(), this);
    if (movie->isValid()) {
      // Played over and over, whatever loop count the file holds.
      connect(movie, &QMovie::finished, movie, &QMovie::start);
      Animation1->setMovie(movie);
      movie->start();
      Animation1->show();
    }
  }

  lblAction->setText(QStringLiteral("Reading charge session data..."));
  const qint32 id = rsSession.Nz(QStringLiteral("ID"), sessionId_).toInt();
  if (!mDBOperations::OpenBckLogDB(kLogSlot, id, false)) {
    mDBOperations::CloseBckLogDB(kLogSlot);
    mUi::MsgBox(QStringLiteral("The charge log %1 is missing or cannot be read: the charge cannot be "
                               "analyzed.")
                    .arg(QDir::toNativeSeparators(mDBOperations::SessionLogPath(id))),
                mUi::Buttons::OK, mUi::Icon::Critical, std::nullopt, QString(), this);
  } else {
    pauses.Wait(doctor::RunPauses().step);
    const bool ran = AnalyzeChargeSession(&pauses);
    mDBOperations::CloseBckLogDB(kLogSlot);

    if (ran && discardRun_) {
      rsSession.CancelUpdate();
    } else if (ran) {
      if (rsSession.SetField(QStringLiteral("BAnalysis"), true) && rsSession.Update()) {
        rsSession.Requery();
        rsSession.MoveFirst();
        bAnalysed = true;
      } else {
        // The row is gone or the file refuses: nothing of the run is stored.
        localdb::ReportError(QStringLiteral("frmDoctor.cmdGo_Click"), rsSession.LastError());
        rsSession.CancelUpdate();
      }
    }
  }

  ShowAnalysisResults();
  frmFleet::RefreshGrid_IfVisible();
  HideProgress(movie, animationFile, pauses);

  if (closePending_) {
    // The close that came during the run; the guard is released first so that
    // it is taken.
    running_ = false;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
}

void frmDoctor::HideProgress(QMovie* movie, const QString& animationFile,
                             mLibrary::WaitSchedule& pauses) {
  if (movie) {
    movie->stop();
    Animation1->setMovie(nullptr);
    delete movie;  // closes the file
  }
  Animation1->hide();
  frRun->hide();
  pauses.Wait(doctor::RunPauses().end);
  if (!animationFile.isEmpty()) QFile::remove(animationFile);
}
