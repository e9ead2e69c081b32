// The commands of the README's "Seeing the windows", run as printed: the
// first terminal's command under script(1), which gives it a terminal of its
// own as a person's shell would, with the programs of this build
// (ORVANE_DEMO_NO_BUILD=1); the second terminal's commands once the monitor's
// window is up. The grabbed window is the monitor's, whole and not black, its
// frame centred on the screen's free area; Ctrl-C typed into the first
// terminal stops the demo in order. Skipped when a package the README
// installs is missing.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>

#include "tests/support/test_env.h"

namespace {

using testsupport::SourcePath;

struct ReadmeCommands {
  QStringList packages;  // of the "sudo apt-get install" line
  QString first;         // the first terminal's commands, without the install
  QString second;        // the commands after "# in a second terminal"
};

// The first block of commands (lines indented by four blanks) under the
// heading "### Seeing the windows".
ReadmeCommands SeeingTheWindows() {
  QFile readme(SourcePath("README.md"));
  ReadmeCommands commands;
  if (!readme.open(QIODevice::ReadOnly | QIODevice::Text)) return commands;
  bool section = false, block = false, second = false;
  while (!readme.atEnd()) {
    const QString line = QString::fromUtf8(readme.readLine()).chopped(1);
    if (line.startsWith("#")) section = line == "### Seeing the windows";
    if (!section) continue;
    if (!line.startsWith("    ")) {
      if (block) break;
      continue;
    }
    block = true;
    const QString command = line.mid(4);
    if (command.startsWith("sudo apt-get install ")) {
      for (const QString& word : command.mid(21).split(' ', Qt::SkipEmptyParts))
        if (!word.startsWith('-')) commands.packages << word;
    } else if (command.startsWith("# in a second terminal")) {
      second = true;
    } else {
      (second ? commands.second : commands.first) += command + '\n';
    }
  }
  return commands;
}

QStringList MissingPackages(const QStringList& packages) {
  QStringList missing;
  for (const QString& package : packages) {
    QProcess query;
    query.start("dpkg-query", {"-W", "-f=${Status}", package});
    query.waitForFinished(20000);
    if (!query.readAllStandardOutput().contains("install ok installed")) missing << package;
  }
  return missing;
}

class ReadmeWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commands_ = SeeingTheWindows();
    ASSERT_FALSE(commands_.packages.isEmpty()) << "no install line in the README's commands";
    ASSERT_TRUE(commands_.first.contains("xvfb-run")) << commands_.first.toStdString();
    ASSERT_FALSE(commands_.second.isEmpty());
    const QStringList missing = MissingPackages(commands_.packages);
    if (!missing.isEmpty())
      GTEST_SKIP() << "not installed: " << missing.join(' ').toStdString()
                   << " (scripts/install-deps.sh installs them)";
    ASSERT_TRUE(home_.isValid() && grabs_.isValid());

    // A person's session: a home of their own, no display, no offscreen.
    env_ = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM"})
      env_.remove(name);
    env_.insert("HOME", home_.path());
    env_.insert("SHELL", "/bin/bash");
    env_.insert("ORVANE_DEMO_NO_BUILD", "1");
    env_.insert("ORVANE_BUILD_DIR", ORVANE_BUILD_DIR);
    env_.insert("ORVANE_DEMO_DIR", home_.path() + "/demo");
  }

  // The first terminal: the commands in a terminal of their own.
  void StartFirstTerminal() {
    first_.setProcessEnvironment(env_);
    first_.setWorkingDirectory(SourcePath("."));
    first_.setProcessChannelMode(QProcess::MergedChannels);
    first_.start("script", {"-qfec", commands_.first, "/dev/null"});
    ASSERT_TRUE(first_.waitForStarted(10000));
  }

  // Reads the first terminal until its output holds text.
  bool WaitForOutput(const QString& text, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!output_.contains(text)) {
      if (deadline.hasExpired() || first_.state() == QProcess::NotRunning) break;
      first_.waitForReadyRead(200);
      output_ += QString::fromUtf8(first_.readAll());
    }
    return output_.contains(text);
  }

  // The second terminal's commands, in the folder of the grabs.
  QProcess::ExitStatus RunSecondTerminal(const QString& commands, QString* out) {
    QProcess second;
    second.setProcessEnvironment(env_);
    second.setWorkingDirectory(grabs_.path());
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start("bash", {"-c", commands});
    if (!second.waitForFinished(30000)) second.kill();
    if (out) *out = QString::fromUtf8(second.readAll());
    return second.exitStatus();
  }

  void TearDown() override {
    if (first_.state() != QProcess::NotRunning) {
      first_.kill();
      first_.waitForFinished(5000);
    }
  }

  ReadmeCommands commands_;
  QTemporaryDir home_, grabs_;
  QProcessEnvironment env_;
  QProcess first_;
  QString output_;
};

TEST_F(ReadmeWindowsTest, TheMonitorIsSeenCentredAndCtrlCStopsTheDemo) {
  StartFirstTerminal();
  ASSERT_TRUE(WaitForOutput("Ctrl-C stops everything.", 60000)) << output_.toStdString();

  // The monitor's window comes after the splash; the grab fails until then,
  // and a window mapped but not yet drawn comes out in one colour: the grab
  // is taken again until it shows the window drawn.
  const QString picture = grabs_.path() + "/monitor.png";
  const auto colours = [](const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) seen.insert(image.pixel(x, y));
    return seen;
  };
  const auto drawn = [&] {
    const QSet<QRgb> seen = colours(QImage(picture));
    return seen.size() > 50 && seen.contains(qRgb(255, 255, 255));
  };
  QString log;
  const QDeadlineTimer deadline(60000);
  while (!drawn() && !deadline.hasExpired()) {
    QFile::remove(picture);
    RunSecondTerminal(commands_.second, &log);
    if (!drawn()) QThread::msleep(500);
  }
  const QImage grabbed(picture);
  ASSERT_FALSE(grabbed.isNull()) << log.toStdString() << output_.toStdString();
  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  QFile::remove(ORVANE_TEST_OUTPUT_DIR "/readme_monitor.png");
  EXPECT_TRUE(QFile::copy(picture, ORVANE_TEST_OUTPUT_DIR "/readme_monitor.png"));
  // The window with its menu bar, drawn: the charger buttons' blue, the
  // gradient's white, not the black of a grab that missed it.
  EXPECT_EQ(grabbed.width(), 381);
  EXPECT_GT(grabbed.height(), 413);
  const QSet<QRgb> seen = colours(grabbed);
  EXPECT_GT(seen.size(), 50);
  EXPECT_TRUE(seen.contains(qRgb(255, 255, 255)));

  // The frame's centre against the free area's (the whole screen without a
  // window manager): client position and size, the frame's extents; "$id" is
  // the window the README's commands grabbed. The monitor centres itself
  // again once the manager's frame is known, which on a busy machine may be
  // after the window is drawn: measured until it stands centred, or the
  // deadline ends the wait.
  struct Placement {
    QString measure;
    QRect frame, free;
    bool whole = false;
    bool Centred() const {
      return whole && std::abs(2 * frame.x() + frame.width() - 2 * free.x() - free.width()) <= 2 &&
             std::abs(2 * frame.y() + frame.height() - 2 * free.y() - free.height()) <= 2;
    }
  };
  const auto measure = [&] {
    Placement p;
    RunSecondTerminal(commands_.second + R"(
      xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                                /^ *Width/ {w=$2} /^ *Height/ {h=$2} END {print "client", x, y, w, h}'
      echo extents $(xprop -id "$id" _NET_FRAME_EXTENTS | grep -o '[0-9][0-9, ]*$' | tr -d ,)
      echo area $(xprop -root _NET_WORKAREA | grep -o '= [0-9, ]*' | tr -d '=,' | cut -d' ' -f2-5)
      xwininfo -root | awk '/^ *Width/ {w=$2} /^ *Height/ {h=$2} END {print "screen", w, h}'
    )", &p.measure);
    const auto numbers = [&p](const QString& key) {
      QList<int> n;
      const QRegularExpression line("^" + key + " (.*)$", QRegularExpression::MultilineOption);
      for (const QString& word : line.match(p.measure).captured(1).split(' ', Qt::SkipEmptyParts))
        n << word.toInt();
      return n;
    };
    const QList<int> client = numbers("client"), screen = numbers("screen");
    QList<int> extents = numbers("extents"), area = numbers("area");
    p.whole = client.size() == 4 && screen.size() == 2;
    if (!p.whole) return p;
    if (extents.size() != 4) extents = {0, 0, 0, 0};  // left, right, top, bottom
    if (area.size() != 4) area = {0, 0, screen[0], screen[1]};
    p.frame = QRect(client[0] - extents[0], client[1] - extents[2], client[2] + extents[0] + extents[1],
                    client[3] + extents[2] + extents[3]);
    p.free = QRect(area[0], area[1], area[2], area[3]);
    return p;
  };
  Placement placed = measure();
  const QDeadlineTimer settling(60000);
  while (!placed.Centred() && !settling.hasExpired()) {
    QThread::msleep(200);
    placed = measure();
  }
  ASSERT_TRUE(placed.whole) << placed.measure.toStdString();
  EXPECT_TRUE(placed.Centred()) << placed.measure.toStdString();

  // Ctrl-C in the first terminal: the demo stops everything, then the
  // virtual display goes.
  first_.write("\x03");
  EXPECT_TRUE(WaitForOutput("Stopped: no back-end and no shared-memory map left.", 60000))
      << output_.toStdString();
  EXPECT_TRUE(first_.waitForFinished(30000));
}

}  // namespace
