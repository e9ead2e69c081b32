// The analysis of a stored charge, on real fleet and sample-log files in a
// temporary fleet folder.
#include <gtest/gtest.h>

#include <QDir>
#include <cmath>
#include <limits>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/recordset.h"
#include "common/ui_services.h"
#include "fleet/doctor_analysis.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

// Tests the charge analysis on a Datalog row and its sample log, both created under a temporary
// fleet folder. Each case inserts the row, writes the log and opens it in log slot 1. It then
// opens the row in a recordset filtered to its ID and runs doctor::AnalyzeChargeSession. Checks
// read the edited row, the phase statistics and the progress texts. Looped cases close the
// recordset and slot 1 before the next case, because each run opens both again. The DoctorFormulas
// tests call the pure formulas without the fixture.
constexpr qint32 kMax32 = std::numeric_limits<qint32>::max();
constexpr qint32 kMin32 = std::numeric_limits<qint32>::min();

// One sample: an invalid QVariant stores a null.
struct LogRow {
  // Second of the sample and its charge state code; as used here, 2 is pre-charge, 3 constant
  // current, 4 constant voltage, and 7, 9 and 10 are the error codes that set bits.
  int sec, chs;
  // Defaults are invalid, so a row written as {t, code} stores nulls for current, pack voltage and
  // all four cells.
  QVariant i = {}, v = {}, v1 = {}, v2 = {}, v3 = {}, v4 = {};
};

// The defaults give a worked state of charge: with SOC 20 and FCC 200, 94 mAh charged before the
// end of constant current gives 20 + 94 / 200 * 100 = 67.
struct ChargeRow {
  QString model = QStringLiteral("ZYK05");
  QVariant soc = 20, fcc = 200, desCap = 250;
};

// The charge of a pack of four cells: pre-charge, constant current rising to
// a flat point at 110 s, an Error-04 sample, constant voltage with the
// current falling, full.
QList<LogRow> SyntheticLog() {
  // Each sample's interval, from the previous sample (or second 0), is booked to its own phase.
  // Pre-charge is therefore 5 + 10 = 15 s and 360 mA * 15 s / 3600 = 1.5 mAh. Constant current is
  // 15..200 s, which is 185 s and 92.5 mAh. Constant voltage is 5 + 9 * 10 = 95 s.
  QList<LogRow> rows;
  for (int t : {5, 15}) rows.append({t, 2, 360, 11000, 2750, 2750, 2750, 2750});
  for (int t = 20; t <= 200; t += 10) {
    // Up to 80 s the pack rises 3 mV/s, then 0.05 mV/s; this slower rise is what lets a flat point
    // be found at 110 s.
    const int v = t <= 80 ? 12000 + 3 * (t - 20) : 12180 + (t - 80) / 2;
    // The cell spread is max(20, 10 + (t - 20) / 10): 20 mV until 120 s, then 21..28 mV. The 19
    // samples sum to 416 mV, an average of about 21.9, stored as 22.
    rows.append({t, 3, 1800, v, 3000 + t, 3010 + t, 2990 + t, 3000 + t + (t - 20) / 10});
  }
  rows.append({205, 9});
  // The cell spread is 10 mV for k up to 5, then 5 + k, ending at 14 mV. The ten samples average
  // 110 / 10 = 11 mV.
  for (int k = 0; k <= 9; ++k)
    rows.append({210 + 10 * k, 4, 1000 - 100 * k, 12600, 3880 + 5 * k, 3885 + 5 * k, 3875 + 5 * k,
                 3880 + 4 * k});
  rows.append({310, 5});
  return rows;
}

class DoctorAnalysisTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::EnsureQApplication(); }

  void SetUp() override {
    // Both folders hang off the scoped test environment, so every database the analysis opens
    // lives in the temporary tree.
    mLibrary::FleetFolder = env_.root() + QStringLiteral("/fleet/");
    mLibrary::LocalDataFolder = env_.root() + QStringLiteral("/local/");
    QDir().mkpath(mLibrary::FleetFolder + mDBOperations::kLogFolderName);
    QDir().mkpath(mLibrary::LocalDataFolder);
    mDBOperations::CreateFleetLogDB();
    ASSERT_TRUE(fleet_.Open(mDBOperations::FleetDbPath(), localdb::Journal::Shared));
    // Zeroes the run pauses for the tests; TearDown puts back doctor::Pauses() so later suites see
    // the usual values.
    doctor::RunPauses() = {0.0f, 0.0f, 0.0f};
  }
  void TearDown() override {
    // Closes slot 1 before the fleet connection, as the slot may still hold a log opened by
    // Analyze.
    mDBOperations::CloseBckLogDB(1);
    charge_.Close();
    fleet_.Close();
    doctor::RunPauses() = doctor::Pauses();
    mLibrary::FleetFolder.clear();
    mLibrary::LocalDataFolder.clear();
  }

  // A Datalog row whose analysis columns hold 7.5 (or 7), so that what the
  // analysis leaves alone shows; its log holds rows.
  qint32 AddCharge(const ChargeRow& c, const QList<LogRow>& rows) {
    // The analysis columns are preset to 7.5 and 7, so a column the run does not write keeps a
    // value different from 0 or null.
    EXPECT_TRUE(fleet_.Execute(
        QStringLiteral("INSERT INTO Datalog (Model, SOC, FCC, DesCap, CC_ImbIni, CC_ImbFin, "
                       "CV_ImbIni, CV_ImbFin, CC_ImbAvg, CV_ImbAvg) "
                       "VALUES (?,?,?,?,7.5,7.5,7.5,7.5,7,7)"),
        {c.model, c.soc, c.fcc, c.desCap}));
    const qint32 id = fleet_.LastInsertId().toInt();
    mDBOperations::CreateBckLogDB(id);
    localdb::Connection log;
    EXPECT_TRUE(log.Open(mDBOperations::SessionLogPath(id), localdb::Journal::Shared));
    QList<QVariantList> values;
    for (const LogRow& r : rows) values.append({r.sec, r.v, r.i, r.v1, r.v2, r.v3, r.v4, 25.0, r.chs});
    localdb::DbError error;
    EXPECT_TRUE(localdb::ExecuteEach(
        log, QStringLiteral("INSERT INTO ZyLog (Sec, V, I, V1, V2, V3, V4, T, CHS) "
                            "VALUES (?,?,?,?,?,?,?,?,?)"),
        values, &error))
        << error.description.toStdString();
    return id;
  }

  // Runs the analysis on the charge as the diagnosis window does: the log in
  // slot 1, the charge row current in a recordset filtered to its ID.
  bool Analyze(qint32 id, const QString& model) {
    // Analyze opens slot 1 and the recordset without closing them, so a caller running several
    // cases must close both between runs.
    EXPECT_TRUE(mDBOperations::OpenBckLogDB(1, id, false));
    EXPECT_TRUE(charge_.Open(fleet_, mDBOperations::kDatalogTable));
    EXPECT_TRUE(charge_.SetFilter(localdb::Filter::Where("ID", localdb::Op::Eq, id)));
    actions_.clear();
    doctor::AnalysisRun run;
    run.log = &mDBOperations::BckLogRs(1);
    run.charge = &charge_;
    // Compared case-insensitively, so the "unknown" used by the tests marks the pack as of unknown
    // model.
    run.unknownModel = model.compare(QStringLiteral("Unknown"), Qt::CaseInsensitive) == 0;
    run.phase = &phase_;
    // Collects every progress text the run reports, in order, for the checks on actions_.
    run.setAction = [this](const QString& text) { actions_.append(text); };
    return doctor::AnalyzeChargeSession(run);
  }
  bool Analyze(const ChargeRow& c, const QList<LogRow>& rows) {
    return Analyze(AddCharge(c, rows), c.model);
  }

  // Reads the edited row; a null column reads as 0, so unwritten and zero values look alike here.
  double Value(const char* column) { return charge_.Nz(QLatin1String(column), 0).toDouble(); }
  // The row as stored, not as edited.
  QVariant Stored(qint32 id, const char* column) {
    QList<QVariantList> rows;
    fleet_.Execute(QStringLiteral("SELECT %1 FROM Datalog WHERE ID = ?").arg(QLatin1String(column)),
                   {id}, &rows);
    return rows.value(0).value(0);
  }

  testsupport::ScopedTestEnv env_;
  localdb::Connection fleet_;
  localdb::Recordset charge_;
  doctor::PhaseStats phase_{};
  QStringList actions_;
};

struct Expect {
  const char* column;
  double value;
};

TEST_F(DoctorAnalysisTest, SyntheticChargeOfAKnownAndAnUnknownPack) {
  // CC_err 16 comes from the code-9 sample at 205 s, booked to constant current as the last phase
  // seen. CLoss 8.421053 is the CapacityLoss of DesCap 250 and FCC 200.
  const Expect common[] = {
      {"PC_time", 15},   {"PC_cap", 1.5},   {"PC_err", 0},     {"CC_time", 185},
      {"CC_cap", 92.5},  {"CC_err", 16},    {"CV_time", 95},   {"CV_err", 0},
      {"CC_SOC", 67},    {"CLoss", 8.421053f},
  };
  // For an unknown model every one of these columns is expected as 0 instead of the value listed.
  const Expect cells[] = {
      {"CC_ImbAvg", 22}, {"CC_ImbIni", 20}, {"CC_ImbFin", 28},
      {"CV_ImbAvg", 11}, {"CV_ImbIni", 10}, {"CV_ImbFin", 14},
  };
  for (const char* model : {"ZYK05", "unknown"}) {
    SCOPED_TRACE(model);
    // Only the model is given, so SOC, FCC and DesCap keep the ChargeRow defaults of 20, 200 and
    // 250.
    const qint32 id = AddCharge({model}, SyntheticLog());
    ASSERT_TRUE(Analyze(id, model));
    for (const Expect& e : common) EXPECT_NEAR(Value(e.column), e.value, 1e-5) << e.column;
    const bool unknown = QString(model) == "unknown";
    for (const Expect& e : cells)
      EXPECT_NEAR(Value(e.column), unknown ? 0.0 : e.value, 1e-4) << e.column;
    // The charge is summed in single precision; the column keeps that float.
    EXPECT_EQ(phase_[4].Charge, 13.8888884f);
    // The double sum, 1000 * 5 / 3600 + 12.5, is about 13.8889 mAh. Rounded once to float, it
    // differs from the float running total, which picks up an error at each addition.
    EXPECT_NE(phase_[4].Charge, float(1000.0 * 5 / 3600 + 12.5));
    EXPECT_EQ(float(Value("CV_cap")), 13.8888884f);
    EXPECT_EQ(phase_[4].Secs, 95);
    EXPECT_EQ(phase_[3].ErrBits, 16);

    // Written into the edited row, not saved: the window saves it.
    EXPECT_EQ(charge_.CurrentEditMode(), localdb::Recordset::EditInProgress);
    // The stored row still has a null PC_time and no BAnalysis flag, because the analysis only
    // edits the current record.
    EXPECT_TRUE(Stored(id, "PC_time").isNull());
    EXPECT_FALSE(Stored(id, "BAnalysis").toBool());

    EXPECT_EQ(actions_.first(), "Analyzing charge data...");
    // The first sample's second, 5 s, is shown as 00:00:05.
    EXPECT_EQ(actions_.value(1), "Analyzing charge session (00:00:05)...");
    EXPECT_TRUE(actions_.contains("Analyzing constant current session..."));
    // 00:03:20 is 200 s, the last constant-current sample. The code-9 sample at 205 s, 00:03:25,
    // gets no such text.
    EXPECT_TRUE(actions_.contains("Analyzing constant current session (00:03:20)..."));
    EXPECT_FALSE(actions_.contains("Analyzing constant current session (00:03:25)..."));
    EXPECT_TRUE(actions_.contains("Analyzing constant voltage session (00:05:00)..."));
    EXPECT_EQ(actions_.last(), "Summarizing data...");
    // Discards the pending edit, so the next model starts from a recordset with no edit in
    // progress.
    charge_.CancelUpdate();
    charge_.Close();
    mDBOperations::CloseBckLogDB(1);
  }
}

// Nine pre-charge samples of 60 mA, 10 s apart: 1.5 mAh, summed in single
// precision to one step below it. The row and the state of charge take the
// sum as it is; 1.5 would make the state of charge 21.5 %, rounded to 22.
TEST_F(DoctorAnalysisTest, APreChargeSumJustBelowAHalfIsKeptAsSummed) {
  QList<LogRow> rows;
  for (int t = 10; t <= 90; t += 10) rows.append({t, 2, 60});
  ASSERT_TRUE(Analyze({"ZYK05", 20, 100, 250}, rows));
  // The float just below 1.5 toward zero: nine float additions of 60 * 10 / 3600 land one step
  // short of 1.5.
  const float summed = std::nextafter(1.5f, 0.0f);
  EXPECT_EQ(phase_[2].Charge, summed);
  EXPECT_EQ(float(Value("PC_cap")), summed);
  // 20 + 1.4999999 / 100 * 100 is just under 21.5, so the state of charge rounds to 21.
  EXPECT_EQ(Value("CC_SOC"), 21);
}

TEST_F(DoctorAnalysisTest, PhaseTimesAndErrorBits) {
  struct Case {
    const char* what;
    QList<LogRow> rows;
    int pcTime, ccTime, cvTime, pcErr, ccErr, cvErr;
  };
  // Errors are booked to the last phase seen. Code 7 sets 4, code 9 sets 16 and code 10 sets 32,
  // so 7, 9 and 10 in pre-charge give 52. In the pause case the intervals of codes 1 and 0 go to
  // no phase: constant current gets 10 + 10 = 20 s and constant voltage gets 45 - 40 = 5 s.
  const Case cases[] = {
      {"first sample counts from second 0", {{5, 2, 100}}, 5, 0, 0, 0, 0, 0},
      {"a pause books its interval to no phase",
       {{10, 3}, {20, 1}, {30, 3}, {40, 0}, {45, 4}}, 0, 20, 5, 0, 0, 0},
      {"errors in phases 0, 1 and 5 set nothing",
       {{5, 7}, {10, 2}, {20, 1}, {25, 9}, {30, 3}, {40, 5}, {45, 10}}, 5, 5, 0, 0, 0, 0},
      {"an error after a CV sample", {{10, 4}, {20, 10}, {30, 7}}, 0, 0, 10, 0, 0, 36},
      {"all three errors of one phase", {{10, 2}, {20, 7}, {30, 9}, {40, 10}}, 10, 0, 0, 52, 0, 0},
      {"codes 6 and 8 neither set bits nor end the phase",
       {{10, 3}, {20, 6}, {30, 8}, {40, 9}, {50, 11}, {60, 14}}, 0, 10, 0, 0, 16, 0},
      {"a code beyond the phase codes changes nothing", {{10, 2}, {20, 65539}, {30, 7}}, 10, 0, 0, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Analyze(ChargeRow(), c.rows));
    EXPECT_EQ(Value("PC_time"), c.pcTime);
    EXPECT_EQ(Value("CC_time"), c.ccTime);
    EXPECT_EQ(Value("CV_time"), c.cvTime);
    EXPECT_EQ(Value("PC_err"), c.pcErr);
    EXPECT_EQ(Value("CC_err"), c.ccErr);
    EXPECT_EQ(Value("CV_err"), c.cvErr);
    // Closed here because each Analyze call reopens the recordset and slot 1.
    charge_.Close();
    mDBOperations::CloseBckLogDB(1);
  }
}

TEST_F(DoctorAnalysisTest, ImbalanceEdgeCases) {
  struct Case {
    const char* what;
    QList<LogRow> rows;
    Expect expect[4];
  };
  // Four CC samples whose pack voltage rises 3 mV/s: no flat point.
  const QList<LogRow> steep = {{10, 3, 1000, 12000, 3000, 3010, 3020, 3000},
                               {20, 3, 1000, 12030, 3000, 3010, 3020, 3000},
                               {30, 3, 1000, 12060, 3000, 3010, 3020, 3000},
                               {40, 3, 1000, 12090, 3000, 3010, 3020, 3005}};
  // Its first three samples are those of steep, so the cell spreads read 20, 20, 20, then 25 at
  // the last. The average is 85 / 4 = 21.25, stored as 21.
  QList<LogRow> lastFlat = steep;  // the voltage falls back at the last sample only
  lastFlat[3] = {40, 3, 1000, 12030, 3000, 3010, 3020, 2995};
  // In the null case each constant-current sample has cells {3000, 0, 0, 0}, a spread of 3000 mV.
  // The constant-voltage sample charges 720 mA * 10 s / 3600 = 2 mAh. In the no-CC case, 10 mAh of
  // pre-charge gives 20 + 10 / 200 * 100 = 25.
  const Case cases[] = {
      {"no flat point: no fitted spreads, the average all the same",
       steep, {{"CC_ImbAvg", 20}, {"CC_ImbIni", 0}, {"CC_ImbFin", 0}, {"CV_ImbAvg", 0}}},
      {"a single fitted sample: the fits are flat through it",
       lastFlat, {{"CC_ImbAvg", 21}, {"CC_ImbIni", 25}, {"CC_ImbFin", 25}, {"CV_ImbAvg", 0}}},
      {"no CV rows: the fitted CV spreads stay as they were",
       steep, {{"CV_ImbAvg", 0}, {"CV_ImbIni", 7.5}, {"CV_ImbFin", 7.5}, {"CC_err", 0}}},
      {"no CC rows: the fitted CC spreads stay, the state of charge is computed",
       {{10, 2, 3600}, {20, 4, 3600, 12600, 3900, 3900, 3900, 3900}},
       {{"CC_ImbAvg", 0}, {"CC_ImbIni", 7.5}, {"CC_ImbFin", 7.5}, {"CC_SOC", 25}}},
      {"CV fits start at the first cell of 3900 mV and go on below it",
       {{10, 4, 100, 12600, 3850, 3850, 3850, 3850},
        {20, 4, 100, 12600, 3900, 3890, 3890, 3890},
        {30, 4, 100, 12600, 3880, 3880, 3880, 3860}},
       {{"CV_ImbAvg", 10}, {"CV_ImbIni", 20}, {"CV_ImbFin", 20}, {"CV_time", 30}}},
      {"null values count as 0",
       {{10, 3, {}, {}, 3000}, {20, 3, {}, {}, 3000}, {30, 3, {}, {}, 3000},
        {40, 3, {}, {}, 3000}, {50, 4, 720}},
       {{"CC_cap", 0}, {"CC_ImbAvg", 3000}, {"CC_ImbFin", 3000}, {"CV_cap", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Analyze(ChargeRow(), c.rows));
    for (const Expect& e : c.expect) EXPECT_NEAR(Value(e.column), e.value, 1e-4) << e.column;
    charge_.Close();
    mDBOperations::CloseBckLogDB(1);
  }
}

// Garbage cell values or a tiny FCC give averages and a state of charge that
// do not fit their 16-bit columns: they are held at the range's ends.
TEST_F(DoctorAnalysisTest, SixteenBitColumnsAreClamped) {
  // The cells kMax32 and kMin32 give a spread held at kMax32. The next sample gives 40000 - 3000 =
  // 37000. Both averages exceed 32767.
  const QList<LogRow> rows = {{10, 3, 2000000, 12000, kMax32, kMin32, 0, 0},
                              {20, 4, 100, 12000, 40000, 3000, 3000, 3000}};
  // FCC 1 gives a state of charge far above 32767: 2,000,000 mA over 10 s is about 5556 mAh.
  ASSERT_TRUE(Analyze({"ZYK05", 20, 1, 250}, rows));
  EXPECT_EQ(Value("CC_ImbAvg"), 32767);
  EXPECT_EQ(Value("CV_ImbAvg"), 32767);
  EXPECT_EQ(Value("CC_SOC"), 32767);
  charge_.Close();
  mDBOperations::CloseBckLogDB(1);

  // SOC -40000 with no constant-current charge gives a state of charge below -32768, held at
  // -32768.
  ASSERT_TRUE(Analyze({"ZYK05", -40000, 200, 250}, rows));
  EXPECT_EQ(Value("CC_SOC"), -32768);
}

TEST_F(DoctorAnalysisTest, AnEmptyLogWritesNothing) {
  // The script captures the message boxes the run raises, in place of showing them.
  mUi::UiScript script;
  const qint32 id = AddCharge({}, {});
  EXPECT_FALSE(Analyze(id, "ZYK05"));
  ASSERT_EQ(script.Boxes().size(), 1);
  EXPECT_EQ(script.Boxes()[0].text, "Not enough data to analyze!");
  EXPECT_EQ(script.Boxes()[0].icon, mUi::Icon::Critical);
  // No edit is started and no column is written; CC_ImbIni still reads the preset 7.5.
  EXPECT_EQ(charge_.CurrentEditMode(), localdb::Recordset::EditNone);
  EXPECT_FALSE(charge_.Field("PC_time").isValid());
  EXPECT_EQ(Value("CC_ImbIni"), 7.5);
  EXPECT_TRUE(actions_.isEmpty());
}

// A log the database cannot read as a sample log: the layer's error is shown
// and the charge row keeps every value it had.
TEST_F(DoctorAnalysisTest, ADatabaseFailureWritesNothing) {
  QString shown;
  // Routes database-layer errors into shown, so each case can check the message the run reports.
  localdb::SetErrorSink([&shown](const QString& message) { shown = message; });
  struct Case {
    const char* what;
    const char* sql;
    const char* error;
  };
  const Case cases[] = {
      {"a log without cell voltages", "CREATE TABLE ZyLog (Sec INTEGER PRIMARY KEY, CHS INTEGER, "
                                      "I INTEGER, V INTEGER)", "V1"},
      {"a log whose rows vanish during the run", nullptr, "ZyLog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown.clear();
    const qint32 id = AddCharge({}, SyntheticLog());
    localdb::Connection log;
    ASSERT_TRUE(log.Open(mDBOperations::SessionLogPath(id), localdb::Journal::Shared));
    // In the first case, ZyLog is rebuilt without the V1..V4 columns and holds one
    // constant-current row. The error then names V1.
    if (c.sql) {
      ASSERT_TRUE(log.Execute("DROP TABLE ZyLog"));
      ASSERT_TRUE(log.Execute(c.sql));
      ASSERT_TRUE(log.Execute("INSERT INTO ZyLog VALUES (10, 3, 100, 12000)"));
    } else {
      // Drops the table once the phase pass has begun.
      ASSERT_TRUE(mDBOperations::OpenBckLogDB(1, id, false));
      ASSERT_TRUE(charge_.Open(fleet_, mDBOperations::kDatalogTable));
      ASSERT_TRUE(charge_.SetFilter(localdb::Filter::Where("ID", localdb::Op::Eq, id)));
      doctor::AnalysisRun run;
      run.log = &mDBOperations::BckLogRs(1);
      run.charge = &charge_;
      // The table is dropped from a second connection when the first constant-current text
      // arrives. The next read of the log fails, with an error that names ZyLog.
      run.setAction = [&log](const QString& text) {
        if (text.startsWith("Analyzing constant current session")) log.Execute("DROP TABLE ZyLog");
      };
      EXPECT_FALSE(doctor::AnalyzeChargeSession(run));
    }
    // Only the rebuilt-table case needs Analyze; the other has already run the analysis inside its
    // setup branch.
    if (c.sql) {
      EXPECT_FALSE(Analyze(id, "ZYK05"));
    }
    EXPECT_TRUE(shown.startsWith("Error in AnalyzeChargeSession: ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(c.error)) << shown.toStdString();
    EXPECT_EQ(charge_.CurrentEditMode(), localdb::Recordset::EditNone);
    EXPECT_FALSE(charge_.Field("PC_time").isValid());
    EXPECT_EQ(Value("CV_ImbFin"), 7.5);
    charge_.Close();
    mDBOperations::CloseBckLogDB(1);
  }
  localdb::SetErrorSink({});
}

TEST_F(DoctorAnalysisTest, FlatPointOfTheConstantCurrentPhase) {
  struct Case {
    const char* what;
    QList<LogRow> rows;
    qint32 flat;
  };
  // The exact-20 s case rises 0 mV/s yet gives -1: its window spans only 20 s. The
  // kept-sample-count case rises 100 mV in 21 s at first, which is not flat. It then rises 50 mV
  // over 55 s, which is flat at 76 s.
  const Case cases[] = {
      {"the synthetic charge", SyntheticLog(), 110},
      {"rising 3 mV/s throughout", {{0, 3, 0, 12000}, {10, 3, 0, 12030}, {20, 3, 0, 12060}, {30, 3, 0, 12090}}, -1},
      {"a window of exactly 20 s is not yet active", {{0, 3, 0, 12000}, {10, 3, 0, 12000}, {20, 3, 0, 12000}}, -1},
      {"the first window spanning more than 20 s", {{0, 3, 0, 12000}, {21, 3, 0, 12021}}, 21},
      // The window keeps two samples once active; the rise is set against the
      // span of the samples it holds (55 s), not against 20 s.
      {"the window keeps its sample count",
       {{0, 3, 0, 1000}, {21, 3, 0, 1100}, {76, 3, 0, 1150}}, 76},
      {"rows of other phases are skipped",
       {{0, 3, 0, 12000}, {10, 2, 0, 0}, {15, 4, 0, 0}, {25, 3, 0, 12020}}, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qint32 id = AddCharge({}, c.rows);
    ASSERT_TRUE(mDBOperations::OpenBckLogDB(1, id, false));
    localdb::Recordset& log = mDBOperations::BckLogRs(1);
    // Sorted by Sec and moved to the last row, so the check below shows that the function returns
    // the recordset to its first row.
    ASSERT_TRUE(log.SetSort("Sec"));
    ASSERT_TRUE(log.MoveLast());
    EXPECT_EQ(doctor::FindCcFlatStart(log), c.flat);
    EXPECT_EQ(log.Field("Sec").toInt(), c.rows.first().sec);  // back on the first row
    mDBOperations::CloseBckLogDB(1);
  }
}

TEST(DoctorFormulas, StateOfChargeAtTheEndOfConstantCurrent) {
  struct Case {
    double soc, pcCap, ccCap, fcc;
    int expected;
  } const cases[] = {
      {20, 12.5, 1480, 2000, 95},  // 94.625
      {20, 1.5, 92.5, 200, 67},
      {20, 12.5, 1480, 0, 0},
      {20, 12.5, 1480, -5, 0},
      {20, 5, 0, 200, 22},     // 22.5: halves go to even
      {20, 7, 0, 200, 24},     // 23.5
      {20, 1e6, 0, 1, 32767},
      {-1e6, 0, 0, 200, -32768},
  };
  for (const Case& c : cases)
    EXPECT_EQ(doctor::CcStateOfCharge(c.soc, c.pcCap, c.ccCap, c.fcc), c.expected)
        << c.soc << " " << c.pcCap << " " << c.ccCap << " " << c.fcc;
}

TEST(DoctorFormulas, CapacityLoss) {
  struct Case {
    double desCap, fcc;
    float expected;
  } const cases[] = {
      {2000, 1600, 8.210526f}, {250, 200, 8.421053f}, {2000, 1751, 0.0f},
      {2000, 3000, 0.0f},      {2000, 1750, 1.0f / 19.0f}, {0, 1600, 0.0f},
      {0, -1600, 0.0f},        {2000, 0, 95.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(doctor::CapacityLoss(c.desCap, c.fcc), c.expected) << c.desCap << " " << c.fcc;
}

TEST(DoctorFormulas, CellSpreadAndSampleTime) {
  struct Case {
    qint32 v[4];
    qint32 spread;
  } const cases[] = {
      {{3000, 3010, 2990, 3020}, 30},
      {{12000, 12000, 12000, 12000}, 2000},  // above 10000 never the smallest
      {{-5, -10, -20, -1}, 20},              // below 0 never the largest
      {{0, 0, 0, 0}, 0},
      {{kMax32, kMin32, 0, 0}, kMax32},       // held at the 32-bit range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doctor::CellSpreadMv(c.v[0], c.v[1], c.v[2], c.v[3]), c.spread) << c.spread;
    if (c.spread != kMax32) {
      EXPECT_DOUBLE_EQ(doctor::CellSpreadFit(c.v[0], c.v[1], c.v[2], c.v[3]), c.spread);
    }
  }
  // The fitted spread is a double, so kMax32 - kMin32 = 4294967295 is not held at the 32-bit
  // range.
  EXPECT_DOUBLE_EQ(doctor::CellSpreadFit(kMax32, kMin32, 0, 0), 4294967295.0);
  EXPECT_DOUBLE_EQ(doctor::CellSpreadFit(3000.25, 3000.5, 3001.0, 3000.0), 1.0);

  EXPECT_EQ(doctor::SampleTimeText(5), "00:00:05");
  // 3725 s is 1 h, 2 min and 5 s.
  EXPECT_EQ(doctor::SampleTimeText(3725), "01:02:05");
  EXPECT_EQ(doctor::SampleTimeText(90000), "01:00:00");  // hours wrap after 24
}

}  // namespace
