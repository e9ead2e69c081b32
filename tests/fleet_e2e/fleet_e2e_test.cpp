// The fleet window in the test process (as in the monitor) on the fleet
// database that the real Quenta writes while chargersim charges a battery.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTableWidget>
#include <QTreeWidget>

#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mshare_data.h"
#include "common/ui_services.h"
#include "fleet/frm_fleet.h"
#include "tests/support/quenta_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using testsupport::WaitFor;

// Slot number handed to the `QuentaTest` fixture at construction.
constexpr int kSlot = 1;
const QString kAdapter = QStringLiteral("SIM024");
// Adapter name followed by comma-separated `key=value` options, passed as one charger to
// `sim_.Start`.
const QString kCharger = kAdapter + QStringLiteral(",kind=unit,config=9856112340,bat1.phase=0,bat2.phase=0,"
                                                   "bat3.phase=0,bat4.phase=0,bat5.phase=0,bat6.phase=0,"
                                                   "bat7.phase=0,bat8.phase=0");

// Returns the first column of the first row as an int, or -1 when the database cannot be opened or
// the query fails; a query with no rows gives 0, because `rows.value(0)` is an empty list whose
// `value(0)` converts to 0.
int Count(const QString& path, const QString& sql, const QVariantList& values = {}) {
  localdb::Connection conn;
  QList<QVariantList> rows;
  if (!conn.OpenReadOnly(path) || !conn.Execute(sql, values, &rows)) return -1;
  return rows.value(0).value(0).toInt();
}

class FleetE2ETest : public testsupport::QuentaTest {
 protected:
  FleetE2ETest() : QuentaTest(kSlot) {}
};

TEST_F(FleetE2ETest, AChargeLoggedByTheBackEndIsListedChartedAndGuarded) {
  ASSERT_TRUE(sim_.Start({kCharger}, {"--speed", "40"})) << sim_.error().toStdString();
  ASSERT_TRUE(StartQuenta(kAdapter));
  ASSERT_TRUE(monitor_.WaitForRecord(
      [](const mShareData::MonitorLinkRecord& r) { return r.ChargerOnline == 1; }, 45000));
  // The simulator answers "OK" once it accepts the insert command.
  ASSERT_EQ(sim_.Command("insert " + kAdapter +
                         " 1 serial=4724,date=2021-06-07,model=ZYK05,soc=30,cycles=41,fcc=4300,design=4600"),
            "OK");

  const QString fleetDb = mDBOperations::FleetDbPath();
  qint32 id = 0;
  // Polls for up to 150000 ms. `id` is captured by reference, so it holds the session's ID after
  // the wait. The charge counts only once its session log holds at least 8 `ZyLog` rows, so there
  // is data to chart.
  ASSERT_TRUE(WaitFor(
      [&] {
        id = Count(fleetDb, "SELECT ID FROM Datalog WHERE Model = 'ZYK05'");
        return id > 0 && Count(mDBOperations::SessionLogPath(id), "SELECT count(*) FROM ZyLog") >= 8;
      },
      150000));

  frmFleet* w = frmFleet::ShowFleet();
  w->resize(1000, 640);
  QApplication::processEvents();
  QTreeWidgetItem* model = w->FindNode("M,ZYK05");
  ASSERT_NE(model, nullptr);
  // Exactly one battery node under the model node: the inserted battery.
  ASSERT_EQ(model->childCount(), 1);
  w->trvFleet->expandAll();
  w->trvFleet_NodeClick(model->child(0));
  // The grid has two rows, and the session is read from row 1.
  ASSERT_EQ(w->GridRows(), 2);
  EXPECT_EQ(w->TextMatrix(1, 1), QString::number(id));
  EXPECT_EQ(w->TextMatrix(1, 5), "41");
  w->SetCurrentRow(1);
  w->grLog_Click();
  QApplication::processEvents();
  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  EXPECT_TRUE(w->grab().save(QStringLiteral(ORVANE_TEST_OUTPUT_DIR "/fleet_window_quenta.png")));

  // The charge is still being logged: the delete asks once more, and No keeps it.
  mUi::UiScript ui;
  ui.Answer(mUi::Answer::Yes);
  w->cmdRemoveRow_Click();
  // Two messages are shown, and the last one is the warning that the charge is still being logged.
  ASSERT_EQ(ui.Texts().size(), 2);
  EXPECT_TRUE(ui.Texts().last().contains("still being logged on a charger"));
  // The record with that ID, bound as a parameter, is still in the fleet database.
  EXPECT_EQ(Count(fleetDb, "SELECT count(*) FROM Datalog WHERE ID = ?", {id}), 1);
  EXPECT_EQ(w->GridRows(), 2);
  frmFleet::CloseIfOpen();
  // Closing leaves the singleton instance, so it is deleted as well.
  delete frmFleet::Instance();
}

}  // namespace
