/*
 * Checks the rules the back-end applies at start-up and on display, each as a table of rows run
 * through the rule under test, with the row printed when an expectation fails. The command-line
 * tests run in two stages: SplitBackendArguments decides which arguments go to the standard option
 * parser, and BackendWords rebuilds the program's own words from that split and what the parser
 * leaves. ParseBackendCommandLine then turns those words into slot, serial and the two debug
 * flags. The remaining tests cover picture keys, auxiliary port texts, default window sizes, the
 * user name, and the device watch's sorting and reporting of adapter events.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <pwd.h>
#include <unistd.h>

#include "backend/backend_rules.h"
#include "backend/mlibrary_user.h"
#include "platform/device_watch.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

// The words are the program's arguments, each whole.
TEST(BackendCommandLine, WordsAsTheMonitorAndTheOperatorWriteThem) {
  struct Row {
    QStringList words;
    int slot;
    const char* serial;
    bool debug;
    bool debugFw;
  };
  // Traced rows: the first word gives the slot from its leading number, with halves rounded to
  // even ("2.5" gives 2), exponents allowed ("0.5e1" gives 5), and -1 for anything outside 16
  // bits. The second word is the serial exactly as given, blanks included. The third word sets
  // debug only if it reads DEBUG in any case. DEBUGFW counts only as the fourth word.
  const Row rows[] = {
      {{"2", "FT12AB", "DEBUG"}, 2, "FT12AB", true, false},
      {{"2", "FT12AB", "debug", "DEBUGFW"}, 2, "FT12AB", true, true},
      {{"2", "FT12AB", "DEBUGFW"}, 2, "FT12AB", false, false},  // the third word must read DEBUG
      {{"2", "FT12AB", "-", "DEBUGFW"}, 2, "FT12AB", false, true},
      {{"2", "", "FT12AB"}, 2, "", false, false},              // an empty serial
      {{}, 0, "", false, false},
      {{"3", "FT 12"}, 3, "FT 12", false, false},              // blanks inside stay in the serial
      {{"1", " SP AC ", "DEBUG"}, 1, " SP AC ", true, false},  // taken as it is
      {{"0", "   "}, 0, "   ", false, false},
      {{"2 FT12AB"}, 2, "", false, false},                     // one word: the slot's
      {{"1x", "FT1"}, 1, "FT1", false, false},                 // leading digits only
      {{"x1", "FT1"}, 0, "FT1", false, false},
      {{"2.5", "A"}, 2, "A", false, false},                    // halves to the even neighbour
      {{"0.5e1", "A"}, 5, "A", false, false},                  // with an exponent
      {{"-1", "A"}, -1, "A", false, false},
      {{"99999", "A"}, -1, "A", false, false},                 // beyond 16 bits: no slot
  };
  for (const Row& r : rows) {
    // Joining with bars keeps empty words visible, so "2||FT12AB" names the failing row.
    const std::string line = r.words.join('|').toStdString();
    const BackendCommandLine c = ParseBackendCommandLine(r.words);
    EXPECT_EQ(c.Slot, r.slot) << line;
    EXPECT_EQ(c.UsbSerial, QString::fromLatin1(r.serial)) << line;
    EXPECT_EQ(c.DebugMode, r.debug) << line;
    EXPECT_EQ(c.DebugFw, r.debugFw) << line;
  }
}

// What the standard options and QApplication are given, and the words they
// leave, as the monitor and an operator write the command line. A serial
// after "--" or in --serial= is never one of theirs.
TEST(BackendCommandLine, WordsAfterTheEndOfOptionsAndTheSerialOptionAreNeverOptions) {
  // options lists the indexes of arguments handed to the standard parser, and leftByOptions is
  // what that parser is taken to hand back.
  struct Row {
    QStringList arguments;
    QList<int> options;
    QStringList leftByOptions;  // what the options leave of those given them
    QStringList words;
  };
  // After "--" every argument is a word, even "-h" or a second "--", and words the parser leaves
  // come first. "--serial=" is never given to the parser. Its value is placed after the slot word,
  // so "--serial=-h 2 DEBUG" yields 2, -h, DEBUG, and with no slot it yields an empty slot word
  // first.
  const Row rows[] = {
      {{"--", "2", "-h"}, {}, {}, {"2", "-h"}},
      {{"--", "0", "--X", "DEBUG"}, {}, {}, {"0", "--X", "DEBUG"}},
      {{"--", "1", "-reverse", "--", "DEBUGFW"}, {}, {}, {"1", "-reverse", "--", "DEBUGFW"}},
      {{"-reverse", "--", "1", "SIMA"}, {0}, {}, {"1", "SIMA"}},
      {{"--serial=-h", "2", "DEBUG"}, {1, 2}, {"2", "DEBUG"}, {"2", "-h", "DEBUG"}},
      {{"--serial=", "3"}, {1}, {"3"}, {"3", ""}},
      {{"--serial=-x"}, {}, {}, {"", "-x"}},
      {{"2", "FT12AB", "DEBUG"}, {0, 1, 2}, {"2", "FT12AB", "DEBUG"}, {"2", "FT12AB", "DEBUG"}},
      {{"-h", "--", "0", "X"}, {0}, {"-h"}, {"-h", "0", "X"}},
      {{}, {}, {}, {}},
  };
  for (const Row& r : rows) {
    const std::string line = r.arguments.join('|').toStdString();
    const BackendArguments split = SplitBackendArguments(r.arguments);
    EXPECT_EQ(split.options, r.options) << line;
    EXPECT_EQ(BackendWords(split, r.leftByOptions), r.words) << line;
  }
}

TEST(ChargerPicture, FirstRuleThatAppliesChoosesTheKey) {
  // The model is matched with case and outer blanks ignored, and an empty key means no picture.
  // Rules are tried in order and the first that applies decides: "QXN8DYC" gets nothing although
  // it contains "QXN8".
  const std::pair<const char*, const char*> rows[] = {
      {" qxn8dy-a ", "QXN8DY-A"}, {"QXN8DY-B", "QXN8DY-B"},
      {"QXN8DY", ""},             // the family without its letter: no picture
      {"QXN8DYC", ""},            // not tried further, though it holds "QXN8"
      {"QXN8D", "QXN8D"},         {"QXN8D7", "QXN8D"},  {"QXN4DM-PRO", "QXN4DM"},
      {"QHPL5E2", "QHPL5E"},      {"QXPL5E", "QXPL5E"}, {"QXPL5", "QXPL5"},
      {"XQXPL5", "QXPL5"},        {"QXN4", "QXN4D"},    {"MY QXN8", "QXN8D"},
      {"QXN4D", "QXN4D"},         {"ABC", ""},          {"", ""},
  };
  for (const auto& [model, key] : rows)
    EXPECT_EQ(ChargerPictureKey(QString::fromLatin1(model)), QString::fromLatin1(key)) << model;
}

TEST(AuxPort, SmallCurrentsShowAsNoneAndPowerIsWholeWatts) {
  struct Row {
    int32_t mV, mA;
    const char *voltage, *current, *power;
  };
  // Currents from -100 to 100 mA read "0 mA" with zero power. Otherwise power is mV times mA over
  // a million, rounded to whole watts: 12500 × 150 gives 1.875, shown as "2 W".
  const Row rows[] = {
      {12000, -100, "12000 mV", "0 mA", "0 W"},
      {12000, 100, "12000 mV", "0 mA", "0 W"},
      {12000, 101, "12000 mV", "101 mA", "1 W"},
      {12500, 150, "12500 mV", "150 mA", "2 W"},
      {12000, -2000, "12000 mV", "-2000 mA", "-24 W"},
      {0, 5000, "0 mV", "5000 mA", "0 W"},
  };
  for (const Row& r : rows) {
    const AuxTexts t = AuxStatusTexts(r.mV, r.mA);
    EXPECT_EQ(t.Voltage, r.voltage) << r.mA;
    EXPECT_EQ(t.Current, r.current) << r.mA;
    EXPECT_EQ(t.Power, r.power) << r.mA;
  }
}

// Up to four channels get 9000 twips of width and eight get 14655; zero channels give zero width
// and height.
TEST(DefaultWindowSize, FollowsTheChannelCount) {
  EXPECT_EQ(DefaultWindowWidthTw(4), 9000);
  EXPECT_EQ(DefaultWindowWidthTw(1), 9000);
  EXPECT_EQ(DefaultWindowWidthTw(8), 14655);
  EXPECT_EQ(DefaultWindowWidthTw(0), 0);
  EXPECT_EQ(DefaultWindowHeightTw(2), 9100);
  EXPECT_EQ(DefaultWindowHeightTw(0), 0);
}

TEST(LoggedUserName, TheProcessOwnerInCapitals) {
  // The expectation comes from the password entry of the real user id, upper-cased, or NOUSER when
  // no entry exists.
  const passwd* pw = getpwuid(getuid());
  const QString expected = pw ? QString::fromLocal8Bit(pw->pw_name).toUpper() : "NOUSER";
  EXPECT_EQ(mLibrary::GetLoggedUserName(), expected);
}

TEST(DeviceWatch, SerialAdaptersAreUsbTtysAndSimulatedAdapters) {
  using Kind = platform::DeviceEvent::Kind;
  // Among ttys only ttyUSB names count; a simulated adapter event counts whatever its name.
  EXPECT_TRUE(platform::IsSerialAdapter({Kind::Tty, "ttyUSB0", "/dev/ttyUSB0"}));
  EXPECT_TRUE(platform::IsSerialAdapter({Kind::Tty, "ttyUSB12", "/dev/ttyUSB12"}));
  EXPECT_FALSE(platform::IsSerialAdapter({Kind::Tty, "ttyS0", "/dev/ttyS0"}));
  EXPECT_FALSE(platform::IsSerialAdapter({Kind::Tty, "ttyACM0", "/dev/ttyACM0"}));
  EXPECT_TRUE(platform::IsSerialAdapter({Kind::SimulatedAdapter, "SIM1.adapter", "/x/SIM1.adapter"}));
}

TEST(DeviceWatch, AdapterFilesComingAndGoingAreArrivalsAndRemovals) {
  testsupport::EnsureQApplication();
  testsupport::ScopedTestEnv env;
  const QString present = env.simDir() + "/OLD1.adapter";
  // This file exists before Start, so its later removal is reported only if the watcher lists
  // existing adapters when it starts.
  QFile(present).open(QIODevice::WriteOnly);

  platform::DeviceWatcher watcher;
  ASSERT_TRUE(watcher.Start()) << watcher.errors().toStdString();
  ASSERT_TRUE(watcher.watchingSimulatedAdapters());
  QList<platform::DeviceEvent> arrived, removed;
  QObject::connect(&watcher, &platform::DeviceWatcher::DeviceArrived,
                   [&](const platform::DeviceEvent& e) { arrived << e; });
  QObject::connect(&watcher, &platform::DeviceWatcher::DeviceRemoved,
                   [&](const platform::DeviceEvent& e) { removed << e; });
  // Runs the event loop in waits of up to 50 ms until the list has an entry or 3 s pass.
  const auto waitFor = [](const QList<platform::DeviceEvent>& list) {
    QDeadlineTimer deadline(3000);
    while (list.isEmpty() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return !list.isEmpty();
  };

  // Made before the adapter file, so the single arrival asserted below shows that files not ending
  // in .adapter are ignored.
  QFile(env.simDir() + "/notes.txt").open(QIODevice::WriteOnly);  // not an adapter
  QFile(env.simDir() + "/NEW1.adapter").open(QIODevice::WriteOnly);
  ASSERT_TRUE(waitFor(arrived));
  ASSERT_EQ(arrived.size(), 1);
  EXPECT_EQ(arrived[0].name, "NEW1.adapter");
  EXPECT_EQ(arrived[0].node, env.simDir() + "/NEW1.adapter");
  EXPECT_EQ(arrived[0].kind, platform::DeviceEvent::Kind::SimulatedAdapter);
  EXPECT_TRUE(removed.isEmpty());

  // An adapter that was there before the watcher started goes away too.
  QFile::remove(present);
  ASSERT_TRUE(waitFor(removed));
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(removed[0].name, "OLD1.adapter");
  EXPECT_EQ(arrived.size(), 1);
}

}  // namespace
