#include "fleet/frm_location.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>
#include <filesystem>
#include <utility>

#include "common/form_geometry.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "fleet/transfer/transfer.h"
#include "fleet/option_picture_button.h"

using namespace formgeometry;

static void InitLocationResources() { Q_INIT_RESOURCE(orvane_fleet_location); }

namespace {

constexpr qint32 kTitleColour = 0x624116;
constexpr qint32 kYellow = 0x00FFFF;
constexpr qint32 kWhite = 0xFFFFFF;
constexpr qint64 kProgressMs = 50;

// The folder is this PC's local data folder, however it is spelled.
bool IsLocalDataFolder(const QString& folder) {
  std::error_code ec;
  return std::filesystem::equivalent(QFile::encodeName(folder).toStdString(),
                                     QFile::encodeName(mLibrary::LocalDataFolder).toStdString(), ec);
}

}  // namespace

const QString frmLocation::kRunningText = QStringLiteral(
    "This functionality is disabled when cables and chargers are connected.\n\n"
    "Please remove all cables and chargers before changing the Fleet Location !");
const QString frmLocation::kRefusedText =
    QStringLiteral("The destination folder is the current fleet folder or lies inside it.");
const QString frmLocation::kUnmarkedText = QStringLiteral(
    "It cannot be told whether the destination folder is the current fleet folder reached "
    "another way: the fleet folder cannot be written (%1).\n\n"
    "Clear \"Delete the fleet DB after moving\" to copy the fleet and keep this one, or choose "
    "another folder.");

QPointer<frmLocation> frmLocation::open_;
bool frmLocation::transferRunning_ = false;
bool frmLocation::backEndsHeld_ = false;

void frmLocation::ShowModal(QWidget* owner, Hooks hooks) {
  if (open_) {
    open_->raise();
    return;
  }
  frmLocation dialog(std::move(hooks), owner);
  dialog.Form_Load();
  dialog.exec();
}

void frmLocation::CloseIfOpen() {
  WaitForTransfer();
  if (open_) open_->reject();
}

bool frmLocation::TransferRunning() { return transferRunning_; }

bool frmLocation::BackEndsHeld() { return backEndsHeld_; }

void frmLocation::HandOver() {
  if (!std::exchange(holding_, false)) return;
  backEndsHeld_ = false;
  if (hooks_.TransferEnded) hooks_.TransferEnded();
}

void frmLocation::WaitForTransfer() {
  // The transfer goes on a step at a time from the events processed here.
  while (transferRunning_) mLibrary::WaitSeconds(0.05f);
}

void frmLocation::reject() {
  if (transferRunning_) return;
  QDialog::reject();
}

frmLocation::frmLocation(Hooks hooks, QWidget* owner) : QDialog(owner), hooks_(std::move(hooks)) {
  InitLocationResources();
  open_ = this;
  setObjectName(QStringLiteral("frmLocation"));
  setWindowTitle(QStringLiteral("Fleet Location"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  setFixedSize(kWidthPx, kHeightPx);
  BuildControls();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// A transfer called on its own (not through an option) hands over here at
// the latest.
frmLocation::~frmLocation() { HandOver(); }

void frmLocation::BuildControls() {
  const auto label = [this](const char* name, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QLatin1String(name));
    return l;
  };
  Label2 = label("Label2", QStringLiteral("Select the fleet installation option"));
  Label2->setFont(FormFont(QStringLiteral("Arial Narrow"), 11.25, true));
  SetTextColour(Label2, kTitleColour);
  Label2->adjustSize();
  SetLeftTw(Label2, 360);
  SetTopTw(Label2, 240);

  // Drawn with their captions; greyed without them while disabled.
  const std::array<QString, 2> pictures = {QStringLiteral(":/fleet/location_local.png"),
                                           QStringLiteral(":/fleet/location_server.png")};
  const std::array<QString, 2> greyed = {QStringLiteral(":/fleet/location_local_off.png"),
                                         QStringLiteral(":/fleet/location_server_off.png")};
  const std::array<QString, 2> captions = {QStringLiteral("Local installation"),
                                           QStringLiteral("Server installation")};
  const std::array<double, 2> lefts = {360, 5160};
  for (size_t i = 0; i < 2; ++i) {
    // The marker lies under its button, 120 twips around it.
    auto* shape = new QFrame(this);
    shape->setObjectName(QStringLiteral("shpActual_%1").arg(i));
    shape->setStyleSheet(QStringLiteral("QFrame { border: 3px solid rgb(255,255,0); background: transparent; }"));
    SetGeometryTw(shape, lefts[i] - 120, 720, 4575, 3375);
    shpActual[i] = shape;

    auto* button = new fleet::OptionPictureButton(QPixmap(pictures[i]), QPixmap(greyed[i]), this);
    button->setObjectName(i == 0 ? QStringLiteral("cmdLocal") : QStringLiteral("cmdServer"));
    SetGeometryTw(button, lefts[i], 840, 4335, 3135);
    button->setToolTip(captions[i]);
    (i == 0 ? cmdLocal : cmdServer) = button;

    auto* actual = label(i == 0 ? "lblActual_0" : "lblActual_1", QStringLiteral("Actual"));
    actual->setFont(FormFont(QStringLiteral("Arial Narrow"), 14.25, true));
    SetTextColour(actual, kYellow);
    actual->adjustSize();
    SetLeftTw(actual, lefts[i] + 1920);
    SetTopTw(actual, 4200);
    lblActual[i] = actual;
  }
  connect(cmdLocal, &QToolButton::clicked, this, &frmLocation::cmdLocal_Click);
  connect(cmdServer, &QToolButton::clicked, this, &frmLocation::cmdServer_Click);

  chkDelete = new QCheckBox(this);
  chkDelete->setObjectName(QStringLiteral("chkDelete"));
  chkDelete->setChecked(true);
  SetLeftTw(chkDelete, 360);
  SetTopTw(chkDelete, 4920);
  chkDelete->adjustSize();
  Label1 = label("Label1", QStringLiteral("Delete the fleet DB after moving to the new location "
                                          "(do not keep a copy)"));
  Label1->adjustSize();
  SetLeftTw(Label1, 600);
  SetTopTw(Label1, 4920);
  Label1->setBuddy(chkDelete);

  lblActivity = label("lblActivity", QString());
  SetTextColour(lblActivity, kWhite);
  SetGeometryTw(lblActivity, 360, 5280, 9375, 255);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  SetGeometryTw(ProgressBar1, 360, 5640, 9375, 375);
  ProgressBar1->setVisible(false);
}

void frmLocation::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  mLibrary::PaintGradient(this, mLibrary::kGradientTop, mLibrary::kGradientBottom);
}

void frmLocation::Form_Load() {
  mLibrary::PaintGradient(this, mLibrary::kGradientTop, mLibrary::kGradientBottom);
  ShowCurrentLocation();
  if (!hooks_.IsOneMonitorRunning || !hooks_.IsOneMonitorRunning()) OfferTakeBackHere();
}

void frmLocation::OfferTakeBackHere() {
  // Where every PC records into the shared fleet, none can transfer out of
  // it while another PC's merge has left its records there: the way out
  // is offered here.
  const std::optional<fleettransfer::Transfer::OtherPcMerge> merge =
      fleettransfer::Transfer::OtherPcMergeIn(mLibrary::FleetFolder);
  if (!merge) return;
  const QString done = OfferTakeBack(*merge, merge->text);
  if (!done.isEmpty()) mUi::MsgBox(done, mUi::Buttons::OK, mUi::Icon::Exclamation, std::nullopt, QString(), this);
}

void frmLocation::ShowCurrentLocation() {
  const bool local = mLibrary::FleetIsLocal;
  lblActual[0]->setVisible(local);
  shpActual[0]->setVisible(local);
  lblActual[1]->setVisible(!local);
  shpActual[1]->setVisible(!local);
  cmdLocal->setEnabled(!local);
  cmdServer->setEnabled(local);
  RefuseWhileRunning();
}

bool frmLocation::RefuseWhileRunning() {
  if (!hooks_.IsOneMonitorRunning || !hooks_.IsOneMonitorRunning()) return false;
  ShowRunningRefusal();
  return true;
}

void frmLocation::ShowRunningRefusal() {
  mUi::MsgBox(kRunningText, mUi::Buttons::OK, mUi::Icon::Critical, std::nullopt, QString(), this);
  cmdLocal->setEnabled(false);
  cmdServer->setEnabled(false);
}

void frmLocation::cmdLocal_Click() {
  if (transferRunning_) return;
  if (!mUi::AskYesNo(QStringLiteral("Are you sure you want to restore the fleet in the local PC ?"),
                     mUi::Icon::Question, mUi::Answer::No, QString(), this))
    return;
  Transfer(mLibrary::LocalDataFolder, true);
}

void frmLocation::cmdServer_Click() {
  if (transferRunning_) return;
  QString folder = mLibrary::BrowseForFolder(this);
  if (folder.isEmpty()) return;
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  Transfer(folder, false);
}

void frmLocation::Transfer(const QString& dst, bool local) {
  const QString src = mLibrary::FleetFolder;
  const bool ok = TransferFleet(src, dst);
  if (ok) {
    mLibrary::FleetIsLocal = local;
    ShowCurrentLocation();
    if (hooks_.SetBackEndStatus) hooks_.SetBackEndStatus();
  }
  // The back-ends held during the transfer start now: after the location is
  // shown, whose check would refuse them, and before the message, so that
  // they run while it stands.
  HandOver();
  QString text = local ? (ok ? QStringLiteral("FleetDB restored successfully")
                             : QStringLiteral("FleetDB not restored"))
                       : (ok ? QStringLiteral("FleetDB moved successfully")
                             : QStringLiteral("FleetDB not moved"));
  if (!ok && !failureReason_.isEmpty()) text += QLatin1Char('\n') + failureReason_;
  if (ok && !keptText_.isEmpty()) text += QLatin1Char('\n') + keptText_;
  // Another PC whose "Backend" setting names the old folder writes on there
  // (its writes after the last check cannot be carried over).
  if (ok && !IsLocalDataFolder(src))
    text += QStringLiteral("\nOther PCs that record into this fleet still name %1 in their \"Backend\" "
                           "setting: point them at %2; what they write into the old folder is not carried "
                           "over.")
                .arg(src, dst);
  mUi::MsgBox(text, mUi::Buttons::OK, ok ? mUi::Icon::Exclamation : mUi::Icon::Critical,
              std::nullopt, QString(), this);
}

bool frmLocation::RefuseSamePlace(const QString& src, const QString& dst) {
  const fleettransfer::PlaceCheck place = fleettransfer::CheckPlace(src, dst);
  QString text;
  if (place.place == fleettransfer::Place::Same || place.place == fleettransfer::Place::InsideLog)
    text = kRefusedText;
  // Copying removes nothing of the source: it may go on without knowing.
  else if (place.place == fleettransfer::Place::Unknown && chkDelete->isChecked())
    text = kUnmarkedText.arg(place.reason);
  if (text.isEmpty()) return false;
  mUi::MsgBox(text, mUi::Buttons::OK, mUi::Icon::Critical, std::nullopt, QString(), this);
  return true;
}

void frmLocation::SetControlsForTransfer(bool running) {
  if (running) {
    localWasEnabled_ = cmdLocal->isEnabled();
    serverWasEnabled_ = cmdServer->isEnabled();
  }
  cmdLocal->setEnabled(!running && localWasEnabled_);
  cmdServer->setEnabled(!running && serverWasEnabled_);
  chkDelete->setEnabled(!running);
}

bool frmLocation::TransferFleet(const QString& source, const QString& destination) {
  // Copies: the caller's text may be FleetFolder itself, which changes on the way.
  const QString src = source, dst = destination;
  failureReason_.clear();
  keptText_.clear();
  if (transferRunning_) return false;
  // A back-end may have started since the dialog opened.
  if (RefuseWhileRunning()) return false;
  // Refused before anything is closed or written.
  if (RefuseSamePlace(src, dst)) return false;
  // An open fleet window keeps the old file open.
  const auto closeFleet = [this] {
    if (hooks_.CloseFleetWindows) hooks_.CloseFleetWindows();
    mDBOperations::CloseFleetDB();
  };
  closeFleet();

  fleettransfer::Transfer job(
      src, dst, chkDelete->isChecked(),
      {[this] { return hooks_.IsOneMonitorRunning && hooks_.IsOneMonitorRunning(); },
       [this](const QString& folder) { return SaveLocation(folder); }, closeFleet, hooks_.TransferReached,
       // The local data folder is not chosen: the option restores it.
       dst != mLibrary::LocalDataFolder});
  // Drawing the row and the bar for every one of thousands of rows a second
  // would cost more than the merge; a person sees no more than 20 a second.
  QElapsedTimer shown;
  connect(&job, &fleettransfer::Transfer::Progress, this,
          [this, &shown](qint64 done, qint64 total, const QString& text) {
            if (shown.isValid() && shown.elapsed() < kProgressMs && done < total) return;
            shown.start();
            if (!ProgressBar1->isVisible()) {
              ProgressBar1->setRange(0, static_cast<int>(std::min<qint64>(total, INT_MAX)));
              ProgressBar1->setVisible(true);
            }
            ProgressBar1->setValue(static_cast<int>(std::min<qint64>(done, INT_MAX)));
            lblActivity->setText(text);
          });
  QEventLoop loop;
  // Ended from within the job's last step: whoever waits for the transfer
  // (the monitor's Exit) sees it end even while this loop lies below it.
  connect(&job, &fleettransfer::Transfer::Finished, this, [this, &loop, &job] {
    transferRunning_ = false;
    SetControlsForTransfer(false);
    lblActivity->clear();
    ProgressBar1->setVisible(false);
    loop.quit();
    // A failed transfer changes nothing: the held back-ends start on the old
    // fleet. One whose old location could not be put back hands over once
    // the dialog shows where the fleet now is.
    if (job.Result() != fleettransfer::Transfer::Outcome::Done &&
        job.Result() != fleettransfer::Transfer::Outcome::NotRestored)
      HandOver();
  });
  transferRunning_ = true;
  backEndsHeld_ = holding_ = true;
  SetControlsForTransfer(true);
  job.Start();
  while (job.Running()) loop.exec();

  using Outcome = fleettransfer::Transfer::Outcome;
  if (!job.NotRemoved().isEmpty()) ReportNotRemoved(job.NotRemoved());
  QStringList kept;
  if (job.KeptLogCount() > 0) {
    kept.append(QStringLiteral("These charge logs failed their check: they were copied as they are "
                               "and also kept where they were:\n") +
                job.KeptLogs().join(u'\n'));
    if (job.KeptLogCount() > job.KeptLogs().size())
      kept.last() += QStringLiteral("\n... and %1 more").arg(job.KeptLogCount() - job.KeptLogs().size());
  }
  for (const QString& log : job.WholeKeptLogs())
    kept.append(log + QStringLiteral(" failed its check: not copied: the destination's whole log of that "
                                     "charge was kept"));
  if (!job.LeftAsMerged().isEmpty())
    kept.append(QStringLiteral("These charges of the destination keep the values the merge wrote into them, with "
                               "another program's changes since (their source charges were removed or given another "
                               "battery or date meanwhile), and the log named:\n") +
                job.LeftAsMerged().join(u'\n'));
  if (QStringList links = job.LeftBehind(); !links.isEmpty()) {
    links.sort();
    kept.append(QStringLiteral("These links in the log folder lead to no file; they were left behind:\n") +
                links.join(u'\n'));
  }
  if (job.Result() == fleettransfer::Transfer::Outcome::Done && !job.OthersStaging().isEmpty())
    kept.append(fleettransfer::Transfer::OthersStagingText(job.OthersStaging()));
  keptText_ = kept.join(u'\n');
  switch (job.Result()) {
    case Outcome::Done:
      return true;
    case Outcome::BackEndRuns:
      failureReason_ = job.FailureReason();
      ShowRunningRefusal();
      return false;
    case Outcome::SourceChanged:
      failureReason_ = job.FailureReason();
      return false;
    case Outcome::NotRestored:
      failureReason_ = job.FailureReason();
      // The first save stands: the setting names the destination.
      FollowSavedLocation(dst);
      HandOver();
      return false;
    case Outcome::SamePlace:
      mUi::MsgBox(job.FailureReason().isEmpty() ? kRefusedText : kUnmarkedText.arg(job.FailureReason()),
                  mUi::Buttons::OK, mUi::Icon::Critical, std::nullopt, QString(), this);
      return false;
    default:
      // A copy or move tells its reason in the "Operation Failed" box; the
      // box after it says no more than "FleetDB not moved".
      if (!job.FailureHeading().isEmpty())
        mUi::MsgBox(job.FailureHeading() + QLatin1Char('\n') + job.FailureReason(), mUi::Buttons::OK,
                    mUi::Icon::None, std::nullopt, QString(), this);
      else
        failureReason_ = job.FailureReason();
      if (const auto& other = job.OtherPcRecords()) {
        const QString done = OfferTakeBack(*other, job.FailureReason());
        if (!done.isEmpty()) failureReason_ += (failureReason_.isEmpty() ? QString() : QStringLiteral("\n")) + done;
      }
      return false;
  }
}

QString frmLocation::OfferTakeBack(const fleettransfer::Transfer::OtherPcMerge& merge, const QString& why) {
  // Only that PC can complete its merge; when it runs no transfer (or is
  // gone for good), what its merge left half done here can go, once the
  // operator says so.
  const QStringList& charges = merge.charges;
  const QString question =
      why + (charges.isEmpty()
                 ? QStringLiteral("\n\nEach charge the merge from %1 inserted has its log now. Drop its records now, "
                                  "the charges it wrote into getting their own values back? Do so only if no transfer "
                                  "is running on that PC.")
                       .arg(merge.pc)
                 : QStringLiteral("\n\nThe merge from %1 inserted these charges without their logs:\n%2\n\nTake them "
                                  "back now? Do so only if no transfer is running on that PC. Their source charges "
                                  "stay where they are; running that merge again on that PC adds them again.")
                       .arg(merge.pc, fleettransfer::Transfer::FirstNamed(charges).join(u'\n')));
  if (!mUi::AskYesNo(question, mUi::Icon::Question, mUi::Answer::No, QString(), this)) return QString();
  // A window of the fleet's write lock a step, from the event loop: the
  // dialog goes on answering (it cannot be closed, nor a transfer begun,
  // and whoever waits for a transfer waits for this as well).
  fleettransfer::OtherPcTakeBack job(merge);
  QEventLoop loop;
  connect(&job, &fleettransfer::OtherPcTakeBack::Finished, &loop, [&loop] {
    transferRunning_ = false;
    loop.quit();
  });
  transferRunning_ = true;
  SetControlsForTransfer(true);
  job.Start();
  while (job.Running()) loop.exec();
  SetControlsForTransfer(false);
  return job.Result();
}

bool frmLocation::SaveLocation(const QString& dst) {
  if (!mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane),
                             QLatin1String(settingskeys::kSectionStartup),
                             QLatin1String(settingskeys::kKeyBackend), dst))
    return false;
  mLibrary::FleetFolder = dst;
  return true;
}

void frmLocation::FollowSavedLocation(const QString& saved) {
  mLibrary::FleetFolder = saved;
  mLibrary::FleetIsLocal = IsLocalDataFolder(saved);
  ShowCurrentLocation();
  if (hooks_.SetBackEndStatus) hooks_.SetBackEndStatus();
}

void frmLocation::ReportNotRemoved(const QStringList& paths) {
  mUi::MsgBox(QStringLiteral("The fleet now lies in the new location, but the old copy could "
                             "not be removed completely:\n") +
                  paths.join(u'\n'),
              mUi::Buttons::OK, mUi::Icon::Exclamation, std::nullopt, QString(), this);
}
