/*
 * Runs the chargersim program as a child process for a test. Start launches it in the test's
 * folder with --quit-on-eof and one --charger per spec, then polls until each charger's adapter
 * file shows up. Command writes one line to the program's standard input and reads back one answer
 * line from its standard output, since logs go to the test's own error output instead. Stop first
 * asks the program to end and kills it only if it lingers; the destructor calls Stop, so the child
 * never outlives the fixture.
 */
#include "tests/support/chargersim_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include "tests/support/test_env.h"

namespace testsupport {

// An empty program falls back to the chargersim of this build's binaries.
ChargerSimProcess::ChargerSimProcess(const QString& simDir, const QString& program)
    : simDir_(simDir), program_(program.isEmpty() ? BinPath("chargersim") : program) {
  // Logs go straight to the test's output; only answers come back on stdout.
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

ChargerSimProcess::~ChargerSimProcess() { Stop(); }

QString ChargerSimProcess::adapterFile(const QString& serial) const {
  return simDir_ + "/" + serial + ".adapter";
}

bool ChargerSimProcess::Start(const QStringList& chargers, const QStringList& extraArgs) {
  // --quit-on-eof: should the test die, the closed pipe ends the simulator too.
  QStringList args{"--dir", simDir_, "--quit-on-eof"};
  for (const QString& c : chargers) args << "--charger" << c;
  args << extraArgs;
  process_.start(program_, args);
  if (!process_.waitForStarted(15000)) {
    error_ = "chargersim did not start: " + process_.errorString();
    return false;
  }
  for (const QString& c : chargers) {
    // The serial is the text before the first comma, so "SIM002,location=2" waits for
    // SIM002.adapter.
    const QString serial = c.section(',', 0, 0);
    if (!WaitForAdapter(serial)) {
      error_ = "no adapter file for " + serial;
      return false;
    }
  }
  return true;
}

QString ChargerSimProcess::Command(const QString& line, int timeoutMs) {
  if (process_.state() != QProcess::Running) return {};
  process_.write(line.toLocal8Bit() + "\n");
  process_.waitForBytesWritten(timeoutMs);
  QDeadlineTimer deadline(timeoutMs);
  // Waits for a whole line to be buffered; a timeout or a failed wait, such as after the program
  // exits, gives "". The deadline starts after the write wait, so a call can take up to about
  // twice timeoutMs.
  while (!process_.canReadLine()) {
    if (deadline.hasExpired() || !process_.waitForReadyRead(int(deadline.remainingTime()))) return {};
  }
  return QString::fromLocal8Bit(process_.readLine()).trimmed();
}

bool ChargerSimProcess::WaitForAdapter(const QString& serial, bool present, int timeoutMs) const {
  QDeadlineTimer deadline(timeoutMs);
  // Polls the file every 5 ms until its existence matches present or the deadline passes.
  while (QFile::exists(adapterFile(serial)) != present) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(5);
  }
  return true;
}

bool ChargerSimProcess::Stop(int timeoutMs) {
  if (process_.state() == QProcess::NotRunning) return true;
  process_.terminate();
  if (process_.waitForFinished(timeoutMs)) return true;
  // The graceful end timed out, so the child is killed and the call reports false even after it is
  // gone.
  process_.kill();
  process_.waitForFinished(timeoutMs);
  return false;
}

}  // namespace testsupport
