/*
 * Runs the firmware upgrade window for the three units: the control unit and two charger boards.
 * Form_Load shows installed and new versions and starts tmrStart. Its tick makes sure each needed
 * file is in the firmware folder, opening a modal download dialog for any missing one.
 * tmrCheckEmpty then counts down while batteries are still in place. Once the channels are empty,
 * it stops the owner's polling and detection timers and uploads each ready unit, either directly
 * or through a gateway session, marking each with a tick or a cross. Handlers that run nested
 * event loops are counted by HandlerScope, so a close during them defers deletion until the last
 * one returns.
 */
#include "backend/frm_fwupdate.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "backend/form_units.h"
#include "backend/frm_fwdnload.h"
#include "backend/frm_main.h"
#include "backend/fw_unit.h"
#include "charger_comm/qx_firmware.h"
#include "charger_logging/mdboperations_fwdef_reader.h"
#include "common/clsswupdate.h"
#include "common/mlibrary.h"
#include "common/mnumberconversion.h"

namespace {

constexpr int32_t kVersionText = WinRGB(0, 0, 255);
constexpr int32_t kVersionBack = WinRGB(192, 192, 192);
// Windows colour values keep red in the low byte, so 0x0000FF is red here and 0x008000 is green.
constexpr int32_t kTickedColour = 0x008000;   // green
constexpr int32_t kCrossedColour = 0x0000FF;  // red

// Both timers tick once a second. tmrStart is stopped in its first tick, so it works as a
// one-second delay after Form_Load.
constexpr int kTimerMs = 1000;
// The batteries must be out within this many seconds.
constexpr int kRemoveSeconds = 60;
// Pauses after a unit: longer after a success, so the operator sees it.
constexpr float kPauseAfterUpgrade = 5.0f;
constexpr float kPauseAfterFailure = 3.0f;
// The control unit needs a moment after the gateway starts (and after a
// gateway that failed) before the next frame.
constexpr float kPauseAfterGateway = 3.0f;
constexpr float kPauseAfterFileCheck = 1.0f;

// Builds a style sheet from Windows colour values. A negative back colour leaves the background to
// the style. The border adds a one-pixel black frame.
QString Sheet(int32_t textColour, int32_t backColour = -1, bool border = false) {
  QString s = ColourSheet("color", textColour);
  if (backColour >= 0) s += ColourSheet("background-color", backColour);
  if (border) s += QStringLiteral("border: 1px solid black;");
  return s;
}

// Creates a named child label with its font and with geometry given in twips of the window.
QLabel* NewLabel(QWidget* parent, const QString& name, const QString& text, const QFont& font,
                 double left, double top, double width, double height) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setFont(font);
  SetGeometryTw(l, left, top, width, height);
  return l;
}

// The upload's progress on the window's bar.
class BarProgress : public mQXProtocol::ProgressIndicator {
 public:
  // Wraps the window's progress bar for the upload.
  explicit BarProgress(QProgressBar* bar) : bar_(bar) {}
  void SetMax(double max) override {
    max_ = max;
    // Values are capped at 2e9 before rounding, so the int cast stays within int range. Max
    // returns the uncapped double that was stored.
    bar_->setMaximum(static_cast<int>(std::lround(std::min(max, 2e9))));
  }
  double Max() const override { return max_; }
  void SetValue(double value) override {
    bar_->setValue(static_cast<int>(std::lround(std::min(value, 2e9))));
  }

 private:
  QProgressBar* bar_;
  double max_ = 0;
};

}  // namespace

// Unicode ballot boxes, one checked and one crossed, shown in the mark labels.
const QString frmFwupdate::kMarkTicked = QString(QChar(0x2611));
const QString frmFwupdate::kMarkCrossed = QString(QChar(0x2612));

// Counts the handlers that wait while events go on: the window is deleted
// only once none of them is on the stack any more.
class frmFwupdate::HandlerScope {
 public:
  // Each handler holds one of these for its whole run. When the last one leaves after an unload,
  // the window is deleted then instead of in closeEvent.
  explicit HandlerScope(frmFwupdate& w) : w_(w) { ++w_.handlerDepth_; }
  ~HandlerScope() {
    if (--w_.handlerDepth_ == 0 && w_.unloaded_) w_.deleteLater();
  }

 private:
  frmFwupdate& w_;
};

frmFwupdate::frmFwupdate(frmMain& owner)
    : QWidget(&owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      owner_(owner) {
  setObjectName(QStringLiteral("frmFwupdate"));
  setWindowTitle(QStringLiteral("Firmware upgrade"));
  // Non-modal, so the owner keeps handling events while the window is open.
  setWindowModality(Qt::NonModal);

  const QFont caption = FormFont(QStringLiteral("Arial Narrow"), 11.25, true);
  const QFont version = FormFont(QStringLiteral("Arial"), 9.75, true);
  const QFont mark(QStringLiteral("DejaVu Sans"), 18);

  Label1 = NewLabel(this, QStringLiteral("Label1"), QStringLiteral("Control unit:"), caption, 120, 150, 1815, 315);
  Label3 = NewLabel(this, QStringLiteral("Label3"), QStringLiteral("Charger board 1:"), caption, 120, 615, 1815, 315);
  Label4 = NewLabel(this, QStringLiteral("Label4"), QStringLiteral("Charger board 2:"), caption, 120, 1080, 1815, 315);
  Label2 = NewLabel(this, QStringLiteral("Label2"), QStringLiteral("Action:"), caption, 120, 1575, 1815, 315);

  // Pointers to the members, so the loop can fill lblHMI, lblChg1 and lblChg2 in turn.
  QLabel** versions[] = {&lblHMI, &lblChg1, &lblChg2};
  const char* versionNames[] = {"lblHMI", "lblChg1", "lblChg2"};
  for (int i = 0; i < kFwUnitCount; ++i) {
    // Rows are 465 twips apart: tops at 120, 585 and 1050. Each mark sits 60 twips higher than its
    // row and each message 30 twips lower.
    const double top = 120 + i * 465;
    QLabel* v = NewLabel(this, QLatin1String(versionNames[i]), QString(), version, 2040, top, 3480, 360);
    v->setAlignment(Qt::AlignCenter);
    v->setAutoFillBackground(true);
    v->setStyleSheet(Sheet(kVersionText, kVersionBack, true));
    *versions[i] = v;

    lblmark[i] = NewLabel(this, QStringLiteral("lblmark%1").arg(i), QString(), mark, 5640, top - 60, 420, 450);
    lblmark[i]->setAlignment(Qt::AlignCenter);
    lblmark[i]->setAutoFillBackground(true);
    lblmark[i]->setStyleSheet(Sheet(kTickedColour, 0xFFFFFF));
    lblmark[i]->hide();
    lblMsg[i] = NewLabel(this, QStringLiteral("lblMsg%1").arg(i), QString(), version, 6165, top + 30, 2760, 300);
    lblMsg[i]->hide();
  }

  tMessage = NewLabel(this, QStringLiteral("tMessage"), QStringLiteral("checking..."), version, 2040, 1590, 6885, 300);
  prgBar = new QProgressBar(this);
  prgBar->setObjectName(QStringLiteral("prgBar"));
  prgBar->setTextVisible(false);
  SetGeometryTw(prgBar, 120, 2070, 7320, 300);
  prgBar->hide();

  cmdClose = new QPushButton(QStringLiteral("Close"), this);
  cmdClose->setObjectName(QStringLiteral("cmdClose"));
  SetGeometryTw(cmdClose, 7605, 1995, 1320, 450);
  cmdClose->hide();
  connect(cmdClose, &QPushButton::clicked, this, &frmFwupdate::cmdClose_Click);

  tFwdef = new QPlainTextEdit(this);
  tFwdef->setObjectName(QStringLiteral("tFwdef"));
  tFwdef->setFont(FormFont(QStringLiteral("Arial"), 9, false));
  tFwdef->setReadOnly(true);
  tFwdef->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SetGeometryTw(tFwdef, 120, 2700, 8775, 3720);

  // Hidden field that carries the file name to the download dialog, which reads it from here.
  tFwName = new QLineEdit(this);
  tFwName->setObjectName(QStringLiteral("tFwName"));
  tFwName->hide();

  tmrStart = new QTimer(this);
  tmrStart->setInterval(kTimerMs);
  connect(tmrStart, &QTimer::timeout, this, &frmFwupdate::tmrStart_Timer);
  tmrCheckEmpty = new QTimer(this);
  tmrCheckEmpty->setInterval(kTimerMs);
  connect(tmrCheckEmpty, &QTimer::timeout, this, &frmFwupdate::tmrCheckEmpty_Timer);

  // The window starts at its shorter height; UploadFirmware grows it to kUploadHeightTw.
  SetClientHeightTw(kClientHeightTw);
}

frmFwupdate::~frmFwupdate() = default;

void frmFwupdate::SetClientHeightTw(int32_t heightTw) {
  setFixedSize(TwipsToNearestPixel(kClientWidthTw), TwipsToNearestPixel(heightTw));
  // The gradient depends on the size, so it is painted again after every size change.
  mLibrary::PaintGradient(this, mLibrary::kGradientTop, mLibrary::kGradientBottom);
}

void frmFwupdate::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  mLibrary::PaintGradient(this, mLibrary::kGradientTop, mLibrary::kGradientBottom);
}

void frmFwupdate::Form_Load() {
  mLibrary::PaintGradient(this, mLibrary::kGradientTop, mLibrary::kGradientBottom);
  mLibrary::SetTopMost(this);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }

  if (mLibrary::LocalDataFolder.isEmpty()) mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();
  FwFolder = mLibrary::LocalDataFolder + QStringLiteral("fwrep/");
  QDir().mkpath(FwFolder);

  ShowVersions();
  tmrStart->start();
  // NoRestart is cleared, so a close restarts the owner's charger timer unless a later step sets
  // it again.
  NoRestart = false;
}

void frmFwupdate::ShowVersions() {
  // All marks and messages are hidden before the texts are rewritten.
  for (int16_t i = 0; i < kFwUnitCount; ++i) SetUnitStatus(i, false, false, QString(), false);

  const mQXProtocol::ChargerInfo& info = owner_.ChargerInfo;
  const QString notPresent = QStringLiteral("not present");
  const auto arrowLine = [](const QString& installed, const QString& newest) {
    return QStringLiteral("fw ") + installed + QStringLiteral("  >>  fw ") + newest;
  };
  const auto unitLine = [&arrowLine](int i, const QString& installed) {
    return FwUnit[i].NeedsUpdate ? arrowLine(installed, FwUnit[i].NewVersion)
                                 : QStringLiteral("fw ") + installed + QStringLiteral(" - latest");
  };

  // Mode 0 shows no unit. Mode 1 shows only board 1, always with an arrow to the new version. Mode
  // 2 shows the control unit and each board whose bit is set in BoardMask; for example, a mask
  // with only bit 0 set shows board 2 as not present. Any other mode leaves the texts cleared.
  switch (owner_.ChargerLink.Mode) {
    case 0:
      lblHMI->setText(notPresent);
      lblChg1->setText(notPresent);
      lblChg2->setText(notPresent);
      break;
    case 1:
      lblHMI->setText(notPresent);
      lblChg1->setText(arrowLine(info.Board1Version, FwUnit[1].NewVersion));
      lblChg2->setText(notPresent);
      break;
    case 2:
      lblHMI->setText(unitLine(0, info.UnitVersion));
      lblChg1->setText(mNumberConversion::IsBitSet(info.BoardMask, 0) ? unitLine(1, info.Board1Version)
                                                                       : notPresent);
      lblChg2->setText(mNumberConversion::IsBitSet(info.BoardMask, 1) ? unitLine(2, info.Board2Version)
                                                                       : notPresent);
      break;
    default:
      break;
  }
}

void frmFwupdate::SetUnitStatus(int16_t Index, bool Show, bool IsError, const QString& Text,
                                bool Underline) {
  // An index outside the three units is ignored.
  if (Index < 0 || Index >= kFwUnitCount) return;
  QLabel* mark = lblmark[Index];
  QLabel* msg = lblMsg[Index];
  if (!Show) {
    mark->hide();
    msg->hide();
    return;
  }
  mark->setText(IsError ? kMarkCrossed : kMarkTicked);
  mark->setStyleSheet(Sheet(IsError ? kCrossedColour : kTickedColour, 0xFFFFFF));
  msg->setText(Text);
  QFont f = msg->font();
  f.setUnderline(Underline);
  msg->setFont(f);
  mark->show();
  msg->show();
}

QString frmFwupdate::UnitFilePath(int16_t index) const {
  // The name comes from the definitions: only its last part counts, so it
  // can never point outside the firmware folder.
  const QString base = mSwUpdate::SafeBaseName(FwUnit[index].FileName);
  // An empty base name gives an empty path, which the presence check treats as no file.
  return base.isEmpty() ? QString() : mQXProtocol::FirmwareFilePath(FwFolder, base);
}

void frmFwupdate::tmrStart_Timer() {
  HandlerScope scope(*this);
  tmrStart->stop();
  // Download dialogs run inside this call, and the window can be closed meanwhile, so nothing more
  // is done once it has been unloaded.
  EnsureFirmwareFiles();
  if (unloaded_) return;

  bool anyReady = false;
  // Only units that both need an update and have their file are worth continuing for.
  for (const FwUnitEntry& unit : FwUnit) anyReady = anyReady || (unit.NeedsUpdate && unit.FileAvailable);
  if (!anyReady) {
    cmdClose->show();
    // With nothing to upload, closing does not restart the owner's charger timer.
    NoRestart = true;
    return;
  }
  tMessage->setText(QStringLiteral("Check if no batteries are present"));
  DotCount = 0;
  // The deadline comes from the owner's clock, the same clock that tmrCheckEmpty compares against.
  RemoveDeadline = owner_.Clock().Now().addSecs(kRemoveSeconds);
  tmrCheckEmpty->start();
}

void frmFwupdate::EnsureFirmwareFiles() {
  for (int16_t i = 0; i < kFwUnitCount; ++i) {
    FwUnitEntry& unit = FwUnit[i];
    if (!unit.NeedsUpdate) continue;
    tMessage->setText(QStringLiteral("Checking the availability of ") + unit.FileName);
    const QString path = UnitFilePath(i);
    const auto present = [&path] { return !path.isEmpty() && QFileInfo(path).isFile(); };
    if (present()) {
      unit.FileAvailable = kBackendTrue;
      SetUnitStatus(i, true, false, QStringLiteral("Firmware available"), false);
    } else {
      SetUnitStatus(i, true, false, QStringLiteral("Firmware to be downloaded"), false);
      // Set before the dialog opens, because the download dialog takes its file name from this
      // field.
      tFwName->setText(unit.FileName);
      ShowDownloadWindow();
      if (unloaded_) return;
      // Checked again on disk afterwards; the dialog's result is not used, only whether the file
      // is now there.
      if (present()) {
        unit.FileAvailable = kBackendTrue;
        SetUnitStatus(i, true, false, QStringLiteral("Firmware available"), false);
        tMessage->setText(QStringLiteral("Firmware received"));
      } else {
        unit.FileAvailable = kBackendFalse;
        SetUnitStatus(i, true, true, QStringLiteral("Firmware cannot be downloaded"), false);
        tMessage->setText(QStringLiteral("Firmware cannot be downloaded: try later"));
      }
    }
    mLibrary::WaitSeconds(kPauseAfterFileCheck);
    // Only units that need an update reach this point, so only they have Upgraded reset before any
    // upload.
    unit.Upgraded = kBackendFalse;
    if (unloaded_) return;
  }
}

void frmFwupdate::ShowDownloadWindow() {
  auto* window = new class frmFwDnload(*this);
  QPointer<class frmFwDnload> alive(window);
  // The owner keeps a pointer to the dialog so the back-end's end can reach it.
  owner_.frmFwDnload = window;
  window->Form_Load();
  window->exec();
  // The back-end's end may have taken it already.
  delete alive.data();
}

void frmFwupdate::tmrCheckEmpty_Timer() {
  HandlerScope scope(*this);
  const mQXProtocol::ChargerInfo& info = owner_.ChargerInfo;
  // The count is clamped to 0..8 and channels are read from 1 upward. Any nonzero phase counts as
  // a battery present.
  const int channels = std::clamp<int>(info.ChannelCount, 0, 8);
  int present = 0;
  for (int ch = 1; ch <= channels; ++ch)
    if (info.ChannelPhase[ch] != 0) ++present;

  if (present == 0) {
    // A poll or detection tick waiting for the charger's reply runs this
    // tick in its local event loop: the upload waits for a later second
    // rather than break into that transaction.
    if (owner_.LinkTickInProgress()) return;
    tmrCheckEmpty->stop();
    // Polling and detection stop before the upload, and ChargerRemoved is called, because the boot
    // loader session takes over the link.
    owner_.tmrRead->stop();
    // Nor may the detection talk to the charger while it is in its boot loader.
    owner_.tmrCharger->stop();
    owner_.ChargerRemoved();
    UploadFirmware();
    return;
  }

  // The dots cycle from 1 to 5: after five, the next tick shows one again.
  if (++DotCount > 5) DotCount = 1;
  // Clamped at zero so a deadline already passed reads 0 and aborts on this same tick.
  const qint64 seconds = std::max<qint64>(0, owner_.Clock().Now().secsTo(RemoveDeadline));
  tMessage->setText(QStringLiteral("Batteries installed: please remove all batteries (") +
                    QString::number(seconds) + QStringLiteral("sec)") + QString(DotCount, QLatin1Char('.')));
  if (seconds == 0) {
    tMessage->setText(QStringLiteral("Batteries not removed: operation aborted!"));
    tmrCheckEmpty->stop();
    cmdClose->show();
    // After an abort, closing does not restart the owner's charger timer.
    NoRestart = true;
  }
}

void frmFwupdate::UploadFirmware() {
  // Held across every unit: gateway sessions, uploads and pauses. Whatever
  // would end the back-end meanwhile waits for it.
  mQXProtocol::FirmwareUploadGuard guard;
  // While this is set, closeEvent refuses to close the window.
  uploading_ = true;
  SetClientHeightTw(kUploadHeightTw);

  const mDBOperations::FirmwareDefinition& def = mDBOperations::FwDefinition;
  const int32_t mode = owner_.ChargerLink.Mode;
  // Units go in a fixed order: control unit, then board 1, then board 2. Board 1 goes direct in
  // mode 1 and through gateway board 0 in mode 2. Board 2 is uploaded only in mode 2, through
  // board 1.
  if (FwUnit[0].NeedsUpdate && FwUnit[0].FileAvailable)
    UploadDirect(0, QStringLiteral("Uploading firmware to Control unit"), def.HmiDes);
  if (FwUnit[1].NeedsUpdate && FwUnit[1].FileAvailable) {
    if (mode == 1)
      UploadDirect(1, QStringLiteral("Uploading firmware to Charger board"), def.ChgDes);
    else if (mode == 2)
      UploadBehindGateway(1, 0, QStringLiteral("Uploading firmware to Charger board 1"));
  }
  if (FwUnit[2].NeedsUpdate && FwUnit[2].FileAvailable && mode == 2)
    UploadBehindGateway(2, 1, QStringLiteral("Uploading firmware to Charger board 2"));

  cmdClose->show();
  // Cleared only after every unit has finished, so Close can be clicked but not acted on until
  // then.
  uploading_ = false;
}

void frmFwupdate::ShowProgressBar() {
  prgBar->setValue(0);
  prgBar->show();
}

void frmFwupdate::UploadDirect(int16_t index, const QString& caption, const QString& description) {
  tMessage->setText(caption);
  tFwdef->setPlainText(description);
  ShowProgressBar();
  // The progress wrapper lives only for this one upload call.
  BarProgress progress(prgBar);
  const bool ok = mQXProtocol::ExecQXBootload(owner_.ChargerLink, UnitFilePath(index), progress,
                                              mQXProtocol::kControlUnit, false, 1);
  FinishUnit(index, ok);
}

void frmFwupdate::UploadBehindGateway(int16_t index, int16_t board, const QString& caption) {
  mQXProtocol::ChargerLink& link = owner_.ChargerLink;
  tMessage->setText(caption);
  tFwdef->setPlainText(mDBOperations::FwDefinition.ChgDes);
  ShowProgressBar();
  // On a failed start the unit is marked failed and the gateway is still stopped, then the window
  // pauses before the next unit.
  if (!mQXProtocol::StartGatewaySession(link, board, false)) {
    tMessage->setText(tMessage->text() + QStringLiteral(": errors occurred (GWS)"));
    FwUnit[index].Upgraded = kBackendFalse;
    SetUnitStatus(index, true, true, QStringLiteral("Firmware not upgraded: errors occurred"), false);
    prgBar->hide();
    mQXProtocol::HMIGatewayStop(link);
    mLibrary::WaitSeconds(kPauseAfterGateway);
    return;
  }
  mLibrary::WaitSeconds(kPauseAfterGateway);
  BarProgress progress(prgBar);
  const bool ok =
      mQXProtocol::ExecQXBootload(link, UnitFilePath(index), progress, mQXProtocol::kControlUnit, false, 1);
  // The gateway is stopped whether or not the upload succeeded.
  mQXProtocol::HMIGatewayStop(link);
  FinishUnit(index, ok);
}

void frmFwupdate::FinishUnit(int16_t index, bool uploaded) {
  prgBar->hide();
  if (uploaded) {
    // The result is appended to the unit's caption; a success message is also underlined.
    tMessage->setText(tMessage->text() + QStringLiteral(": Done!"));
    FwUnit[index].Upgraded = kBackendTrue;
    SetUnitStatus(index, true, false, QStringLiteral("Firmware upgraded!"), true);
    mLibrary::WaitSeconds(kPauseAfterUpgrade);
  } else {
    tMessage->setText(tMessage->text() + QStringLiteral(": errors occurred"));
    FwUnit[index].Upgraded = kBackendFalse;
    SetUnitStatus(index, true, true, QStringLiteral("Firmware not upgraded: errors occurred"), false);
    mLibrary::WaitSeconds(kPauseAfterFailure);
  }
}

void frmFwupdate::cmdClose_Click() { close(); }

void frmFwupdate::closeEvent(QCloseEvent* event) {
  // Never in the middle of an upload: the charger would stay in its boot loader.
  if (uploading_) {
    // The ignored event leaves the window open and untouched.
    event->ignore();
    return;
  }
  event->accept();
  // Only the first accepted close unloads the window. If a handler is still on the stack,
  // HandlerScope deletes the window when that handler returns.
  if (unloaded_) return;
  Form_Unload();
  if (handlerDepth_ == 0) deleteLater();
}

void frmFwupdate::Form_Unload() {
  // Runs once: stops both timers and, unless NoRestart is set, restarts the owner's charger
  // detection that tmrCheckEmpty may have stopped.
  if (unloaded_) return;
  unloaded_ = true;
  tmrStart->stop();
  tmrCheckEmpty->stop();
  if (!NoRestart) owner_.tmrCharger->start();
}
