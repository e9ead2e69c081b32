// The frame rule and the reply check, without any adapter.
#include <gtest/gtest.h>

#include "charger_comm/qx_link.h"

using namespace mQXProtocol;

namespace {

ChargerLink WithReply(const QString& rx) {
  ChargerLink link;
  link.RxText = rx;
  return link;
}

}  // namespace

TEST(LinkFrame, BuildFrameWorkedExamples) {
  struct Row {
    QString command;
    QString frame;
  };
  const Row rows[] = {
      {"$STATUS*", "$STATUS*14\r\n"},
      {"$HMI_STAT*", "$HMI_STAT*01\r\n"},  // checksum below 16 keeps its leading 0
      {"$HMI_TOCB,1,$STATUS*", "$HMI_TOCB,1,$STATUS*08\r\n"},  // inner "$" is payload
      {"$HMI_PARAME,6*", "$HMI_PARAME,6*03\r\n"},
      {"$*", "$*00\r\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(BuildFrame(r.command), r.frame) << r.command.toStdString();
}

TEST(LinkFrame, PayloadCornerCases) {
  struct Row {
    QString text;
    QString payload;
  };
  const Row rows[] = {
      {"$STATUS*14\r\n", "STATUS"},
      {"$HMI_TOCB,1,$STATUS*", "HMI_TOCB,1,$STATUS"},  // first "$", last "*"
      {"$a*b*", "a*b"},
      {"$*", ""},
      {"*x$", ""},        // last "*" before first "$"
      {"STATUS*14", ""},  // no "$"
      {"$STATUS", ""},    // no "*"
      {"", ""},
      {"xx$ab*cd", "ab"},
  };
  for (const Row& r : rows) EXPECT_EQ(FramePayload(r.text), r.payload) << r.text.toStdString();
  EXPECT_EQ(FrameChecksum("$*"), 0);
  EXPECT_EQ(FrameChecksum("no frame"), 0);
  EXPECT_EQ(FrameChecksum(QString::fromLatin1("$\xff*")), 0xFF);  // byte values above 127 count as bytes
}

TEST(LinkFrame, HexToLong) {
  struct Row {
    QString text;
    int32_t value;
    bool ok;
  };
  const Row rows[] = {
      {"", 0, true},
      {"0", 0, true},
      {"5C", 0x5C, true},
      {"5c", 0x5C, true},
      {"0x1F", 0x1F, true},
      {"0X1f", 0x1F, true},
      {"FFFF", 65535, true},
      {"7FFFFFFF", 2147483647, true},
      {"FFFFFFFF", -1, true},
      {"80000000", INT32_MIN, true},
      {"123456789", 0, false},  // nine digits
      {"12G4", 0, false},
      {"-5", 0, false},
      {" 5", 0, false},
  };
  for (const Row& r : rows) {
    bool ok = !r.ok;
    EXPECT_EQ(HexToLong(r.text, &ok), r.value) << r.text.toStdString();
    EXPECT_EQ(ok, r.ok) << r.text.toStdString();
  }
}

TEST(LinkFrame, CheckReplyChecksum) {
  struct Row {
    QString rx;
    bool passes;
  };
  const Row rows[] = {
      {"$HMI_O*5C\r\n", true},
      {"$2,3,3,8,0,150,1250*08\r\n", true},
      {"$HMI_TOCB,1,$STATUS*08\r\n", true},
      {"$HMI_O*5c\r\n", false},  // lower-case digits are skipped: only the 5 is left
      {"$HMI_O*5C\r", false},    // LF not yet there: the check drops the C
      {"$HMI_O5C\r\n", false},   // no "*"
      {"$HMI_O*\r\n", false},    // no digits read as 0, payload sums to 0x5C
      {"$*\r\n", true},          // empty payload 0, no digits 0
      {"$HMI_O*ZZ\r\n", false},
      {"$HMI_O*123456789A\r\n", false},  // more than 8 digits cannot be read
      {"$HMI_O*5X C\r\n", true},         // characters other than 0-9, A-F are skipped
      {"", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(CheckReplyChecksum(WithReply(r.rx)), r.passes) << r.rx.toStdString();
}
