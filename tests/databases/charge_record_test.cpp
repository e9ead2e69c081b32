// Charge records: added with the stored model and serial, found again by
// battery and date (quotes and all), marked complete.
#include "charger_logging/logging_status.h"
#include "charger_logging/mdboperations_charge.h"
#include "common/mdboperations.h"
#include "tests/databases/db_test_support.h"

using namespace dbtest;
using namespace mDBOperations;

namespace {

const QDateTime kFirst(QDate(2024, 3, 7), QTime(10, 0, 0));

class ChargeRecordTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    CreateFleetLogDB();
    ASSERT_TRUE(OpenFleetDB(false));
  }
  qint32 Add(const QString& model, const QString& serno, const QDateTime& date) {
    qint32 id = -1;
    AddChargeRecord(model, serno, date, 12, 2200, 35, 0x00C0, 7, 2400, id);
    return id;
  }
  QVariantList Row(qint32 id, const QString& columns) {
    return Rows(FleetDbPath(), "SELECT " + columns + " FROM Datalog WHERE ID = ?", {id}).value(0);
  }
  void ExpectTableLeftPlain() {
    EXPECT_TRUE(FleetTableRs().CurrentFilter().IsEmpty());
    EXPECT_TRUE(FleetTableRs().Sort().isEmpty());
  }
};

TEST_F(ChargeRecordTest, TheRecordHoldsWhatTheBackEndSaw) {
  const qint32 id = Add("  BP-4711  ", "00123-15  ", kFirst.addMSecs(250));
  EXPECT_EQ(id, 1);
  EXPECT_EQ(Row(id, "Model, Serno, ChDate, CCount, FCC, SOC, DesCap, BStat, PStat, ChgEnd, "
                    "BAnalysis"),
            (QVariantList{"BP-4711", "00123-15", "2024-03-07 10:00:00", 12, 2200, 35, 2400, 0x00C0,
                          7, 0, 0}));
  EXPECT_TRUE(Row(id, "SOH").value(0).isNull());
  ExpectTableLeftPlain();
}

TEST_F(ChargeRecordTest, ModelsAndSerialsAreCutTrimmedAndFoundWithTheirQuotes) {
  struct Case {
    QString model, serno;
    QString storedModel, storedSerno;
  };
  const QList<Case> cases = {
      {"X'7", "1", "X'7", "1"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234 5678", "2", "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", "2"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ123 45", "3", "ABCDEFGHIJKLMNOPQRSTUVWXYZ123", "3"},
      {"M') OR ('1'='1", "4'", "M') OR ('1'='1", "4'"},
      {"Q\"uote", "'; DROP TABLE Datalog; --", "Q\"uote", "'; DROP TA"},
  };
  for (int i = 0; i < cases.size(); ++i) {
    const qint32 id = Add(cases[i].model, cases[i].serno, kFirst.addDays(i));
    ASSERT_GT(id, 0) << i;
    EXPECT_EQ(Row(id, "Model, Serno"), (QVariantList{cases[i].storedModel, cases[i].storedSerno}))
        << i;
  }
  EXPECT_EQ(Rows(FleetDbPath(), "SELECT count(*) FROM Datalog").value(0).value(0), cases.size());
  ExpectTableLeftPlain();
}

TEST_F(ChargeRecordTest, TheSameBatteryAgainGetsItsNewRecord) {
  const qint32 first = Add("BP", "00123-15", kFirst);
  Add("Other", "9", kFirst.addSecs(30));
  const qint32 second = Add("BP", "00123-15", kFirst.addDays(1));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 3);
}

TEST_F(ChargeRecordTest, ModelAndSerialMatchWithoutRegardToCase) {
  Add("bp-4711", "ab12", kFirst);
  // The stored text keeps its case; comparisons in the file ignore it.
  EXPECT_EQ(Rows(FleetDbPath(), "SELECT count(*) FROM Datalog WHERE Model = ? AND Serno = ?",
                 {"BP-4711", "AB12"})
                .value(0)
                .value(0),
            1);
  ASSERT_TRUE(FleetTableRs().SetFilter(
      localdb::Filter::Where("MODEL", localdb::Op::Eq, "Bp-4711").And("serno", localdb::Op::Eq, "aB12")));
  EXPECT_EQ(FleetTableRs().RecordCount(), 1);
  FleetTableRs().ClearFilter();
}

TEST_F(ChargeRecordTest, NothingIsAddedWhileTheFleetDatabaseIsClosed) {
  CloseFleetDB();
  EXPECT_EQ(Add("BP", "1", kFirst), 0);
  SetChargeEnd(1);
  EXPECT_EQ(Rows(FleetDbPath(), "SELECT count(*) FROM Datalog").value(0).value(0), 0);
}

TEST_F(ChargeRecordTest, TheEndMarksOnlyItsOwnRecord) {
  const qint32 a = Add("BP", "1", kFirst);
  const qint32 b = Add("BP", "2", kFirst);
  SetChargeEnd(0);
  SetChargeEnd(b);
  EXPECT_EQ(Row(a, "ChgEnd").value(0), 0);
  EXPECT_EQ(Row(b, "ChgEnd").value(0), 1);
  ExpectTableLeftPlain();
  EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(ChargeRecordTest, ARecordAddedByAnotherBackEndCanBeEnded) {
  // A charge resumed here from another back-end's record, added after this
  // back-end read the table.
  ASSERT_TRUE(Exec(FleetDbPath(), "INSERT INTO Datalog (Model, Serno) VALUES ('BP', '7')"));
  SetChargeEnd(1);
  EXPECT_EQ(Row(1, "ChgEnd").value(0), 1);
  ExpectTableLeftPlain();
}

TEST_F(ChargeRecordTest, ARecordThatCannotBeWrittenIsToldOnceAndGivesNoId) {
  QStringList told;
  SetLogStatusHook([&told](const QString& t) { told.append(t); });
  ASSERT_TRUE(FleetConn().Execute("PRAGMA query_only = 1"));
  EXPECT_EQ(Add("BP", "1", kFirst), 0);
  EXPECT_EQ(Add("BP", "2", kFirst), 0);
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].startsWith("Charge records cannot be written to the fleet database"))
      << told[0].toStdString();
  ExpectTableLeftPlain();
  ASSERT_TRUE(FleetConn().Execute("PRAGMA query_only = 0"));
  EXPECT_EQ(Add("BP", "3", kFirst), 1);
}

}  // namespace
