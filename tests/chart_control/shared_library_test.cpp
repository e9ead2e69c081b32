// The control as a host sees it: through libGlimora.so, next to the host's
// own copy of the common library.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>

#include "chart_control/kvbatchart.h"
#include "common/local_db.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

// Each test gets a QApplication before any widget is built, and a scoped environment whose
// dataHome() holds the test's database files.
class SharedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::EnsureQApplication(); }
  testsupport::ScopedTestEnv env_;
};

TEST_F(SharedLibraryTest, AHostConnectionAndTheControlsTableOpenTogether) {
  const QString db = env_.dataHome() + "/QXLog0.dat";
  localdb::Connection host;
  ASSERT_TRUE(host.Open(db, localdb::Journal::Local, true));
  ASSERT_TRUE(host.Execute("CREATE TABLE B1 (Sec INTEGER PRIMARY KEY, V INTEGER, I INTEGER, "
                           "V1 INTEGER, V2 INTEGER, V3 INTEGER, V4 INTEGER, T REAL)"));
  // Seconds 0, 5, … 95 make the 20 rows that the count below expects.
  for (int s = 0; s < 100; s += 5)
    ASSERT_TRUE(host.Execute("INSERT INTO B1 VALUES (?, 12000, 1500, 3000, 3000, 3000, 3000, 25)",
                             {s}));

  KvBatChart control;
  control.resize(800, 500);
  // Stderr is captured around OpenData so that any message the control prints while a host
  // connection holds the same file fails the test.
  testing::internal::CaptureStderr();
  control.OpenData(db, "B1", 14);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  auto* zoomIn = control.findChild<QToolButton*>("cmdZoomIn");
  ASSERT_NE(zoomIn, nullptr);
  EXPECT_TRUE(zoomIn->isEnabled());

  // The host's connection is still its own.
  QList<QVariantList> rows;
  ASSERT_TRUE(host.Execute("SELECT COUNT(*) FROM B1", {}, &rows))
      << host.LastError().description.toStdString();
  EXPECT_EQ(rows.value(0).value(0).toInt(), 20);
  // A second writable connection and a host insert both succeed while the control still has the
  // table open.
  localdb::Connection second;
  ASSERT_TRUE(second.Open(db, localdb::Journal::AsIs));
  EXPECT_TRUE(host.Execute("INSERT INTO B1 VALUES (100, 1, 1, 1, 1, 1, 1, 1)"));

  control.CloseData();
  // Closing the data turns the zoom tool off again, so a disabled button shows the control dropped
  // its table.
  EXPECT_FALSE(zoomIn->isEnabled());
  testing::internal::CaptureStderr();
  control.OpenData(env_.dataHome() + "/none.dat", "B1");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[Glimora] No data available! -> OK"),
            std::string::npos);
}

TEST_F(SharedLibraryTest, TheLibraryShowsItsHostsOnlyTheControl) {
  QProcess nm;
  // The flags ask nm for only the dynamic, defined symbols, with C++ names demangled; the test is
  // skipped when nm is absent or fails.
  nm.start("nm", {"-D", "-C", "--defined-only", GLIMORA_LIBRARY_FILE});
  if (!nm.waitForFinished(30000) || nm.exitCode() != 0) GTEST_SKIP() << "no nm here";
  int control = 0;
  for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
    // An nm line reads "address type name", so the name is everything after the second space;
    // demangled names keep their inner spaces, and an empty line gives an empty name.
    const QByteArray name = line.mid(line.indexOf(' ', line.indexOf(' ') + 1) + 1).trimmed();
    if (name.isEmpty()) continue;
    if (name.contains("KvBatChart::") || name.endsWith(" KvBatChart")) {
      ++control;
      continue;
    }
    // The linker's own marks, and the standard library's shared type
    // information, which its headers always export.
    const bool allowed = name == "__bss_start" || name == "_edata" || name == "_end" ||
                         name.contains("std::") || name.startsWith("typeinfo");
    EXPECT_TRUE(allowed) << name.toStdString();
    // Symbols from the shared common code and the chart kit must stay hidden inside the library.
    EXPECT_FALSE(name.contains("localdb") || name.contains("mLibrary") || name.contains("mUi") ||
                 name.contains("chartkit") || name.contains("glimora"))
        << name.toStdString();
  }
  // More than six KvBatChart symbols are needed, so an empty or broken listing cannot pass.
  EXPECT_GT(control, 6);
}

}  // namespace
