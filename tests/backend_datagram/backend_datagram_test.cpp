// The battery datagrams: their text from the grid texts, the time stamp, the
// port, and the broadcast itself, by the window in this process and by Quenta
// polling chargersim. Everything that sends runs in this program's own network
// namespace (support/private_test_main.h) and listens on 0.0.0.0 there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QUdpSocket>
#include <memory>
#include <vector>

#include "backend/battery_datagram.h"
#include "backend/battery_values.h"
#include "backend/frm_main.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "tests/support/private_test_main.h"
#include "tests/support/qt_app.h"
#include "tests/support/quenta_fixture.h"

namespace {

using namespace BatteryValues;

#define SKIP_WITHOUT_PRIVATE_NETWORK()                                                     \
  if (!testsupport::InPrivateNetwork())                                                   \
  GTEST_SKIP() << "no network namespace of its own (unshare not permitted?): a test that " \
                  "broadcasts runs only there"

// Battery grid as the window builds it: rows 0 to 19 (with the debug rows),
// columns 0 to 8; the charger grid 5 x 2.
struct Grids {
  FlexGridModel bat;
  FlexGridModel charger;
  Grids() {
    bat.SetRows(20);
    bat.SetCols(9);
    charger.SetRows(5);
    charger.SetCols(2);
  }
  void Column(int channel, const QStringList& rows1to14) {
    for (int r = 0; r < rows1to14.size(); ++r) bat.SetTextMatrix(r + 1, channel, rows1to14[r]);
  }
};

QList<QByteArray> Fields(const QByteArray& datagram) { return datagram.split('|'); }

TEST(BatteryDatagramText, FieldsInOrderFromTheGridTexts) {
  const QString deg = QString(QChar(0xB0));
  Grids g;
  g.charger.SetTextMatrix(1, 1, QStringLiteral(" QXN8D "));
  g.charger.SetTextMatrix(2, 1, QStringLiteral("A1234   "));
  // A smart battery as the battery reading shows it.
  g.Column(3, {StatusRowText(3, false, 1850), "  PACK-DG ", SerialText(4711, (2014 - 1980) * 512 + 5 * 32 + 3),
               *FullCapacityText(4400), *StateOfChargeText(85), TimeToFullText(3, 45), *CurrentText(1850),
               *PackVoltageText(16420), *CellVoltageText(4105), *CellVoltageText(4106), *CellVoltageText(4104),
               *CellVoltageText(4105), "27.4 " + deg + "C", *CycleCountText(12)});
  // Debug rows never go out.
  for (int r = 15; r <= 19; ++r) g.bat.SetTextMatrix(r, 3, QStringLiteral("debug%1").arg(r));
  // An analog battery: empty cells stay empty fields.
  g.Column(6, {"CC-Charge", "n/a", "", "", "~ 45 %", "n/a", "1200 mA", "15800 mV"});
  // Texts go unescaped; a character Latin-1 cannot hold becomes "?".
  g.Column(8, {"a|b", QString::fromUtf8("€ ä"), " \tx "});

  // The expected datagrams, field by field.
  const auto joined = [](const QList<QByteArray>& fields) {
    QByteArray d = "$ORVANE|14.12.26 10:21:05";
    for (const QByteArray& f : fields) d += "|" + f;
    return d;
  };
  const QList<QByteArray> noBattery(14);
  struct Row {
    int channel;
    QByteArray expected;
  };
  const Row rows[] = {
      {3, joined({StatusRowText(3, false, 1850).toLatin1(), "PACK-DG", "#04711-14", "4400 mAh", "85 %",
                  TimeToFullText(3, 45).toLatin1(), "1850 mA", "16420 mV", "4105 mV", "4106 mV",
                  "4104 mV", "4105 mV", "27.4 \xB0" "C", "12 cycles", "QXN8D", "A1234", "3"})},
      {6, joined({"CC-Charge", "n/a", "", "", "~ 45 %", "n/a", "1200 mA", "15800 mV", "", "", "", "", "", "",
                  "QXN8D", "A1234", "6"})},
      {8, joined({"a|b", "? \xE4", "\tx", "", "", "", "", "", "", "", "", "", "", "", "QXN8D", "A1234", "8"})},
      {1, joined(noBattery + QList<QByteArray>{"QXN8D", "A1234", "1"})},
  };
  for (const Row& r : rows) {
    const QByteArray d = BatteryDatagram::Text(g.bat, g.charger, r.channel, "14.12.26 10:21:05");
    EXPECT_EQ(d.toStdString(), r.expected.toStdString()) << r.channel;
    EXPECT_FALSE(d.endsWith('\n') || d.endsWith('\r') || d.endsWith('|')) << r.channel;
  }
  // 19 fields, where no text holds a separator of its own.
  const QByteArray smart = BatteryDatagram::Text(g.bat, g.charger, 3, "x");
  ASSERT_EQ(Fields(smart).size(), BatteryDatagram::kFieldCount);
  EXPECT_EQ(Fields(smart)[14], "27.4 \xB0" "C");
  EXPECT_EQ(Fields(smart)[4], "#04711-14");
}

TEST(BatteryDatagramText, TimeStampIsShortDateAndLongTimeWithoutZone) {
  struct FormatRow {
    QString longTime, expected;
  };
  const FormatRow formats[] = {
      {"HH:mm:ss t", "HH:mm:ss"},
      {"h:mm:ss AP t", "h:mm:ss AP"},
      {"t HH:mm:ss", "HH:mm:ss"},
      {"H:mm:ss (t)", "H:mm:ss"},
      {"HH:mm:ss tttt", "HH:mm:ss"},
      {"HH:mm:ss", "HH:mm:ss"},
      {"HH 'o''clock and time' mm", "HH 'o''clock and time' mm"},
      {"H'h'mm t", "H'h'mm"},
  };
  for (const FormatRow& r : formats)
    EXPECT_EQ(BatteryDatagram::TimeFormatWithoutZone(r.longTime), r.expected) << r.longTime.toStdString();

  const QDateTime at(QDate(2026, 12, 14), QTime(10, 21, 5));
  struct StampRow {
    const char* locale;
    QString expected;
  };
  const StampRow stamps[] = {
      {"de_DE", "14.12.26 10:21:05"},
      {"en_US", "12/14/26 10:21:05 AM"},
      {"en_GB", "14/12/2026 10:21:05"},
      {"zh_CN", "2026/12/14 10:21:05"},
  };
  for (const StampRow& r : stamps)
    EXPECT_EQ(BatteryDatagram::TimeStamp(at, QLocale(r.locale)), r.expected) << r.locale;
}

TEST(BatteryDatagramText, PortsOutsideOneTo65535SendNothing) {
  const std::pair<qint32, quint16> rows[] = {{-1, 0},     {0, 0},         {1, 1},           {4711, 4711},
                                             {65535, 65535}, {65536, 0}, {70000, 0}, {INT32_MIN, 0}};
  for (const auto& [port, expected] : rows) EXPECT_EQ(BatteryDatagram::DestinationPort(port), expected) << port;
}

// ---- Sending ---------------------------------------------------------------

class FixedClock : public BackendClock {
 public:
  QDateTime Now() const override { return QDateTime(QDate(2026, 12, 14), QTime(10, 21, 5)); }
};

// A listener on 0.0.0.0 inside the namespace.
class Listener {
 public:
  explicit Listener(quint16 port) { bound_ = socket_.bind(QHostAddress::AnyIPv4, port); }
  bool bound() const { return bound_; }
  // Everything that came so far, after events had a chance to run.
  std::vector<QByteArray> Take(int waitMs = 0) {
    QDeadlineTimer deadline(waitMs);
    do {
      QCoreApplication::processEvents();
      while (socket_.hasPendingDatagrams()) got_.push_back(socket_.receiveDatagram().data());
      if (!got_.empty() || deadline.hasExpired()) break;
      socket_.waitForReadyRead(50);
    } while (true);
    std::vector<QByteArray> out;
    out.swap(got_);
    return out;
  }

 private:
  QUdpSocket socket_;
  bool bound_ = false;
  std::vector<QByteArray> got_;
};

class DatagramSendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::EnsureQApplication(); }
  void SetUp() override {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    w_ = std::make_unique<frmMain>(clock_);
    w_->Slot = 2;
    w_->SetupBatteryGrid();
    w_->SetupChargerGrid();
    // As the start-up prepares the socket.
    w_->wskDataOut = new QUdpSocket(w_.get());
    w_->wskRemoteHost = QHostAddress(QHostAddress::Broadcast);
    w_->grCharger->Model()->SetTextMatrix(1, 1, "QXN8D");
    w_->grCharger->Model()->SetTextMatrix(2, 1, "A1234");
    w_->grBat->Model()->SetTextMatrix(1, 4, "CC-Charge");
    w_->grBat->Model()->SetTextMatrix(13, 4, QString::fromUtf8("27,4 °C"));
  }
  void TearDown() override {
    QLocale::setDefault(QLocale::system());
    mShareData::MonitorLinkRecs[2].UdpPort = 0;
  }
  void SetPort(qint32 port) { mShareData::MonitorLinkRecs[2].UdpPort = port; }

  FixedClock clock_;
  std::unique_ptr<frmMain> w_;
};

TEST_F(DatagramSendTest, OneDatagramToThePortOfTheRecordAsLastRead) {
  Listener first(47001), second(47002);
  ASSERT_TRUE(first.bound() && second.bound());
  // Rows 1 and 13 filled, the others never.
  const QByteArray expected =
      "$ORVANE|14.12.26 10:21:05|CC-Charge" + QByteArray(12, '|') + "27,4 \xB0" "C||QXN8D|A1234|4";

  SetPort(47001);
  w_->SendBatteryDatagram(4);
  std::vector<QByteArray> got = first.Take(3000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].toStdString(), expected.toStdString());
  EXPECT_EQ(w_->wskRemotePort, 47001);

  // A new port in the record: the next datagram goes there, and only there.
  SetPort(47002);
  w_->SendBatteryDatagram(4);
  got = second.Take(3000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].toStdString(), expected.toStdString());
  EXPECT_TRUE(first.Take(300).empty());

  // Ports outside 1 to 65535 send nothing, not even to the port before.
  for (qint32 port : {0, -1, 65536 + 47001}) {
    SetPort(port);
    w_->SendBatteryDatagram(4);
  }
  EXPECT_TRUE(first.Take(500).empty());
  EXPECT_TRUE(second.Take(500).empty());
}

// ---- Quenta broadcasting what it reads ------------------------------------

constexpr int kSlot = 3;
const QString kAdapter = QStringLiteral("SIM015");
const QString kModel = QStringLiteral("QXU8");
const QString kChargerSerial = QStringLiteral("U-4711");
// A control unit with two classic 4-channel boards: board 1 on front channels
// 1-4, board 2 on 5-8.
const QString kCharger = kAdapter + ",kind=unit,config=9856112340,model=" + kModel + ",serial=" +
                         kChargerSerial +
                         ",bat1.phase=0,bat2.phase=0,bat3.phase=0,bat4.phase=0,bat5.phase=0,"
                         "bat6.phase=0,bat7.phase=0,bat8.phase=0";

class QuentaDatagramTest : public testsupport::QuentaTest {
 protected:
  QuentaDatagramTest() : QuentaTest(kSlot) {}
};

// Datagrams of a listener gathered for a while, split into fields.
std::vector<QList<QByteArray>> Gather(Listener& l, int forMs) {
  std::vector<QList<QByteArray>> all;
  QDeadlineTimer deadline(forMs);
  while (!deadline.hasExpired())
    for (const QByteArray& d : l.Take(200)) all.push_back(Fields(d));
  return all;
}

TEST_F(QuentaDatagramTest, EveryTickBroadcastsEachPresentBatteryOnThePortOfTheRecord) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  Listener first(47011), second(47012);
  ASSERT_TRUE(first.bound() && second.bound());
  ASSERT_TRUE(sim_.Start({kCharger}, {"--speed", "5"})) << sim_.error().toStdString();
  ASSERT_EQ(sim_.Command("insert " + kAdapter + " 1 serial=4711,date=2014-05-03,model=PACK-DG,soc=40,cycles=33,fcc=4300"),
            "OK");
  ASSERT_EQ(sim_.Command("insert " + kAdapter + " 6 serial=9,smart=0,soc=60"), "OK");
  QString error;
  ASSERT_TRUE(monitor_.PrepareFiles(&error)) << error.toStdString();
  ASSERT_TRUE(monitor_.CreateMaps());
  monitor_.Assign(kAdapter, 47011);
  // The system locale of the back-end, for its time stamps.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LC_ALL", "de_DE.UTF-8");
  ASSERT_TRUE(quenta_.Start(kAdapter, environment));

  // Both sessions started, then some ticks.
  std::vector<QList<QByteArray>> got;
  QDeadlineTimer started(60000);
  const auto has = [&got](const char* channel) {
    for (const auto& f : got)
      if (f.value(18) == channel) return true;
    return false;
  };
  while (!(has("1") && has("6")) && !started.hasExpired())
    for (const auto& f : Gather(first, 500)) got.push_back(f);
  ASSERT_TRUE(has("1") && has("6")) << got.size() << " datagrams";
  got = Gather(first, 15000);
  ASSERT_GE(got.size(), 4u);

  const QRegularExpression stamp(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
  std::vector<QByteArray> channels;
  for (const auto& f : got) {
    ASSERT_EQ(f.size(), 19) << f.join('|').toStdString();
    EXPECT_EQ(f[0], "$ORVANE");
    EXPECT_TRUE(stamp.match(QString::fromLatin1(f[1])).hasMatch()) << f[1].toStdString();
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(f[1]), QStringLiteral("dd.MM.yy HH:mm:ss"))
                               .addYears(100);
    EXPECT_LE(std::abs(when.secsTo(QDateTime::currentDateTime())), 120) << f[1].toStdString();
    EXPECT_EQ(f[16], kModel.toLatin1());
    EXPECT_EQ(f[17], kChargerSerial.toLatin1());
    channels.push_back(f[18]);
    if (f[18] == "1") {
      EXPECT_EQ(f[3], "PACK-DG");
      EXPECT_EQ(f[4], "#04711-14");
      EXPECT_TRUE(f[9].endsWith(" mV")) << f[9].toStdString();
      EXPECT_TRUE(f[14].endsWith(" \xB0" "C")) << f[14].toStdString();
      EXPECT_TRUE(f[15].endsWith(" cycles")) << f[15].toStdString();
    } else {
      // An analog battery: what it cannot tell stays empty or n/a.
      EXPECT_EQ(f[18], "6");
      EXPECT_EQ(f[3], "n/a");
      EXPECT_EQ(f[4], "");
      EXPECT_EQ(f[5], "");
      EXPECT_TRUE(f[6].startsWith("~ ")) << f[6].toStdString();
      EXPECT_EQ(f[7], "n/a");
      EXPECT_TRUE(f[8].endsWith(" mA")) << f[8].toStdString();
      EXPECT_TRUE(f[9].endsWith(" mV")) << f[9].toStdString();
      for (int cell = 10; cell <= 13; ++cell) EXPECT_EQ(f[cell], "") << cell;
      EXPECT_EQ(f[14], "");
      EXPECT_EQ(f[15], "");
    }
  }
  // One datagram per present battery and tick: channel 1, then 6, every tick.
  for (size_t i = 1; i < channels.size(); ++i)
    EXPECT_NE(channels[i], channels[i - 1]) << "datagram " << i;

  // The monitor moves the port: the datagrams follow within a tick or two.
  monitor_.WriteFields([](mShareData::MonitorLinkRecord& r) { r.UdpPort = 47012; },
                       mShareData::MonitorField::UdpPort);
  ASSERT_FALSE(second.Take(20000).empty());
  first.Take(0);
  EXPECT_GE(Gather(second, 8000).size(), 2u);
  EXPECT_TRUE(first.Take(0).empty());

  // Port 0 stops them; a port beyond 65535 sends nothing either.
  for (qint32 port : {0, 65536 + 47012}) {
    monitor_.WriteFields([port](mShareData::MonitorLinkRecord& r) { r.UdpPort = port; },
                         mShareData::MonitorField::UdpPort);
    // What was under way when the port changed may still come.
    Gather(second, 7000);
    EXPECT_TRUE(Gather(second, 10000).empty()) << port;
    EXPECT_TRUE(first.Take(0).empty()) << port;
  }
  EXPECT_EQ(quenta_.process().state(), QProcess::Running);
}

}  // namespace
