// Quenta as the monitor starts it, for end-to-end tests: the program with the
// slot and the adapter serial, recorded in the slot's settings, and at the end
// asked to stop through the slot's maps (killed when it does not).
//
//   testsupport::MonitorHarness monitor(2);
//   testsupport::QuentaProcess quenta(monitor);
//   ASSERT_TRUE(quenta.Start("SIM001"));
//   ...
//   quenta.Stop(HasFailure());  // in TearDown; prints its standard error on failure
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

class MonitorHarness;

class QuentaProcess {
 public:
  explicit QuentaProcess(MonitorHarness& monitor);
  ~QuentaProcess();
  QuentaProcess(const QuentaProcess&) = delete;
  QuentaProcess& operator=(const QuentaProcess&) = delete;

  // Starts the built Quenta for the harness's slot and the adapter (and the
  // further words of its command line, such as "DEBUG"), with this
  // environment, and records it as the monitor does ("usb" and "pid").
  bool Start(const QString& adapter,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
             const QStringList& words = {});
  // The stop request with close requests for every chart viewer, five seconds
  // to end, then a kill. Its standard error goes to ours when asked, or when
  // ORVANE_TEST_SHOW_STDERR is set.
  void Stop(bool showStandardError);

  QProcess& process() { return process_; }

 private:
  MonitorHarness& monitor_;
  QProcess process_;
};

}  // namespace testsupport
