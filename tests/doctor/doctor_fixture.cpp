/*
 * Gives each test its own fleet folder and local data folder under the test environment's root,
 * creates the fleet log database there and sets the analysis pauses to zero. TearDown undoes this:
 * it closes the Doctor window, then the fleet window, then the fleet database, and it restores the
 * default pauses and empty folder paths. AddCharge and Execute write to the fleet database through
 * a connection of their own, MakeIssueLog fills one charge's session log, and Row reads a Datalog
 * row back read-only. Open sets the global SelectedSessionId before it calls ShowDoctor.
 */
#include "tests/doctor/doctor_fixture.h"

#include <QApplication>
#include <QDir>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "fleet/doctor_analysis.h"
#include "fleet/frm_doctor.h"
#include "fleet/frm_fleet.h"
#include "tests/support/qt_app.h"

namespace doctortest {

// Widgets need a QApplication, so one is made once for the whole suite rather than once per test.
void DoctorTest::SetUpTestSuite() { testsupport::EnsureQApplication(); }

void DoctorTest::SetUp() {
  // Both paths end in '/' because other code appends names straight onto them, as the mkpath of
  // FleetFolder + kLogFolderName below does.
  mLibrary::FleetFolder = env_.root() + QStringLiteral("/fleet/");
  mLibrary::LocalDataFolder = env_.root() + QStringLiteral("/local/");
  QDir().mkpath(mLibrary::FleetFolder + mDBOperations::kLogFolderName);
  QDir().mkpath(mLibrary::LocalDataFolder);
  // The folders must exist before the fleet log database can be created in them.
  mDBOperations::CreateFleetLogDB();
  // With zero pauses an analysis run does not wait between its steps; tests that need a run to
  // last set RunPauses().step themselves.
  doctor::RunPauses() = doctor::Pauses{0, 0, 0};
}

void DoctorTest::TearDown() {
  // The Doctor goes first, then the fleet window, and the fleet database is closed last; deleting
  // the instances makes the next test start without a window left over from this one.
  CloseDoctor();
  frmFleet::CloseIfOpen();
  delete frmFleet::Instance();
  mDBOperations::CloseFleetDB();
  // Pauses{} is the default-constructed value, the one tests run with when nothing sets the
  // pauses.
  doctor::RunPauses() = doctor::Pauses{};
  // The folders are cleared so that nothing keeps pointing into this test's root once the
  // environment removes it.
  mLibrary::FleetFolder.clear();
  mLibrary::LocalDataFolder.clear();
}

void DoctorTest::Execute(const QString& sql, const QVariantList& values) {
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(mDBOperations::FleetDbPath(), localdb::Journal::Shared));
  ASSERT_TRUE(conn.Execute(sql, values)) << conn.LastError().description.toStdString();
}

// This uses EXPECT rather than ASSERT because gtest's ASSERT macros can only return from void
// functions, and this one returns the ID.
qint32 DoctorTest::AddCharge(const QVariantMap& columns) {
  localdb::Connection conn;
  EXPECT_TRUE(conn.Open(mDBOperations::FleetDbPath(), localdb::Journal::Shared));
  QStringList names, marks;
  QVariantList values;
  // A QVariantMap iterates in key order, and names, placeholders and values are built in the same
  // loop, so column i is always bound to value i.
  for (auto it = columns.begin(); it != columns.end(); ++it) {
    names << it.key();
    marks << QStringLiteral("?");
    values << localdb::ToStored(it.value());
  }
  EXPECT_TRUE(conn.Execute(QStringLiteral("INSERT INTO Datalog (%1) VALUES (%2)")
                               .arg(names.join(','), marks.join(',')),
                           values))
      << conn.LastError().description.toStdString();
  // The connection's last insert ID is the new Datalog row's ID, which the tests use as the charge
  // ID.
  return conn.LastInsertId().toInt();
}

QVariantMap DoctorTest::IssueCharge() {
  // BStat 192 is 0xC0 and PStat is 0x81; with FCC 200 and DesCap 250 these give the register boxes
  // the window tests check.
  return {{"Model", "ZYK05"},
          {"Serno", "1124"},
          {"ChDate", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))},
          {"CCount", 150},
          {"SOC", 20},
          {"FCC", 200},
          {"DesCap", 250},
          {"SOH", 96},
          {"BStat", 192},
          {"PStat", 0x81},
          {"ChgEnd", true}};
}

QVariantMap DoctorTest::IssueResults() {
  // The floats are the values the analysis stores for MakeIssueLog's samples. The report rounds
  // them, for example CC_cap 92.5 becomes "93 mAh" and CV_cap 13.888 becomes "14 mAh".
  return {{"PC_time", 15},     {"PC_cap", 1.5f},      {"PC_err", 0},        {"CC_time", 185},
          {"CC_cap", 92.5f},   {"CC_err", 16},        {"CV_time", 95},      {"CV_cap", 13.8888884f},
          {"CV_err", 0},       {"CC_ImbAvg", 22},     {"CC_ImbIni", 20.0f}, {"CC_ImbFin", 28.0f},
          {"CC_SOC", 67},      {"CV_ImbAvg", 11},     {"CV_ImbIni", 10.0f}, {"CV_ImbFin", 14.0f},
          {"CLoss", 8.421053f}};
}

void DoctorTest::MakeIssueLog(qint32 id) {
  mDBOperations::CreateBckLogDB(id);
  localdb::Connection conn;
  ASSERT_TRUE(conn.Open(mDBOperations::SessionLogPath(id), localdb::Journal::Shared));
  // An ASSERT inside this void lambda returns only from the lambda, so a failed insert is reported
  // but the remaining samples are still written. T is 25.0 in every sample.
  const auto add = [&](int sec, int chs, int i, int v, int v1, int v2, int v3, int v4) {
    ASSERT_TRUE(conn.Execute(
        QStringLiteral("INSERT INTO ZyLog (Sec, V, I, V1, V2, V3, V4, T, CHS) VALUES (?,?,?,?,?,?,?,?,?)"),
        {sec, v, i, v1, v2, v3, v4, 25.0, chs}))
        << conn.LastError().description.toStdString();
  };
  // CHS gives each sample's phase: two samples of phase 2 at 360 mA, then phase 3, one phase 9
  // sample, phase 4 and a closing phase 5.
  for (int t : {5, 15}) add(t, 2, 360, 11000, 2750, 2750, 2750, 2750);
  for (int t = 20; t <= 200; t += 10) {
    // V climbs 3 per second from 12000 at t = 20 to 12180 at t = 80, then half a unit per second,
    // reaching 12240 at t = 200, the value of the phase 9 sample.
    const int v = t <= 80 ? 12000 + 3 * (t - 20) : 12180 + (t - 80) / 2;
    // Cell 2 sits 10 above cell 1 and cell 3 sits 10 below it. Cell 4 drifts one unit per 10 s
    // above cell 1, so it is 18 above at t = 200.
    add(t, 3, 1800, v, 3000 + t, 3010 + t, 2990 + t, 3000 + t + (t - 20) / 10);
  }
  add(205, 9, 0, 12240, 3205, 3215, 3195, 3223);
  // Ten samples from t = 210 to t = 300, with the current falling by 100 each step from 1000 to
  // 100.
  for (int k = 0; k <= 9; ++k)
    add(210 + 10 * k, 4, 1000 - 100 * k, 12600, 3880 + 5 * k, 3885 + 5 * k, 3875 + 5 * k, 3880 + 4 * k);
  add(310, 5, 0, 12600, 3925, 3930, 3920, 3916);
}

QVariantMap DoctorTest::Row(qint32 id) {
  localdb::Connection conn;
  EXPECT_TRUE(conn.OpenReadOnly(mDBOperations::FleetDbPath()));
  QList<QVariantList> rows;
  QStringList columns;
  EXPECT_TRUE(conn.Execute(QStringLiteral("SELECT * FROM Datalog WHERE ID = ?"), {id}, &rows, &columns));
  QVariantMap row;
  // When no row has the ID, as after a DELETE, the map is empty; otherwise it holds every column
  // by name with its value as stored.
  if (rows.isEmpty()) return row;
  for (int i = 0; i < columns.size(); ++i) row.insert(columns.at(i), rows.first().at(i));
  return row;
}

frmDoctor* DoctorTest::Open(qint32 id) {
  // Any window already open is closed and deleted first, so ShowDoctor never finds a previous
  // window.
  CloseDoctor();
  SelectedSessionId = id;
  frmDoctor* w = frmDoctor::ShowDoctor();
  // Processing events lets the window finish showing and loading before the test reads its
  // widgets.
  QApplication::processEvents();
  return w;
}

void DoctorTest::CloseDoctor() {
  frmDoctor::CloseIfOpen();
  delete frmDoctor::Instance();
}

}  // namespace doctortest
