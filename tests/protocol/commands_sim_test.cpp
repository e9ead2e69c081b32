// The command set against chargersim on a real pseudo-terminal: frames,
// addressing, retries, reply rules and the failure texts.
#include <gtest/gtest.h>

#include "charger_comm/qx_protocol.h"
#include "tests/support/sim_link_fixture.h"

using namespace mQXProtocol;

namespace {

// Mode picks the transport for link_: 1 talks to a board directly and 2 goes through a control
// unit. With 0, as one test shows, every command fails without sending.
class Commands : public testsupport::SimLinkTest {
 protected:
  void Direct(const QString& spec = "SIM001,kind=direct2e") {
    ASSERT_TRUE(StartSim(spec));
    link_.Mode = 1;
  }
  void Unit(const QString& spec = "SIM001,kind=unit,config=C4") {
    ASSERT_TRUE(StartSim(spec));
    link_.Mode = 2;
  }
  // The next reply the charger sends instead of its own: a frame with a good checksum.
  void NextReply(const QString& commandText) {
    // BuildFrame's trailing CR LF is trimmed and re-added in escaped form inside the command text,
    // so the simulator replaces exactly one reply.
    Sim("fault reply " + BuildFrame(commandText).trimmed() + "\\r\\n");
  }
};

TEST_F(Commands, UnitParameterFrameAndReplies) {
  Unit("SIM001,kind=unit,param6=1234");
  QString value;
  ASSERT_TRUE(ReadParameter(link_, 6, value));
  // Through a unit, the parameter request is wrapped in an HMI_PARAME frame and waits 2000 ms.
  EXPECT_EQ(link_.TxFrame, BuildFrame("$HMI_PARAME,6*"));
  EXPECT_EQ(link_.TimeoutMs, 2000);
  EXPECT_EQ(value, "1234");

  NextReply("$1234*");
  // A well-formed frame with the wrong content fails the read and leaves the caller's value
  // untouched.
  value = "kept";
  EXPECT_FALSE(ReadParameter(link_, 6, value));
  EXPECT_EQ(link_.ErrMsg, "PARAME_R: Unexpected answer");
  EXPECT_EQ(value, "kept");

  // Parameter 99 gets its own message, and neither a wrong command nor exhausted retries is
  // marked.
  EXPECT_FALSE(ReadParameter(link_, 99, value));
  EXPECT_EQ(link_.ErrMsg, "PARAME_R: wrong message");
  EXPECT_FALSE(link_.WrongCmdErr || link_.MaxRetryErr);
}

TEST_F(Commands, BoardCommandsBehindTheUnit) {
  Unit("SIM001,kind=unit,config=C4,b2.serial=B-2,b2.version=1.43");
  // In mode 2 a board index is required. Without one, each read fails before writing anything, yet
  // the battery read still zeroes its output.
  const int frames = Frames();
  QString payload;
  EXPECT_FALSE(ReadStatus(link_, payload)) << "no board given";
  EXPECT_FALSE(ReadVersion(link_, payload));
  int32_t word = 7;
  EXPECT_FALSE(ReadBatteryWord(link_, 1, 10, word));
  EXPECT_EQ(word, 0) << "the value of a failed read is 0";
  EXPECT_EQ(Frames(), frames) << "nothing was written";

  ASSERT_TRUE(ReadStatus(link_, payload, 1));
  EXPECT_EQ(link_.TxFrame, "$HMI_TOCB,1,$STATUS*08\r\n");
  EXPECT_EQ(link_.TimeoutMs, 2000);
  EXPECT_TRUE(payload.startsWith("4,")) << payload.toStdString();
  QString value;
  ASSERT_TRUE(ReadParameter(link_, 38, value, 1));
  EXPECT_EQ(value, "B-2");
  ASSERT_TRUE(ReadVersion(link_, value, 1));
  EXPECT_EQ(value, "1.43");

  // A gateway session: the board's own frames and the direct time-out.
  link_.TimeoutOverrideMs = 0;
  ASSERT_TRUE(HMIGatewayStart(link_, 1));
  EXPECT_EQ(link_.GatewayOn, kTrue);
  // With the gateway open, the same read goes out as the board's own frame, without the HMI
  // wrapper.
  ASSERT_TRUE(ReadParameter(link_, 38, value));
  EXPECT_EQ(link_.TxFrame, BuildFrame("$PARAME38*"));
  EXPECT_EQ(link_.TimeoutMs, 1000);
  EXPECT_EQ(value, "B-2");
  ASSERT_TRUE(HMIGatewayStop(link_));
  EXPECT_EQ(link_.GatewayOn, kFalse);

  // The unit refuses a board it does not have.
  ASSERT_TRUE(RestartSim("SIM001,kind=unit,config=9850000000"));
  link_.Mode = 2;
  EXPECT_FALSE(ReadStatus(link_, payload, 1));
  EXPECT_EQ(link_.ErrMsg, "");
  EXPECT_FALSE(HMIGatewayStart(link_, 1));
  EXPECT_TRUE(link_.WrongCmdErr);
  EXPECT_EQ(link_.ErrMsg, "HMI_GWAY_START: command not executed");
  EXPECT_EQ(link_.GatewayOn, kFalse);
}

TEST_F(Commands, NoChargerSendsNothing) {
  Direct();
  link_.Mode = 0;
  QString text;
  int32_t number = 0;
  // With mode 0, every command fails and the frame count stays the same.
  const int frames = Frames();
  EXPECT_FALSE(ReadStatus(link_, text));
  EXPECT_FALSE(ReadParameter(link_, 47, text));
  EXPECT_FALSE(ReadVersion(link_, text));
  EXPECT_FALSE(ReadPackVoltage(link_, 1, text));
  EXPECT_FALSE(ReadChargeCurrent(link_, 1, text));
  EXPECT_FALSE(ReadBatteryLong(link_, 1, 4, number));
  EXPECT_FALSE(ReadDebugData(link_, info_, 1, 1));
  EXPECT_EQ(Frames(), frames);
}

TEST_F(Commands, SilentChargerRetriesOnlyWhereTheCommandSaysSo) {
  Direct();
  Sim("fault silent on");
  struct Row {
    const char* name;
    std::function<bool(ChargerLink&)> call;
    int transactions;
    bool maxRetry;
    const char* errMsg;
  };
  QString text;
  ChargerInfo info;
  const Row rows[] = {
      {"ReadParameter", [&](ChargerLink& l) { return ReadParameter(l, 47, text); }, 3, true,
       "SENDOUT: No response from device"},
      {"ReadStatus", [&](ChargerLink& l) { return ReadStatus(l, text); }, 3, true,
       "SENDOUT: No response from device - STATUS: max attempt exceeded"},
      {"ReadVersion", [&](ChargerLink& l) { return ReadVersion(l, text); }, 1, false,
       "SENDOUT: No response from device"},
      {"ReadPackVoltage", [&](ChargerLink& l) { return ReadPackVoltage(l, 1, text); }, 1, false,
       "SENDOUT: No response from device"},
      {"ReadBatteryString", [&](ChargerLink& l) { return ReadBatteryString(l, 1, 33, text); }, 1,
       false, "SENDOUT: No response from device"},
      {"ReadDebugData", [&](ChargerLink& l) { return ReadDebugData(l, info, 2, 1); }, 1, false,
       "SENDOUT: No response from device"},
  };
  // On silence, only ReadParameter and ReadStatus retry, three transactions each, and only they
  // set MaxRetryErr. ReadStatus also appends its max-attempt text. The 250 ms override shows only
  // in ReadParameter's TimeoutMs; the other reads keep 1000 ms.
  link_.TimeoutOverrideMs = 250;  // honoured by parameter reads only
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int frames = Frames();
    EXPECT_FALSE(r.call(link_));
    EXPECT_EQ(Frames() - frames, r.transactions);
    EXPECT_TRUE(link_.TimeoutErr);
    EXPECT_EQ(bool(link_.MaxRetryErr), r.maxRetry);
    EXPECT_EQ(link_.ErrMsg, r.errMsg);
    EXPECT_EQ(link_.TimeoutMs, r.transactions == 3 && std::string(r.name) == "ReadParameter" ? 250 : 1000);
  }
  // A failed debug read clears the slot it was asked to fill, index 2 here.
  EXPECT_EQ(info.DebugValue1[2], 0);

  link_.Mode = 2;
  link_.GatewayOn = kTrue;
  EXPECT_FALSE(HMIGatewayStop(link_));
  // Stopping the gateway clears GatewayOn even when the unit never answers.
  EXPECT_EQ(link_.GatewayOn, kFalse) << "cleared even without an answer";
  EXPECT_EQ(link_.ErrMsg, "SENDOUT: No response from device");
}

TEST_F(Commands, WrongChecksumThreeTimes) {
  Direct();
  Sim("fault badsum on");
  QString text;
  int32_t number = 0;
  ChargerInfo info;
  struct Row {
    const char* text;
    std::function<bool()> call;
  };
  const Row rows[] = {
      {"STATUS: wrong checksum received", [&] { return ReadStatus(link_, text); }},
      {"PARAME_R: wrong checksum received", [&] { return ReadParameter(link_, 47, text); }},
      {"VERSIO: wrong checksum received", [&] { return ReadVersion(link_, text); }},
      {"READTE: wrong checksum received", [&] { return ReadPackVoltage(link_, 1, text); }},
      {"READCO: wrong checksum received", [&] { return ReadChargeCurrent(link_, 1, text); }},
      {"BATTEW: wrong checksum received", [&] { return ReadBatteryWord(link_, 1, 9, number); }},
      {"BATTEM: wrong checksum received", [&] { return ReadBatteryLong(link_, 1, 4, number); }},
      {"BATTES: wrong checksum received", [&] { return ReadBatteryString(link_, 1, 33, text); }},
      {"STATUS: wrong checksum received", [&] { return ReadDebugData(link_, info, 1, 1); }},
  };
  // On a bad checksum, every direct command tries three times and names its own command in the
  // message. ReadDebugData reports under the STATUS prefix.
  for (const Row& r : rows) {
    const int frames = Frames();
    EXPECT_FALSE(r.call()) << r.text;
    EXPECT_EQ(Frames() - frames, 3) << r.text;
    EXPECT_TRUE(link_.ChecksumErr) << r.text;
    EXPECT_EQ(link_.ErrMsg, r.text);
  }
  link_.Mode = 2;
  struct UnitRow {
    const char* text;
    std::function<bool()> call;
  };
  const UnitRow unitRows[] = {
      {"HMI_STAT: wrong checksum received", [&] { return ReadHMIStatus(link_, text); }},
      {"HMI_GWAY_START: wrong checksum received", [&] { return HMIGatewayStart(link_, 0); }},
      {"HMI_GWAY_STOP: wrong checksum received", [&] { return HMIGatewayStop(link_); }},
  };
  // Through a unit, only the message is checked, not the number of tries.
  for (const UnitRow& r : unitRows) {
    EXPECT_FALSE(r.call()) << r.text;
    EXPECT_EQ(link_.ErrMsg, r.text);
  }

  // Two bad replies and a good one: the command succeeds on its third try.
  ASSERT_TRUE(RestartSim("SIM001,kind=direct2e,serial=E-1"));
  link_.Mode = 1;
  // Each queued fault replaces one reply. The two bad frames use up the first two tries, and the
  // third try gets the simulator's own good answer.
  Sim("fault reply $E-1*00\\r\\n");
  Sim("fault reply $E-1*00\\r\\n");
  const int frames = Frames();
  ASSERT_TRUE(ReadParameter(link_, 47, text));
  EXPECT_EQ(text, "E-1");
  EXPECT_EQ(Frames() - frames, 3);
}

TEST_F(Commands, BatteryReads) {
  Direct("SIM001,kind=direct2e,bat1.reg8=65436,bat1.current=-100,bat1.voltage=12345");
  int32_t value = 0;
  ASSERT_TRUE(ReadBatteryWord(link_, 1, 10, value));
  // Register 10 goes out as the hex digits 0A at the end of the frame.
  EXPECT_EQ(link_.TxFrame, BuildFrame("$BATTEWA0A*"));
  EXPECT_EQ(value, -100) << "register 10 is signed";
  // Register 10 came back as -100 while register 8 keeps 65436, so one is read signed and the
  // other unsigned.
  ASSERT_TRUE(ReadBatteryWord(link_, 1, 8, value));
  EXPECT_EQ(value, 65436);
  ASSERT_TRUE(ReadBatteryLong(link_, 1, 4, value));
  EXPECT_EQ(value, 6);
  QString text;
  ASSERT_TRUE(ReadBatteryString(link_, 1, 33, text));
  EXPECT_EQ(text, "SIMPACK-3S");
  ASSERT_TRUE(ReadChargeCurrent(link_, 1, text));
  EXPECT_EQ(text, "-100");
  ASSERT_TRUE(ReadPackVoltage(link_, 1, text));
  EXPECT_EQ(text, "12345");

  // Channel 3 of a 2-channel board.
  value = 5;
  // Channel 3 on a two-channel board is refused as a wrong command, and value becomes 0 although
  // it was 5.
  EXPECT_FALSE(ReadBatteryWord(link_, 3, 9, value));
  EXPECT_EQ(value, 0) << "stored even when the read failed";
  EXPECT_TRUE(link_.WrongCmdErr);
  EXPECT_EQ(link_.ErrMsg, "BATTEW: wrong command or channel");

  // An analog battery: five cycles of $SMBUS_ERROR.
  Sim("set bat2.smart 0");
  const int frames = Frames();
  // A non-smart battery makes the read try five times. It then sets NoBattComm rather than
  // WrongCmdErr.
  EXPECT_FALSE(ReadBatteryWord(link_, 2, 9, value));
  EXPECT_EQ(Frames() - frames, 5);
  EXPECT_TRUE(link_.NoBattComm);
  EXPECT_FALSE(link_.WrongCmdErr);
  EXPECT_EQ(link_.ErrMsg, "BATTEW: no comm with battery");
}

TEST_F(Commands, DebugDataAndVersionRefusal) {
  Direct("SIM001,kind=direct2c,bat2.debug1=70000,bat2.debug2=-5,bat2.debug3=12");
  ChargerInfo info;
  // Channel 2's three debug values land in slot 4 of each DebugValue array, including a value
  // above 16 bits and a negative one.
  ASSERT_TRUE(ReadDebugData(link_, info, 4, 2));
  EXPECT_EQ(info.DebugValue1[4], 70000);
  EXPECT_EQ(info.DebugValue2[4], -5);
  EXPECT_EQ(info.DebugValue3[4], 12);
  // Channel 3 is refused, and slot 4 is zeroed rather than left from the earlier read.
  EXPECT_FALSE(ReadDebugData(link_, info, 4, 3));
  EXPECT_EQ(link_.ErrMsg, "DEBUG: wrong command");
  EXPECT_TRUE(link_.WrongCmdErr);
  EXPECT_EQ(info.DebugValue1[4], 0);
  EXPECT_EQ(info.DebugValue2[4], 0);
  EXPECT_EQ(info.DebugValue3[4], 0);

  QString version = "kept";
  EXPECT_FALSE(ReadVersion(link_, version)) << "a classic 2-channel board has no version command";
  EXPECT_EQ(link_.ErrMsg, "Wrong command");
  EXPECT_EQ(version, "kept");
}

}  // namespace
