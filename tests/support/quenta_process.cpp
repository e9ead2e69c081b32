/*
 * Starts the built Quenta with the harness's slot and an adapter, and records its pid with the
 * harness as the monitor would. It is stopped through the harness's stop request and killed when
 * five seconds are not enough.
 */
#include "tests/support/quenta_process.h"

#include <cstdio>

#include "tests/support/monitor_harness.h"
#include "tests/support/test_env.h"

namespace testsupport {

QuentaProcess::QuentaProcess(MonitorHarness& monitor) : monitor_(monitor) {
  process_.setProcessChannelMode(QProcess::SeparateChannels);
}

QuentaProcess::~QuentaProcess() { Stop(false); }

bool QuentaProcess::Start(const QString& adapter, const QProcessEnvironment& environment,
                          const QStringList& words) {
  process_.setProcessEnvironment(environment);
  // The command line is the slot number, the adapter, then the extra words, so slot 2 with
  // "SIM001" gives "2 SIM001".
  process_.start(BinPath(QStringLiteral("Quenta")), QStringList{QString::number(monitor_.slot()), adapter} + words);
  if (!process_.waitForStarted(15000)) return false;
  monitor_.RecordBackEnd(adapter, process_.processId());
  return true;
}

void QuentaProcess::Stop(bool showStandardError) {
  if (process_.state() != QProcess::NotRunning) {
    monitor_.RequestStop(1, true);
    // The second wait, after the kill, lets the process be collected before its standard error is
    // read.
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  if (showStandardError || qEnvironmentVariableIsSet("ORVANE_TEST_SHOW_STDERR"))
    std::fprintf(stderr, "Quenta's standard error:\n%s\n", process_.readAllStandardError().constData());
}

}  // namespace testsupport
