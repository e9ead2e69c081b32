// Arrival and removal of serial devices: what a Windows program hears as the
// device-change broadcasts of COM ports.
//
// Two sources, both watched from the event loop (no thread, no polling):
// - the kernel's uevents of the tty subsystem, through a libudev monitor; an
//   FTDI adapter comes and goes as /dev/ttyUSB<n>;
// - the simulated adapters of ORVANE_SIM_DIR (see platform/d2xx_linux.h): a
//   file "<serial>.adapter" that appears is an arrival, one that disappears a
//   removal. The folder is read when the watcher starts.
//
// A serial adapter (the "COM" device of the Windows names) is a ttyUSB* tty
// or a simulated adapter; other ttys are reported too, and callers that care
// ask IsSerialAdapter().
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QFileSystemWatcher;
class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace platform {

struct DeviceEvent {
  enum class Kind { Tty, SimulatedAdapter };
  Kind kind = Kind::Tty;
  // "ttyUSB0" for a tty; "<serial>.adapter" for a simulated adapter.
  QString name;
  // "/dev/ttyUSB0", or the full path of the adapter file.
  QString node;
};

// The device is a serial adapter of the kind the chargers hang on.
bool IsSerialAdapter(const DeviceEvent& event);

class DeviceWatcher : public QObject {
  Q_OBJECT
 public:
  explicit DeviceWatcher(QObject* parent = nullptr);
  ~DeviceWatcher() override;
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

  // Starts both sources. A source that cannot be watched (no netlink socket
  // in a container, no simulation folder) is left out and its reason kept in
  // errors(); the other still works. True when at least one source runs.
  bool Start();
  void Stop();
  QString errors() const { return errors_; }
  bool watchingTtys() const { return monitor_ != nullptr; }
  bool watchingSimulatedAdapters() const { return simWatcher_ != nullptr; }

 signals:
  void DeviceArrived(const platform::DeviceEvent& event);
  void DeviceRemoved(const platform::DeviceEvent& event);

 private:
  bool StartUdev();
  bool StartSimFolder();
  void OnUdevReadable();
  void OnSimFolderChanged();
  QSet<QString> ListAdapterFiles() const;

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  QFileSystemWatcher* simWatcher_ = nullptr;
  QString simDir_;
  QSet<QString> adapterFiles_;
  QString errors_;
};

}  // namespace platform

Q_DECLARE_METATYPE(platform::DeviceEvent)
