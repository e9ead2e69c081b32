/*
 * Builds the monitor's main window: a fixed-size client area with each slot's picture button, an
 * activity lamp, a debug badge, a hide button, a four-panel status bar, a menu bar and a tray
 * menu, all wired to frmMain's handlers. The constructor also creates the tray icon, the
 * supervision timer tmrRead (its interval set, not started here), the single-shot passEnd_ that
 * ends a pass, and a one-second clock for the date and time panels. Mouse presses on a slot's
 * parts reach Button_MouseDown and Button_MouseUp through eventFilter, which looks up a
 * slot-number property. The close box is diverted to CloseMain. The status helpers fill panels 3
 * and 4 and build the tooltip from the fleet, charge and adapter state that other methods keep.
 */
#include "monitor/frm_main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "common/mlibrary.h"
#include "common/mqxprocess.h"
#include "monitor/csystray.h"
#include "common/form_geometry.h"
#include "monitor/frm_splash.h"

using formgeometry::FormFont;
using formgeometry::SetBackColour;
using formgeometry::SetGeometryTw;
using formgeometry::SetTextColour;

const char frmMain::kNoCharger[] = "<no charger>";
const char frmMain::kBackEndProgram[] = "Quenta";
const char frmMain::kViewerProgram[] = "Dravik";
const char frmMain::kDoctorProgram[] = "Selvar";
const char frmMain::kDownloadFolder[] = "tmp/";
const char frmMain::kDownloadPattern[] = "*.exe";

namespace {

constexpr int kStatusBarHeightPx = 20;
constexpr qint32 kDebugTextColour = 0x0000FF;  // red
constexpr qint32 kDebugBackColour = 0xC0C0FF;  // pink

// Ends at once, as a program's End statement does: nothing of this process
// runs any more, so no handler resumes after its wait on closed maps.
void EndProcessNow(int code) {
  // _exit skips the stdio flushing that exit would do, so lines still buffered for stdout or
  // stderr are flushed by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace

frmMain::frmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("frmMain"));
  // A member rather than a direct call, so the way the process ends can be swapped; the default
  // ends at once.
  EndProcess = EndProcessNow;
  ProgramFolder = mLibrary::AppPathSlash();
  // Tests shorten the restart rule, so that a restart takes seconds.
  if (const int restart = qEnvironmentVariableIntValue("ORVANE_TEST_RESTART_SECONDS"); restart > 0)
    RestartSeconds = restart;
  // The order matters: BuildStatusBar parents its bar to Client from BuildControls, and the tray
  // at 381 needs mnutray from BuildMenus.
  BuildControls();
  BuildStatusBar();
  BuildMenus();
  formgeometry::CentreOnScreenAtFirstShow(this);

  cSysTray1 = new cSysTray(this);
  cSysTray1->SetTrayMenu(mnutray);

  tmrRead = new QTimer(this);
  // Only configured here; the supervision timer is not started by the constructor.
  tmrRead->setInterval(kSupervisionMs);
  passEnd_ = new QTimer(this);
  passEnd_->setSingleShot(true);
  connect(passEnd_, &QTimer::timeout, this, &frmMain::EndPass);

  auto* clock = new QTimer(this);
  connect(clock, &QTimer::timeout, this, &frmMain::UpdateClock);
  clock->start(1000);
  // Called once directly so the date and time panels are filled before the first tick.
  UpdateClock();
}

frmMain::~frmMain() {
  // The hourglass of arrivals still settling.
  for (; arrivalsSettling_ > 0; --arrivalsSettling_) QApplication::restoreOverrideCursor();
}

void frmMain::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  MenuBar = new QMenuBar(this);
  MenuBar->setNativeMenuBar(false);
  // Kept inside the window rather than in a platform menu bar, and placed by the layout above the
  // client.
  layout->setMenuBar(MenuBar);
  Client = new QWidget(this);
  Client->setObjectName(QStringLiteral("Client"));
  Client->setFixedSize(kClientWidthPx, kClientHeightPx);
  layout->addWidget(Client);
  // The window takes exactly the menu bar plus the client, whose 381 x 413 pixels are 5715 x 6195
  // twips at 15 to a pixel.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  Label2 = new QLabel(QStringLiteral("Chargers Connected:"), Client);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setFont(FormFont(QStringLiteral("Arial"), 12, true));
  SetTextColour(Label2, 0x8C6321);
  SetGeometryTw(Label2, 480, 420, 3600, 360);

  lblActivity = new QLabel(Client);
  lblActivity->setObjectName(QStringLiteral("lblActivity"));
  lblActivity->setToolTip(QStringLiteral("Activity monitor"));
  SetBackColour(lblActivity, kActivityIdle);
  SetGeometryTw(lblActivity, 480, 300, 120, 120);
  // The move overrides SetGeometryTw's position: the lamp sits 14 px left of Label2 and 7 px below
  // its top, and only its 120-twip (8 px) size remains.
  lblActivity->move(Label2->x() - 14, Label2->y() + 7);

  lblDebug = new QLabel(QStringLiteral("DEBUG"), Client);
  lblDebug->setObjectName(QStringLiteral("lblDebug"));
  lblDebug->setAlignment(Qt::AlignCenter);
  lblDebug->setFont(FormFont(QStringLiteral("Arial"), 8.25, true));
  SetTextColour(lblDebug, kDebugTextColour);
  SetBackColour(lblDebug, kDebugBackColour);
  SetGeometryTw(lblDebug, 3840, 120, 855, 255);
  lblDebug->hide();

  cmdHide = new QToolButton(Client);
  cmdHide->setObjectName(QStringLiteral("cmdHide"));
  cmdHide->setToolTip(QStringLiteral("Hide the application"));
  const QPixmap hide = MonitorPictures::HideButton();
  cmdHide->setIcon(QIcon(hide));
  cmdHide->setIconSize(hide.size());
  cmdHide->setAutoRaise(true);
  // Placed 14 px in from the client's right edge, 4 px larger than its picture.
  cmdHide->setGeometry(kClientWidthPx - hide.width() - 14, 8, hide.width() + 4, hide.height() + 4);
  connect(cmdHide, &QToolButton::clicked, this, &frmMain::HideToTray);

  ImageList1 = MonitorPictures::ButtonPictures();
  ImageList2 = MonitorPictures::PlacePictures();
  for (int s = 0; s < mShareData::kSlotCount; ++s) {
    ButtonParts[static_cast<size_t>(s)] = CreateChargerButtonParts(Client, s);
    const ChargerButtonParts& p = ButtonParts[static_cast<size_t>(s)];
    for (QWidget* w : {p.chgPicButton, static_cast<QWidget*>(p.imgCharger),
                       static_cast<QWidget*>(p.lblSerno), static_cast<QWidget*>(p.picExclamation)}) {
      // The property marks every part that acts as the slot's button; eventFilter reads it back to
      // learn which slot was pressed.
      w->setProperty("orvaneSlot", s);
      w->installEventFilter(this);
    }
  }
  // The frame and the picture let the face take the mouse as one control.
  for (const ChargerButtonParts& p : ButtonParts) p.shBorder->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void frmMain::BuildStatusBar() {
  MainStatBar = new QWidget(Client);
  MainStatBar->setObjectName(QStringLiteral("MainStatBar"));
  MainStatBar->setGeometry(0, kClientHeightPx - kStatusBarHeightPx, kClientWidthPx, kStatusBarHeightPx);
  MainStatBar->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(MainStatBar);
  row->setContentsMargins(2, 2, 2, 2);
  row->setSpacing(2);
  // Index 0 is unused, as in StatPanel; a width of 0 leaves the panel unfixed, and panel 4 alone
  // gets stretch 1, so it takes the width left over.
  const int widths[5] = {0, 72, 60, 78, 0};
  for (int i = 1; i <= 4; ++i) {
    auto* panel = new QLabel(MainStatBar);
    panel->setObjectName(QStringLiteral("StatPanel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setFont(FormFont(QStringLiteral("Arial"), 8.25, false));
    if (widths[i] > 0) panel->setFixedWidth(widths[i]);
    if (i != 4) panel->setAlignment(Qt::AlignCenter);
    row->addWidget(panel, i == 4 ? 1 : 0);
    StatPanel[static_cast<size_t>(i)] = panel;
  }
  // Panel 3: the picture and the text of the fleet database's place.
  auto* inner = new QHBoxLayout(StatPanel[3]);
  // Panel 3's picture sits at its left behind a stretch, while its own text is right-aligned.
  inner->setContentsMargins(3, 0, 0, 0);
  placePicture = new QLabel(StatPanel[3]);
  placePicture->setObjectName(QStringLiteral("placePicture"));
  inner->addWidget(placePicture);
  inner->addStretch(1);
  StatPanel[3]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void frmMain::BuildMenus() {
  // A generic lambda, so the same helper adds actions to the menu bar and to any menu.
  const auto item = [](auto* parent, const char* name, const char* caption) {
    QAction* action = parent->addAction(QLatin1String(caption));
    action->setObjectName(QLatin1String(name));
    return action;
  };
  const auto menu = [this](const char* name, const char* caption) {
    QMenu* m = MenuBar->addMenu(QLatin1String(caption));
    m->setObjectName(QLatin1String(name));
    return m;
  };
  mnuExit = item(MenuBar, "mnuExit", "Exit");
  mnufleet = menu("mnufleet", "Battery fleet");
  mnuBattery = item(mnufleet, "mnuBattery", "Fleet explorer");
  mnufleet->addSeparator();
  mnuFLoc = item(mnufleet, "mnuFLoc", "Fleet location");
  mnuQuestion = menu("mnuQuestion", "?");
  mnuSettings = item(mnuQuestion, "mnuSettings", "Settings");
  mnuQuestion->addSeparator();
  mnuSwUpdate = item(mnuQuestion, "mnuSwUpdate", "Check for software updates");
  mnuFwUpdate = item(mnuQuestion, "mnuFwUpdate", "Check for firmware updates");
  // Built disabled here, together with its handler connection below.
  mnuFwUpdate->setEnabled(false);
  mnuQuestion->addSeparator();
  mnuHelp = item(mnuQuestion, "mnuHelp", "Help");
  mnuAbout = item(mnuQuestion, "mnuAbout", "About");

  // The tray menu is not part of the menu bar; the tray icon pops it up.
  mnutray = new QMenu(QStringLiteral("TrayMenu"), this);
  mnutray->setObjectName(QStringLiteral("mnutray"));
  for (int s = 0; s < mShareData::kSlotCount; ++s) {
    QAction* item = mnutray->addAction(QStringLiteral("Watch charger #%1").arg(s + 1));
    item->setObjectName(QStringLiteral("mnuCable_%1").arg(s));
    item->setEnabled(false);
    mnuCable[static_cast<size_t>(s)] = item;
  }
  mnutray->addSeparator();
  mnuTrayFleet = item(mnutray, "mnuTrayFleet", "Fleet explorer");


  connect(mnuExit, &QAction::triggered, this, &frmMain::mnuExit_Click);
  connect(mnuSettings, &QAction::triggered, this, &frmMain::mnuSettings_Click);
  connect(mnuSwUpdate, &QAction::triggered, this, &frmMain::mnuSwUpdate_Click);
  connect(mnuFwUpdate, &QAction::triggered, this, &frmMain::mnuFwUpdate_Click);
  connect(mnuHelp, &QAction::triggered, this, &frmMain::mnuHelp_Click);
  connect(mnuFLoc, &QAction::triggered, this, &frmMain::mnuFLoc_Click);
  connect(mnuAbout, &QAction::triggered, this, &frmMain::mnuAbout_Click);
  connect(mnuBattery, &QAction::triggered, this, &frmMain::mnuBattery_Click);
  // Both "Fleet explorer" entries lead to the same handler.
  connect(mnuTrayFleet, &QAction::triggered, this, &frmMain::mnuBattery_Click);
  for (int s = 0; s < mShareData::kSlotCount; ++s)
    connect(mnuCable[static_cast<size_t>(s)], &QAction::triggered, this, [this, s]() { mnuCable_Click(s); });
}

void frmMain::UpdateClock() {
  const QLocale locale;
  // The default QLocale's short formats, so the panels follow the system's settings.
  StatPanel[1]->setText(locale.toString(QDate::currentDate(), QLocale::ShortFormat));
  StatPanel[2]->setText(locale.toString(QTime::currentTime(), QLocale::ShortFormat));
}

void frmMain::WriteStatusMsg(const QString& text) {
  StatPanel[4]->setText(text);
  // repaint paints at once, unlike update, so the text shows even while a long step keeps the
  // event loop from running.
  StatPanel[4]->repaint();
}

QString frmMain::StatusText() const { return StatPanel[4]->text(); }

void frmMain::SetBackEndStatus() {
  const QString common = mLibrary::GetSpecialFolder(mLibrary::CSIDL_COMMON_APPDATA);
  const QString& fleet = mLibrary::FleetFolder;
  // Local when the fleet folder contains the common app-data folder or is the program folder; the
  // emptiness test keeps an unknown common folder from matching every path, since any string
  // contains an empty one.
  mLibrary::FleetIsLocal = (!common.isEmpty() && fleet.contains(common, Qt::CaseSensitive)) ||
                           fleet == mLibrary::AppPathSlash();
  const QString key = mLibrary::FleetIsLocal ? QStringLiteral("LOCAL") : QStringLiteral("SERVER");
  StatPanel[3]->setText(mLibrary::FleetIsLocal ? QStringLiteral("Local ") : QStringLiteral("Server "));
  placePicture->setPixmap(ImageList2.Picture(key));
  placePicture->setProperty("orvaneKey", key);
  ShowStatusTip();
}

void frmMain::ShowStatusTip() {
  const QString tip = StatusTipLines().join(QLatin1Char('\n'));
  // Set only on a change, so an unchanged tooltip is not reset on each call.
  if (MainStatBar->toolTip() != tip) MainStatBar->setToolTip(tip);
}

QStringList frmMain::StatusTipLines() const {
  QStringList lines{QStringLiteral("Fleet DB: ") + mLibrary::FleetFolder};
  // The waiting count, when the panel shows the charges held in memory instead.
  if (!waitingUnreadable_.isEmpty())
    lines.append(QStringLiteral("Waiting charges: ") + waitingUnreadable_);
  else if (heldInMemory_.count > 0 && waitingCharges_ > 0)
    lines.append(QStringLiteral("Waiting charges: ") + WaitingText(waitingCharges_));
  if (heldInMemory_.count > 0)
    lines.append(QStringLiteral("Held in memory: ") + heldInMemory_.reasons.join(QStringLiteral("; ")));
  if (!asideCharges_.isEmpty())
    lines.append(QStringLiteral("Set aside: ") + asideCharges_.join(QStringLiteral("; ")));
  lines << pendingNotes_;
  // Their count, when the panel shows the charges held or waiting instead.
  if (!toldAdapters_.isEmpty() && IdleStatusText() != UnservedText()) lines.append(UnservedText());
  // Adapters that cannot be served come before those left alone, after all the fleet and charge
  // lines.
  lines << AdapterLines() << LeftAloneLines();
  return lines;
}

bool frmMain::IsOneMonitorRunning() const {
  // A back-end in its first moments has no window yet, and one whose slot was
  // just freed may still be ending: both can write into the fleet. A slot in
  // use whose back-end could not be started (Pid 0) has none that writes.
  for (const ChargerSlot& slot : Slots)
    if (slot.Pid > 0 &&
        (slot.InUse || mQXProcess::IsProcessExe(slot.Pid, QLatin1String(kBackEndProgram))))
      return true;
  // One that could not be taken over writes until it has ended.
  return std::any_of(strays_.cbegin(), strays_.cend(), [](const StrayBackEnd& stray) {
    return mQXProcess::IsProcessExe(stray.pid, QLatin1String(kBackEndProgram));
  });
}

void frmMain::SetActivity(qint32 colour) {
  SetBackColour(lblActivity, colour);
  lblActivity->repaint();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  // Objects without the property, every widget outside the slot buttons, fall through to QWidget's
  // filter.
  const QVariant slot = watched->property("orvaneSlot");
  if (slot.isValid()) {
    if (event->type() == QEvent::MouseButtonPress) {
      Button_MouseDown(slot.toInt());
      // Returning true swallows the press and the release, so only the slot handlers see them and
      // the part itself never reacts.
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      Button_MouseUp(slot.toInt());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void frmMain::closeEvent(QCloseEvent* event) {
  // The window's own close goes through the quit question; a Yes ends the
  // program from Form_Unload.
  event->ignore();
  // CloseMain runs the question and, on Yes, Form_Unload; the ignore keeps the window open when
  // the operator answers No.
  CloseMain(UnloadMode::FormCode);
}
