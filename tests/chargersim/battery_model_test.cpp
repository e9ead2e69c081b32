/*
 * Exercises the simulated charger's battery side at two levels. SimBattery is tested alone,
 * stepped with Advance through Waiting, PreCharge, ConstantCurrent, ConstantVoltage and Full.
 * BatteryBay builds packs from BatterySpec strings and puts them into ChargerModel channels, which
 * it finds through a lookup callback. The single-pack tests check stage order, currents, cell and
 * pack voltages, timing, and which spec strings Parse refuses. The bay tests read results back the
 * way the back-end does, by running a model's status payload through the protocol decoder, and
 * also check a pack's registers, its shelf state after removal, and moves within and between
 * chargers.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "charger_comm/qx_protocol.h"
#include "tools/chargersim/battery_model.h"
#include "tools/chargersim/charger_model.h"

using chargersim::BatteryBay;
using chargersim::BatterySpec;
using chargersim::ChargerModel;
using chargersim::SimBattery;
using Stage = SimBattery::Stage;

namespace {

// Parses the spec and builds a pack from it; a refused spec fails the test with Parse's reason,
// but a pack is still returned from whatever the spec holds.
SimBattery Pack(const QString& spec) {
  BatterySpec s;
  QString why;
  EXPECT_TRUE(s.Parse(spec, &why)) << why.toStdString();
  return SimBattery(s);
}

// Advances in one-second steps until the stage changes or the limit passes;
// the simulated seconds it took.
double RunUntilChange(SimBattery& b, double limit) {
  // Each step is one simulated second with charging allowed, so the count is also the elapsed
  // time; if the limit is reached the stage is still the starting one and the caller's stage check
  // fails.
  const Stage start = b.stage();
  double t = 0;
  while (b.stage() == start && t < limit) {
    b.Advance(1, true);
    t += 1;
  }
  return t;
}

}  // namespace

TEST(SimBatteryTest, ChargesThroughEveryPhaseWithPlausibleValues) {
  SimBattery b = Pack("soc=1,fcc=4400,current=2000,precharge=300,end=100");
  EXPECT_EQ(b.stage(), Stage::Waiting);
  EXPECT_EQ(b.PhaseCode(), 1);

  struct Expect {
    Stage stage;
    int phase;
    int minMa, maxMa;
  };
  // The stages a pack at 1 % must pass in order, each with its phase code and the current seen on
  // arrival: exactly the 300 mA precharge value, exactly the 2000 mA set current, a tapering
  // current kept above the 100 mA end value, and none once full.
  const Expect kRoad[] = {{Stage::PreCharge, 2, 300, 300},
                          {Stage::ConstantCurrent, 3, 2000, 2000},
                          {Stage::ConstantVoltage, 4, 101, 2000},
                          {Stage::Full, 5, 0, 0}};
  double total = 0;
  int lastPackMv = 0;
  for (const Expect& e : kRoad) {
    // Each stage gets up to four simulated hours; total adds up the time taken to reach every
    // stage.
    total += RunUntilChange(b, 4 * 3600);
    ASSERT_EQ(b.stage(), e.stage) << "after " << total << " s";
    EXPECT_EQ(b.PhaseCode(), e.phase);
    EXPECT_GE(b.currentMa(), e.minMa);
    EXPECT_LE(b.currentMa(), e.maxMa);
    for (int c = 1; c <= 4; ++c) {
      EXPECT_GT(b.cellMv(c), 1000);
      EXPECT_LE(b.cellMv(c), 4220);
    }
    // From one stage to the next the pack voltage may fall by at most 100 mV.
    EXPECT_GE(b.packMv(), lastPackMv - 100);  // the pack only relaxes a little at "Full"
    lastPackMv = b.packMv();
  }
  EXPECT_GT(b.socPercent(), 99.0);
  // A whole charge of a 4400 mAh pack at 2 A takes hours, not minutes.
  EXPECT_GT(total, 2 * 3600);
  // 4400 mAh at 2000 mA is 2.2 h of constant current before any taper, which sets the two- and
  // four-hour bounds.
  EXPECT_LT(total, 4 * 3600);
  // Full stays full.
  b.Advance(3600, true);
  EXPECT_EQ(b.stage(), Stage::Full);
  EXPECT_EQ(b.currentMa(), 0);
  // 65535 is the time-to-full value a full pack must report, and bit 0x20 of its status word must
  // be set.
  EXPECT_EQ(b.timeToFullMin(), 65535);
  EXPECT_TRUE(b.statusWord() & 0x20);
}

TEST(SimBatteryTest, ConstantVoltageCurrentTapers) {
  // At 93 % the pack is already in constant voltage after its first second.
  SimBattery b = Pack("soc=93");
  b.Advance(1, true);
  ASSERT_EQ(b.stage(), Stage::ConstantVoltage);
  int last = b.currentMa();
  for (int i = 0; i < 10 && b.stage() == Stage::ConstantVoltage; ++i) {
    b.Advance(60, true);
    if (b.stage() != Stage::ConstantVoltage) break;
    // Each further minute in constant voltage must lower the current; the loop stops early once
    // the pack leaves that stage.
    EXPECT_LT(b.currentMa(), last);
    last = b.currentMa();
    // The four cell voltages must add up exactly to the pack voltage, with no rounding gap.
    EXPECT_EQ(b.cellMv(1) + b.cellMv(2) + b.cellMv(3) + b.cellMv(4), b.packMv());
  }
}

TEST(SimBatteryTest, WaitsWhileItMayNotChargeAndForItsPause) {
  // With a 30 s pause the pack is still Waiting at 20 s and charging at 40 s; at 50 % it skips
  // pre-charge and goes straight to constant current.
  SimBattery b = Pack("soc=50,pause=30");
  b.Advance(20, true);
  EXPECT_EQ(b.stage(), Stage::Waiting);
  EXPECT_EQ(b.currentMa(), 0);
  b.Advance(20, true);
  EXPECT_EQ(b.stage(), Stage::ConstantCurrent);
  // With false as the second argument charging is not allowed, and a charging pack drops back to
  // Waiting within five seconds.
  b.Advance(5, false);
  EXPECT_EQ(b.stage(), Stage::Waiting);
}

TEST(SimBatteryTest, SpecKeysAndRejectedValues) {
  BatterySpec s;
  QString why;
  ASSERT_TRUE(s.Parse("model=PACK X,serial=123,date=2015-06-01,design=5000,fcc=4800,cycles=7,smart=0", &why));
  EXPECT_EQ(s.model, "PACK X");
  EXPECT_EQ(s.serial, 123);
  EXPECT_FALSE(s.smart);
  SimBattery b(s);
  // Worked: (2015 − 1980) × 512 + 6 × 32 + 1 = 17920 + 192 + 1 = 18113.
  EXPECT_EQ(b.manufactureDate(), (2015 - 1980) * 512 + 6 * 32 + 1);
  // Each string must be refused: soc above 100, month 13, an entry without '=', an unknown key,
  // smart=2, and serial 70000.
  for (const char* bad : {"soc=101", "date=2015-13-01", "nokey", "color=red", "smart=2", "serial=70000"}) {
    BatterySpec t;
    EXPECT_FALSE(t.Parse(bad, &why)) << bad;
  }
}

// The bay puts packs into a charger's channels: the charger's status decodes
// to the pack's phase, and a section shared by two channels charges one
// battery at a time.
class BatteryBayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.Reset(chargersim::Kind::Direct2Classic);
    other_.Reset(chargersim::Kind::Direct4);
  }
  // Resolves the serials the bay is given: "C1" and "C2" map to the two models, and anything else
  // fills why and yields null.
  ChargerModel* Lookup(const QString& serial, QString* why) {
    if (serial == "C1") return &model_;
    if (serial == "C2") return &other_;
    *why = "no charger " + serial;
    return nullptr;
  }
  // Phase of a front channel as the back-end decodes the status reply.
  int16_t Decoded(int front) {
    // Fills a ChargerInfo for two front channels and has the protocol decoder parse model_'s
    // status payload, so the phase read back is the one the back-end would see; only charger C1 is
    // read.
    mQXProtocol::ChargerInfo info;
    info.ChannelCount = 2;
    info.BoardMask = 1;
    info.AuxBoard = 1;
    info.ChannelMap[1] = 0x11;
    info.ChannelMap[2] = 0x12;
    mQXProtocol::ApplyDirectStatus(info, QString::fromLatin1(model_.StatusPayload()));
    return info.ChannelPhase[front];
  }
  ChargerModel model_;
  ChargerModel other_;
};

TEST_F(BatteryBayTest, StatusFollowsThePhasesAndOneChannelOfASectionCharges) {
  // The bay reaches the chargers only through Lookup, so "C9" later fails with Lookup's message.
  BatteryBay bay([this](const QString& s, QString* why) { return Lookup(s, why); });
  QString why;
  ASSERT_TRUE(bay.Remove("C1", 2, &why)) << why.toStdString();  // the default battery out
  ASSERT_TRUE(bay.Insert("C1", 1, "serial=11,soc=2", &why)) << why.toStdString();
  ASSERT_TRUE(bay.Insert("C1", 2, "serial=12,soc=50", &why)) << why.toStdString();
  // Channel 2 already holds a pack, so a second insert there is refused.
  EXPECT_FALSE(bay.Insert("C1", 2, "serial=13", &why));
  EXPECT_FALSE(bay.Insert("C1", 3, "serial=13", &why));   // a 2-channel board
  // C9 is unknown to Lookup.
  EXPECT_FALSE(bay.Insert("C9", 1, "serial=13", &why));
  bay.Advance(1);
  EXPECT_EQ(Decoded(1), 2);  // pre-charge
  EXPECT_EQ(Decoded(2), 1);  // waits for the shared section
  // Speeds up simulated time so the pack at 2 % reaches Full within the loop's 1000 steps.
  ASSERT_TRUE(bay.SetSpeed(60, &why));
  int guard = 0;
  // The guard ends the loop after 1000 steps if channel 1 never reaches phase 5; the assert below
  // then fails.
  while (Decoded(1) != 5 && ++guard < 1000) {
    const int16_t p1 = Decoded(1);
    EXPECT_TRUE(p1 >= 2 && p1 <= 4) << p1;
    EXPECT_EQ(Decoded(2), 1);
    bay.Advance(10);
  }
  ASSERT_EQ(Decoded(1), 5);
  bay.Advance(1);
  EXPECT_EQ(Decoded(2), 3);  // its turn now
  EXPECT_EQ(Decoded(1), 5);

  // The registers a smart battery answers.
  chargersim::Battery* b = model_.FrontBattery(2);
  ASSERT_NE(b, nullptr);
  // A smart pack answers word 28 with its serial, text 33 with its model name, and words 10 and 9
  // with its current and pack voltage.
  EXPECT_EQ(b->words.value(28), 12);
  EXPECT_EQ(b->texts.value(33), QByteArray("SIMPACK-4S"));
  EXPECT_EQ(b->words.value(10), b->currentMa);
  EXPECT_EQ(b->words.value(9), b->packMv);

  // Taken out, it waits on the shelf with its charge; put back by its serial.
  ASSERT_TRUE(bay.Remove("C1", 2, &why));
  // An empty channel decodes as phase 0.
  EXPECT_EQ(Decoded(2), 0);
  ASSERT_TRUE(bay.Insert("C1", 2, "serial=12", &why));
  // The soc cut out of Describe's text is above the 50 % the pack started with, so the charge it
  // gained in channel 2 was kept while it sat on the shelf.
  EXPECT_GT(bay.Describe("C1", 2, &why).section("soc=", 1).section(' ', 0, 0).toDouble(), 50.0);
  // Moved within the charger.
  ASSERT_TRUE(bay.Remove("C1", 1, &why));
  // Channel 1 was emptied first, so the pack from channel 2 can move into it and carries on
  // charging there.
  ASSERT_TRUE(bay.Move("C1", 2, "C1", 1, &why)) << why.toStdString();
  bay.Advance(1);
  EXPECT_EQ(Decoded(2), 0);
  EXPECT_EQ(Decoded(1), 3);
}

TEST_F(BatteryBayTest, AnalogBatteryHasNoDigitalSession) {
  BatteryBay bay([this](const QString& s, QString* why) { return Lookup(s, why); });
  QString why;
  ASSERT_TRUE(bay.Insert("C1", 1, "serial=21,smart=0,soc=40", &why)) << why.toStdString();
  bay.Advance(1);
  chargersim::Battery* b = model_.FrontBattery(1);
  EXPECT_EQ(b->smart, 0);
  // At 40 % the four-cell pack still reads above 14000 mV, even though it has no digital session.
  EXPECT_GT(b->packMv, 14000);
  QString digital;
  ASSERT_TRUE(model_.GetField("bat1.digital", &digital, &why));
  EXPECT_EQ(digital, "0");
  // A pack with smart=0 answers this battery command with the SMBus error reply instead of data.
  const auto reply = model_.Answer("BATTEWA1C");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text, QByteArray("$SMBUS_ERROR*"));
}

TEST_F(BatteryBayTest, MovesToAnotherChargerWithItsCharge) {
  BatteryBay bay([this](const QString& s, QString* why) { return Lookup(s, why); });
  QString why;
  ASSERT_TRUE(bay.Insert("C1", 1, "serial=31,soc=60", &why)) << why.toStdString();
  // The raised speed lets ten seconds of Advance add measurable charge above the starting 60 %.
  ASSERT_TRUE(bay.SetSpeed(100, &why));
  bay.Advance(10);
  const double soc = bay.Describe("C1", 1, &why).section("soc=", 1).section(' ', 0, 0).toDouble();
  EXPECT_GT(soc, 60.0);
  EXPECT_FALSE(bay.Move("C1", 1, "C2", 5, &why));  // a 4-channel board
  EXPECT_FALSE(bay.Move("C1", 2, "C2", 3, &why));  // no battery there
  ASSERT_TRUE(bay.Move("C1", 1, "C2", 3, &why)) << why.toStdString();
  // Decoded reads only C1, so the channel the pack left now shows phase 0.
  EXPECT_EQ(Decoded(1), 0);
  // A short step lets the pack settle into the other charger before its registers are read.
  bay.Advance(0.1);
  // The moved pack keeps its serial 31 on the new charger.
  EXPECT_EQ(other_.FrontBattery(3)->words.value(28), 31);
  EXPECT_GE(bay.Describe("C2", 3, &why).section("soc=", 1).section(' ', 0, 0).toDouble(), soc);
  QString status;
  ASSERT_TRUE(other_.GetField("status3", &status, &why));
  // The low seven bits of status3 carry phase 3, the constant-current code.
  EXPECT_EQ(status.toInt() & 0x7F, 3);  // charging on its new channel
}
