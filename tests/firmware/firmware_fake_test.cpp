// The firmware upload against a scripted adapter: which frames and blocks go
// out, how the answers are read, the port set-up around the transfer, the
// progress, the boxes, and the in-progress flag.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>
#include <string>
#include <vector>

#include "charger_comm/qx_firmware.h"
#include "tests/support/fake_d2xx.h"
#include "tests/support/qt_app.h"

using namespace mQXProtocol;

namespace {

constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
const std::string kFlowOn = "FT_SetFlowControl 100 0x400 17 19";

// A target that answers every block it is sent (a write that ends in CR LF and
// is no "$" frame) with the next scripted answer; ACK when none is left.
class ScriptedTarget : public testsupport::FakeD2xx {
 public:
  std::deque<std::string> answers;
  std::vector<std::string> writes;  // every write, frames and blocks alike

  d2xx::FT_STATUS FT_Write(d2xx::FT_HANDLE h, const void* buffer, d2xx::DWORD toWrite,
                           d2xx::DWORD* written) override {
    const d2xx::FT_STATUS status = FakeD2xx::FT_Write(h, buffer, toWrite, written);
    if (status != d2xx::FT_OK) return status;
    const std::string text(static_cast<const char*>(buffer), toWrite);
    writes.push_back(text);
    if (text.empty() || text[0] == '$') return status;
    std::string answer = std::string(1, kAck);
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    rx[h] += answer;
    return status;
  }
  std::vector<std::string> Blocks() const {
    std::vector<std::string> out;
    for (const std::string& w : writes)
      if (!w.empty() && w[0] != '$') out.push_back(w);
    return out;
  }
  // Position of the first logged call that starts with prefix; -1 when none.
  int Position(const std::string& prefix, int from = 0) const {
    for (int i = from; i < static_cast<int>(log.size()); ++i)
      if (log[i].rfind(prefix, 0) == 0) return i;
    return -1;
  }
};

class Upload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::EnsureQApplication(); }
  void SetUp() override {
    fake_.devices = {{"FT000001"}};
    ASSERT_EQ(fake_.FT_OpenEx("FT000001", d2xx::FT_OPEN_BY_SERIAL_NUMBER, &link_.Handle), d2xx::FT_OK);
    link_.Silent = kTrue;
    link_.Mode = 1;
    link_.TimeoutMs = 300;
  }
  QString WriteFile(const QByteArray& content) {
    const QString path = dir_.path() + "/fw.hex";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
  }
  QTemporaryDir dir_;
  ScriptedTarget fake_;
  testsupport::ScopedD2xxDriver use_{fake_};
  ChargerLink link_;
  ProgressValues progress_;
};

// Five lines, the last the end-of-file record, one line a block: four blocks
// wait for their ACK, the fifth is only written. The second block is refused
// twice, so it goes out three times.
TEST_F(Upload, OneLinePerBlockWithTwoNaksOnALine) {
  const QByteArray file = ":020000040000FA\r\n:0400000001020304F2\r\n:04000400050607089E\r\n"
                          ":0400080009000000EB\r\n:00000001FF\r\n";
  fake_.answers = {{kAck}, {kNak}, {kNak}, {kAck}, {kAck}, {kAck}};
  EXPECT_TRUE(SendQXFirmware(link_, WriteFile(file), progress_, false, 1));
  const std::vector<std::string> expected = {
      ":020000040000FA\r\n",     ":0400000001020304F2\r\n", ":0400000001020304F2\r\n",
      ":0400000001020304F2\r\n", ":04000400050607089E\r\n", ":0400080009000000EB\r\n",
      ":00000001FF\r\n"};
  EXPECT_EQ(fake_.Blocks(), expected);
  EXPECT_EQ(progress_.Max(), file.size());
  EXPECT_EQ(progress_.Value(), file.size());
  EXPECT_FALSE(FirmwareUploadInProgress());

  // XON/XOFF before the first block; after the last one the usual set-up:
  // reset, purge, 9600 baud, 8N1, no flow control, 500 ms time-outs.
  const int flowOn = fake_.Position(kFlowOn);
  const int firstWrite = fake_.Position("FT_Write");
  ASSERT_GE(flowOn, 0);
  EXPECT_LT(flowOn, firstWrite);
  const int reset = fake_.Position("FT_ResetDevice");
  ASSERT_GT(reset, firstWrite);
  EXPECT_GE(fake_.Position("FT_SetBaudRate 100 9600", reset), 0);
  EXPECT_GE(fake_.Position("FT_SetFlowControl 100 0x0 0 0", reset), 0);
  EXPECT_GE(fake_.Position("FT_SetTimeouts 100 500 500", reset), 0);
  EXPECT_EQ(fake_.Position("FT_Write", reset), -1);
}

// Three lines a block and a file of seven lines whose seventh is the
// end-of-file record: blocks of 3, 3 and 1 lines, only the first two
// acknowledged. The byte count assumes three lines a block and so overshoots
// by 4: Value stops at Max. Lines after the record never go out.
TEST_F(Upload, BlocksOfThreeLinesEndAtTheEndOfFileRecord) {
  QByteArray file;
  for (int i = 1; i <= 6; ++i) file += ":00000000" + QByteArray::number(i) + "\r\n";
  file += ":00000001FF\r\n";
  fake_.answers = {{kAck}, {kAck}, {"unexpected"}};
  EXPECT_TRUE(SendQXFirmware(link_, WriteFile(file), progress_, false, 3));
  const std::vector<std::string> expected = {":000000001:000000002:000000003\r\n",
                                             ":000000004:000000005:000000006\r\n",
                                             ":00000001FF\r\n"};
  EXPECT_EQ(fake_.Blocks(), expected);
  EXPECT_EQ(progress_.Max(), file.size());
  EXPECT_EQ(progress_.Value(), file.size()) << "36 + 36 + 17 counted, capped at 85";

  fake_.writes.clear();
  fake_.answers = {{kAck}, {kAck}, {"unexpected"}};
  EXPECT_TRUE(SendQXFirmware(link_, WriteFile(file + ":AFTER1\r\n:AFTER2\r\n"), progress_, false, 3));
  EXPECT_EQ(fake_.Blocks(), expected);
  EXPECT_EQ(progress_.Value(), 36 + 36 + 17);
}

// Without an end-of-file record every block waits for its ACK, and the
// lower-case ":00000001ff" is an ordinary line. An empty file sends nothing.
TEST_F(Upload, FileWithoutEndRecordAndEmptyFile) {
  fake_.answers = {{kAck}, {kAck}};
  EXPECT_TRUE(SendQXFirmware(link_, WriteFile(":0400000001020304F2\r\n:00000001ff"), progress_, false, 1));
  EXPECT_EQ(fake_.Blocks().size(), 2u);
  EXPECT_TRUE(fake_.answers.empty()) << "both blocks waited for an answer";

  fake_.writes.clear();
  EXPECT_TRUE(SendQXFirmware(link_, WriteFile(""), progress_, false, 1));
  EXPECT_TRUE(fake_.Blocks().empty());
  EXPECT_EQ(progress_.Max(), 0);
}

// A file written with bare LF line ends still goes out one line at a time.
TEST_F(Upload, LineEndsOtherThanCrLf) {
  fake_.answers = {{kAck}};
  EXPECT_TRUE(SendQXFirmware(link_, WriteFile(":0400000001020304F2\n:00000001FF\n"), progress_, false, 1));
  const std::vector<std::string> expected = {":0400000001020304F2\r\n", ":00000001FF\r\n"};
  EXPECT_EQ(fake_.Blocks(), expected);
}

struct FailureCase {
  const char* name;
  std::deque<std::string> answers;
  const char* errMsg;
  bool timeoutErr;
  bool maxRetryErr;
  size_t blocksWritten;
};

// A failed block ends the upload at once: false, the failure's text in
// ErrMsg and the flags, and the port back to its usual set-up.
TEST_F(Upload, FailedBlocks) {
  const FailureCase cases[] = {
      {"three NAKs", {{kNak}, {kNak}, {kNak}}, "FWSendOut - FW line nack, maximum retry exceeded!", false,
       true, 3},
      {"silence", {""}, "FWSendOut - Device not responding, timeout error!", true, false, 1},
      // Only the first byte counts: an ACK behind another byte is not seen.
      {"other byte first", {std::string("?") + kAck}, "FWSendOut - Device not responding, timeout error!",
       true, false, 1},
      {"ACK then silence", {{kAck}, ""}, "FWSendOut - Device not responding, timeout error!", true, false,
       2},
  };
  const QString path = WriteFile(":0400000001020304F2\r\n:04000400050607089E\r\n:00000001FF\r\n");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.answers = c.answers;
    fake_.writes.clear();
    fake_.log.clear();
    EXPECT_FALSE(SendQXFirmware(link_, path, progress_, false, 1));
    EXPECT_EQ(link_.ErrMsg.toStdString(), c.errMsg);
    EXPECT_EQ(link_.TimeoutErr != 0, c.timeoutErr);
    EXPECT_EQ(link_.MaxRetryErr != 0, c.maxRetryErr);
    EXPECT_EQ(fake_.Blocks().size(), c.blocksWritten);
    EXPECT_GT(fake_.Position("FT_ResetDevice", fake_.Position("FT_Write")), 0) << "port restored";
    EXPECT_FALSE(FirmwareUploadInProgress());
  }
}

// With a link that is not silent the boxes name the failure, then the charger's state.
TEST_F(Upload, BoxesOfAFailedBlockWhenNotSilent) {
  link_.Silent = kFalse;
  fake_.answers = {{kNak}, {kNak}, {kNak}};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SendQXFirmware(link_, WriteFile(":0400000001020304F2\r\n:00000001FF\r\n"), progress_, false, 1));
  const std::string failed = testing::internal::GetCapturedStderr();
  const size_t nak = failed.find("FWSendOut - FW line nack, maximum retry exceeded!");
  const size_t state = failed.find(
      "Error uploading the firmware: the charger does not work until the operation is completed!");
  EXPECT_NE(nak, std::string::npos) << failed;
  EXPECT_NE(state, std::string::npos) << failed;
  EXPECT_LT(nak, state);

  const int portCalls = static_cast<int>(fake_.log.size());
  testing::internal::CaptureStderr();
  const QString missing = dir_.path() + "/missing.hex";
  EXPECT_FALSE(SendQXFirmware(link_, missing, progress_, false, 1));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                ("Error in SendQXFirmware when opening: " + missing).toStdString()),
            std::string::npos);
  EXPECT_EQ(static_cast<int>(fake_.log.size()), portCalls) << "a file that cannot be opened leaves the port alone";
}

// A driver that refuses flow control gets a box even on a silent link, and the
// upload goes on.
TEST_F(Upload, FlowControlRefusedShowsItsStatusAndGoesOn) {
  fake_.failing["FT_SetFlowControl"] = d2xx::FT_IO_ERROR;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(SendQXFirmware(link_, WriteFile(":0400000001020304F2\r\n"), progress_, false, 1));
  const std::string boxes = testing::internal::GetCapturedStderr();
  EXPECT_NE(boxes.find("Flow control error #4"), std::string::npos) << boxes;
  EXPECT_EQ(fake_.Blocks().size(), 1u);
}

struct BootCase {
  const char* name;
  int32_t mode;
  int16_t gateway;
  int16_t boardNo;
  const char* frame;  // "" when nothing may be written
  int16_t timeoutMs;
};

// The boot-load command by the link's mode. The file is missing, so each case
// ends right after the boot loader's pause.
TEST_F(Upload, BootLoadCommandByMode) {
  const BootCase cases[] = {
      {"direct board, any board number", 1, kFalse, 1, "$BOOTLO*15\r\n", 2000},
      {"board through a gateway", 2, kTrue, kControlUnit, "$BOOTLO*15\r\n", 2000},
      {"the control unit", 2, kFalse, kControlUnit, "$HMI_BOOTLO*06\r\n", 1000},
      {"board behind the unit without a gateway", 2, kFalse, 1, "", 300},
      {"no charger", 0, kFalse, kControlUnit, "", 300},
  };
  for (const BootCase& c : cases) {
    SCOPED_TRACE(c.name);
    link_.Mode = c.mode;
    link_.GatewayOn = c.gateway;
    link_.TimeoutMs = 300;
    fake_.writes.clear();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ExecQXBootload(link_, dir_.path() + "/missing.hex", progress_, c.boardNo, false, 1));
    const std::string boxes = testing::internal::GetCapturedStderr();
    if (*c.frame) {
      ASSERT_EQ(fake_.writes.size(), 1u);
      EXPECT_EQ(fake_.writes[0], c.frame);
    } else {
      EXPECT_TRUE(fake_.writes.empty());
    }
    EXPECT_EQ(link_.TimeoutMs, c.timeoutMs);
    const bool refused = c.mode == 2 && !c.gateway && c.boardNo != kControlUnit;
    EXPECT_EQ(boxes.find("NOT ALLOWED: use a GWAY_START session to programme the firmware of charger "
                         "boards") != std::string::npos,
              refused)
        << boxes;
  }
}

// The boot-load frame that cannot be written: three attempts, MaxRetryErr,
// nothing more sent.
TEST_F(Upload, BootLoadFrameNotWritten) {
  fake_.failing["FT_Write"] = d2xx::FT_IO_ERROR;
  EXPECT_FALSE(ExecQXBootload(link_, WriteFile(":00000001FF\r\n"), progress_, kControlUnit, false, 1));
  EXPECT_EQ(fake_.Calls("FT_Write"), 3);
  EXPECT_TRUE(link_.MaxRetryErr);
  EXPECT_TRUE(link_.ErrMsg.isEmpty());
  EXPECT_EQ(fake_.Calls("FT_SetFlowControl"), 0);
}

// The flag is up for the whole upload, a second upload started from an event
// inside the first one's waits is refused with nothing sent, and an action
// asked for during the upload runs only after it, from the event loop.
TEST_F(Upload, InProgressFlagRefusesASecondUploadAndDefersActions) {
  const QString path = WriteFile(":0400000001020304F2\r\n:00000001FF\r\n");
  bool seenBusy = false, secondRefused = false, deferredRan = false, ranAfterEnd = false;
  size_t writesBefore = 0;
  bool uploadReturned = false;
  QTimer::singleShot(300, [&] {
    seenBusy = FirmwareUploadInProgress();
    writesBefore = fake_.writes.size();
    ProgressValues other;
    secondRefused = !ExecQXBootload(link_, path, other, kControlUnit, false, 1) &&
                    !SendQXFirmware(link_, path, other, false, 1) && fake_.writes.size() == writesBefore;
    AfterFirmwareUpload([&] {
      deferredRan = true;
      ranAfterEnd = uploadReturned && !FirmwareUploadInProgress();
    });
  });
  EXPECT_FALSE(FirmwareUploadInProgress());
  EXPECT_TRUE(ExecQXBootload(link_, path, progress_, kControlUnit, false, 1));
  uploadReturned = true;
  EXPECT_TRUE(seenBusy);
  EXPECT_TRUE(secondRefused);
  EXPECT_FALSE(deferredRan) << "not inside the upload's own unwinding";
  QCoreApplication::processEvents();
  EXPECT_TRUE(deferredRan);
  EXPECT_TRUE(ranAfterEnd);
  EXPECT_FALSE(FirmwareUploadInProgress());

  // Without an upload the action runs at once; a guard held across several
  // steps keeps the flag up until the last one is gone.
  bool now = false;
  AfterFirmwareUpload([&] { now = true; });
  EXPECT_TRUE(now);
  {
    FirmwareUploadGuard outer;
    {
      FirmwareUploadGuard inner;
    }
    EXPECT_TRUE(FirmwareUploadInProgress());
  }
  EXPECT_FALSE(FirmwareUploadInProgress());
}

// A firmware name from the definitions table is a base name inside the folder.
TEST(FirmwareFilePath, NameIsUsedAsBaseNameOnly) {
  struct Row {
    const char* folder;
    const char* name;
    const char* path;
  };
  const Row rows[] = {
      {"/data/fwrep/", "QXB4_150.hex", "/data/fwrep/QXB4_150.hex"},
      {"/data/fwrep", "QXB4_150.hex", "/data/fwrep/QXB4_150.hex"},
      {"/data/fwrep/", "../../.bashrc", "/data/fwrep/.bashrc"},
      {"/data/fwrep/", "/etc/passwd", "/data/fwrep/passwd"},
      {"/data/fwrep/", "..\\..\\evil.hex", "/data/fwrep/evil.hex"},
      {"/data/fwrep/", "sub/dir/fw.hex", "/data/fwrep/fw.hex"},
      {"/data/fwrep/", "", ""},
      {"/data/fwrep/", "..", ""},
      {"/data/fwrep/", "fw/..", ""},
      {"/data/fwrep/", "fw/", ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(FirmwareFilePath(r.folder, r.name).toStdString(), r.path) << r.name;
}

}  // namespace
