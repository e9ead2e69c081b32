// The per-charger sample database when it is damaged, and the charge log's
// seconds, which never go back whatever the channel table's time axis does.
#include <QDir>
#include <QFile>

#include "charger_logging/mdboperations_qxlog.h"
#include "charger_logging/qxlog_damage.h"
#include "tests/databases/db_test_support.h"

using namespace dbtest;
using namespace mDBOperations;

namespace {

const QDateTime kStart(QDate(2024, 3, 7), QTime(10, 0, 0));
constexpr qint16 kSlot = 1;
constexpr qint32 kCharge = 77;

class SampleDbFaultsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    QDir().mkpath(LogFolder());
  }
  void OpenAll() {
    for (qint16 ch = 1; ch <= kChannels; ++ch) OpenLogDB(kSlot, ch);
  }
  QList<int> LogSecs() {
    QList<int> secs;
    for (const QVariantList& r : Rows(SessionLogPath(kCharge), "SELECT Sec FROM ZyLog ORDER BY Sec"))
      secs.append(r.value(0).toInt());
    return secs;
  }
};

TEST_F(SampleDbFaultsTest, TheChargeLogTakesNoSampleAtOrBelowItsLastSecond) {
  CreateQXLogDB(kSlot);
  OpenAll();
  ASSERT_TRUE(OpenBckLogDB(2, kCharge, true));
  EXPECT_FALSE(LastBckLogSecond(2));  // empty
  EXPECT_FALSE(LastBckLogSecond(3));  // closed
  // A charge at second 40, then a time axis that started again too late.
  const struct {
    int count;
    int seconds;
  } samples[] = {{0, 0}, {1, 35}, {2, 40}, {3, 38}, {4, 40}, {5, 12}, {6, 45}};
  for (const auto& s : samples)
    LogChannelSample(s.count, kStart, kStart.addSecs(s.seconds), 2, 12000, 1500, 3001, 3002, 3003, 3004,
                     25.0f, 3, true);
  EXPECT_EQ(LogSecs(), (QList<int>{0, 35, 40, 45}));
  EXPECT_EQ(LastBckLogSecond(2), 45);
  // The channel table keeps what its own key allows.
  EXPECT_EQ(Rows(QXLogDBPath(kSlot), "SELECT Count(*) FROM B2").value(0).value(0).toInt(), 6);
}

TEST_F(SampleDbFaultsTest, ADamagedFileIsToldAsDamageAndARemadeOneIsNot) {
  // Not a database at all, as a file overwritten from its start.
  {
    QFile f(QXLogDBPath(kSlot));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, char(0x5A)));
  }
  EXPECT_FALSE(QXLogDBReportsDamage());
  OpenLogDB(kSlot, 1);
  EXPECT_TRUE(QXLogDBReportsDamage());
  EXPECT_EQ(BEConnection().LastError().number, kErrNotADatabase);

  CloseLogDB(1);
  CloseBEConnection();
  CreateQXLogDB(kSlot);
  OpenAll();
  EXPECT_FALSE(QXLogDBReportsDamage());
  for (qint16 ch = 1; ch <= kChannels; ++ch) EXPECT_EQ(ChannelLogRs(ch).State(), 1) << ch;

  const struct {
    int number;
    bool damaged;
  } errors[] = {{11, true}, {26, true}, {19, false}, {5, false}, {1, false}, {3704, false}};
  for (const auto& e : errors)
    EXPECT_EQ(IsDamagedFileError(localdb::DbError{e.number, QStringLiteral("x")}), e.damaged) << e.number;
}

}  // namespace
