// Driver failures and long replies, with a scripted driver in place.
#include <gtest/gtest.h>

#include <deque>

#include "charger_comm/qx_link.h"
#include "common/md2xx.h"
#include "tests/support/fake_d2xx.h"

using namespace mQXProtocol;

namespace {

// Answers each write with the next scripted reply, as if it had come in.
class RespondingFake : public testsupport::FakeD2xx {
 public:
  // Each reply is used up by exactly one successful write, in order.
  std::deque<std::string> replies;
  d2xx::FT_STATUS FT_Write(d2xx::FT_HANDLE h, const void* buffer, d2xx::DWORD toWrite,
                           d2xx::DWORD* written) override {
    const d2xx::FT_STATUS status = FakeD2xx::FT_Write(h, buffer, toWrite, written);
    // A failed write gets no reply, so the FT_Write row of the failure test sees nothing come in.
    if (status == d2xx::FT_OK && !replies.empty()) {
      rx[h] += replies.front();
      replies.pop_front();
    }
    return status;
  }
};

class LinkFake : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.devices = {{"FAKE01", d2xx::FT_DEVICE_232R, 1}};
    link_.Handle = mD2XX::OpenFTDevice("FAKE01");
    ASSERT_NE(link_.Handle, 0);
    link_.Silent = kTrue;
    // The 100 ms timeout keeps the timeout test short.
    link_.TimeoutMs = 100;
    link_.TxFrame = BuildFrame("$STATUS*");
    // Clearing the log here keeps the open calls out of the per-test call counts.
    fake_.log.clear();
  }

  // fake_ is declared before use_, so it is built before the scoped driver takes it and destroyed
  // after it lets go.
  RespondingFake fake_;
  testsupport::ScopedD2xxDriver use_{fake_};
  ChargerLink link_;
};

// One driver call fails in each row; a single FT_Write shows no retry, and the text prefix names
// the stage, write or read.
TEST_F(LinkFake, DriverFailuresAreNotRetried) {
  struct Row {
    std::string failing;
    QString lastError;
  };
  const Row rows[] = {
      {"FT_Write", "FTSendOut: General IO Error [4]"},
      {"FT_GetQueueStatus", "FTReadIn: General IO Error [4]"},
      {"FT_Read", "FTReadIn: General IO Error [4]"},
  };
  for (const Row& r : rows) {
    fake_.failing = {{r.failing, d2xx::FT_IO_ERROR}};
    // A good reply is queued each time, so only the driver failure can stop the exchange.
    fake_.replies = {"$O*4F\r\n"};
    fake_.log.clear();
    EXPECT_FALSE(USB_SendOut(link_)) << r.failing;
    EXPECT_TRUE(link_.CommErr) << r.failing;
    EXPECT_FALSE(link_.TimeoutErr || link_.MaxRetryErr) << r.failing;
    EXPECT_EQ(mD2XX::FTLastError, r.lastError) << r.failing;
    EXPECT_EQ(fake_.Calls("FT_Write"), 1) << r.failing;
  }
}

TEST_F(LinkFake, ReplyLongerThanOneReadComesInTwo) {
  const std::string body(1500, 'A');
  fake_.replies.push_back("$" + body + "*00\r\n");
  ASSERT_TRUE(USB_SendOut(link_));
  // One "$", 1500 "A" and "*00\r\n" make 1506 bytes.
  EXPECT_EQ(link_.RxText.size(), 1506);
  EXPECT_TRUE(link_.RxText.endsWith("*00\r\n"));
  EXPECT_TRUE(CheckReplyChecksum(link_));  // an even count of "A" XORs to 0
  EXPECT_EQ(fake_.Calls("FT_Read"), 2);
  // One read was capped at 1024 bytes, so the other 482 bytes needed the second read.
  EXPECT_NE(std::find(fake_.log.begin(), fake_.log.end(),
                      "FT_Read " + std::to_string(link_.Handle) + " 1024"),
            fake_.log.end());
}

TEST_F(LinkFake, TimeOutWithoutAWakeUpDescriptor) {
  // The fake offers no descriptor: the wait goes in short timer steps.
  fake_.replies.push_back("$NO_END");
  EXPECT_FALSE(USB_SendOut(link_));
  EXPECT_TRUE(link_.TimeoutErr);
  // The unfinished reply is kept in RxText after the timeout, and it was sent only once.
  EXPECT_EQ(link_.RxText, "$NO_END");
  EXPECT_EQ(fake_.Calls("FT_Write"), 1);
}

}  // namespace
