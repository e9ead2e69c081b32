// The real chargersim program as a test fixture: started in a folder of the
// test's own, steered through its standard input (one answer line per line).
//
//   testsupport::ScopedTestEnv env;
//   testsupport::ChargerSimProcess sim(env.simDir());
//   ASSERT_TRUE(sim.Start({"SIM001", "SIM002,location=2"})) << sim.error();
//   EXPECT_EQ(sim.Command("fault SIM001 silent on"), "OK");
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

class ChargerSimProcess {
 public:
  // program: the chargersim to run; "" is the one of this build.
  explicit ChargerSimProcess(const QString& simDir, const QString& program = QString());
  ~ChargerSimProcess();
  ChargerSimProcess(const ChargerSimProcess&) = delete;
  ChargerSimProcess& operator=(const ChargerSimProcess&) = delete;

  // Starts chargersim with these --charger specs and waits until every
  // adapter file is there. extraArgs go on its command line as they are.
  bool Start(const QStringList& chargers, const QStringList& extraArgs = {});
  // Sends one control line; returns the answer line ("OK ...", "ERR ...") or
  // "" when none came within timeoutMs.
  QString Command(const QString& line, int timeoutMs = 15000);
  // Waits until <serial>.adapter exists (present) or is gone (!present).
  bool WaitForAdapter(const QString& serial, bool present = true, int timeoutMs = 15000) const;
  // Asks it to end (SIGTERM) and waits; false when it had to be killed.
  bool Stop(int timeoutMs = 15000);

  QString adapterFile(const QString& serial) const;
  QString error() const { return error_; }
  QProcess& process() { return process_; }

 private:
  QString simDir_;
  QString program_;
  QProcess process_;
  QString error_;
};

}  // namespace testsupport
