// Downloads from a real FTP server on loopback, in passive and active mode.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <memory>
#include <utility>
#include <vector>

#include "common/clsswupdate.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "tests/support/qt_app.h"
#include "tests/ftp/ftp_server.h"
#include "tests/support/test_env.h"

namespace {

using ftptest::FtpServer;
using ftptest::kPassword;
using ftptest::kUser;

QByteArray Pattern(int size) {
  QByteArray data(size, '\0');
  // Byte i is (7i + i/255) mod 256. The i/255 term shifts each 255-byte block by 250 mod 256
  // against the block before it. For example, i = 255 gives 1786, which is 250 mod 256.
  for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 255) & 0xff);
  return data;
}

bool WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  // True only when the file opens and every byte is written.
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  // The marker never equals any pattern or good-file content, so a missing file fails the
  // comparison and shows up in the test output.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

using Events = std::vector<std::pair<qint32, qint32>>;

// Progress events of a file of `size` bytes: one per full block of 255, then
// the exact size once more.
Events ExpectedEvents(qint32 size) {
  Events events;
  // For 510 bytes this gives {255, 510} and {510, 510}, and then the end event repeats {510, 510}.
  // For 100 bytes only the end event {100, 100} remains.
  for (qint32 k = 1; k <= size / 255; ++k) events.push_back({k * 255, size});
  events.push_back({size, size});
  return events;
}

// The parameter is true for passive mode and false for active mode.
class FtpTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Unlike the plain download test, these tests run with an application object, so the client
    // can use the event loop.
    testsupport::EnsureQApplication();
    remote_ = env_.root() + "/server";
    folder_ = env_.dataHome() + "/download/";
    ASSERT_TRUE(QDir().mkpath(remote_ + "/orvane"));
    ASSERT_TRUE(QDir().mkpath(folder_));
  }

  // A client as the download windows set it up; passive when the parameter says.
  std::unique_ptr<clsSwUpdate> Client(const FtpServer& server) {
    auto client = std::make_unique<clsSwUpdate>();
    client->SetServername(server.address());
    client->SetUsername(kUser);
    client->SetPassword(kPassword);
    client->SetProjectname("orvane");
    // The folder is passed without its trailing slash, yet the files are expected at folder_ plus
    // the name, so the client supplies the separator.
    client->SetFoldername(folder_.chopped(1));
    if (GetParam()) client->SetModePassive();
    // events_ collects every progress event; tests clear it before each transfer they check.
    QObject::connect(client.get(), &clsSwUpdate::FileTransferProgress,
                     [this](qint32 current, qint32 total) { events_.push_back({current, total}); });
    return client;
  }

  void PutRemote(const QString& name, const QByteArray& data) {
    ASSERT_TRUE(WriteFile(remote_ + "/orvane/" + name, data));
  }

  // Nothing half-written waits in the download folder's temporary files.
  QStringList TmpLeftovers() const {
    // Hidden files are listed too, so dot-named partial files count as leftovers.
    return QDir(env_.dataHome() + "/Kestrivon/Orvane/tmp").entryList(QDir::Files | QDir::Hidden);
  }

  testsupport::ScopedTestEnv env_;
  QString remote_;
  QString folder_;
  Events events_;
};

TEST_P(FtpTest, DownloadsWithBlockProgress) {
  const struct {
    QString name;
    int size;
  } files[] = {{"small.hex", 100}, {"two.hex", 510}, {"with blank.hex", 254}, {"big.hex", 100 * 1024}};
  for (const auto& f : files) PutRemote(f.name, Pattern(f.size));
  FtpServer server(remote_);
  ASSERT_GT(server.port(), 0);
  auto client = Client(server);

  for (const auto& f : files) {
    events_.clear();
    QString local = folder_ + f.name;
    QString remote = f.name;
    ASSERT_TRUE(client->GetRemoteFile(local, remote)) << client->GetLastErrorMessage().toStdString();
    EXPECT_EQ(ReadFile(folder_ + f.name), Pattern(f.size)) << f.name.toStdString();
    EXPECT_EQ(events_, ExpectedEvents(f.size)) << f.name.toStdString();
  }
  // events_ holds only the last file's events: 102400 / 255 = 401 full blocks, plus the end event.
  EXPECT_EQ(events_.size(), 402u);  // 100 KB: 401 full blocks and the end
  EXPECT_TRUE(TmpLeftovers().isEmpty());

  // A newer file replaces the one in place.
  PutRemote("two.hex", Pattern(700));
  QString local = folder_ + "two.hex";
  // Surrounding blanks are trimmed, and the call writes the trimmed name back into remote.
  QString remote = "  two.hex ";
  ASSERT_TRUE(client->GetRemoteFile(local, remote));
  EXPECT_EQ(remote, "two.hex");
  EXPECT_EQ(ReadFile(folder_ + "two.hex"), Pattern(700));
}

// The throttled server makes the download last long enough for a 20 ms timer to tick more than
// five times, which it can only do if the client runs the event loop while waiting.
TEST_P(FtpTest, EventLoopRunsDuringTheTransfer) {
  PutRemote("slow.hex", Pattern(16 * 1024));
  FtpServer server(remote_, {"--throttle", "8192"});
  ASSERT_GT(server.port(), 0);
  auto client = Client(server);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks]() { ++ticks; });
  timer.start(20);
  QString local = folder_ + "slow.hex";
  QString remote = "slow.hex";
  ASSERT_TRUE(client->GetRemoteFile(local, remote)) << client->GetLastErrorMessage().toStdString();
  EXPECT_GT(ticks, 5);
  EXPECT_EQ(ReadFile(local), Pattern(16 * 1024));
}

// Every failure: a clear text, False, the good file in place and no leftovers.
TEST_P(FtpTest, FailuresKeepTheGoodFile) {
  PutRemote("fw.hex", Pattern(5000));
  PutRemote("empty.hex", QByteArray());
  const QByteArray good = "GOOD OLD FIRMWARE";

  struct Case {
    const char* what;
    QStringList serverArgs;
    QString remote;
    QString password;
    QString project;
    QString expected;  // the error text begins with it
  };
  const Case cases[] = {
      {"missing file", {}, "nothere.hex", kPassword, "orvane", "FtpFindFirstFile error code: 78 Message: "},
      {"empty file", {}, "empty.hex", kPassword, "orvane", "FtpGetFile error: the remote file empty.hex is empty"},
      {"wrong password", {}, "fw.hex", "wrong", "orvane", "530 "},
      {"missing directory", {}, "fw.hex", kPassword, "nodir", "FtpSetCurrentDirectory error code: 9 Message: "},
      {"short data", {"--truncate", "1000"}, "fw.hex", kPassword, "orvane",
       "InternetReadFile error code: 18 Message: "},
  };
  // Each case gets a fresh server with its own arguments. A known good file is placed at the local
  // path first, so the failure must be seen to leave it untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FtpServer server(remote_, c.serverArgs);
    ASSERT_GT(server.port(), 0);
    auto client = Client(server);
    client->SetPassword(c.password);
    client->SetProjectname(c.project);
    ASSERT_TRUE(WriteFile(folder_ + c.remote, good));
    QString local = folder_ + c.remote;
    QString remote = c.remote;
    EXPECT_FALSE(client->GetRemoteFile(local, remote));
    const QString error = client->GetLastErrorMessage();
    EXPECT_TRUE(error.startsWith(c.expected)) << error.toStdString();
    // The error text must never contain the configured password.
    EXPECT_FALSE(error.contains(kPassword));
    EXPECT_EQ(ReadFile(folder_ + c.remote), good);
    EXPECT_TRUE(TmpLeftovers().isEmpty()) << TmpLeftovers().join(' ').toStdString();
  }
}

TEST_P(FtpTest, ServerGoneMidTransfer) {
  PutRemote("large.hex", Pattern(256 * 1024));
  // The server is held in a unique_ptr so the progress handler below can kill it mid-transfer.
  auto server = std::make_unique<FtpServer>(remote_, QStringList{"--throttle", "65536"});
  ASSERT_GT(server->port(), 0);
  auto client = Client(*server);
  QObject::connect(client.get(), &clsSwUpdate::FileTransferProgress, [&server](qint32 current, qint32) {
    // The handler runs on every later event too; Kill returns at once when the process is no
    // longer running.
    if (current >= 40 * 255 && server) server->Kill();
  });
  const QByteArray good = "GOOD";
  ASSERT_TRUE(WriteFile(folder_ + "large.hex", good));
  QString local = folder_ + "large.hex";
  QString remote = "large.hex";
  EXPECT_FALSE(client->GetRemoteFile(local, remote));
  EXPECT_TRUE(client->GetLastErrorMessage().startsWith("InternetReadFile error code: "))
      << client->GetLastErrorMessage().toStdString();
  EXPECT_EQ(ReadFile(folder_ + "large.hex"), good);
  EXPECT_TRUE(TmpLeftovers().isEmpty());
  ASSERT_FALSE(events_.empty());
  // The last progress event falls short of the full size, so the transfer did stop early.
  EXPECT_LT(events_.back().first, 256 * 1024);

  // Nobody listens any more.
  EXPECT_FALSE(client->GetRemoteFile(local, remote));
  EXPECT_TRUE(client->GetLastErrorMessage().startsWith("InternetConnect error code: 7 Message: "))
      << client->GetLastErrorMessage().toStdString();
}

// Leading path parts are stripped from the remote name, and the local path is reduced to a name in
// the download folder. Backslashes count as separators too.
TEST_P(FtpTest, NamesCannotLeaveTheFolder) {
  PutRemote("secret.hex", Pattern(300));
  FtpServer server(remote_);
  ASSERT_GT(server.port(), 0);
  auto client = Client(server);

  QString local = folder_ + "../../outside.hex";
  QString remote = "../../secret.hex";
  ASSERT_TRUE(client->GetRemoteFile(local, remote)) << client->GetLastErrorMessage().toStdString();
  EXPECT_EQ(remote, "secret.hex");
  EXPECT_EQ(local, folder_ + "outside.hex");
  EXPECT_EQ(ReadFile(folder_ + "outside.hex"), Pattern(300));
  EXPECT_FALSE(QFile::exists(env_.dataHome() + "/outside.hex"));
  EXPECT_FALSE(QFile::exists(folder_ + "../outside.hex"));

  local = folder_ + "a.hex";
  remote = "..\\..\\secret.hex";
  ASSERT_TRUE(client->GetRemoteFile(local, remote));
  EXPECT_EQ(remote, "secret.hex");

  // Names that reduce to nothing, blank names, and names carrying CR LF all fail with a message.
  for (const QString bad : {"..", "orvane/..", "", "   ", "x\r\nDELE secret.hex"}) {
    local = folder_ + "b.hex";
    remote = bad;
    EXPECT_FALSE(client->GetRemoteFile(local, remote)) << bad.toStdString();
    EXPECT_FALSE(client->GetLastErrorMessage().isEmpty());
  }
  // The server's file still exists, so the name with an embedded command deleted nothing.
  EXPECT_TRUE(QFile::exists(remote_ + "/orvane/secret.hex"));
}

// The tag file's [general] section gives the version, with blanks around '=' allowed, and the file
// name with its quotes removed. The ver in [other] is ignored.
TEST_P(FtpTest, TagFileAndServerSetting) {
  PutRemote("swutag.ini", "[general]\r\nver = 2.1.0\r\nfile=\"Setup 2.1.exe\"\r\n[other]\r\nver=9\r\n");
  FtpServer server(remote_);
  ASSERT_GT(server.port(), 0);
  auto client = Client(server);
  // The available version stays empty until a tag file has been read.
  EXPECT_EQ(client->GetAvailVersion(), "");
  ASSERT_TRUE(client->GetRemoteTagFile()) << client->GetLastErrorMessage().toStdString();
  EXPECT_EQ(client->GetSwTagfname(), folder_ + "swutag.ini");
  EXPECT_EQ(client->GetAvailVersion(), "2.1.0");
  EXPECT_EQ(client->GetAvailUpdFileName(), "Setup 2.1.exe");

  // The server and the account as the programs take them from the settings.
  const mSwUpdate::FtpAccount defaults = mSwUpdate::ReadFtpAccount();
  EXPECT_EQ(defaults.server, settingskeys::kDefaultFtpServer);
  EXPECT_EQ(defaults.user.size(), 11);
  EXPECT_EQ(defaults.password.size(), 11);
  const QString app = settingskeys::kAppOrvane, section = settingskeys::kSectionStartup;
  // Saved settings replace the defaults. The client built from them gets folder_ with its trailing
  // slash and still finds the tag file.
  ASSERT_TRUE(mLibrary::SaveSetting(app, section, settingskeys::kKeyFtpServer, server.address()));
  ASSERT_TRUE(mLibrary::SaveSetting(app, section, settingskeys::kKeyFtpUser, kUser));
  ASSERT_TRUE(mLibrary::SaveSetting(app, section, settingskeys::kKeyFtpPassword, kPassword));
  const mSwUpdate::FtpAccount account = mSwUpdate::ReadFtpAccount();
  clsSwUpdate fromSettings;
  fromSettings.SetServername(account.server);
  fromSettings.SetUsername(account.user);
  fromSettings.SetPassword(account.password);
  fromSettings.SetProjectname("orvane");
  fromSettings.SetFoldername(folder_);
  EXPECT_TRUE(fromSettings.GetRemoteTagFile()) << fromSettings.GetLastErrorMessage().toStdString();

  // A server setting that is no host name never reaches the network.
  for (const QString bad : {"127.0.0.1/evil", "user@127.0.0.1", "127.0.0.1:0", "127.0.0.1:70000", "[::1"}) {
    client->SetServername(bad);
    QString local = folder_ + "x.hex";
    QString remote = "swutag.ini";
    EXPECT_FALSE(client->GetRemoteFile(local, remote)) << bad.toStdString();
    EXPECT_TRUE(client->GetLastErrorMessage().startsWith("InternetConnect error code: 3 Message: "))
        << client->GetLastErrorMessage().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

}  // namespace
