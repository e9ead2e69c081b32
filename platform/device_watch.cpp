/*
 * Turns tty uevents from udev and changes in the simulation folder into DeviceArrived and
 * DeviceRemoved signals. Start first tears down any earlier watch, then starts each source on its
 * own; a source that fails appends its reason to errors_ and leaves its pointers null. Udev events
 * reach OnUdevReadable through a socket notifier on the monitor's descriptor. The folder source
 * compares each new listing of adapter files with the set last seen.
 */
#include "platform/device_watch.h"

#include <libudev.h>

#include <QDir>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QStringList>
#include <cerrno>
#include <cstring>

#include "platform/d2xx_linux.h"

namespace platform {

bool IsSerialAdapter(const DeviceEvent& event) {
  if (event.kind == DeviceEvent::Kind::SimulatedAdapter) return true;
  // A simulated adapter always counts; a tty counts only by its kernel name, so "ttyUSB0" does
  // while "ttyS0" or "ttyACM0" does not.
  return event.name.startsWith(QLatin1String("ttyUSB"));
}

DeviceWatcher::DeviceWatcher(QObject* parent) : QObject(parent) {
  // The registration lets DeviceEvent travel through queued signal connections.
  qRegisterMetaType<platform::DeviceEvent>();
}

DeviceWatcher::~DeviceWatcher() { Stop(); }

bool DeviceWatcher::Start() {
  // Stopping first lets a second Start release the earlier monitor, notifier and watcher instead
  // of leaking them.
  Stop();
  errors_.clear();
  const bool udevOk = StartUdev();
  const bool simOk = StartSimFolder();
  // Both sources are tried even when udev fails, so the simulation folder still works alone.
  return udevOk || simOk;
}

void DeviceWatcher::Stop() {
  // The notifier goes first because it watches the monitor's socket, which the monitor's last
  // unref closes.
  delete notifier_;
  notifier_ = nullptr;
  if (monitor_) udev_monitor_unref(monitor_);
  monitor_ = nullptr;
  if (udev_) udev_unref(udev_);
  udev_ = nullptr;
  delete simWatcher_;
  simWatcher_ = nullptr;
  adapterFiles_.clear();
}

bool DeviceWatcher::StartUdev() {
  udev_ = udev_new();
  if (!udev_) {
    errors_ += QStringLiteral("udev: no context. ");
    return false;
  }
  // The "udev" source delivers events after udev has handled them, so device nodes are already set
  // up.
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    errors_ += QStringLiteral("udev: cannot watch the tty devices (%1). ")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
    // Everything made so far is released, so watchingTtys() reports false.
    if (monitor_) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    udev_unref(udev_);
    udev_ = nullptr;
    return false;
  }
  notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &DeviceWatcher::OnUdevReadable);
  return true;
}

void DeviceWatcher::OnUdevReadable() {
  // The monitor's socket is non-blocking: take every queued uevent.
  while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(dev);
    const char* sysname = udev_device_get_sysname(dev);
    const char* devnode = udev_device_get_devnode(dev);
    DeviceEvent event;
    event.kind = DeviceEvent::Kind::Tty;
    event.name = QString::fromLocal8Bit(sysname ? sysname : "");
    // With no node from udev, the tty is assumed to live under /dev.
    event.node = devnode ? QString::fromLocal8Bit(devnode)
                         : QStringLiteral("/dev/") + event.name;
    // The action is copied before the unref because its text belongs to dev.
    const QByteArray what(action ? action : "");
    udev_device_unref(dev);
    // Any other action, such as "change", is dropped.
    if (what == "add")
      emit DeviceArrived(event);
    else if (what == "remove")
      emit DeviceRemoved(event);
  }
}

bool DeviceWatcher::StartSimFolder() {
  simDir_ = qEnvironmentVariable(d2xx::kSimDirVariable);
  // An unset or empty variable is no error: the source is simply off.
  if (simDir_.isEmpty()) return false;
  if (!QDir(simDir_).exists()) {
    errors_ += QStringLiteral("no simulation folder %1. ").arg(simDir_);
    return false;
  }
  simWatcher_ = new QFileSystemWatcher(this);
  if (!simWatcher_->addPath(simDir_)) {
    errors_ += QStringLiteral("cannot watch the simulation folder %1. ").arg(simDir_);
    delete simWatcher_;
    simWatcher_ = nullptr;
    return false;
  }
  // Files already present at start raise no arrival; only later differences do.
  adapterFiles_ = ListAdapterFiles();
  connect(simWatcher_, &QFileSystemWatcher::directoryChanged, this,
          &DeviceWatcher::OnSimFolderChanged);
  return true;
}

QSet<QString> DeviceWatcher::ListAdapterFiles() const {
  const QStringList names = QDir(simDir_).entryList(
      {QStringLiteral("*") + QLatin1String(d2xx::kSimAdapterSuffix)}, QDir::Files | QDir::Hidden);
  return QSet<QString>(names.begin(), names.end());
}

void DeviceWatcher::OnSimFolderChanged() {
  const QSet<QString> now = ListAdapterFiles();
  // A rename shows up as the removal of the old name and the arrival of the new one.
  const QSet<QString> gone = adapterFiles_ - now;
  const QSet<QString> added = now - adapterFiles_;
  adapterFiles_ = now;
  const auto eventFor = [this](const QString& name) {
    DeviceEvent e;
    e.kind = DeviceEvent::Kind::SimulatedAdapter;
    e.name = name;
    e.node = QDir(simDir_).filePath(name);
    return e;
  };
  // Sorted, so that several changes at once come in a stable order.
  QStringList goneList(gone.begin(), gone.end());
  goneList.sort();
  // All removals are sent before any arrival.
  for (const QString& name : goneList) emit DeviceRemoved(eventFor(name));
  QStringList addedList(added.begin(), added.end());
  addedList.sort();
  for (const QString& name : addedList) emit DeviceArrived(eventFor(name));
}

}  // namespace platform
