// A download in a program without a Qt application object: the client then
// waits on curl's own poll instead of the event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <vector>

#include "common/clsswupdate.h"
#include "tests/ftp/ftp_server.h"
#include "tests/support/test_env.h"

namespace {

TEST(FtpPlainTest, DownloadsWithoutAnEventLoop) {
  // The test requires a process with no application object, so the client cannot run an event loop
  // while it waits.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  testsupport::ScopedTestEnv env;
  const QString remote = env.root() + "/server";
  const QString folder = env.root() + "/local/";
  ASSERT_TRUE(QDir().mkpath(remote + "/orvane"));
  ASSERT_TRUE(QDir().mkpath(folder));
  QByteArray data(1000, 'x');
  {
    QFile f(remote + "/orvane/fw.hex");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  ftptest::FtpServer server(remote);
  ASSERT_GT(server.port(), 0);

  clsSwUpdate client;
  client.SetServername(server.address());
  client.SetUsername(ftptest::kUser);
  client.SetPassword(ftptest::kPassword);
  client.SetProjectname("orvane");
  client.SetFoldername(folder);
  client.SetModePassive();
  std::vector<qint32> current;
  QObject::connect(&client, &clsSwUpdate::FileTransferProgress,
                   [&current](qint32 bytes, qint32) { current.push_back(bytes); });
  QString local = folder + "fw.hex";
  QString name = "fw.hex";
  // local and name are passed as variables because the call may rewrite them.
  ASSERT_TRUE(client.GetRemoteFile(local, name)) << client.GetLastErrorMessage().toStdString();
  QFile f(local);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), data);
  // One event for each full block of 255 bytes, then the exact size: for 1000 bytes that is 255,
  // 510, 765 and 1000.
  EXPECT_EQ(current, (std::vector<qint32>{255, 510, 765, 1000}));
}

}  // namespace
