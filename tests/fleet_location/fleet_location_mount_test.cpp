// The fleet-location dialog against a destination that fills up or cannot be
// written: a small tmpfs mounted in the test's own mount namespace (file
// modes would stop nothing for root).
#include <sys/mount.h>

#include <QDir>
#include <QFile>

#include "common/mlibrary.h"
#include "tests/fleet_location/location_fixture.h"

namespace fleettest {
namespace {

class MountTest : public LocationTest {
 protected:
  void TearDown() override {
    if (mounted_) ::umount2(QFile::encodeName(server_).constData(), MNT_DETACH);
    LocationTest::TearDown();
  }
  // The server folder becomes a tmpfs of that many KiB.
  bool MountServer(int kib, unsigned long flags = 0) {
    const QByteArray options = "size=" + QByteArray::number(kib) + "k";
    mounted_ = ::mount("orvane-fleet-test", QFile::encodeName(server_).constData(), "tmpfs",
                       flags, options.constData()) == 0;
    return mounted_;
  }
  bool RemountServerReadOnly() {
    return ::mount("orvane-fleet-test", QFile::encodeName(server_).constData(), "tmpfs",
                   MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  // The charges and logs of the local fleet; the logs are too big for a
  // 64 KiB server together.
  void MakeLocalFleet() {
    MakeFleet(local_, {{1, "ZYK01", "100", "2024-01-01 10:00:00", 10},
                       {2, "ZYK01", "101", "2024-01-02 10:00:00", 11},
                       {3, "ZYK01", "102", "2024-01-03 10:00:00", 12}});
    for (int id = 1; id <= 3; ++id) WriteLog(local_, id, QByteArray(40 * 1024, char('0' + id)));
  }
  void ExpectNothingChanged(const QMap<QString, QByteArray>& localBefore) {
    EXPECT_EQ(Snapshot(local_), localBefore);
    EXPECT_EQ(BackendSetting(), "<none>");
    EXPECT_EQ(mLibrary::FleetFolder, local_);
    EXPECT_TRUE(mLibrary::FleetIsLocal);
  }
  bool mounted_ = false;
};

TEST_F(MountTest, FullDestinationHalfWayLeavesSourceWholeAndDestinationEmpty) {
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  if (!MountServer(64)) GTEST_SKIP() << "no tmpfs can be mounted here";
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), (QStringList{"Operation Failed (Logs), (Err:28)", "FleetDB not moved"}));
  ExpectNothingChanged(before);
  EXPECT_TRUE(QDir(server_).isEmpty()) << QDir(server_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
}

TEST_F(MountTest, ReadOnlyDestinationFailsOnTheDatabase) {
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  if (!MountServer(1024, MS_RDONLY)) GTEST_SKIP() << "no tmpfs can be mounted here";
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts(), (QStringList{"Operation Failed (Fleet), (Err:30)", "FleetDB not moved"}));
  ExpectNothingChanged(before);
}

TEST_F(MountTest, MergeIntoReadOnlyDatabaseKeepsTheSource) {
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  if (!MountServer(1024)) GTEST_SKIP() << "no tmpfs can be mounted here";
  MakeFleet(server_, {{7, "ZYK01", "100", "2024-01-01 10:00:00", 1}});
  ASSERT_TRUE(RemountServerReadOnly());
  const auto serverBefore = Snapshot(server_);
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts().last(), QStringLiteral("FleetDB not moved"));
  ExpectNothingChanged(before);
  EXPECT_EQ(Snapshot(server_), serverBefore);
}

TEST_F(MountTest, MergeWhoseLogsDoNotFitKeepsTheSource) {
  MakeLocalFleet();
  const auto before = Snapshot(local_);
  if (!MountServer(96)) GTEST_SKIP() << "no tmpfs can be mounted here";
  MakeFleet(server_, {{7, "ZYK01", "100", "2024-01-01 10:00:00", 1}});
  ui_->Folder(server_);
  Dialog().cmdServer_Click();
  EXPECT_EQ(ui_->Texts().last(), QStringLiteral("FleetDB not moved"));
  ExpectNothingChanged(before);
  // The rows merged before the disk was full stay there; the fleet is not moved.
  EXPECT_GE(Charges(server_).size(), 2);
}

}  // namespace
}  // namespace fleettest
