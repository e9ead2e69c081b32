// scripts/demo.sh with the programs of this build (ORVANE_DEMO_NO_BUILD=1) and
// a status line every two seconds: each example of its header answers OK,
// the status line shows what a fault and an unplug do to the system, and the
// demo stops without leftovers.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

#include "tests/support/test_env.h"

namespace {

using testsupport::SourcePath;

// The lines under "Lines typed here ... Examples:" in the script's header.
QStringList HeaderExamples() {
  QFile script(SourcePath("scripts/demo.sh"));
  if (!script.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QStringList examples;
  bool inside = false;
  while (!script.atEnd()) {
    const QString line = QString::fromUtf8(script.readLine()).trimmed();
    if (line.startsWith("# Lines typed here")) inside = true;
    else if (inside && line == "#") break;
    else if (inside && line.startsWith("#   ")) examples << line.mid(4).trimmed();
  }
  return examples;
}

class Demo {
 public:
  explicit Demo(const QString& demoDir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANE_DEMO_NO_BUILD", "1");
    env.insert("ORVANE_BUILD_DIR", ORVANE_BUILD_DIR);
    env.insert("ORVANE_DEMO_DIR", demoDir);
    env.insert("ORVANE_DEMO_STATUS_SECONDS", "2");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start("bash", {SourcePath("scripts/demo.sh")});
  }
  ~Demo() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  bool started() { return process_.waitForStarted(10000); }
  void Type(const QString& line) { process_.write((line + "\n").toUtf8()); }

  // The first line of standard output from here on that matches, or "".
  QString WaitForLine(const std::function<bool(const QString&)>& match, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
      while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        output_ << line;
        if (match(line)) return line;
      }
      if (deadline.hasExpired() || process_.state() == QProcess::NotRunning) return QString();
      process_.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 500)));
    }
  }
  QString WaitForStatus(const QString& text, int timeoutMs) {
    return WaitForLine([&](const QString& l) { return l.startsWith('[') && l.contains(text); }, timeoutMs);
  }

  // Ctrl-C's way out: the script's trap stops everything.
  bool Stop() {
    process_.terminate();
    if (!process_.waitForFinished(60000)) return false;
    while (process_.canReadLine()) output_ << QString::fromUtf8(process_.readLine()).trimmed();
    output_ << QString::fromUtf8(process_.readAll()).trimmed();
    return true;
  }

  QString output() const { return output_.join('\n'); }
  QString errors() { return QString::fromUtf8(process_.readAllStandardError()); }

 private:
  QProcess process_;
  QStringList output_;
};

TEST(DemoTest, TheHeadersExamplesWorkAndTheStatusLineShowsTheirEffect) {
  const QStringList examples = HeaderExamples();
  ASSERT_GE(examples.size(), 3) << "no examples found in the header of scripts/demo.sh";

  testsupport::ScopedTestEnv env;
  Demo demo(env.root() + "/demo");
  ASSERT_TRUE(demo.started());

  // Both chargers found, identified and polled.
  ASSERT_FALSE(demo.WaitForStatus("DEMO0001 online", 60000).isEmpty()) << demo.output().toStdString()
                                                                      << demo.errors().toStdString();
  ASSERT_FALSE(demo.WaitForStatus("DEMO0002 online", 30000).isEmpty()) << demo.output().toStdString();

  // What the status line shows after an example, where it shows something.
  const QList<QPair<QString, QString>> effects = {
      {"fault DEMO0002 silent on", "DEMO0002 not online"},
      {"fault DEMO0002 silent off", "DEMO0002 online"},
      {"unplug DEMO0001", "DEMO0001 not online (unplugged)"},
  };
  for (const QString& example : examples) {
    demo.Type(example);
    const QString answer = demo.WaitForLine(
        [](const QString& l) { return l.startsWith("OK") || l.startsWith("ERR"); }, 15000);
    EXPECT_TRUE(answer.startsWith("OK")) << example.toStdString() << " -> " << answer.toStdString();
    for (const auto& [typed, shown] : effects) {
      if (typed != example) continue;
      EXPECT_FALSE(demo.WaitForStatus(shown, 90000).isEmpty())
          << example.toStdString() << ": no status line with \"" << shown.toStdString() << "\"\n"
          << demo.output().toStdString();
    }
  }
  EXPECT_TRUE(examples.contains("unplug DEMO0001"));

  ASSERT_TRUE(demo.Stop());
  EXPECT_TRUE(demo.output().contains("Stopped: no back-end and no shared-memory map left."))
      << demo.output().toStdString() << demo.errors().toStdString();
}

}  // namespace
