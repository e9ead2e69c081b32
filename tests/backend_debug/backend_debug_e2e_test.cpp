// A back-end started with "DEBUG" against chargersim: the charging channel's
// debug table fills with the raw replies behind each logged sample, and each
// reply decodes to the value logged in the channel's sample row of the same
// second. The test plays the monitor.
#include <gtest/gtest.h>

#include <optional>

#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "tests/databases/db_test_support.h"
#include "tests/support/quenta_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using testsupport::WaitFor;
using Rows = QList<QVariantList>;

constexpr int kSlot = 3;
const QString kAdapter = QStringLiteral("SIM017");

// Reads the file through a connection of its own, as another process would;
// no rows while the file or the table is not there yet.
Rows Query(const QString& path, const QString& sql) {
  Rows rows;
  dbtest::Exec(path, sql, {}, &rows);
  return rows;
}

// The value of a battery-register reply "$hhhh*cs" CR LF; nullopt for any other text.
std::optional<int> RegisterValue(const QString& reply) {
  if (!reply.startsWith(QLatin1Char('$')) || !reply.endsWith(QLatin1String("\r\n"))) return {};
  const QString payload = reply.mid(1).section(QLatin1Char('*'), 0, 0);
  bool ok = false;
  const int value = payload.toInt(&ok, 16);
  if (payload.size() != 4 || !ok) return {};
  return value;
}

class BackendDebugE2ETest : public testsupport::QuentaTest {
 protected:
  BackendDebugE2ETest() : QuentaTest(kSlot) {}
};

TEST_F(BackendDebugE2ETest, TheChargingChannelsDebugTableHoldsTheRepliesBehindEachSample) {
  // A two-channel charger with a smart battery charging in channel 1 only.
  ASSERT_TRUE(sim_.Start({kAdapter}, {"--battery", kAdapter + " 1 soc=30", "--speed", "5"}))
      << sim_.error().toStdString();
  ASSERT_EQ(sim_.Command("remove " + kAdapter + " 2").left(2), "OK");
  QString error;
  ASSERT_TRUE(monitor_.PrepareFiles(&error)) << error.toStdString();
  ASSERT_TRUE(monitor_.CreateMaps());
  monitor_.Assign(kAdapter);
  ASSERT_TRUE(quenta_.Start(kAdapter, QProcessEnvironment::systemEnvironment(), {QStringLiteral("DEBUG")}));
  ASSERT_TRUE(monitor_.WaitForRecord(
      [](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == 1; }, 45000));

  const QString samples = mLibrary::GetLocalDataFolder() + QStringLiteral("QXLog%1.dat").arg(kSlot);
  const QString debugRows =
      QStringLiteral("SELECT Sec, CHS, CHS_RX, V_RX, I_RX, V1_RX, V2_RX, V3_RX, V4_RX, T_RX "
                     "FROM DBG_B1 ORDER BY Sec");
  ASSERT_TRUE(WaitFor([&] { return Query(samples, debugRows).size() >= 3; }, 120000));

  Rows tables;
  for (int ch = 1; ch <= 8; ++ch)
    tables << Query(samples, QStringLiteral("SELECT count(*) FROM DBG_B%1").arg(ch));
  ASSERT_EQ(tables.size(), 8) << "every channel has its debug table";
  for (int ch = 2; ch <= 8; ++ch) EXPECT_EQ(tables[ch - 1].value(0).toInt(), 0) << ch;

  // The debug rows first: every sample row they belong to is there by then.
  const Rows debug = Query(samples, debugRows);
  const Rows table = Query(samples, "SELECT Sec, V, I, V1, V2, V3, V4, T FROM B1 ORDER BY Sec");
  QHash<int, QVariantList> sampleAt;
  for (const QVariantList& row : table) sampleAt.insert(row.value(0).toInt(), row);

  // Reply column -> sample column, with the register value's meaning.
  struct Pair {
    int reply;
    int sample;
    std::function<double(int)> decode;
  };
  const auto same = [](int v) { return double(v); };
  const std::vector<Pair> pairs = {
      {3, 1, same},                                   // pack voltage, mV
      {4, 2, [](int v) { return double(qint16(v)); }},  // current, signed mA
      {5, 3, same}, {6, 4, same}, {7, 5, same}, {8, 6, same},  // cells, mV
      {9, 7, [](int v) { return (v - 2731) / 10.0; }},         // 0.1 K -> degrees C
  };
  for (const QVariantList& row : debug) {
    const int sec = row.value(0).toInt();
    SCOPED_TRACE(sec);
    // Second 0 is the start row of the charge, which has no replies.
    EXPECT_GT(sec, 0);
    ASSERT_TRUE(sampleAt.contains(sec)) << "a debug row without its sample row";
    EXPECT_GE(row.value(1).toInt(), 2) << "charging";
    EXPECT_LE(row.value(1).toInt(), 4) << "charging";
    // The status poll's frame, as it came from the charger.
    const QString status = row.value(2).toString();
    EXPECT_TRUE(status.startsWith("$2,") && status.endsWith("\r\n")) << status.toStdString();
    for (const Pair& p : pairs) {
      const QString reply = row.value(p.reply).toString();
      const std::optional<int> value = RegisterValue(reply);
      ASSERT_TRUE(value.has_value()) << "column " << p.reply << ": " << reply.toStdString();
      EXPECT_NEAR(p.decode(*value), sampleAt[sec].value(p.sample).toDouble(), 0.05)
          << "column " << p.reply << ": " << reply.toStdString();
    }
  }
}

}  // namespace
