// Identification of every kind of charger that chargersim plays, on a real
// pseudo-terminal: direct boards and control units, and a change of charger
// on the same adapter.
#include <gtest/gtest.h>

#include "charger_comm/qx_protocol.h"
#include "tests/support/sim_link_fixture.h"

using namespace mQXProtocol;

namespace {

// Uses the link_ and info_ members, the simulator start, switch and restart helpers, Sim commands
// and the Frames count from SimLinkTest.
class Identify : public testsupport::SimLinkTest {};

// Each case pairs a simulator spec with what detection and ReadChargerInfo must report. Mode is 1
// for direct boards and 2 for control units. A map listed shorter than nine entries is zero-filled
// by aggregate initialisation.
struct KindCase {
  const char* spec;  // chargersim --charger
  int mode;
  const char* model;
  const char* serial;
  const char* firmware;
  const char* unitVersion;
  const char* board1;
  const char* board2;
  int16_t channels;
  int16_t extended;
  int16_t boardMask;
  int16_t auxBoard;
  std::array<int16_t, 9> map;
};

// A unit's firmware text joins the unit and board versions with '-'. A missing board 1 leaves a
// blank, as in "3.09- -1.49", while a missing board 2 leaves its part out. Date 150324 is expected
// as 15 March 2024.
const KindCase kKinds[] = {
    {"SIM001,kind=direct2c,model=QXPL5,serial=C-1001,version=1.10,ident2=ID2,ident3=ID3,date=150324",
     1, "QXPL5", "C-1001", "1.10", "", "1.10", "", 2, kFalse, 1, 1, {0, 0x11, 0x12}},
    {"SIM001,kind=direct2e,model=QXPL5E,serial=E-2002,version=2.20,ident2=ID2,ident3=ID3,date=150324",
     1, "QXPL5E", "E-2002", "2.20", "", "2.20", "", 2, kTrue, 1, 1, {0, 0x11, 0x12}},
    {"SIM001,kind=direct4,model=QXN4D,serial=F-3003,version=1.40,ident2=ID2,ident3=ID3,date=150324",
     1, "QXN4D", "F-3003", "1.40", "", "1.40", "", 4, kFalse, 1, 1, {0, 0x11, 0x12, 0x13, 0x14}},
    {"SIM001,kind=direct4,extended=1,model=QXN4DX,serial=F-3004,version=1.41,ident2=ID2,ident3=ID3,"
     "date=150324",
     1, "QXN4DX", "F-3004", "1.41", "", "1.41", "", 4, kTrue, 1, 1, {0, 0x11, 0x12, 0x13, 0x14}},
    {"SIM001,kind=unit,config=C4,model=QXN4DM,serial=U-4004,version=3.05,b1.version=1.42,"
     "b2.version=1.43,ident2=ID2,ident3=ID3,date=150324",
     2, "QXN4DM", "U-4004", "3.05-1.42-1.43", "3.05", "1.42", "1.43", 4, kTrue, 3, 0,
     {0, 0x11, 0x12, 0x21, 0x22}},
    {"SIM001,kind=unit,config=C8,model=QXN8D,serial=U-5005,version=3.06,b1.version=1.44,"
     "b2.version=1.45,ident2=ID2,ident3=ID3,date=150324",
     2, "QXN8D", "U-5005", "3.06-1.44-1.45", "3.06", "1.44", "1.45", 8, kTrue, 15, 0, {}},
    // Ten-digit codes: classic status; the board versions come from their parameters.
    {"SIM001,kind=unit,config=9850000000,model=QXN8DY-A,serial=U-6006,version=3.07,b1.version=1.46,"
     "ident2=ID2,ident3=ID3,date=150324",
     2, "QXN8DY-A", "U-6006", "3.07-1.46", "3.07", "1.46", "", 3, kFalse, 1, 0, {0, 0x11, 0x12, 0x13}},
    {"SIM001,kind=unit,config=9856112341,model=QXN8DY-B,serial=U-7007,version=3.08,b1.version=1.47,"
     "b2.version=1.48,ident2=ID2,ident3=ID3,date=150324",
     2, "QXN8DY-B", "U-7007", "3.08-1.47-1.48", "3.08", "1.47", "1.48", 8, kFalse, 3, 2,
     {0, 0x11, 0x12, 0x13, 0x14, 0x21, 0x22, 0x23, 0x24}},
    {"SIM001,kind=unit,config=0000098560,model=QXN4DM,serial=U-8008,version=3.09,b2.version=1.49,"
     "ident2=ID2,ident3=ID3,date=150324",
     2, "QXN4DM", "U-8008", "3.09- -1.49", "3.09", "", "1.49", 4, kFalse, 2, 0,
     {0, 0x21, 0x22, 0x23, 0x24}},
};

// The first detection reports Changed, because info_ starts with an empty serial. ReadChargerInfo
// then clears Changed, and a second detection of the same charger leaves it clear.
TEST_F(Identify, EveryKindGivesWhatTheChargerWasGiven) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.spec);
    ASSERT_TRUE(SwitchTo(k.spec));
    ASSERT_TRUE(DetectCharger(link_, info_));
    EXPECT_EQ(link_.Mode, k.mode);
    EXPECT_EQ(info_.Changed, kTrue) << "a first charger differs from the empty serial";
    ReadChargerInfo(link_, info_);
    EXPECT_EQ(info_.Model, k.model);
    EXPECT_EQ(info_.Serial, k.serial);
    EXPECT_EQ(info_.IdentText2, "ID2");
    EXPECT_EQ(info_.IdentText3, "ID3");
    EXPECT_EQ(info_.DateCode, QDate(2024, 3, 15));
    EXPECT_EQ(info_.FirmwareText, k.firmware);
    EXPECT_EQ(info_.UnitVersion, k.unitVersion);
    EXPECT_EQ(info_.Board1Version, k.board1);
    EXPECT_EQ(info_.Board2Version, k.board2);
    EXPECT_EQ(info_.ChannelCount, k.channels);
    EXPECT_EQ(info_.ExtendedStatus, k.extended);
    EXPECT_EQ(info_.BoardMask, k.boardMask);
    EXPECT_EQ(info_.AuxBoard, k.auxBoard);
    EXPECT_EQ(info_.ChannelMap, k.map);
    EXPECT_EQ(info_.Changed, kFalse);

    // The same charger again: found, and not taken for another one.
    ASSERT_TRUE(DetectCharger(link_, info_));
    EXPECT_EQ(info_.Changed, kFalse);
    EXPECT_EQ(link_.Mode, k.mode);
  }
}

// The first detection costs two frames. The second costs one more, because a board that answered
// before is asked in its own mode first. Detection leaves no timeout override behind.
TEST_F(Identify, ProbesTheUnitFirstThenTheBoardInItsOwnModeFirst) {
  ASSERT_TRUE(StartSim("SIM001,kind=direct2e"));
  ASSERT_TRUE(DetectCharger(link_, info_));
  EXPECT_EQ(link_.Mode, 1);
  EXPECT_EQ(Frames(), 2) << "unit parameter 6 (refused), then board parameter 47";
  EXPECT_EQ(link_.TimeoutOverrideMs, 0);
  ASSERT_TRUE(DetectCharger(link_, info_));
  EXPECT_EQ(Frames(), 3) << "a board that answered before is asked first";

  // A classic board does not know parameter 47: 26 is asked next.
  ASSERT_TRUE(SwitchTo("SIM001,kind=direct2c,serial=C-77"));
  EXPECT_EQ(ReadChargerIdentity(link_, 250), "C-77");
  EXPECT_EQ(link_.Mode, 1);
  EXPECT_EQ(Frames(), 3);
}

// Changed is preset so the failed detection can be seen to leave info_ alone.
TEST_F(Identify, SilentChargerIsNotFound) {
  ASSERT_TRUE(StartSim("SIM001,kind=unit"));
  Sim("fault silent on");
  info_.Serial = "KEEP";
  info_.Changed = kTrue;
  EXPECT_FALSE(DetectCharger(link_, info_));
  EXPECT_EQ(link_.Mode, 0);
  EXPECT_EQ(info_.Changed, kTrue) << "left as it was";
  EXPECT_EQ(link_.TimeoutOverrideMs, 0);
  EXPECT_EQ(link_.TimeoutMs, 250) << "the probe waits 250 ms per transaction";
  EXPECT_EQ(Frames(), 9) << "three probes of three transactions";
  EXPECT_TRUE(link_.TimeoutErr);
}

// Sim set commands change the charger without restarting the simulator, and detection notices the
// new serial. After RestartSim a direct board replaces the unit, and UnitVersion is emptied.
TEST_F(Identify, FollowsTheChargerOnTheAdapter) {
  ASSERT_TRUE(StartSim("SIM001,kind=direct2c,serial=C-1"));
  ASSERT_TRUE(DetectCharger(link_, info_));
  ReadChargerInfo(link_, info_);
  ASSERT_EQ(link_.Mode, 1);

  // Another charger answers on the same port: a control unit.
  Sim("set kind unit");
  Sim("set serial U-2");
  Sim("set config C4");
  ASSERT_TRUE(DetectCharger(link_, info_));
  EXPECT_EQ(link_.Mode, 2);
  EXPECT_EQ(info_.Changed, kTrue);
  ReadChargerInfo(link_, info_);
  EXPECT_EQ(info_.Serial, "U-2");
  EXPECT_EQ(info_.ChannelCount, 4);
  EXPECT_EQ(info_.Changed, kFalse);

  // The simulator ends and comes back with a 4-channel board on the same serial.
  ASSERT_TRUE(RestartSim("SIM001,kind=direct4,serial=F-3,model=QXN4D"));
  ASSERT_TRUE(DetectCharger(link_, info_));
  EXPECT_EQ(link_.Mode, 1);
  EXPECT_EQ(info_.Changed, kTrue);
  ReadChargerInfo(link_, info_);
  EXPECT_EQ(info_.Serial, "F-3");
  EXPECT_EQ(info_.Model, "QXN4D");
  EXPECT_EQ(info_.ChannelCount, 4);
  EXPECT_EQ(info_.UnitVersion, "");
}

TEST_F(Identify, UnitWithoutConfigurationKeepsItsModel) {
  ASSERT_TRUE(StartSim("SIM001,kind=unit,serial=U-9,model=NEWMODEL"));
  ASSERT_TRUE(DetectCharger(link_, info_));
  // With parameter 7 unset, the model is kept and the channel count and board mask read as zero.
  Sim("set param7 -");
  info_.Model = "OLDMODEL";
  ReadChargerInfo(link_, info_);
  EXPECT_EQ(info_.Model, "OLDMODEL") << "the three reads went to parameter 7";
  EXPECT_EQ(info_.ChannelCount, 0);
  EXPECT_EQ(info_.BoardMask, 0);
  EXPECT_EQ(info_.Serial, "U-9");
  EXPECT_EQ(info_.FirmwareText, "3.05- ") << "no board 1, nothing for board 2";
}

TEST_F(Identify, UnreadableBoardVersions) {
  ASSERT_TRUE(StartSim("SIM001,kind=unit,config=C4,version=3.05"));
  ASSERT_TRUE(DetectCharger(link_, info_));
  Sim("set refuse VERSIO");
  ReadChargerInfo(link_, info_);
  EXPECT_EQ(info_.FirmwareText, "3.05-\?\?\?-\?\?\?");
  EXPECT_EQ(info_.Board1Version, "???");
  EXPECT_EQ(info_.Board2Version, "???");
  EXPECT_EQ(link_.ErrMsg, "Wrong command");
}

}  // namespace
