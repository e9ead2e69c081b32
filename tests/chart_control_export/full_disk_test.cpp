// A CSV export that fills the disk: told once, and a file already in the
// chosen place stays whole. Runs in a mount namespace of its own, where a
// small tmpfs stands for the full disk.
#include <sys/mount.h>

#include <QDir>
#include <QFile>

#include "tests/chart_control/chart_fixture.h"
#include "tests/support/private_namespace.h"

namespace {

using namespace charttest;

class FullDiskTest : public ChartTest {
 protected:
  void SetUp() override {
    ChartTest::SetUp();
    if (!testsupport::InPrivateNamespace()) GTEST_SKIP() << "needs a private mount namespace";
    ASSERT_TRUE(disk_.isValid());
    if (::mount("orvane-test-full", QFile::encodeName(disk_.path()).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, "size=64k") != 0)
      GTEST_SKIP() << "no small tmpfs could be mounted";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(QFile::encodeName(disk_.path()).constData(), MNT_DETACH);
    ChartTest::TearDown();
  }

  QTemporaryDir disk_;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, ExportStopsAtTheFirstFailureAndKeepsTheOldFile) {
  // About 300 kB of CSV for a disk of 64 kB.
  const QString db = MakeSampleDb("QXLog0.dat", Ramp(8000, 1));
  const QString target = disk_.path() + "/charge.csv";
  {
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an export of yesterday\r\n");
  }
  auto& c = Impl();
  c.OpenData(db, "B1", 14);
  ASSERT_EQ(c.SampleCount, 8000);
  ui_->FileName(target);
  c.cmdSaveData_Click();

  const QStringList texts = TakeTexts();
  ASSERT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
  EXPECT_TRUE(IsError(texts[0], "Error in ExportCSV: ", 61));
  EXPECT_TRUE(texts[0].contains("No space left on device (" + target + ")"))
      << texts[0].toStdString();
  QFile old(target);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "an export of yesterday\r\n");
  EXPECT_EQ(QDir(disk_.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"charge.csv"}))
      << "nothing half-written is left beside it";
}

}  // namespace
