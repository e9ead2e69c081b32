// The transaction against the real chargersim on a real pseudo-terminal.
// Every test has its own simulation folder, so the tests run side by side.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include "charger_comm/qx_link.h"
#include "common/md2xx.h"
#include "tests/support/chargersim_process.h"
#include "tests/support/test_env.h"

using namespace mQXProtocol;

namespace {

const QString kSerial = QStringLiteral("SIM001");
const QString kStatusReply = QStringLiteral("$2,3,3,8,0,150,1250*08\r\n");  // the default board

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "link_sim_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

class LinkSim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureApplication(); }

  void SetUp() override {
    ASSERT_TRUE(sim_.Start({kSerial})) << sim_.error().toStdString();
    Open();
  }
  void TearDown() override { Close(); }

  void Open() {
    link_.Handle = mD2XX::OpenFTDevice(kSerial);
    ASSERT_NE(link_.Handle, 0) << mD2XX::FTLastError.toStdString();
    link_.Silent = kTrue;
    link_.TimeoutMs = 1000;
    link_.TxFrame = BuildFrame("$STATUS*");
  }
  void Close() {
    if (link_.Handle) d2xx::Driver().FT_Close(link_.Handle);
    link_.Handle = 0;
  }
  // Frames with a good checksum the charger has received so far.
  int Frames() {
    const QString stats = sim_.Command("stats " + kSerial);
    const QRegularExpressionMatch m = QRegularExpression("frames=(\\d+)").match(stats);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
  }
  void Sim(const QString& line) { ASSERT_TRUE(sim_.Command(line).startsWith("OK")) << line.toStdString(); }

  testsupport::ScopedTestEnv env_;
  testsupport::ChargerSimProcess sim_{env_.simDir()};
  ChargerLink link_;
};

TEST_F(LinkSim, StatusReplyArrivesWhole) {
  QElapsedTimer sent;
  sent.start();
  ASSERT_TRUE(USB_SendOut(link_));
  const qint64 exchangeMs = sent.elapsed();
  EXPECT_EQ(link_.RxText, kStatusReply);
  EXPECT_TRUE(CheckReplyChecksum(link_));
  EXPECT_FALSE(link_.TimeoutErr || link_.MaxRetryErr || link_.CommErr);
  // 24 bytes take about 25 ms on a 9600-baud wire. The response time counts
  // from the end of the write: a busy machine may run the simulator's reply
  // before this process starts to wait for it.
  EXPECT_GE(exchangeMs, 20);
  EXPECT_LE(link_.RespTimeMs, exchangeMs + 1);  // rounded, not cut
  EXPECT_LT(link_.RespTimeMs, 1000);
  EXPECT_EQ(Frames(), 1);
}

TEST_F(LinkSim, ResendNoticesAreRetriedThreeWritesAtMost) {
  struct Row {
    int notices;
    bool result;
    int writes;
  };
  const Row rows[] = {{1, true, 2}, {2, true, 3}, {3, false, 3}, {5, false, 3}};
  for (const Row& r : rows) {
    Sim("fault " + kSerial + " clear");
    Sim(QStringLiteral("fault %1 resend %2").arg(kSerial).arg(r.notices));
    const int before = Frames();
    EXPECT_EQ(USB_SendOut(link_), r.result) << r.notices;
    EXPECT_EQ(Frames() - before, r.writes) << r.notices;
    EXPECT_EQ(link_.MaxRetryErr != 0, !r.result) << r.notices;
    EXPECT_FALSE(link_.TimeoutErr) << r.notices;
    if (r.result) {
      EXPECT_EQ(link_.RxText, kStatusReply);
    } else {
      EXPECT_TRUE(link_.RxText.startsWith("$CKS_ERROR"));
    }
  }
}

TEST_F(LinkSim, ReplyNotStartingWithDollarCountsAsResendNotice) {
  Sim("fault " + kSerial + " reply ?BUSY\\r\\n");
  Sim("fault " + kSerial + " reply Chechsum error\\r\\n");
  ASSERT_TRUE(USB_SendOut(link_));
  EXPECT_EQ(link_.RxText, kStatusReply);
  EXPECT_EQ(Frames(), 3);

  for (int i = 0; i < 3; ++i) Sim("fault " + kSerial + " reply \\r\\n");
  EXPECT_FALSE(USB_SendOut(link_));
  EXPECT_TRUE(link_.MaxRetryErr);
  EXPECT_EQ(Frames(), 6);
}

TEST_F(LinkSim, SilenceTimesOutAfterOneWriteWhileTimersRun) {
  Sim("fault " + kSerial + " silent on");
  link_.TimeoutMs = 300;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(USB_SendOut(link_));
  const qint64 took = clock.elapsed();
  EXPECT_TRUE(link_.TimeoutErr);
  EXPECT_FALSE(link_.MaxRetryErr || link_.CommErr);
  EXPECT_TRUE(link_.RxText.isEmpty());
  EXPECT_EQ(Frames(), 1);
  EXPECT_GT(took, 300);
  EXPECT_GT(ticks, 0);  // timer events ran during the wait
}

TEST_F(LinkSim, CrAndLfInSeparateWritesStillPassTheChecksum) {
  Sim("fault " + kSerial + " split on 4");
  ASSERT_TRUE(USB_SendOut(link_));
  EXPECT_EQ(link_.RxText, kStatusReply);
  EXPECT_TRUE(CheckReplyChecksum(link_));

  // An LF far behind its CR is not waited for: the read ends soon after the
  // CR and the check then fails, as it would without the wait.
  Sim("fault " + kSerial + " split on 400");
  ASSERT_TRUE(USB_SendOut(link_));
  EXPECT_EQ(link_.RxText, kStatusReply.chopped(1));
  EXPECT_FALSE(CheckReplyChecksum(link_));
  EXPECT_FALSE(link_.TimeoutErr);
}

TEST_F(LinkSim, WrongReplyChecksumIsLeftToTheCommand) {
  Sim("fault " + kSerial + " badsum on");
  ASSERT_TRUE(USB_SendOut(link_));
  EXPECT_FALSE(CheckReplyChecksum(link_));
  EXPECT_EQ(Frames(), 1);
}

TEST_F(LinkSim, GarbledOrTruncatedRepliesAreFlagged) {
  link_.TimeoutMs = 200;
  // Truncated: no CR ever comes.
  Sim("fault " + kSerial + " reply $2,3,3,8*");
  EXPECT_FALSE(USB_SendOut(link_));
  EXPECT_TRUE(link_.TimeoutErr);
  EXPECT_EQ(link_.RxText, "$2,3,3,8*");

  // Garbled: a frame that ends but whose checksum cannot match.
  Sim("fault " + kSerial + " reply $\\x01\\xff\\x80*QZ\\r\\n");
  ASSERT_TRUE(USB_SendOut(link_));
  EXPECT_FALSE(link_.TimeoutErr);
  EXPECT_FALSE(CheckReplyChecksum(link_));

  // And the link is fine for the next one.
  ASSERT_TRUE(USB_SendOut(link_));
  EXPECT_TRUE(CheckReplyChecksum(link_));
}

TEST_F(LinkSim, BytesAfterTheCrStayInTheReply) {
  Sim("fault " + kSerial + " reply $O*4F\\r\\nTAIL");
  ASSERT_TRUE(USB_SendOut(link_));
  EXPECT_EQ(link_.RxText, "$O*4F\r\nTAIL");
}

TEST_F(LinkSim, LateReplyIsPurgedByTheNextTransaction) {
  Sim("fault " + kSerial + " delay 300");
  link_.TimeoutMs = 150;
  EXPECT_FALSE(USB_SendOut(link_));
  EXPECT_TRUE(link_.TimeoutErr);
  QThread::msleep(300);  // the late reply is now queued at the adapter
  Sim("fault " + kSerial + " delay 0");
  ASSERT_TRUE(USB_SendOut(link_));
  EXPECT_EQ(link_.RxText, kStatusReply);
}

TEST_F(LinkSim, UnpluggedChargerFailsWithoutEndingAndCanComeBack) {
  Sim("unplug " + kSerial);
  ASSERT_TRUE(sim_.WaitForAdapter(kSerial, false));
  link_.TimeoutMs = 200;
  mD2XX::FTLastError.clear();
  EXPECT_FALSE(USB_SendOut(link_));
  EXPECT_TRUE(link_.CommErr || link_.TimeoutErr);
  if (link_.CommErr) {
    EXPECT_FALSE(mD2XX::FTLastError.isEmpty());
  }
  EXPECT_FALSE(mD2XX::IsFTDeviceAlive(link_.Handle));
  EXPECT_FALSE(mD2XX::FTLastError.isEmpty());

  Close();
  Sim("plug " + kSerial);
  ASSERT_TRUE(sim_.WaitForAdapter(kSerial));
  Open();
  ASSERT_TRUE(USB_SendOut(link_));
  EXPECT_EQ(link_.RxText, kStatusReply);
}

TEST_F(LinkSim, ChargerUnpluggedDuringTheWait) {
  Sim("fault " + kSerial + " delay 500");
  link_.TimeoutMs = 1000;
  QTimer::singleShot(50, [&] { sim_.Command("unplug " + kSerial); });
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(USB_SendOut(link_));
  EXPECT_TRUE(link_.CommErr || link_.TimeoutErr);
  EXPECT_LT(clock.elapsed(), 1500);
  EXPECT_FALSE(QFile::exists(sim_.adapterFile(kSerial)));
}

TEST_F(LinkSim, SimulatorRefusesBadFramesAndListensOnItsSocket) {
  struct Row {
    QString frame;
    bool answered;  // with something other than $CKS_ERROR
  };
  const Row rows[] = {
      {"$STATUS*15\r\n", false},  // wrong checksum
      {"$STATUS*14\r\n", true},
      {"$STATUS*1\r\n", false},   // one digit
      {"$STATUS*1e\r\n", false},  // lower case is no checksum for the charger
      {"STATUS*14\r\n", false},   // no "$"
      {"$NOSUCH*00\r\n", false},
      {BuildFrame("$NOSUCH*"), true},  // a good frame of an unknown command: "$W*"
  };
  for (const Row& r : rows) {
    link_.TxFrame = r.frame;
    EXPECT_EQ(USB_SendOut(link_), r.answered) << r.frame.toStdString();
    if (!r.answered) {
      EXPECT_TRUE(link_.MaxRetryErr);
      EXPECT_EQ(link_.RxText, "$CKS_ERROR\r\n");
    }
  }
  EXPECT_EQ(link_.RxText, "$W*57\r\n");

  QLocalSocket control;
  control.connectToServer(env_.simDir() + "/chargersim.sock");
  ASSERT_TRUE(control.waitForConnected(2000));
  const auto ask = [&](const QByteArray& line) {
    control.write(line + "\n");
    while (!control.canReadLine() && control.waitForReadyRead(2000)) {
    }
    return control.readLine().trimmed();
  };
  EXPECT_EQ(ask("stats " + kSerial.toLatin1()), "OK frames=2 bad=15 replies=17");
  EXPECT_TRUE(ask("list").startsWith("OK SIM001=/dev/pts/"));
  EXPECT_TRUE(ask("fault NOPE silent on").startsWith("ERR "));
  EXPECT_TRUE(ask("fault SIM001 resend x").startsWith("ERR "));
  EXPECT_TRUE(ask("plug ../evil").startsWith("ERR "));
  EXPECT_TRUE(ask("bogus").startsWith("ERR "));
}

TEST_F(LinkSim, SimulatorEndsCleanlyOnTerm) {
  Close();
  EXPECT_TRUE(sim_.Stop());
  EXPECT_EQ(sim_.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(sim_.process().exitCode(), 0);
  EXPECT_FALSE(QFile::exists(sim_.adapterFile(kSerial)));
  EXPECT_FALSE(QFile::exists(env_.simDir() + "/chargersim.sock"));
}

TEST(LinkNoSimDir, MissingSimulationFolderNeverEndsTheProgram) {
  EnsureApplication();
  testsupport::ScopedTestEnv env;
  qunsetenv("ORVANE_SIM_DIR");
  mD2XX::FTLastError.clear();
  ChargerLink link;
  link.Silent = kFalse;  // the failure box must not hold up a program without a screen
  link.TimeoutMs = 100;
  link.Handle = mD2XX::OpenFTDevice(kSerial);
  EXPECT_EQ(link.Handle, 0);
  EXPECT_FALSE(mD2XX::FTLastError.isEmpty());

  link.TxFrame = BuildFrame("$STATUS*");
  EXPECT_FALSE(USB_SendOut(link));
  EXPECT_TRUE(link.CommErr);
  EXPECT_TRUE(mD2XX::FTLastError.startsWith("FTSendOut: ")) << mD2XX::FTLastError.toStdString();
}

}  // namespace
