// Polling against chargersim: every charge phase through the real status
// replies, and chargers that stay silent, garble or refuse.
#include <gtest/gtest.h>

#include "charger_comm/qx_protocol.h"
#include "tests/support/sim_link_fixture.h"

using namespace mQXProtocol;

namespace {

class Poll : public testsupport::SimLinkTest {
 protected:
  // Starts (or switches to) the charger, identifies it and polls once.
  void Identified(const QString& spec) {
    // An ASSERT in this helper ends only the helper, not the calling test, so a failed switch or
    // detection still lets the test body run on the old state.
    ASSERT_TRUE(SwitchTo(spec));
    ASSERT_TRUE(DetectCharger(link_, info_));
    ReadChargerInfo(link_, info_);
    // The first poll leaves info_ filled, so a test's snapshot of info_ taken right after this
    // holds real values that a later failed poll must not disturb.
    PollCharger(link_, info_);
  }
};

// The first three layouts report phases 0 to 10; the three extended ones skip 8 and 9 and add 11
// to 14.
TEST_F(Poll, EveryPhaseOfEveryLayout) {
  struct Layout {
    const char* spec;
    std::vector<int> channels;  // front channels to try
    std::vector<int> codes;
  };
  const Layout layouts[] = {
      {"SIM001,kind=direct2c", {1, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"SIM001,kind=direct4", {1, 3}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"SIM001,kind=unit,config=9856012340", {2, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"SIM001,kind=direct2e", {1, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14}},
      {"SIM001,kind=direct4,extended=1", {1, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14}},
      {"SIM001,kind=unit,config=C4", {1, 2, 3, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14}},
  };
  // Identified switches the one SIM001 charger to each layout in turn, so the last layout
  // (unit,config=C4) is still live when the refusal of phase 8 is checked after the loop.
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.spec);
    Identified(l.spec);
    for (int k : l.channels) {
      for (int code : l.codes) {
        // For channel 2 and code 5 this sends "set bat2.phase 5".
        Sim(QStringLiteral("set bat%1.phase %2").arg(k).arg(code));
        PollCharger(link_, info_);
        // ChannelPhase is indexed by the channel number itself, so channel 7 of the unit layout is
        // read from index 7.
        EXPECT_EQ(info_.ChannelPhase[k], code) << "channel " << k;
        // Comparing the texts also checks that the text lookup gives the same text for the stored
        // phase and the phase that was set.
        EXPECT_EQ(ChargePhaseText(info_.ChannelPhase[k]), ChargePhaseText(code));
      }
    }
  }
  // The simulator refuses phases a layout cannot report.
  EXPECT_TRUE(SimAnswer("set SIM001 bat1.phase 8").startsWith("ERR"));
}

TEST_F(Poll, DigitalSessionFlag) {
  Identified("SIM001,kind=direct2e");
  Sim("set bat1.digital 1");
  Sim("set bat2.digital 0");
  PollCharger(link_, info_);
  EXPECT_EQ(info_.DigitalSession[1], kTrue);
  EXPECT_EQ(info_.DigitalSession[2], kFalse);
}

// The later two identifications put their settings in the spec instead, so the values are already
// in place at the poll inside Identified.
TEST_F(Poll, ChargerStateAuxAndPower) {
  Identified("SIM001,kind=unit,config=C4");
  Sim("set chargerstate 20");  // bits 2 and 4
  Sim("set auxcurrent -1234");
  Sim("set auxvoltage 23950");
  Sim("set powerword 84");
  PollCharger(link_, info_);
  EXPECT_EQ(ChargerStateText(info_), "Chg1: Active on Ch-1 - Chg2: Disabled");
  EXPECT_EQ(info_.AuxCurrentMa, -1234) << "the unit's extended reply is taken as sent";
  EXPECT_EQ(info_.AuxVoltageMv, 23950);
  EXPECT_EQ(PowerStatusText(info_.PowerWord, info_.ExtendedStatus),
            "DC-UPS (No AC) (AC=230V) - Fan state: ON");

  Identified("SIM001,kind=direct2c,chargerstate=4,auxcurrent=-1234,auxvoltage=1250");
  EXPECT_EQ(ChargerStateText(info_), "Idle [4]");
  // On a direct board the readings do not come back as given: auxvoltage 1250 reads as 12500 mV
  // and auxcurrent -1234 as -1240 mA.
  EXPECT_EQ(info_.AuxCurrentMa, -1240);
  EXPECT_EQ(info_.AuxVoltageMv, 12500);
  EXPECT_EQ(PowerStatusText(info_.PowerWord, info_.ExtendedStatus), "");

  Identified("SIM001,kind=direct2e,chargerstate=7");
  // The bit number 7 becomes the mask 1 << 7 = 128.
  EXPECT_EQ(info_.ChargerState, 128) << "a direct extended board sends the bit number";
  EXPECT_EQ(ChargerStateText(info_), "") << "section 2 is not shown for 2 channels";
}

// What a failed poll must leave: the live fields as they were.
void ExpectLiveFieldsKept(const ChargerInfo& before, const ChargerInfo& after) {
  // DigitalSession and ExtendedStatus are not compared, so a failed poll may still change them.
  EXPECT_EQ(after.ChannelPhase, before.ChannelPhase);
  EXPECT_EQ(after.ChannelStatus, before.ChannelStatus);
  EXPECT_EQ(after.BoardWord, before.BoardWord);
  EXPECT_EQ(after.ChargerState, before.ChargerState);
  EXPECT_EQ(after.AuxCurrentMa, before.AuxCurrentMa);
  EXPECT_EQ(after.AuxVoltageMv, before.AuxVoltageMv);
  EXPECT_EQ(after.PowerWord, before.PowerWord);
}

TEST_F(Poll, SilentCharger) {
  Identified("SIM001,kind=direct2c");
  const ChargerInfo before = info_;
  // Taken before the silence, so the difference below counts only the frames of the failed poll.
  const int frames = Frames();
  Sim("fault silent on");
  EXPECT_FALSE(PollCharger(link_, info_));
  ExpectLiveFieldsKept(before, info_);
  // Three frames for one poll, against the single frame of a silent control unit in the next test.
  EXPECT_EQ(Frames() - frames, 3) << "a direct status read retries a silent board";
  EXPECT_TRUE(link_.TimeoutErr);
  EXPECT_TRUE(link_.MaxRetryErr);
  EXPECT_EQ(link_.ErrMsg, "SENDOUT: No response from device - STATUS: max attempt exceeded");
  // The liveness test, not the poll, decides the charger is gone.
  EXPECT_FALSE(DetectCharger(link_, info_));
  // Mode 0 after the failed detection makes the next poll fail too.
  EXPECT_EQ(link_.Mode, 0);
  EXPECT_FALSE(PollCharger(link_, info_));
}

TEST_F(Poll, SilentControlUnit) {
  Identified("SIM001,kind=unit,config=C4");
  const ChargerInfo before = info_;
  const int frames = Frames();
  Sim("fault silent on");
  EXPECT_FALSE(PollCharger(link_, info_));
  ExpectLiveFieldsKept(before, info_);
  // Without retries the error text has no "STATUS: max attempt exceeded" part and MaxRetryErr
  // stays false.
  EXPECT_EQ(Frames() - frames, 1) << "the unit's status is not retried";
  EXPECT_EQ(link_.TimeoutMs, 1000);
  EXPECT_TRUE(link_.TimeoutErr);
  EXPECT_FALSE(link_.MaxRetryErr);
  EXPECT_EQ(link_.ErrMsg, "SENDOUT: No response from device");
}

TEST_F(Poll, GarbledReplies) {
  Identified("SIM001,kind=direct2e");
  const ChargerInfo before = info_;
  Sim("fault badsum on");
  PollCharger(link_, info_);
  ExpectLiveFieldsKept(before, info_);
  EXPECT_TRUE(link_.ChecksumErr);
  EXPECT_EQ(link_.ErrMsg, "STATUS: wrong checksum received");
  Sim("fault badsum off");

  // Replies with a good checksum but fields that are no numbers, or too few.
  for (const char* payload : {"$2,x,y,zz,,*", "$2*", "$junk*", "$4,1,2*", "$2,99999999999,3,8,0,1,2,3,4*"}) {
    // BuildFrame gives each payload a correct checksum, so any trouble must come from parsing;
    // 99999999999 does not fit in a 32-bit int.
    const QString frame = BuildFrame(QString::fromLatin1(payload));
    // The frame's own line end is trimmed off and the command carries the escaped text "\r\n"
    // instead.
    Sim("fault reply " + frame.trimmed() + "\\r\\n");
    PollCharger(link_, info_);
    EXPECT_FALSE(link_.ChecksumErr) << payload;
    // Only a negative phase is ruled out for any channel 1 to 8, whatever the parser keeps from
    // such a reply.
    for (int k = 1; k <= 8; ++k) EXPECT_GE(info_.ChannelPhase[k], 0) << payload;
  }
  // Line noise that is no frame at all counts as a resend notice.
  Sim("fault reply \\x07noise\\r\\n");
  PollCharger(link_, info_);
  EXPECT_EQ(link_.ErrMsg, "");
  EXPECT_EQ(info_.ChannelPhase[1], kPhaseCCCharge) << "the resent frame got the real status";
}

TEST_F(Poll, RefusingCharger) {
  Identified("SIM001,kind=direct2c");
  const ChargerInfo before = info_;
  Sim("set refuse STATUS");
  PollCharger(link_, info_);
  ExpectLiveFieldsKept(before, info_);
  EXPECT_EQ(link_.ErrMsg, "") << "a refused status leaves no text";
  EXPECT_FALSE(link_.WrongCmdErr || link_.ChecksumErr || link_.MaxRetryErr || link_.TimeoutErr);

  Identified("SIM001,kind=unit,config=C4");
  Sim("set bat1.phase 3");
  PollCharger(link_, info_);
  // The snapshot comes after a successful poll with bat1 in phase 3, so the refused poll below is
  // checked against live values.
  const ChargerInfo polled = info_;
  Sim("set refuse HMI_STAT");
  PollCharger(link_, info_);
  // "$HMI_W*" passes the unit-status check; its one field changes nothing.
  ExpectLiveFieldsKept(polled, info_);
  EXPECT_EQ(link_.ErrMsg, "");
}

TEST_F(Poll, ChargerUnpluggedDuringPolling) {
  Identified("SIM001,kind=direct2c");
  ASSERT_TRUE(SimAnswer("unplug SIM001").startsWith("OK"));
  // Waiting until the adapter is gone makes the poll run against a missing device, not a slow one.
  ASSERT_TRUE(sim_.WaitForAdapter(serial_, false));
  const ChargerInfo before = info_;
  PollCharger(link_, info_);
  ExpectLiveFieldsKept(before, info_);
  EXPECT_FALSE(link_.ErrMsg.isEmpty());
  EXPECT_TRUE(link_.ErrMsg.startsWith("SENDOUT: ")) << link_.ErrMsg.toStdString();
  EXPECT_FALSE(DetectCharger(link_, info_));
  EXPECT_EQ(link_.Mode, 0);
}

}  // namespace
