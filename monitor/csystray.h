// The monitor's icon in the desktop's notification area: the icon, its tip,
// whether it is there (InTray), and the mouse actions on it as events.
//
// The control follows its owner window: it sends the owner to the
// notification area and brings it back. A left click on the icon restores
// the owner, a right click pops up the tray menu, the middle button does
// nothing. On a desktop without a notification area (and offscreen) the
// control keeps its whole state and raises its events all the same, but
// sending the owner away minimises it instead of hiding it, so that it can
// still be reached from the task bar; restoring it there takes it out of the
// tray state too.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

class QWidget;

class cSysTray : public QObject {
  Q_OBJECT

 public:
  // The notification area shows at most this many characters of a tip.
  static constexpr int kTipLength = 63;
  // Mouse buttons of the events.
  static constexpr qint16 kLeftButton = 1;
  static constexpr qint16 kRightButton = 2;

  // The control lives as long as its owner window.
  explicit cSysTray(QWidget* owner);
  ~cSysTray() override;

  // Whether this desktop has a notification area (false offscreen).
  static bool NotificationAreaAvailable();
  // A tip as the notification area shows it: up to the first NUL character,
  // at most kTipLength characters.
  static QString TipAsShown(const QString& tip);

  // ---- Properties ----
  // A null icon is ignored: the old icon stays.
  void SetTrayIcon(const QIcon& icon);
  QIcon TrayIcon() const { return trayIcon_; }
  void SetTrayTip(const QString& tip);
  QString TrayTip() const { return trayTip_; }
  // True puts the icon into the notification area, False takes it out;
  // setting the value it already has does nothing at all.
  void SetInTray(bool v);
  bool InTray() const { return inTray_; }

  // The menu that a right click pops up (owned by the caller; none: no menu).
  void SetTrayMenu(QMenu* menu) { trayMenu_ = menu; }
  QMenu* TrayMenu() const { return trayMenu_; }

  // ---- The owner ----
  // The owner is hidden, set minimised and the icon switched on (no
  // notification area: the owner is minimised and stays in the task bar).
  void SendOwnerToTray();
  // The owner is shown in its normal size, brought to the front, and the icon
  // switched off.
  void RestoreOwner();

  // ---- What the notification area was given ----
  // The icon has been added (and not removed since).
  bool IconAdded() const { return iconAdded_; }
  // Additions, changes and removals sent to the notification area so far.
  int NotifyCount() const { return notifyCount_; }
  // The desktop's icon object: its tool tip is the tip as shown, its
  // activations are the mouse actions that become this control's events.
  QSystemTrayIcon* NotifyIcon() const { return icon_; }

 signals:
  // Button is kLeftButton or kRightButton; Id is the icon's identifier, 0.
  void MouseDown(qint16 Button, qint32 Id);
  void MouseUp(qint16 Button, qint32 Id);
  void MouseDblClick(qint16 Button, qint32 Id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AddTrayIcon();
  void DeleteTrayIcon();
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  void OnMouseUp(qint16 Button, qint32 Id);

  QPointer<QWidget> owner_;
  QPointer<QMenu> trayMenu_;
  QSystemTrayIcon* icon_ = nullptr;
  QIcon trayIcon_;
  QString trayTip_;
  bool inTray_ = false;
  bool iconAdded_ = false;
  int notifyCount_ = 0;
  static constexpr qint32 kTrayIconId = 0;
};
