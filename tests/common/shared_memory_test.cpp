/*
 * Tests the shared-memory link maps, which come in two kinds: monitor records of kMonitorLinkSize
 * bytes and chart records of kChartLinkSize bytes, each kept per slot. Each slot holds a map
 * handle, a mapped view and a record copy in this process. A write copies the fields chosen by a
 * mask from the record copy into the view, and a read copies the view back into the copy. The
 * checks look at the raw little-endian bytes through the views, across two slots that share one
 * map, and against a peer process. The fixture clears the global records before each test and
 * closes and removes every map afterwards.
 */
#include "common/mshare_data.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QtEndian>
#include <bit>
#include <cerrno>

#include "common/mlibrary.h"
#include "tests/support/qt_app.h"

using namespace mShareData;

namespace {

// Map names of this test process only; every test removes what it made.
QString MapName(const char* what) {
  // The process id keeps parallel test runs from sharing a map name.
  return QStringLiteral("orvane_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(what);
}

// Takes a snapshot of the slot's view, so later writes do not change a view already taken; the
// view must be open.
QByteArray View01(qint16 slot) {
  return QByteArray(reinterpret_cast<const char*>(MapViews01[slot].data), kMonitorLinkSize);
}
QByteArray View02(qint16 slot) {
  return QByteArray(reinterpret_cast<const char*>(MapViews02[slot].data), kChartLinkSize);
}

// Decodes from explicit little-endian bytes, so the checks hold on any host byte order.
qint16 I16(const QByteArray& b, int offset) {
  return qFromLittleEndian<qint16>(reinterpret_cast<const uchar*>(b.constData()) + offset);
}
// Reassembles the 8 little-endian bytes as an integer, then reinterprets its bits as a double.
double F64(const QByteArray& b, int offset) {
  return std::bit_cast<double>(qFromLittleEndian<quint64>(reinterpret_cast<const uchar*>(b.constData()) + offset));
}

class SharedMemoryTest : public ::testing::Test {
 protected:
  // The record arrays are globals, so each test starts from cleared copies whatever the previous
  // test left.
  void SetUp() override {
    testsupport::EnsureQApplication();
    ClearSharedRecs01();
    ClearSharedRecs02();
  }
  // Views and handles of every slot close first; only then are the names this test made unlinked.
  void TearDown() override {
    for (qint16 s = 0; s < kSlotCount; ++s) {
      DeleteSharedMap01(s);
      DeleteSharedMap02(s);
    }
    for (const QString& name : made_) RemoveSharedMap(name);
  }
  // Only names taken through here are removed in TearDown; a name expected never to exist uses
  // MapName directly.
  QString Made(const char* what) {
    made_ << MapName(what);
    return made_.last();
  }
  QStringList made_;
};

TEST_F(SharedMemoryTest, ClearedMonitorRecordInTheMap) {
  ASSERT_TRUE(CreateSharedMap01(0, Made("mm"), kMonitorLinkSize));
  MonitorLinkRecs[0].UdpPort = 99;
  ClearSharedRec01(MonitorLinkRecs[0]);
  WriteSharedMap01(0, kAllMonitorFields);
  // 76 bytes in all: numbers clear to zero and the two 20-character texts and the 10-character
  // serial clear to blanks, e.g. bytes 2 to 11 are spaces.
  const QByteArray expected = QByteArray(2, '\0') + QByteArray(10, ' ') + QByteArray(4, '\0') +
                              QByteArray(40, ' ') + QByteArray(20, '\0');
  EXPECT_EQ(View01(0), expected);
}

TEST_F(SharedMemoryTest, EveryMonitorFieldAtItsOffset) {
  ASSERT_TRUE(CreateSharedMap01(1, Made("mm"), kMonitorLinkSize));
  MonitorLinkRecord& r = MonitorLinkRecs[1];
  // Two different byte values make the byte order visible: 0x0102 is stored as 02 01.
  r.StopRequest = 0x0102;
  r.UsbSerial = QStringLiteral("FT12AB");
  r.BackEndHwnd = 0x01020304;
  // Longer than the 20-character field, so the last 5 are cut off.
  r.ChargerModel = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY");  // 25 characters
  // é becomes the single byte 0xE9, while Omega has no byte of its own and becomes '?'.
  r.ChargerSerial = QStringLiteral("\u00e91\u03a9");                // é, 1, Omega
  r.ChargerOnline = 1;
  r.SerialAssigned = -1;
  // The date becomes a day count, 40605, and noon adds half a day, giving 40605.5.
  SetHeartbeat(r, QDateTime(QDate(2011, 3, 3), QTime(12, 0)));
  r.FwBusy = 0x0304;
  r.NewFirmware = 1;
  r.UdpPort = 0x12345678;
  WriteSharedMap01(1, kAllMonitorFields);

  const QByteArray m = View01(1);
  // Offsets of the layout: 0 StopRequest, 2 UsbSerial (10), 12 BackEndHwnd (4), 16 ChargerModel
  // (20), 36 ChargerSerial (20), 56 ChargerOnline, 58 SerialAssigned, 60 Heartbeat (8), 68 FwBusy,
  // 70 NewFirmware, 72 UdpPort (4), ending at 76.
  EXPECT_EQ(I16(m, 0), 0x0102);
  EXPECT_EQ(m.mid(0, 2), QByteArray("\x02\x01", 2));
  EXPECT_EQ(m.mid(2, 10), "FT12AB    ");
  EXPECT_EQ(m.mid(12, 4), QByteArray("\x04\x03\x02\x01", 4));
  EXPECT_EQ(m.mid(16, 20), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(m.mid(36, 20), QByteArray("\xe9" "1?") + QByteArray(17, ' '));
  EXPECT_EQ(I16(m, 56), 1);
  // The signed -1 is stored as all ones.
  EXPECT_EQ(m.mid(58, 2), QByteArray("\xff\xff", 2));
  EXPECT_EQ(F64(m, 60), 40605.5);
  EXPECT_EQ(I16(m, 68), 0x0304);
  EXPECT_EQ(I16(m, 70), 1);
  EXPECT_EQ(m.mid(72, 4), QByteArray("\x78\x56\x34\x12", 4));

  // The copy holds what the map holds, the replaced character too.
  EXPECT_EQ(r.ChargerModel.text(), "ABCDEFGHIJKLMNOPQRST");
  // The 3 kept characters are padded to the field width with 17 blanks.
  EXPECT_EQ(r.ChargerSerial.text(), QStringLiteral("\u00e91?") + QString(17, ' '));
  // MonitorLinkImage builds the same bytes from a record alone, without a map.
  EXPECT_EQ(MonitorLinkImage(r), m);

  ClearSharedRec01(MonitorLinkRecs[1]);
  // Reading after a clear must restore every field, so the image of the copy matches the map
  // again.
  ReadSharedMap01(1);
  EXPECT_EQ(MonitorLinkImage(MonitorLinkRecs[1]), m);
  EXPECT_EQ(HeartbeatTime(MonitorLinkRecs[1]), QDateTime(QDate(2011, 3, 3), QTime(12, 0)));
}

// Assigning pads a fixed text with blanks to its width; trimmed() removes blanks from both ends.
TEST_F(SharedMemoryTest, FixedTextPadsAndCuts) {
  MonitorLinkRecord r;
  r.ChargerModel = QStringLiteral("QX");
  EXPECT_EQ(r.ChargerModel.text(), QStringLiteral("QX") + QString(18, ' '));
  EXPECT_EQ(r.ChargerModel.trimmed(), "QX");
  r.UsbSerial = QStringLiteral("  A1  ");
  EXPECT_EQ(r.UsbSerial.trimmed(), "A1");
}

// Channels count from 1, and each takes 4 bytes: CloseRequest, then SamplingState, at (c-1)*4;
// channel 3 starts at 8.
TEST_F(SharedMemoryTest, EveryChartFieldAtItsOffset) {
  ASSERT_TRUE(CreateSharedMap02(2, Made("ch"), kChartLinkSize));
  for (int c = 1; c <= kChannelCount; ++c) {
    ChartLinkRecs[2].Channel(c).CloseRequest = static_cast<qint16>(0x100 + c);
    ChartLinkRecs[2].Channel(c).SamplingState = static_cast<qint16>(0x200 + c);
  }
  WriteSharedMap02(2, kAllChartFields);
  const QByteArray m = View02(2);
  EXPECT_EQ(I16(m, 8), 0x103);   // channel 3 CloseRequest
  EXPECT_EQ(I16(m, 10), 0x203);  // channel 3 SamplingState
  EXPECT_EQ(I16(m, 28), 0x108);  // channel 8 starts at 28
  EXPECT_EQ(I16(m, 30), 0x208);
  EXPECT_EQ(I16(m, 0), 0x101);
  EXPECT_EQ(ChartLinkImage(ChartLinkRecs[2]), m);

  ClearSharedRec02(ChartLinkRecs[2]);
  WriteSharedMap02(2, kAllChartFields);
  // 8 channels of 4 bytes make the 32-byte record, all zero after a clear.
  EXPECT_EQ(View02(2), QByteArray(32, '\0'));

  ChartLinkRecs[2].Channel(5).SamplingState = 1;
  // A single-field mask writes only channel 5's SamplingState, at (5-1)*4+2 = 18, and leaves the
  // other 30 bytes as they were.
  WriteSharedMap02(2, SamplingStateField(5));
  EXPECT_EQ(View02(2), QByteArray(18, '\0') + QByteArray("\x01\x00", 2) + QByteArray(12, '\0'));
  ChartLinkRecs[2] = ChartLinkRecord();
  ReadSharedMap02(2);
  EXPECT_EQ(ChartLinkRecs[2].Channel(5).SamplingState, 1);
}

// A freshly created map is zero-filled, so its texts read as NULs, not the blanks a cleared record
// holds.
TEST_F(SharedMemoryTest, NewMapReadsAsZerosWithNulTexts) {
  ASSERT_TRUE(CreateSharedMap01(0, Made("mm"), kMonitorLinkSize));
  // A non-zero value proves that the read overwrote the copy.
  MonitorLinkRecs[0].UdpPort = 5;
  ReadSharedMap01(0);
  const MonitorLinkRecord& r = MonitorLinkRecs[0];
  EXPECT_EQ(r.UdpPort, 0);
  EXPECT_EQ(r.Heartbeat, 0.0);
  EXPECT_EQ(r.ChargerModel.text(), QString(20, QChar(0)));
  EXPECT_EQ(r.ChargerModel.trimmed(), QString(20, QChar(0)));  // NULs are not blanks
}

// An open-only call must not create the map or report anything; it leaves the slot's handle and
// view empty.
TEST_F(SharedMemoryTest, OpenOnlyFailsQuietlyWithoutAMap) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(OpenSharedMap01(0, MapName("none")));
  EXPECT_FALSE(OpenSharedMap02(0, MapName("none")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(MapHandles01[0], platform::kNoShmHandle);
  EXPECT_FALSE(MapViews01[0].isOpen());
}

// Create with an existing name joins that map and keeps its bytes; open-only joins it the same
// way.
TEST_F(SharedMemoryTest, CreateJoinsAnExistingMapWithItsContents) {
  const QString name = Made("mm");
  ASSERT_TRUE(CreateSharedMap01(0, name, kMonitorLinkSize));
  MonitorLinkRecs[0].UdpPort = 4711;
  WriteSharedMap01(0, MonitorField::UdpPort);

  ASSERT_TRUE(CreateSharedMap01(1, name, kMonitorLinkSize));
  ReadSharedMap01(1);
  EXPECT_EQ(MonitorLinkRecs[1].UdpPort, 4711);
  ASSERT_TRUE(OpenSharedMap01(2, name));
  ReadSharedMap01(2);
  EXPECT_EQ(MonitorLinkRecs[2].UdpPort, 4711);
}

// With a view already in the slot, create reports success but maps nothing new, so the second name
// never comes into being (ENOENT).
TEST_F(SharedMemoryTest, CreateOnASlotWithAViewCreatesNothing) {
  ASSERT_TRUE(CreateSharedMap01(0, Made("mm"), kMonitorLinkSize));
  const QString other = MapName("other");
  EXPECT_TRUE(CreateSharedMap01(0, other, kMonitorLinkSize));
  int error = 0;
  EXPECT_EQ(platform::ShmOpenExisting(other, &error), platform::kNoShmHandle);
  EXPECT_EQ(error, ENOENT);
}

// Delete releases the view and the handle once; a second delete, on either kind, is quiet.
TEST_F(SharedMemoryTest, DeleteClosesOnceAndThenDoesNothing) {
  ASSERT_TRUE(CreateSharedMap02(3, Made("ch"), kChartLinkSize));
  DeleteSharedMap02(3);
  EXPECT_FALSE(MapViews02[3].isOpen());
  EXPECT_EQ(MapHandles02[3], platform::kNoShmHandle);
  testing::internal::CaptureStderr();
  DeleteSharedMap02(3);
  DeleteSharedMap01(3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Reads and writes without a view do nothing.
  ChartLinkRecs[3].Channel(1).CloseRequest = 1;
  WriteSharedMap02(3, kAllChartFields);
  ReadSharedMap02(3);
  EXPECT_EQ(ChartLinkRecs[3].Channel(1).CloseRequest, 1);
}

// A 10-byte object is smaller than the 76-byte record, so the open stores the handle but maps no
// view and prints the error.
TEST_F(SharedMemoryTest, AMapTooSmallForItsRecordIsNotMapped) {
  const QString name = Made("small");
  int error = 0;
  platform::ShmHandle fd = platform::ShmCreateOrOpen(name, 10, &error);
  ASSERT_NE(fd, platform::kNoShmHandle);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(OpenSharedMap01(0, name));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("OpenSharedMap01 failed [MapViewOfFile()] - LastError: 16"),
            std::string::npos);
  EXPECT_NE(MapHandles01[0], platform::kNoShmHandle);  // the handle stays stored
  EXPECT_FALSE(MapViews01[0].isOpen());
  // The creator's create grows it to the record and keeps its bytes.
  EXPECT_TRUE(CreateSharedMap01(1, name, kMonitorLinkSize));
  platform::ShmCloseHandle(fd, &error);
}

// Out-of-range slots, past the last slot or negative, make every call fail or do nothing, and no
// map appears under the name.
TEST_F(SharedMemoryTest, OutOfRangeSlotsDoNothing) {
  EXPECT_FALSE(CreateSharedMap01(4, MapName("bad"), kMonitorLinkSize));
  EXPECT_FALSE(OpenSharedMap02(-1, MapName("bad")));
  WriteSharedMap01(7, kAllMonitorFields);
  ReadSharedMap02(-3);
  int error = 0;
  EXPECT_EQ(platform::ShmOpenExisting(MapName("bad"), &error), platform::kNoShmHandle);
}

// The two sides of a slot, back-end and monitor, each with its own copy:
// slot 0 plays the back-end and slot 1 the monitor, both on one map.
class TwoSidesTest : public SharedMemoryTest {
 protected:
  // Monitor creates, back-end joins the same map, and a first full write leaves serial FT1
  // assigned as the common starting state.
  void SetUp() override {
    SharedMemoryTest::SetUp();
    const QString name = Made("mm");
    ASSERT_TRUE(CreateSharedMap01(kMonitor, name, kMonitorLinkSize));
    ASSERT_TRUE(OpenSharedMap01(kBackEnd, name));
    MonitorLinkRecs[kMonitor].UsbSerial = QStringLiteral("FT1");
    MonitorLinkRecs[kMonitor].SerialAssigned = 1;
    WriteSharedMap01(kMonitor, kAllMonitorFields);
  }
  static constexpr qint16 kBackEnd = 0;
  static constexpr qint16 kMonitor = 1;
};

// Masked writes keep the back-end's stale copy, which still says StopRequest 0, from overwriting
// the monitor's request.
TEST_F(TwoSidesTest, StopRequestBetweenReadAndHeartbeatSurvives) {
  ReadSharedMap01(kBackEnd);  // the back-end's map tick reads ...
  MonitorLinkRecs[kMonitor].StopRequest = 1;  // ... the monitor asks it to stop ...
  WriteSharedMap01(kMonitor, MonitorField::StopRequest);
  SetHeartbeat(MonitorLinkRecs[kBackEnd]);  // ... and the tick writes its heartbeat.
  WriteSharedMap01(kBackEnd, MonitorField::Heartbeat);

  ReadSharedMap01(kBackEnd);
  EXPECT_EQ(MonitorLinkRecs[kBackEnd].StopRequest, 1);
  ReadSharedMap01(kMonitor);
  EXPECT_EQ(MonitorLinkRecs[kMonitor].StopRequest, 1);
  // SetHeartbeat without a time stores the current moment, a day count far above 40000.
  EXPECT_GT(MonitorLinkRecs[kMonitor].Heartbeat, 40000.0);
}

// The monitor writes only UdpPort, so its stale assigned serial does not undo the back-end's
// release.
TEST_F(TwoSidesTest, BackEndsReleaseSurvivesAMonitorWrite) {
  ReadSharedMap01(kMonitor);
  ReadSharedMap01(kBackEnd);
  MonitorLinkRecs[kBackEnd].UsbSerial = QString();
  MonitorLinkRecs[kBackEnd].SerialAssigned = 0;
  WriteSharedMap01(kBackEnd, MonitorField::UsbSerial | MonitorField::SerialAssigned);
  MonitorLinkRecs[kMonitor].UdpPort = 5000;  // from the copy that still says assigned
  WriteSharedMap01(kMonitor, MonitorField::UdpPort);

  ReadSharedMap01(kMonitor);
  EXPECT_EQ(MonitorLinkRecs[kMonitor].SerialAssigned, 0);
  EXPECT_EQ(MonitorLinkRecs[kMonitor].UsbSerial.trimmed(), "");
  EXPECT_EQ(MonitorLinkRecs[kMonitor].UdpPort, 5000);
}

// A full-record write from cleared fields overwrites the other side's ChargerOnline as well.
TEST_F(TwoSidesTest, AWholeRecordWriteResetsOnPurpose) {
  MonitorLinkRecs[kBackEnd].ChargerOnline = 1;
  WriteSharedMap01(kBackEnd, MonitorField::ChargerOnline);
  ClearSharedRec01(MonitorLinkRecs[kMonitor]);
  WriteSharedMap01(kMonitor, kAllMonitorFields);
  ReadSharedMap01(kBackEnd);
  EXPECT_EQ(MonitorLinkRecs[kBackEnd].ChargerOnline, 0);
  EXPECT_EQ(MonitorLinkRecs[kBackEnd].SerialAssigned, 0);
}

TEST_F(SharedMemoryTest, TwoProcessesSeeEachOthersWrites) {
  const QString name = Made("mm");
  // The peer creates the map, writes three fields and ends; the map stays.
  ASSERT_EQ(QProcess::execute(COMMON_PEER, {"shm-write", name}), 0);
  ASSERT_TRUE(OpenSharedMap01(0, name));
  ReadSharedMap01(0);
  EXPECT_EQ(MonitorLinkRecs[0].StopRequest, 1);
  EXPECT_EQ(MonitorLinkRecs[0].ChargerModel.trimmed(), "PEER MODEL");
  EXPECT_EQ(MonitorLinkRecs[0].Heartbeat, 40605.5);

  MonitorLinkRecs[0].ChargerOnline = 1;
  MonitorLinkRecs[0].UdpPort = 4000;
  WriteSharedMap01(0, MonitorField::ChargerOnline | MonitorField::UdpPort);
  QProcess peer;
  peer.start(COMMON_PEER, {"shm-read", name});
  // Bounded wait, so a hung peer fails the test instead of blocking it.
  ASSERT_TRUE(peer.waitForFinished(10000));
  EXPECT_EQ(peer.exitCode(), 0);
  EXPECT_EQ(peer.readAllStandardOutput().trimmed(),
            "stop=1 model=PEER MODEL online=1 port=4000 heartbeat=40605.5");

  // Removed: open-only fails for everyone from now on.
  DeleteSharedMap01(0);
  EXPECT_TRUE(RemoveSharedMap(name));
  // Exit code 2 is the peer's report that it could not open the map.
  EXPECT_EQ(QProcess::execute(COMMON_PEER, {"shm-read", name}), 2);
  EXPECT_FALSE(OpenSharedMap01(0, name));
  // Removing a name that no longer exists still returns true.
  EXPECT_TRUE(RemoveSharedMap(name));  // removing what is gone is no failure
}

}  // namespace
