// Gateway sessions and firmware uploads against chargersim on a real
// pseudo-terminal: a direct board, the control unit itself and a board behind
// it are upgraded and identified afresh; refused and unanswered lines end the
// upload; the port's termios settings are back afterwards.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "charger_comm/qx_firmware.h"
#include "charger_comm/qx_protocol.h"
#include "common/md2xx.h"
#include "common/mlibrary.h"
#include "tests/support/intel_hex.h"
#include "tests/support/sim_link_fixture.h"

using namespace mQXProtocol;

namespace {

using testsupport::HexRecord;

// A small image: four data records of 16 bytes and the end-of-file record.
QByteArray SmallImage() { return testsupport::SmallHexImage(4); }

struct Stats {
  int frames = -1, hex = -1, acks = -1, naks = -1, xonxoff = -2;
};

class FirmwareSim : public testsupport::SimLinkTest {
 protected:
  QString Image(const QByteArray& content = SmallImage()) {
    const QString path = dir_.path() + "/image.hex";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
  }
  Stats SimStats() {
    const QString line = SimAnswer("stats " + serial_) + " " + SimAnswer("boot " + serial_);
    auto field = [&line](const char* name) {
      const QRegularExpressionMatch m =
          QRegularExpression(QStringLiteral("\\b%1=(-?\\d+)").arg(name)).match(line);
      return m.hasMatch() ? m.captured(1).toInt() : -99;
    };
    return {field("frames"), field("hex"), field("acks"), field("naks"), field("xonxoff")};
  }
  QString Get(const QString& field) { return SimAnswer("get " + serial_ + " " + field).mid(3); }
  // The port's own termios settings, read through a second descriptor of the pty.
  termios PortSettings() {
    QFile adapter(sim_.adapterFile(serial_));
    EXPECT_TRUE(adapter.open(QIODevice::ReadOnly));
    const QString tty = QString::fromLocal8Bit(adapter.readAll()).section("tty=", 1).section('\n', 0, 0);
    termios t{};
    const int fd = ::open(tty.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << tty.toStdString();
    if (fd >= 0) {
      EXPECT_EQ(tcgetattr(fd, &t), 0);
      ::close(fd);
    }
    return t;
  }
  void ExpectUsualPort() {
    const termios t = PortSettings();
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u) << "flow control off";
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
  }
  QString Frame(const char* command) {
    return QString::fromLatin1(BuildFrame(QString::fromLatin1(command)).toLatin1()
                                   .replace("\r", "\\r").replace("\n", "\\n"));
  }

  QTemporaryDir dir_;
  ProgressValues progress_;
};

// A direct board takes the image one line at a time under XON/XOFF; a line
// refused once goes out again. Afterwards the board reports its new version,
// the port has its usual set-up, and the flag was up throughout.
TEST_F(FirmwareSim, DirectBoardIsUpgraded) {
  ASSERT_TRUE(StartSim("SIM001,kind=direct4,version=1.40,fwafter=1.50"));
  ASSERT_TRUE(DetectCharger(link_, info_));
  ASSERT_EQ(link_.Mode, 1);
  Sim("fault nak 1");

  bool busyDuringUpload = false;
  QTimer::singleShot(2500, [&] { busyDuringUpload = FirmwareUploadInProgress(); });
  const QByteArray image = SmallImage();
  ASSERT_TRUE(ExecQXBootload(link_, Image(image), progress_, kControlUnit, false, 1)) << link_.ErrMsg.toStdString();
  EXPECT_TRUE(busyDuringUpload);
  EXPECT_FALSE(FirmwareUploadInProgress());
  EXPECT_EQ(link_.TimeoutMs, 2000);
  EXPECT_EQ(progress_.Max(), image.size());
  EXPECT_EQ(progress_.Value(), image.size());

  const Stats s = SimStats();
  EXPECT_EQ(s.hex, 6) << "five lines, the first of them twice";
  EXPECT_EQ(s.naks, 1);
  EXPECT_EQ(s.acks, 4);
  EXPECT_EQ(s.xonxoff, 1) << "the port ran with XON/XOFF while the board wrote its flash";
  EXPECT_EQ(Get("bootloader"), "-");
  ExpectUsualPort();

  info_ = ChargerInfo();
  ASSERT_TRUE(DetectCharger(link_, info_));
  ReadChargerInfo(link_, info_);
  EXPECT_EQ(info_.Board1Version, "1.50");
}

// The control unit itself: "$HMI_BOOTLO*", one second for each answer.
TEST_F(FirmwareSim, ControlUnitIsUpgraded) {
  ASSERT_TRUE(StartSim("SIM001,kind=unit,config=C4,version=3.05,fwafter=3.10,b1.version=1.42"));
  ASSERT_TRUE(DetectCharger(link_, info_));
  ASSERT_EQ(link_.Mode, 2);
  ASSERT_TRUE(ExecQXBootload(link_, Image(), progress_, kControlUnit, false, 1)) << link_.ErrMsg.toStdString();
  EXPECT_EQ(link_.TimeoutMs, 1000);
  EXPECT_EQ(SimStats().acks, 4);
  ExpectUsualPort();

  ReadChargerInfo(link_, info_);
  EXPECT_EQ(info_.UnitVersion, "3.10");
  EXPECT_EQ(info_.Board1Version, "1.42");
}

// Board 2 behind the unit, as the firmware window does it: a verified gateway
// session with the slow checks, the upload through it, the gateway closed.
TEST_F(FirmwareSim, BoardBehindControlUnitIsUpgradedThroughAGateway) {
  ASSERT_TRUE(StartSim("SIM001,kind=unit,config=C4,version=3.05,b1.version=1.42,b2.version=1.43,"
                       "b2.fwafter=1.60"));
  ASSERT_TRUE(DetectCharger(link_, info_));

  // Refused without a gateway session: nothing reaches the charger.
  const int framesBefore = Frames();
  EXPECT_FALSE(ExecQXBootload(link_, Image(), progress_, 1, false, 1));
  EXPECT_EQ(Frames(), framesBefore);

  {
    // Held across the whole unit, so that nothing ends the back-end between
    // the gateway start and its stop; the upload inside still runs.
    FirmwareUploadGuard unit;
    ASSERT_TRUE(StartGatewaySession(link_, 1, false)) << link_.ErrMsg.toStdString();
    EXPECT_TRUE(link_.GatewayOn);
    EXPECT_EQ(link_.TimeoutOverrideMs, 0);
    mLibrary::WaitSeconds(3.0f);
    ASSERT_TRUE(ExecQXBootload(link_, Image(), progress_, kControlUnit, false, 1)) << link_.ErrMsg.toStdString();
    EXPECT_EQ(link_.TimeoutMs, 2000);
    EXPECT_TRUE(FirmwareUploadInProgress());
    EXPECT_TRUE(HMIGatewayStop(link_)) << link_.ErrMsg.toStdString();
    EXPECT_FALSE(link_.GatewayOn);
  }
  EXPECT_FALSE(FirmwareUploadInProgress());
  ExpectUsualPort();

  ReadChargerInfo(link_, info_);
  EXPECT_EQ(info_.Board2Version, "1.60");
  EXPECT_EQ(info_.Board1Version, "1.42");
  EXPECT_EQ(info_.UnitVersion, "3.05");
}

// Three NAKs for one line, or a charger that falls silent, end the upload
// with the texts of the link; the board stays in its boot loader and the port
// gets its usual set-up back.
TEST_F(FirmwareSim, RefusedOrUnansweredLinesEndTheUpload) {
  ASSERT_TRUE(StartSim("SIM001,kind=direct2e,version=2.20,fwafter=2.30"));
  ASSERT_TRUE(DetectCharger(link_, info_));

  Sim("fault nak 3");
  EXPECT_FALSE(ExecQXBootload(link_, Image(), progress_, kControlUnit, false, 1));
  EXPECT_EQ(link_.ErrMsg, "FWSendOut - FW line nack, maximum retry exceeded!");
  EXPECT_TRUE(link_.MaxRetryErr);
  EXPECT_EQ(SimStats().naks, 3);
  EXPECT_EQ(SimStats().hex, 3) << "the first line, three times";
  EXPECT_EQ(Get("bootloader"), "board");
  EXPECT_FALSE(FirmwareUploadInProgress());
  ExpectUsualPort();

  // The board is still in its boot loader: a second upload starts afresh.
  Sim("fault clear");
  Sim("fault bootsilent 2");
  EXPECT_FALSE(ExecQXBootload(link_, Image(), progress_, kControlUnit, false, 1));
  EXPECT_EQ(link_.ErrMsg, "FWSendOut - Device not responding, timeout error!");
  EXPECT_TRUE(link_.TimeoutErr);
  // The boot loader refuses the boot-load frame (its NAK is purged before the
  // first line), answers the first line and not the second.
  EXPECT_EQ(SimStats().hex, 3 + 3);
  EXPECT_EQ(Get("bootloader"), "board");
  ExpectUsualPort();
}

// The boot loader holds the line with XOFF while it writes: a port without
// flow control reads that byte first, one with XON/XOFF sees only the ACK.
TEST_F(FirmwareSim, BootLoaderAnswersBehindXoff) {
  ASSERT_TRUE(StartSim("SIM001,kind=direct4"));
  Sim("set bootloader board");
  const QString line = QString::fromLatin1(HexRecord(0, 0, "AB")) + "\r\n";
  auto answer = [&] {
    EXPECT_TRUE(mD2XX::FTSendOut(link_.Handle, line));
    mLibrary::WaitSeconds(0.2f);
    int32_t count = 0;
    QString text;
    mD2XX::FTReadIn(link_.Handle, count, text);
    return text.left(count).toLatin1();
  };
  EXPECT_EQ(answer(), QByteArray("\x13\x11\x06"));
  ASSERT_EQ(d2xx::Driver().FT_SetFlowControl(link_.Handle, d2xx::FT_FLOW_XON_XOFF, 17, 19), d2xx::FT_OK);
  EXPECT_EQ(answer(), QByteArray("\x06"));
  EXPECT_EQ(SimStats().xonxoff, 1);
  // A record with a wrong checksum, and a frame, are refused.
  EXPECT_TRUE(mD2XX::FTSendOut(link_.Handle, ":0200000041420A\r\n$STATUS*14\r\n"));
  mLibrary::WaitSeconds(0.2f);
  EXPECT_EQ(SimStats().naks, 2);
}

// Gateway set-up: refused on a direct board without a word; a board that does
// not answer its first read gets no gateway start; a verification read that
// fails once is tried again; three reads of another value close the gateway.
TEST_F(FirmwareSim, GatewaySessionSetUp) {
  ASSERT_TRUE(StartSim("SIM001,kind=direct4"));
  ASSERT_TRUE(DetectCharger(link_, info_));
  link_.ErrMsg = "kept";
  const int frames = Frames();
  EXPECT_FALSE(StartGatewaySession(link_, 0, true));
  EXPECT_EQ(link_.ErrMsg, "kept");
  EXPECT_EQ(Frames(), frames);

  // Board 2 absent: the wrapped read is refused, nothing more is sent.
  ASSERT_TRUE(SwitchTo("SIM001,kind=unit,config=9850000000"));
  ASSERT_TRUE(DetectCharger(link_, info_));
  const int before = Frames();
  EXPECT_FALSE(StartGatewaySession(link_, 1, true));
  EXPECT_TRUE(link_.ErrMsg.endsWith(" - Gateway session not initiated (Param-read error)"))
      << link_.ErrMsg.toStdString();
  EXPECT_EQ(Frames(), before + 1);
  EXPECT_FALSE(link_.GatewayOn);
  EXPECT_EQ(link_.TimeoutOverrideMs, 0);

  // Scripted answers: the first read, the gateway start, then the reads through it.
  ASSERT_TRUE(SwitchTo("SIM001,kind=unit,config=C4"));
  ASSERT_TRUE(DetectCharger(link_, info_));
  for (const char* reply : {"$PCB-1*", "$HMI_O*", "$PCB-9*", "$PCB-1*"})
    Sim("fault reply " + Frame(reply));
  EXPECT_TRUE(StartGatewaySession(link_, 0, true)) << link_.ErrMsg.toStdString();
  EXPECT_TRUE(link_.GatewayOn);
  EXPECT_EQ(link_.TimeoutOverrideMs, 0);
  link_.GatewayOn = kFalse;  // the scripted unit never opened one

  for (const char* reply : {"$PCB-1*", "$HMI_O*", "$PCB-9*", "$PCB-9*", "$PCB-9*", "$HMI_O*"})
    Sim("fault reply " + Frame(reply));
  const int start = Frames();
  EXPECT_FALSE(StartGatewaySession(link_, 0, true));
  EXPECT_TRUE(link_.ErrMsg.endsWith("Gateway session not initiated (Maxretry)")) << link_.ErrMsg.toStdString();
  EXPECT_FALSE(link_.GatewayOn);
  EXPECT_EQ(Frames(), start + 6) << "read, start, three reads, stop";
  EXPECT_EQ(link_.TimeoutOverrideMs, 0);
}

}  // namespace
