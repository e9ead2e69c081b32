// The fleet window against fixture fleet databases, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTableWidget>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include "common/form_geometry.h"
#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/text_case.h"
#include "common/ui_services.h"
#include "fleet/frm_doctor.h"
#include "fleet/frm_fleet.h"
#include "tests/support/fleet_fill.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

using formgeometry::LeftTw;

struct Charge {
  QVariant model, serial, date, ccount, fcc, soc, pc, cc, cv;
  bool ended = false, analysed = false;
};

class FleetWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::EnsureQApplication(); }

  void SetUp() override {
    mLibrary::FleetFolder = env_.root() + QStringLiteral("/fleet/");
    mLibrary::LocalDataFolder = env_.root() + QStringLiteral("/local/");
    QDir().mkpath(mLibrary::FleetFolder + mDBOperations::kLogFolderName);
    QDir().mkpath(mLibrary::LocalDataFolder);
    localdb::SetClock({});
  }
  void TearDown() override {
    Close();
    mDBOperations::CloseFleetDB();
    mLibrary::FleetFolder.clear();
    mLibrary::LocalDataFolder.clear();
  }

  void MakeFleet() { testsupport::CreateFleetFile(); }

  // Appends a charge record and returns its ID.
  qint32 Add(const Charge& c) {
    localdb::Connection conn;
    EXPECT_TRUE(conn.Open(mDBOperations::FleetDbPath(), localdb::Journal::Shared));
    EXPECT_TRUE(conn.Execute(
        QStringLiteral("INSERT INTO Datalog (Model, Serno, ChDate, CCount, FCC, SOC, PC_time, "
                       "CC_time, CV_time, ChgEnd, BAnalysis) VALUES (?,?,?,?,?,?,?,?,?,?,?)"),
        {c.model, c.serial, c.date, c.ccount, c.fcc, c.soc, c.pc, c.cc, c.cv, c.ended ? 1 : 0,
         c.analysed ? 1 : 0}))
        << conn.LastError().description.toStdString();
    const qint32 id = conn.LastInsertId().toInt();
    conn.Close();
    return id;
  }
  qint32 Add(const QString& model, const QVariant& serial, const QString& date = "2024-03-05 07:08:09") {
    return Add(Charge{model, serial, date, 12, 2200, 40, 100, 3000, 625, true, false});
  }
  // A log of a few samples, as the back-end writes it.
  void MakeLog(qint32 id) {
    mDBOperations::CreateBckLogDB(id);
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(mDBOperations::SessionLogPath(id), localdb::Journal::Shared));
    for (int s = 0; s <= 3600; s += 20) {
      const int v = 14000 + s / 3, i = s < 2400 ? 2000 : 2000 - (s - 2400);
      ASSERT_TRUE(conn.Execute(QStringLiteral("INSERT INTO ZyLog VALUES (?,?,?,?,?,?,?,?,?)"),
                               {s, v, i, v / 4, v / 4 + 5, v / 4 - 3, v / 4 + 1, 25.0 + s / 400.0, 3}));
    }
  }
  int RecordCount() {
    localdb::Connection conn;
    conn.OpenReadOnly(mDBOperations::FleetDbPath());
    QList<QVariantList> rows;
    conn.Execute(QStringLiteral("SELECT count(*) FROM Datalog"), {}, &rows);
    return rows.value(0).value(0).toInt();
  }

  frmFleet* Open() {
    frmFleet* w = frmFleet::ShowFleet();
    QApplication::processEvents();
    return w;
  }
  void Close() {
    // The Doctor button opens the Ziravav Uvudoz on the test's fleet.
    frmDoctor::CloseIfOpen();
    delete frmDoctor::Instance();
    frmFleet::CloseIfOpen();
    delete frmFleet::Instance();
  }
  void SaveSetting(const char* key, const QString& value) {
    mLibrary::SaveSetting(settingskeys::kAppOrvane, settingskeys::kSectionBatFleet, key, value);
  }
  QString Setting(const QString& key) {
    return mLibrary::GetSetting(settingskeys::kAppOrvane, settingskeys::kSectionBatFleet, key, "-");
  }
  QStringList Roots(frmFleet* w) {
    QStringList texts;
    for (int i = 0; i < w->trvFleet->topLevelItemCount(); ++i)
      texts << w->trvFleet->topLevelItem(i)->text(0);
    return texts;
  }
  QStringList Children(QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; i < node->childCount(); ++i) texts << node->child(i)->text(0);
    return texts;
  }
  QStringList Column(frmFleet* w, int col) {
    QStringList texts;
    for (int r = 1; r < w->GridRows(); ++r) texts << w->TextMatrix(r, col);
    return texts;
  }
  void Click(frmFleet* w, int row) {
    w->SetCurrentRow(row);
    w->grLog_Click();
  }
  // A battery with two charges, the first with its log, its grid shown.
  frmFleet* OpenTwoCharges(qint32* first) {
    MakeFleet();
    *first = Add("ZYK01", "100", "2024-03-01 10:00:00");
    Add("ZYK01", "100", "2024-03-02 10:00:00");
    MakeLog(*first);
    frmFleet* w = Open();
    w->trvFleet_NodeClick(w->FindNode("B,ZYK01,100"));
    return w;
  }
  // Every node of the tree, models and batteries.
  QList<QTreeWidgetItem*> Nodes(frmFleet* w) {
    QList<QTreeWidgetItem*> nodes;
    for (int i = 0; i < w->trvFleet->topLevelItemCount(); ++i) {
      QTreeWidgetItem* m = w->trvFleet->topLevelItem(i);
      nodes << m;
      for (int j = 0; j < m->childCount(); ++j) nodes << m->child(j);
    }
    return nodes;
  }
  // Every node's key, each checked to be the node's own and to find it.
  QStringList CheckedKeys(frmFleet* w) {
    QStringList keys;
    for (QTreeWidgetItem* node : Nodes(w)) {
      const QString key = node->data(0, frmFleet::KeyRole).toString();
      EXPECT_FALSE(keys.contains(key)) << key.toStdString();
      keys << key;
      EXPECT_EQ(w->FindNode(key), node) << key.toStdString();
    }
    return keys;
  }
  // The grid's rows as "model / serial" per row.
  QStringList Batteries(frmFleet* w) {
    QStringList out;
    for (int r = 1; r < w->GridRows(); ++r) out << w->TextMatrix(r, 2) + " / " + w->TextMatrix(r, 3);
    return out;
  }

  testsupport::ScopedTestEnv env_;
};

TEST(FleetPictures, NodePicturesAndColours) {
  struct Row {
    const char* model;
    const char* serial;
    int picture;
  };
  const Row rows[] = {
      {"ZYK05", "1124", 2},  {"ZYK05", "1125", 12}, {" zyk01", "X7A", 1}, {"ZYK01", "00A9", 1},
      {"ZYK01", "0099", 10}, {"ZYK11", "24", 9},    {"ZYK15", "01", 12},  {"vhk19", "1", 14},
      {"REDA1", "5", 8},     {"ABC", "5", 4},       {"Unknown", "", 5},   {"ZYX99", "30", 4},
  };
  for (const Row& r : rows)
    EXPECT_EQ(fleet::GetBatteryNodeImage(r.model, r.serial), r.picture) << r.model << "/" << r.serial;
  EXPECT_EQ(fleet::GetModelNodeImage("vhk19"), 6);
  EXPECT_EQ(fleet::GetModelNodeColor("vhk19"), 0x916822);  // RGB(34,104,145)
  EXPECT_EQ(fleet::GetModelNodeImage("RED1"), 7);
  EXPECT_EQ(fleet::GetModelNodeColor("RED1"), 0x0000FF);
  EXPECT_EQ(fleet::GetModelNodeImage("ACME"), 5);
  EXPECT_EQ(fleet::GetModelNodeColor("ACME"), 0x404040);
  EXPECT_EQ(fleet::FormatChargeTime(0), "n/c");
  EXPECT_EQ(fleet::FormatChargeTime(3725), "01:02:05");
  EXPECT_EQ(fleet::FormatChargeTime(90005), "25:00:05");
}

TEST_F(FleetWindowTest, LayoutFromSettingsAndBack) {
  frmFleet* w = Open();
  // Defaults: 11000 x 8000, the bars at 2500 and 2000; the grid's pane above
  // the horizontal bar is raised to its 2000 minimum (360 + 2000 + 45).
  EXPECT_NEAR(formgeometry::PixelsToTwips(w->width()), 11000, 15);
  EXPECT_NEAR(formgeometry::PixelsToTwips(w->height()), 8000, 15);
  EXPECT_EQ(LeftTw(w->pbSplitterH), 2500);
  EXPECT_EQ(formgeometry::TopTw(w->pbSplitterV), 2405);
  EXPECT_EQ(w->windowTitle(), "Battery Fleet");
  EXPECT_EQ(w->grLog->columnWidth(1), 0);
  Close();

  SaveSetting(settingskeys::kKeySplitpanelH, "100");
  SaveSetting("Col_1", "3000");
  w = Open();
  EXPECT_EQ(LeftTw(w->pbSplitterH), 2105);  // the left pane 2000 wide
  EXPECT_EQ(w->grLog->columnWidth(1), 0);
  Close();

  SaveSetting(settingskeys::kKeySplitpanelH, "99999");
  w = Open();
  const double W = formgeometry::PixelsToTwips(w->width());
  EXPECT_EQ(LeftTw(w->pbSplitterH), W - 2135);  // the right pane 2000 wide
  // Dragging the bar far to the left and letting go re-applies the minimum.
  w->pbSplitterH_MouseDown(Qt::LeftButton);
  EXPECT_EQ(w->pbSplitterH->palette().color(QPalette::Window), QColor(0, 0, 255));
  w->pbSplitterH_MouseMove(-20000);
  w->pbSplitterH_MouseUp(Qt::LeftButton);
  EXPECT_EQ(LeftTw(w->pbSplitterH), 2105);
  EXPECT_FALSE(w->DraggingH);

  // Closed while maximised: the size stays as saved, the bars are saved.
  SaveSetting(settingskeys::kKeyWidth, "12000");
  w->showMaximized();
  QApplication::processEvents();
  Close();
  EXPECT_EQ(Setting(settingskeys::kKeyWidth), "12000");
  EXPECT_EQ(Setting(settingskeys::kKeySplitpanelH), "2105");
  EXPECT_EQ(Setting("Col_2"), "1500");
  EXPECT_EQ(Setting("Col_1"), "0");
}

TEST_F(FleetWindowTest, TreeListsBatteriesByModel) {
  MakeFleet();
  Add("ZYK01", "100");
  Add("ZYK01", "100");
  Add("ZYK01", "101");
  Add("Unknown", "");
  Add("Unknown", QVariant());
  Add("ZYK02", "");
  frmFleet* w = Open();
  EXPECT_TRUE(w->trvFleet->isEnabled());
  EXPECT_EQ(Roots(w), QStringList({"Unknown", "ZYK01", "ZYK02"}));
  EXPECT_EQ(Children(w->trvFleet->topLevelItem(0)), QStringList());
  EXPECT_EQ(Children(w->trvFleet->topLevelItem(1)), QStringList({"100", "101"}));
  EXPECT_EQ(Children(w->trvFleet->topLevelItem(2)), QStringList());
  EXPECT_EQ(w->lblTitles[3]->text(), "#4");
  EXPECT_EQ(w->trvFleet->topLevelItem(1)->foreground(0).color(), QColor(34, 104, 145));
  EXPECT_FALSE(w->grLog->isVisible());
  EXPECT_TRUE(w->lblSelect->isVisible());

  // The model "Unknown" lists all its sessions; another model node hides the grid.
  w->trvFleet_NodeClick(w->trvFleet->topLevelItem(0));
  EXPECT_TRUE(w->grLog->isVisible());
  EXPECT_EQ(w->GridRows(), 3);
  w->trvFleet_NodeClick(w->trvFleet->topLevelItem(1));
  EXPECT_FALSE(w->grLog->isVisible());
  w->trvFleet_NodeClick(w->trvFleet->topLevelItem(1)->child(0));
  EXPECT_EQ(Column(w, 3), QStringList({"100", "100"}));
}

TEST_F(FleetWindowTest, NamesMatchTrimmedAndWithoutCase) {
  MakeFleet();
  Add("O'Brien", "7");
  Add("ZYK01", "A,1");
  Add("zyk01 ", " a,1");
  Add("ZYK01", "B1");
  Add(" ZyK01", "a,1 ");
  frmFleet* w = Open();
  // One node per model and battery whatever the letter case and blanks.
  ASSERT_EQ(Roots(w).size(), 2);
  EXPECT_EQ(Roots(w).first(), "O'Brien");
  QTreeWidgetItem* zyk = w->trvFleet->topLevelItem(1);
  EXPECT_EQ(zyk->childCount(), 2);
  EXPECT_EQ(w->lblTitles[3]->text(), "#3");
  w->trvFleet_NodeClick(w->trvFleet->topLevelItem(0)->child(0));
  EXPECT_EQ(Column(w, 2), QStringList({"O'Brien"}));
  // A comma in a serial breaks nothing: the node keeps model and serial.
  QTreeWidgetItem* comma = zyk->child(0);
  EXPECT_EQ(comma->text(0).toUpper(), "A,1");
  w->trvFleet_NodeClick(comma);
  EXPECT_EQ(w->GridRows(), 4);
  w->trvFleet_NodeClick(zyk->child(1));
  EXPECT_EQ(Column(w, 3), QStringList({"B1"}));
}

TEST_F(FleetWindowTest, CommasInNamesKeepEachBatteryItsOwnNode) {
  MakeFleet();
  Add("ZYK,01", "100");
  Add("A", "B,C", "2024-03-01 10:00:00");
  Add("A", "B,C", "2024-03-02 10:00:00");
  Add("A,B", "C", "2024-03-03 10:00:00");
  Add("A,B", "C", "2024-03-04 10:00:00");
  Add("B\\", "1");
  frmFleet* w = Open();
  const QStringList keys = CheckedKeys(w);
  // A battery clicked, then the filter toggle pressed and "Complete" ticked:
  // the grid keeps showing that battery, and only it.
  // (The tree is rebuilt on the way: nodes are found again by their keys.)
  for (const QString& key : keys) {
    QTreeWidgetItem* node = w->FindNode(key);
    ASSERT_NE(node, nullptr) << key.toStdString();
    if (!node->parent()) continue;
    const QString want = node->data(0, frmFleet::ModelRole).toString() + " / " + node->text(0);
    w->trvFleet_NodeClick(node);
    const QStringList shown = Batteries(w);
    ASSERT_FALSE(shown.isEmpty()) << want.toStdString();
    for (const QString& b : shown) EXPECT_EQ(b, want);
    w->cmdApply->setChecked(true);
    w->chkComplete->setChecked(true);
    EXPECT_TRUE(w->grLog->isVisible()) << want.toStdString();
    EXPECT_EQ(Batteries(w), shown) << want.toStdString();
    w->chkComplete->setChecked(false);
    w->cmdApply->setChecked(false);
    EXPECT_EQ(Batteries(w), shown) << want.toStdString();
  }
  // The Doctor's refresh finds the analysed charge under its own battery.
  w->trvFleet_NodeClick(w->trvFleet->findItems("A,B", Qt::MatchExactly).value(0)->child(0));
  Click(w, 2);
  w->cmdDoctor_Click();
  const qint32 analysed = SelectedSessionId;
  frmFleet::RefreshGrid_IfVisible();
  EXPECT_EQ(w->TextMatrix(w->SelectedRow, 1).toInt(), analysed);
  EXPECT_EQ(Batteries(w), QStringList({"A,B / C", "A,B / C"}));
}

TEST_F(FleetWindowTest, TheDoctorTakesTheMarkedRow) {
  MakeFleet();
  qint32 ids[3];
  for (int i = 0; i < 3; ++i) ids[i] = Add("ZYK01", "100", QStringLiteral("2024-03-0%1 10:00:00").arg(i + 1));
  frmFleet* w = Open();
  w->trvFleet_NodeClick(w->FindNode("B,ZYK01,100"));
  Click(w, 1);
  // The arrow key moves the current cell, not the marked row and its chart.
  w->grLog->setFocus();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(w->grLog, &down);
  ASSERT_EQ(w->CurrentRow(), 2);
  ASSERT_EQ(w->SelectedRow, 1);
  w->cmdDoctor_Click();
  EXPECT_EQ(SelectedSessionId, ids[0]);
  EXPECT_EQ(w->DoctorRow, 1);
  // After the analysis the grid comes back onto the same charge.
  frmFleet::RefreshGrid_IfVisible();
  EXPECT_EQ(w->SelectedRow, 1);
  EXPECT_EQ(w->TextMatrix(w->SelectedRow, 1).toInt(), ids[0]);
}

TEST_F(FleetWindowTest, TreeAndGridTrimBlanksOnly) {
  MakeFleet();
  Add("ZYK01\t", "100");
  Add("ZYK02", "200\r");
  Add(" ZYK03 ", " 300 ");
  Add("ZYK04", "400\n ");
  frmFleet* w = Open();
  int batteries = 0;
  for (QTreeWidgetItem* node : Nodes(w)) {
    if (!node->parent()) continue;
    ++batteries;
    w->trvFleet_NodeClick(node);
    EXPECT_TRUE(w->grLog->isVisible()) << node->text(0).toStdString();
    EXPECT_EQ(w->GridRows(), 2) << node->text(0).toStdString();
  }
  EXPECT_EQ(batteries, 4);
}

TEST_F(FleetWindowTest, EveryChargeIsShownUnderExactlyOneBattery) {
  // Names that differ beyond ASCII letters are other names, as the engine
  // compares them; ASCII case and blanks around a name are not.
  MakeFleet();
  const struct {
    const char* model;
    const char* serial;
    const char* battery;  // the node's model and serial
  } rows[] = {
      {"Äx", "S1", "Äx/S1"},     {"äx", "S1", "äx/S1"},    {"äx", "S2", "äx/S2"},
      {"ÄX", "s1", "Äx/S1"},     {" äX ", "S2 ", "äx/S2"}, {"MASS", "8", "MASS/8"},
      {"MAß", "8", "MAß/8"},     {" mass", "8 ", "MASS/8"}, {"Mass", "9", "MASS/9"},
      {"maß", "8", "MAß/8"},     {"ZYK01", "ä1", "ZYK01/ä1"}, {"zyk01 ", "Ä1", "ZYK01/Ä1"},
      {"ZYK01", " Ä1", "ZYK01/Ä1"},
  };
  QHash<qint32, QString> batteryOf;
  for (const auto& r : rows) batteryOf.insert(Add(r.model, r.serial), QString::fromUtf8(r.battery));
  frmFleet* w = Open();
  // A node shows one of the names its charges were written with.
  const auto folded = [](const QString& name) { return textcase::UpperAscii(name).toStdString(); };
  QHash<qint32, int> seen;
  CheckedKeys(w);
  for (QTreeWidgetItem* node : Nodes(w)) {
    if (!node->parent()) continue;
    const QString battery = node->parent()->text(0) + "/" + node->text(0);
    w->trvFleet_NodeClick(node);
    EXPECT_TRUE(w->grLog->isVisible()) << battery.toStdString();
    for (const QString& id : Column(w, 1)) {
      ++seen[id.toInt()];
      EXPECT_EQ(folded(batteryOf.value(id.toInt())), folded(battery)) << "charge " << id.toStdString();
    }
  }
  for (auto it = batteryOf.cbegin(); it != batteryOf.cend(); ++it)
    EXPECT_EQ(seen.value(it.key()), 1) << it.value().toStdString() << ", charge " << it.key();
  EXPECT_EQ(w->lblTitles[3]->text(), "#8");
  EXPECT_EQ(folded(Roots(w).join(' ')), folded("MASS MAß ZYK01 Äx äx"));
}

TEST(FleetPlacement, TitleBarMustLieOnOneScreen) {
  const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  const struct {
    QRect title;
    bool reachable;
  } rows[] = {
      {{100, 100, 700, 20}, true},
      {{-600, 100, 700, 20}, true},     // 100 pixels left on the first screen
      {{-601, 100, 700, 20}, false},
      {{1860, 100, 120, 20}, false},    // 60 on each screen
      {{1860, 100, 160, 20}, true},     // 100 on the second
      {{100, -1, 700, 20}, false},      // 19 pixels high on the screen
      {{100, 1060, 700, 20}, true},
      {{100, 1061, 700, 20}, false},
      {{2000, 1004, 700, 20}, true},    // the second screen is lower
      {{5000, 100, 700, 20}, false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(fleet::TitleBarOnScreen(r.title, screens), r.reachable)
        << r.title.x() << "," << r.title.y() << " " << r.title.width();
}

TEST_F(FleetWindowTest, ASavedPlaceOffEveryScreenIsCentred) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const struct {
    int left, top;  // pixels
    bool kept;
  } rows[] = {
      {100, 50, true},
      {screen.right() + 1 - 100, 50, true},
      {screen.right() + 1 - 99, 50, false},
      {screen.left() - 5000, 50, false},
      {100, screen.bottom() + 1 - 20, true},
      {100, screen.bottom() + 1 - 19, false},
      {100, -10, false},
  };
  for (const auto& r : rows) {
    SaveSetting(settingskeys::kKeyLeft, QString::number(r.left * 15));
    SaveSetting(settingskeys::kKeyTop, QString::number(r.top * 15));
    frmFleet* w = Open();
    if (r.kept) {
      EXPECT_EQ(w->pos(), QPoint(r.left, r.top)) << r.left << "," << r.top;
    } else {
      // Centred before the frame was known: off by the frame's width at most.
      const QPoint off = w->geometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
      EXPECT_LE(off.manhattanLength(), 8) << r.left << "," << r.top << ": " << off.x() << "," << off.y();
    }
    Close();
  }
}

TEST_F(FleetWindowTest, TreeAndGridReadThroughTheIndexes) {
  MakeFleet();
  for (int i = 0; i < 40; ++i) Add(QStringLiteral("ZYK0%1").arg(i % 3), QString::number(100 + i % 7));
  Add("Unknown", "");
  frmFleet* w = Open();
  ASSERT_TRUE(w->DbOpen);
  localdb::Connection& conn = mDBOperations::FleetConn();
  const auto plan = [&conn](const QString& sql, const QVariantList& binds) {
    QList<QVariantList> rows;
    EXPECT_TRUE(conn.Execute("EXPLAIN QUERY PLAN " + sql, binds, &rows)) << conn.LastError().description.toStdString();
    QStringList steps;
    for (const QVariantList& r : rows) steps << r.value(3).toString();
    return steps.join(" | ");
  };
  localdb::Filter all;
  ASSERT_TRUE(fleet::BuildSessionFilter("Z1", QDate(2024, 1, 1), QDate(2024, 12, 31), ">= 3, <= 90", true, all));
  const localdb::Filter filters[] = {localdb::Filter(), all,
                                     localdb::Filter::Where("UnDate", localdb::Op::Ge, 20240101)};
  localdb::Recordset& query = mDBOperations::FleetQueryRs();
  for (int pass = 0; pass < 2; ++pass) {
    for (const localdb::Filter& f : filters) {
      ASSERT_TRUE(f.IsEmpty() ? (query.ClearFilter(), true) : query.SetFilter(f));
      QVariantList binds;
      const QString where = query.FilterWhereSql(binds);
      // The tree: the batteries in the index's order, the filter on the
      // index's own columns; no row of the table, no sorting.
      if (pass == 0) {
        const QString tree = plan(fleet::BatteryTreeSql(where), binds);
        EXPECT_EQ(tree.toStdString(), "SCAN Datalog USING COVERING INDEX I003") << where.toStdString();
      }
      // The grid: a search for the battery's rows, never a scan.
      for (const auto& [model, serial] : {std::pair<QString, QString>{"ZYK01", "101"}, {"Unknown", ""}}) {
        QVariantList gridBinds = binds;
        const QString grid = plan(fleet::SessionGridSql(model, serial, where, gridBinds), gridBinds);
        EXPECT_TRUE(grid.startsWith("SEARCH Datalog USING ") || grid.startsWith("MULTI-INDEX OR"))
            << grid.toStdString();
        EXPECT_FALSE(grid.contains("SCAN")) << grid.toStdString();
      }
    }
    if (pass == 1) break;
    // A file that could not take the tree's index (read only): the grid
    // finds its rows through the battery index.
    Close();
    ASSERT_TRUE(conn.Open(mDBOperations::FleetDbPath(), localdb::Journal::Shared));
    ASSERT_TRUE(conn.Execute("DROP INDEX I003"));
    ASSERT_TRUE(conn.OpenReadOnly(mDBOperations::FleetDbPath()));
    ASSERT_TRUE(query.OpenQuery(conn, mDBOperations::DatedViewQuery(), {}, mDBOperations::kDatalogTable));
  }
}

TEST_F(FleetWindowTest, GridShowsTheChargesOfTheBattery) {
  MakeFleet();
  const qint32 a = Add(Charge{"ZYK01", "100", "2024-03-05 07:08:09", 12, 2250, 41, 125, 3000, 600, true, true});
  const qint32 b = Add(Charge{"ZYK01", "100", "2024-01-02 03:04:05", {}, {}, {}, {}, {}, {}, false, false});
  Add("ZYK01", "200");
  frmFleet* w = Open();
  w->trvFleet_NodeClick(w->FindNode("B,ZYK01,100"));
  ASSERT_TRUE(w->grLog->isVisible());
  EXPECT_FALSE(w->lblSelect->isVisible());
  ASSERT_EQ(w->GridRows(), 3);
  const QStringList headers = {"Num", "", "Model", "SerNo", "Charge date", "Cycle count",
                               "Full Battery Capacity", "Initial State of charge", "Charge time",
                               "Complete charge", "Analysis"};
  for (int c = 0; c < 11; ++c) EXPECT_EQ(w->TextMatrix(0, c), headers[c]);
  // Oldest first.
  EXPECT_EQ(Column(w, 1), QStringList({QString::number(b), QString::number(a)}));
  EXPECT_EQ(Column(w, 0), QStringList({"1", "2"}));
  EXPECT_EQ(w->TextMatrix(2, 4), "05-03-2024  07:08:09");
  EXPECT_EQ(w->TextMatrix(2, 5), "12");
  EXPECT_EQ(w->TextMatrix(2, 6), "2250 mAh");
  EXPECT_EQ(w->TextMatrix(2, 7), "41%");
  EXPECT_EQ(w->TextMatrix(2, 8), "01:02:05");
  EXPECT_EQ(w->PictureKey(2, 9), "vgood-green");
  EXPECT_EQ(w->PictureKey(2, 10), "vgood-red");
  EXPECT_EQ(w->TextMatrix(1, 5), "");
  EXPECT_EQ(w->TextMatrix(1, 6), " mAh");
  EXPECT_EQ(w->TextMatrix(1, 7), "%");
  EXPECT_EQ(w->TextMatrix(1, 8), "n/c");
  EXPECT_EQ(w->PictureKey(1, 9), "notsel");
  EXPECT_EQ(w->PictureKey(1, 10), "notsel");
  EXPECT_FALSE(w->cmdRemoveRow->isEnabled());

  // A click marks the row and enables the actions; the header row does nothing.
  Click(w, 0);
  EXPECT_EQ(w->SelectedRow, 0);
  Click(w, 2);
  EXPECT_EQ(w->SelectedRow, 2);
  EXPECT_EQ(w->PictureKey(2, 0), "selrow");
  EXPECT_TRUE(w->cmdDoctor->isEnabled());
  EXPECT_TRUE(w->cmdRemoveRow->isEnabled());
  Click(w, 1);
  EXPECT_EQ(w->PictureKey(2, 0), "");
  EXPECT_EQ(w->PictureKey(1, 0), "selrow");
  // A drag over several rows that ends on the header keeps the marked row.
  w->SetCurrentRow(2);
  w->grLog_MouseUp(0, true);
  EXPECT_EQ(w->SelectedRow, 1);
  EXPECT_EQ(w->CurrentRow(), 1);

  // The Doctor gets the session; after its analysis the grid comes back.
  Click(w, 2);
  w->cmdDoctor_Click();
  EXPECT_EQ(SelectedSessionId, a);
  EXPECT_EQ(w->DoctorRow, 2);
  Click(w, 1);
  frmFleet::RefreshGrid_IfVisible();
  EXPECT_EQ(w->SelectedRow, 2);
  // Another battery shown: nothing changes.
  w->trvFleet_NodeClick(w->FindNode("B,ZYK01,200"));
  frmFleet::RefreshGrid_IfVisible();
  EXPECT_EQ(w->SelectedRow, 0);
  Close();
  frmFleet::RefreshGrid_IfVisible();  // not open: nothing, no window made
  EXPECT_EQ(frmFleet::Instance(), nullptr);
}

TEST_F(FleetWindowTest, DeleteRemovesRecordRowAndLog) {
  MakeFleet();
  qint32 ids[3];
  for (int i = 0; i < 3; ++i) {
    ids[i] = Add("ZYK01", "100", QStringLiteral("2024-03-0%1 10:00:00").arg(i + 1));
    MakeLog(ids[i]);
  }
  const qint32 only = Add("ZYK02", "7");
  Add("ZYK02", "8");
  frmFleet* w = Open();
  EXPECT_EQ(w->lblTitles[3]->text(), "#3");
  w->trvFleet_NodeClick(w->FindNode("B,ZYK01,100"));
  Click(w, 2);

  {
    // Answered No (the default): nothing happens.
    mUi::UiScript ui;
    w->cmdRemoveRow_Click();
    EXPECT_EQ(ui.Texts(), QStringList({"Are you sure you want to delete the selected row ?"}));
    EXPECT_EQ(ui.Boxes().first().icon, mUi::Icon::Question);
    EXPECT_EQ(w->GridRows(), 4);
  }
  {
    mUi::UiScript ui;
    ui.Answer(mUi::Answer::Yes);
    w->cmdRemoveRow_Click();
    EXPECT_EQ(ui.Texts().last(), "Charge session deleted!");
    EXPECT_EQ(ui.Boxes().last().icon, mUi::Icon::Information);
  }
  EXPECT_EQ(Column(w, 0), QStringList({"1", "3"}));
  EXPECT_EQ(Column(w, 1), QStringList({QString::number(ids[0]), QString::number(ids[2])}));
  EXPECT_FALSE(QFile::exists(mDBOperations::SessionLogPath(ids[1])));
  EXPECT_TRUE(QFile::exists(mDBOperations::SessionLogPath(ids[0])));
  EXPECT_EQ(RecordCount(), 4);
  EXPECT_EQ(w->SelectedRow, 0);
  EXPECT_FALSE(w->cmdRemoveRow->isEnabled());

  // The only session of a battery: grid and node go, the count drops.
  w->trvFleet_NodeClick(w->FindNode("B,ZYK02,7"));
  Click(w, 1);
  {
    mUi::UiScript ui;
    ui.Answer(mUi::Answer::Yes);
    w->cmdRemoveRow_Click();
    EXPECT_EQ(ui.Texts().last(), "Charge session deleted!");
  }
  EXPECT_FALSE(w->grLog->isVisible());
  EXPECT_TRUE(w->lblSelect->isVisible());
  EXPECT_EQ(w->FindNode("B,ZYK02,7"), nullptr);
  EXPECT_NE(w->FindNode("B,ZYK02,8"), nullptr);
  EXPECT_EQ(w->lblTitles[3]->text(), "#2");
  EXPECT_EQ(RecordCount(), 3);
  (void)only;
}

TEST_F(FleetWindowTest, DeleteRefusedWhileLockedOrLogging) {
  qint32 a = 0;
  frmFleet* w = OpenTwoCharges(&a);
  Click(w, 1);

  {
    // Another program holds the write lock past the busy timeout.
    localdb::Connection other;
    ASSERT_TRUE(other.Open(mDBOperations::FleetDbPath(), localdb::Journal::Shared));
    ASSERT_TRUE(other.Execute(QStringLiteral("BEGIN IMMEDIATE")));
    mUi::UiScript ui;
    ui.Answer(mUi::Answer::Yes);
    w->cmdRemoveRow_Click();
    ASSERT_EQ(ui.Texts().size(), 2);
    EXPECT_TRUE(ui.Texts().last().startsWith("Error in cmdRemoveRow_Click: ")) << ui.Texts().last().toStdString();
    other.Execute(QStringLiteral("ROLLBACK"));
  }
  EXPECT_TRUE(QFile::exists(mDBOperations::SessionLogPath(a)));
  EXPECT_EQ(w->GridRows(), 3);
  EXPECT_EQ(w->SelectedRow, 1);
  EXPECT_EQ(RecordCount(), 2);

  // The charge is still being logged: a question of its own, default No.
  mDBOperations::CreateRTSDB();
  {
    localdb::Connection rts;
    ASSERT_TRUE(rts.Open(mDBOperations::RTSDBPath(), localdb::Journal::Local));
    ASSERT_TRUE(rts.Execute(QStringLiteral("INSERT INTO RTSLog VALUES (?,?,?,?,0)"),
                            {a, 4711, 20240101, localdb::DateToStored(QDateTime::currentDateTime())}));
  }
  {
    mUi::UiScript ui;
    ui.Answer(mUi::Answer::Yes);
    w->cmdRemoveRow_Click();
    ASSERT_EQ(ui.Texts().size(), 2);
    EXPECT_TRUE(ui.Texts().last().contains("still being logged on a charger"));
    EXPECT_EQ(RecordCount(), 2);
  }
  {
    mUi::UiScript ui;
    ui.Answer(mUi::Answer::Yes).Answer(mUi::Answer::Yes);
    w->cmdRemoveRow_Click();
    EXPECT_EQ(ui.Texts().last(), "Charge session deleted!");
    EXPECT_EQ(RecordCount(), 1);
  }
}

TEST_F(FleetWindowTest, AnUnreadableBatteriesOnChargeFileAsksBeforeTheDelete) {
  qint32 a = 0;
  frmFleet* w = OpenTwoCharges(&a);
  const QString path = mDBOperations::RTSDBPath();
  const struct {
    const char* name;
    QByteArray bytes;  // the file as it is found; empty: a database without the table
    QString reason;
  } rows[] = {
      {"damaged", QByteArray(4096, 'x'), "file is not a database"},
      {"without its table", QByteArray(), "no such table: RTSLog"},
  };
  for (const auto& r : rows) {
    QFile::remove(path);
    if (r.bytes.isEmpty()) {
      localdb::Connection made;
      ASSERT_TRUE(made.Open(path, localdb::Journal::Local, true));
      ASSERT_TRUE(made.Execute("CREATE TABLE Other (x INTEGER)"));
    } else {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(r.bytes);
    }
    Click(w, 1);
    const QString question = "It cannot be seen whether this charge is still being logged: " + r.reason +
                             " (" + path + "). Do you want to delete it all the same ?";
    {
      // The first question answered Yes, the second left at its default.
      mUi::UiScript ui;
      ui.Answer(mUi::Answer::Yes);
      w->cmdRemoveRow_Click();
      ASSERT_EQ(ui.Texts().size(), 2) << r.name;
      EXPECT_EQ(ui.Texts().last(), question) << r.name;
      EXPECT_EQ(ui.Boxes().last().icon, mUi::Icon::Question);
      EXPECT_EQ(ui.Boxes().last().answer, mUi::Answer::No) << r.name;
    }
    EXPECT_EQ(RecordCount(), 2) << r.name;
    EXPECT_TRUE(QFile::exists(mDBOperations::SessionLogPath(a))) << r.name;
  }
  mUi::UiScript ui;
  ui.Answer(mUi::Answer::Yes).Answer(mUi::Answer::Yes);
  w->cmdRemoveRow_Click();
  EXPECT_EQ(ui.Texts().last(), "Charge session deleted!");
  EXPECT_EQ(RecordCount(), 1);
}

TEST_F(FleetWindowTest, MissingOrBrokenFleetFile) {
  {
    // No fleet file: an empty, disabled tree and no message.
    mUi::UiScript ui;
    frmFleet* w = Open();
    EXPECT_FALSE(w->DbOpen);
    EXPECT_FALSE(w->trvFleet->isEnabled());
    EXPECT_EQ(w->trvFleet->topLevelItemCount(), 0);
    EXPECT_TRUE(ui.Texts().isEmpty());
    Close();
  }
  QFile junk(mDBOperations::FleetDbPath());
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(4096, 'x'));
  junk.close();
  mUi::UiScript ui;
  frmFleet* w = Open();
  EXPECT_FALSE(w->trvFleet->isEnabled());
  ASSERT_FALSE(ui.Texts().isEmpty());
  EXPECT_TRUE(ui.Texts().first().startsWith("Error in OpenFleetDB: ")) << ui.Texts().first().toStdString();
  // The window is still usable.
  w->resize(900, 700);
  QApplication::processEvents();
  EXPECT_TRUE(w->isVisible());
}

// Dark pixels (text) in columns x0..x1 of an image.
bool HasInk(const QImage& image, int x0, int x1, int y0, int y1) {
  for (int y = std::max(0, y0); y <= std::min(image.height() - 1, y1); ++y)
    for (int x = std::max(0, x0); x <= std::min(image.width() - 1, x1); ++x)
      if (qGray(image.pixel(x, y)) < 140) return true;
  return false;
}

// What the first view shows at the default layout: the filter panel in the
// form's font with every caption whole, and grid headers that are too long
// for their columns cut at their ends, whole in their tips.
TEST_F(FleetWindowTest, FilterCaptionsAndGridHeadersAreReadable) {
  MakeFleet();
  Add("ZYK05", "1124");
  frmFleet* w = Open();
  w->trvFleet_NodeClick(w->FindNode("B,ZYK05,1124"));
  QApplication::processEvents();

  // Arial 8.25 (Liberation Sans, 11 pixels), as the window's other controls.
  const QList<QWidget*> panel = {w->Label1[0], w->Label1[1], w->Label1[2], w->Label1[3], w->tfltSerno,
                                 w->dtFrom->Edit(), w->dtTo->Edit(), w->tfltCycles, w->chkComplete};
  for (QWidget* control : panel) {
    SCOPED_TRACE(control->metaObject()->className());
    EXPECT_EQ(control->font().family(), "Liberation Sans");
    EXPECT_EQ(control->font().pixelSize(), 11);
  }
  for (QLabel* label : w->Label1)
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
  // The date with its four-digit year, in every month's name.
  QLineEdit* dateText = w->dtFrom->Edit()->findChild<QLineEdit*>();
  ASSERT_NE(dateText, nullptr);
  for (int month = 1; month <= 12; ++month) {
    w->dtFrom->SetDate(QDate(2026, month, 28));
    // The line's room for its text: inside its two-pixel margins and the text margins.
    const QMargins margins = dateText->textMargins();
    EXPECT_LE(dateText->fontMetrics().horizontalAdvance(dateText->text()),
              dateText->contentsRect().width() - 4 - margins.left() - margins.right())
        << dateText->text().toStdString();
  }
  // The check box's caption on two lines, none of it cut at the box's
  // right edge: its text reaches down over more than a line, and not to the
  // last pixels.
  const QImage check = w->chkComplete->grab().toImage();
  const int textLeft = check.width() / 4;
  int inkTop = check.height(), inkBottom = -1;
  for (int y = 0; y < check.height(); ++y)
    if (HasInk(check, textLeft, check.width() - 1, y, y)) inkTop = std::min(inkTop, y), inkBottom = y;
  EXPECT_GT(inkBottom - inkTop, w->chkComplete->fontMetrics().lineSpacing() + 4);
  EXPECT_FALSE(HasInk(check, check.width() - 2, check.width() - 1, 0, check.height() - 1));

  // Centred text too wide for its column lost both ends. A cut header ends
  // with "…": in its last pixels inside the border there is text only as low
  // as the dots, no stroke of a letter.
  QHeaderView* header = w->grLog->horizontalHeader();
  w->grLog->resize(1200, w->grLog->height());  // every column in the grab
  QApplication::processEvents();
  const QImage headers = header->grab().toImage();
  const QFontMetrics metrics(header->font());
  int cut = 0;
  for (int c = 0; c < 11; ++c) {
    const QString text = w->TextMatrix(0, c);
    if (header->isSectionHidden(c) || metrics.horizontalAdvance(text) <= header->sectionSize(c) - 2) continue;
    ++cut;
    const int left = header->sectionViewportPosition(c), right = left + header->sectionSize(c) - 1;
    int top = headers.height(), bottom = -1;
    for (int y = 1; y < headers.height() - 1; ++y)  // inside the border
      if (HasInk(headers, left + 2, right - 2, y, y)) top = std::min(top, y), bottom = y;
    ASSERT_LT(top, bottom) << text.toStdString();
    const int dotsFrom = top + (bottom - top) * 6 / 10;
    EXPECT_TRUE(HasInk(headers, right - 6, right - 2, dotsFrom, bottom)) << text.toStdString();
    EXPECT_FALSE(HasInk(headers, right - 6, right - 2, top, dotsFrom - 1)) << text.toStdString();
  }
  EXPECT_EQ(cut, 3);  // "Full Battery Capacity", "Initial State of charge", "Complete charge"

  // The tip: the whole text over a cut header, none over a whole one.
  const auto tipOver = [&](int col) {
    const QPoint at(header->sectionViewportPosition(col) + 5, header->height() / 2);
    QHelpEvent help(QEvent::ToolTip, at, header->viewport()->mapToGlobal(at));
    QApplication::sendEvent(header->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_EQ(tipOver(2), QString());
  EXPECT_EQ(tipOver(7), "Initial State of charge");
}

TEST_F(FleetWindowTest, Screenshot) {
  MakeFleet();
  const qint32 first = Add(Charge{"ZYK05", "1124", "2024-03-05 07:08:09", 12, 2250, 41, 125, 3000, 600, true, true});
  Add(Charge{"ZYK05", "1124", "2024-04-11 13:20:00", 13, 2241, 35, 90, 3300, 640, true, false});
  Add("ZYK05", "1125");
  Add("VHK19", "3301");
  Add("RED20", "17");
  Add("Unknown", "");
  MakeLog(first);
  frmFleet* w = Open();
  w->resize(1000, 640);
  QApplication::processEvents();
  w->trvFleet->expandAll();
  w->trvFleet_NodeClick(w->FindNode("B,ZYK05,1124"));
  Click(w, 1);
  QApplication::processEvents();
  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  EXPECT_TRUE(w->grab().save(QStringLiteral(ORVANE_TEST_OUTPUT_DIR "/fleet_window.png")));
}

}  // namespace
