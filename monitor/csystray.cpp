#include "monitor/csystray.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>

#include "common/ui_services.h"
#include "monitor/picture_list.h"

namespace {

const char kDefaultTip[] = "Orvane tray icon";

bool OnScreen() {
  // The offscreen and minimal platforms have no notification area, whatever
  // the session bus says.
  return mUi::HasScreen() && QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace

cSysTray::cSysTray(QWidget* owner)
    : QObject(owner), owner_(owner), trayIcon_(MonitorPictures::WindowIcon()),
      trayTip_(QLatin1String(kDefaultTip)) {
  icon_ = new QSystemTrayIcon(this);
  connect(icon_, &QSystemTrayIcon::activated, this, &cSysTray::OnActivated);
  connect(this, &cSysTray::MouseUp, this, &cSysTray::OnMouseUp);
  if (owner_) owner_->installEventFilter(this);
}

cSysTray::~cSysTray() {
  // The icon must not outlive the window it stands for.
  if (inTray_) SetInTray(false);
}

bool cSysTray::NotificationAreaAvailable() { return OnScreen(); }

QString cSysTray::TipAsShown(const QString& tip) {
  QString shown = tip;
  const qsizetype nul = shown.indexOf(QChar(0));
  if (nul >= 0) shown.truncate(nul);
  if (shown.size() > kTipLength) {
    qsizetype cut = kTipLength;
    // Half a character would show as garbage.
    if (shown.at(cut - 1).isHighSurrogate()) --cut;
    shown.truncate(cut);
  }
  return shown;
}

void cSysTray::SetTrayIcon(const QIcon& icon) {
  if (icon.isNull()) return;
  if (iconAdded_) {
    icon_->setIcon(icon);
    ++notifyCount_;
  }
  trayIcon_ = icon;
}

void cSysTray::SetTrayTip(const QString& tip) {
  if (iconAdded_) {
    icon_->setToolTip(TipAsShown(tip));
    ++notifyCount_;
  }
  trayTip_ = tip;
}

void cSysTray::SetInTray(bool v) {
  if (v == inTray_) return;
  if (v) {
    AddTrayIcon();
    iconAdded_ = true;
  } else if (iconAdded_) {
    DeleteTrayIcon();
    iconAdded_ = false;
  }
  inTray_ = v;
}

void cSysTray::AddTrayIcon() {
  icon_->setIcon(trayIcon_);
  icon_->setToolTip(TipAsShown(trayTip_));
  if (OnScreen()) icon_->show();
  ++notifyCount_;
}

void cSysTray::DeleteTrayIcon() {
  icon_->hide();
  ++notifyCount_;
}

// The desktop reports clicks, not presses and releases: a click is a press
// and a release of that button. The middle button raises nothing.
void cSysTray::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  if (!iconAdded_) return;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      emit MouseDown(kLeftButton, kTrayIconId);
      emit MouseUp(kLeftButton, kTrayIconId);
      break;
    case QSystemTrayIcon::Context:
      emit MouseDown(kRightButton, kTrayIconId);
      emit MouseUp(kRightButton, kTrayIconId);
      break;
    case QSystemTrayIcon::DoubleClick:
      emit MouseDblClick(kLeftButton, kTrayIconId);
      break;
    default:
      break;
  }
}

void cSysTray::OnMouseUp(qint16 Button, qint32) {
  if (Button == kRightButton) {
    if (trayMenu_) trayMenu_->popup(QCursor::pos());
  } else {
    RestoreOwner();
  }
}

void cSysTray::SendOwnerToTray() {
  if (!owner_) return;
  if (OnScreen()) {
    owner_->hide();
    owner_->setWindowState(owner_->windowState() | Qt::WindowMinimized);
  } else {
    owner_->showMinimized();
  }
  SetInTray(true);
}

void cSysTray::RestoreOwner() {
  if (owner_) {
    owner_->setWindowState(owner_->windowState() & ~Qt::WindowMinimized);
    owner_->showNormal();
    owner_->raise();
    owner_->activateWindow();
  }
  SetInTray(false);
}

bool cSysTray::eventFilter(QObject* watched, QEvent* event) {
  // Without a notification area the owner comes back through the task bar:
  // the tray state ends with the minimised state.
  if (watched == owner_ && event->type() == QEvent::WindowStateChange && inTray_ && !OnScreen() &&
      !owner_->isMinimized() && owner_->isVisible())
    SetInTray(false);
  return QObject::eventFilter(watched, event);
}
