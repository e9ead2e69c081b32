// The session filters of the fleet window: the conditions built from the
// panel's entries, and the panel on a small fleet database, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QTreeWidget>

#include "common/clstooltip.h"
#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "fleet/frm_fleet.h"
#include "tests/support/fleet_fill.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"

namespace {

using localdb::Op;

// Message the window shows when the filter entries are rejected, compared against the texts
// `UiScript` captured.
const QString kRejected = QStringLiteral("Error setting the filters. Please correct and retry");

// "column op value" per condition, for comparing with a table.
QStringList Describe(const localdb::Filter& f) {
  // Indexed by `int(c.op)`, so this order must follow the values of `localdb::Op`, starting with
  // `Eq` as "=".
  static const char* ops[] = {"=", "<>", "<", "<=", ">", ">=", "like"};
  QStringList out;
  for (const localdb::Condition& c : f.Conditions()) {
    // Date-times are printed to the minute, so the expected strings name day bounds such as
    // "2024-03-01 00:00".
    const QString v = c.value.typeId() == QMetaType::QDateTime
                          ? c.value.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"))
                          : c.value.toString();
    out << c.column + QLatin1Char(' ') + QLatin1String(ops[int(c.op)]) + QLatin1Char(' ') + v;
  }
  return out;
}

TEST(SessionFilter, PartsBecomeConditionsInOrder) {
  struct Case {
    const char* serial;
    QDate from, to;
    const char* cycles;
    bool complete;
    QStringList want;
  };
  const QDate d1(2024, 1, 31), d2(2024, 2, 29);
  // In the second case the serial is trimmed and gets "*" appended for `like`. The To date
  // 2024-02-29 becomes "< 2024-03-01 00:00", the day after, exclusive. The cycles text splits at
  // the comma into two conditions, and `complete` adds `ChgEnd = true`. An empty part before a
  // comma is skipped, anything after the second comma is not read, and quotes in a serial stay
  // part of the value.
  const Case cases[] = {
      {"", {}, {}, "", false, {}},
      {" 12 ", d1, d2, " >= 50, <= 90 ", true,
       {"Serno like 12*", "ChDate >= 2024-01-31 00:00", "ChDate < 2024-03-01 00:00", "CCount >= 50",
        "CCount <= 90", "ChgEnd = true"}},
      {"", {}, d2, "", false, {"ChDate < 2024-03-01 00:00"}},
      {"", {}, {}, ", <5", false, {"CCount < 5"}},
      {"", {}, {}, "= 123", false, {"CCount = 123"}},
      {"", {}, {}, "<>7,>1,garbage after the second comma", false, {"CCount <> 7", "CCount > 1"}},
      {"O'1", {}, {}, "", false, {"Serno like O'1*"}},
      {"';DROP TABLE Datalog;--", {}, {}, "", false, {"Serno like ';DROP TABLE Datalog;--*"}},
  };
  for (const Case& c : cases) {
    localdb::Filter f;
    // Every case here is accepted; the cycles text is printed when one is not.
    ASSERT_TRUE(fleet::BuildSessionFilter(c.serial, c.from, c.to, c.cycles, c.complete, f)) << c.cycles;
    EXPECT_EQ(Describe(f), c.want) << c.serial << " | " << c.cycles;
  }
}

TEST(SessionFilter, MalformedCycleConditionsAreRejected) {
  // A condition without an operator ("5"), a reversed operator ("=>5"), a trailing token ("< 5 6")
  // or a bad second part each make the call return false.
  for (const char* cycles : {"abc", "> 5; DELETE FROM Datalog", "=>5", "5", "< 5 6", ">= 50, x"}) {
    localdb::Filter f = localdb::Filter::Where("Serno", Op::Eq, "kept");
    EXPECT_FALSE(fleet::BuildSessionFilter("", {}, {}, cycles, false, f)) << cycles;
    // On rejection the filter passed in keeps its earlier condition untouched.
    EXPECT_EQ(Describe(f), QStringList{"Serno = kept"}) << cycles;
  }
}

TEST(SessionFilter, HelpTexts) {
  EXPECT_EQ(fleet::GetFilterTooltipText(1),
            "Enter a serial number or a part of a serial number using a SQL syntax:\r\n"
            "  * :  placeholder for any string, e.g. *09\r\n"
            "  ? :  placeholder forany character, e.g. 1230?\r\n"
            " [xy]: limit the possible character in that position only to x or y");
  EXPECT_EQ(fleet::GetFilterTooltipText(4),
            "Show only sessions related to batteries with the indicated number of cycles. Use the "
            "following syntax:\r\n  ' = 123 ': exactly 123 cycles\r\n  ' > 100 ': greater than 100 "
            "cycles\r\n  ' <= 200 ': less than or equal to 200 cycles\r\n  ' >= 50, <= 90 ': between "
            "50 and 90 cycles");
  EXPECT_EQ(fleet::GetFilterTooltipText(6),
            "Press to apply the selected filters; Release to remove the filters");
  EXPECT_EQ(fleet::GetFilterTooltipText(7), "Reset the filter");
  // Indexes 0 and 8 give an empty text.
  EXPECT_EQ(fleet::GetFilterTooltipText(0), "");
  EXPECT_EQ(fleet::GetFilterTooltipText(8), "");
}

TEST(SessionFilter, SavedDateReadsBackUnderTwoDigitYearLocale) {
  const QLocale saved;
  // The short date form of this locale has a two-digit year, so a saved date must not rely on it.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));  // short form M/d/yy
  const QString text = fleet::DateSettingText(QDate(2031, 7, 4));
  // The year is written with four digits, so reading it back gives 2031 and not a year of another
  // century.
  EXPECT_EQ(text, "7/4/2031");
  EXPECT_EQ(fleet::DateFromSetting(text), QDate(2031, 7, 4));
  // An invalid date saves as "", and "" reads back as an invalid date.
  EXPECT_EQ(fleet::DateSettingText(QDate()), "");
  EXPECT_FALSE(fleet::DateFromSetting("").isValid());
  // Restores the default locale so later tests are not affected.
  QLocale::setDefault(saved);
}

class FleetFiltersTest : public ::testing::Test {
 protected:
  // Widgets need a `QApplication`; it is created once for the whole suite.
  static void SetUpTestSuite() { testsupport::EnsureQApplication(); }

  // The fleet and local folders point into `env_`'s root, and the `Log` folder is made, before
  // `CreateFleetFile` runs.
  void SetUp() override {
    mLibrary::FleetFolder = env_.root() + QStringLiteral("/fleet/");
    mLibrary::LocalDataFolder = env_.root() + QStringLiteral("/local/");
    QDir().mkpath(mLibrary::FleetFolder + mDBOperations::kLogFolderName);
    QDir().mkpath(mLibrary::LocalDataFolder);
    testsupport::CreateFleetFile();
  }
  // Closes and deletes the window singleton and closes the fleet database, then clears the folder
  // globals so no later test uses this root.
  void TearDown() override {
    frmFleet::CloseIfOpen();
    delete frmFleet::Instance();
    mDBOperations::CloseFleetDB();
    mLibrary::FleetFolder.clear();
    mLibrary::LocalDataFolder.clear();
  }

  // `ChgEnd` is stored as 1 or 0. An `ASSERT` failing here returns from this helper only, not from
  // the test.
  void Add(const QString& serial, const QString& date, int ccount, bool ended) {
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(mDBOperations::FleetDbPath(), localdb::Journal::Shared));
    ASSERT_TRUE(conn.Execute(
        QStringLiteral("INSERT INTO Datalog (Model, Serno, ChDate, CCount, ChgEnd) VALUES (?,?,?,?,?)"),
        {"ZYK01", serial, date, ccount, ended ? 1 : 0}));
  }
  // Counts every `Datalog` row; the tests use it to show that filtering deletes nothing.
  int RecordCount() {
    localdb::Connection conn;
    conn.OpenReadOnly(mDBOperations::FleetDbPath());
    QList<QVariantList> rows;
    conn.Execute(QStringLiteral("SELECT count(*) FROM Datalog"), {}, &rows);
    return rows.value(0).value(0).toInt();
  }
  void SaveSetting(const char* key, const QString& value) {
    mLibrary::SaveSetting(settingskeys::kAppOrvane, settingskeys::kSectionBatFleet, key, value);
  }
  QString Setting(const char* key) {
    // Returns "-" for a missing key, so a missing setting differs from one saved as "".
    return mLibrary::GetSetting(settingskeys::kAppOrvane, settingskeys::kSectionBatFleet, key, "-");
  }
  frmFleet* Open() {
    frmFleet* w = frmFleet::ShowFleet();
    QApplication::processEvents();
    return w;
  }
  // Collects the battery nodes under every model node, sorted so the comparison does not depend on
  // tree order.
  static QStringList Batteries(frmFleet* w) {
    QStringList out;
    for (int i = 0; i < w->trvFleet->topLevelItemCount(); ++i)
      for (int j = 0; j < w->trvFleet->topLevelItem(i)->childCount(); ++j)
        out << w->trvFleet->topLevelItem(i)->child(j)->text(0);
    out.sort();
    return out;
  }
  static void Enter(QLineEdit* box, const QString& text) {
    box->setText(text);
    // `setText` alone does not emit `editingFinished`; emitting it makes the window react as when
    // the user leaves the box.
    emit box->editingFinished();
  }
  static bool CyclesRed(frmFleet* w) {
    // The cycles box's text turns red when its entry was rejected.
    return w->tfltCycles->palette().color(QPalette::Text) == QColor(255, 0, 0);
  }

  testsupport::ScopedTestEnv env_;
};

// "12" matches only "1234" because it becomes the prefix pattern "12*", so "X12" is left out.
// "*09" matches anywhere. "[AB]1" also matches "b1" but not "C1". The text with quotes and
// semicolons matches nothing, and all 8 rows remain.
TEST_F(FleetFiltersTest, SerialMasksMatchAsTheHelpTextTells) {
  for (const char* s : {"1234", "0912", "A09B", "O'1X", "A1", "b1", "C1", "X12"})
    Add(s, "2024-03-05 07:08:09", 10, true);
  frmFleet* w = Open();
  // With Apply pressed, each entry takes effect as soon as it is finished.
  w->cmdApply->setChecked(true);
  const struct {
    const char* mask;
    QStringList want;
  } cases[] = {
      {"12", {"1234"}},
      {"*09", {"0912", "A09B"}},
      {"O'1", {"O'1X"}},
      {"[AB]1", {"A1", "b1"}},
      {"';DROP TABLE Datalog;--", {}},
      {"", {"0912", "1234", "A09B", "A1", "C1", "O'1X", "X12", "b1"}},
  };
  // Captures every message shown; none is expected for any mask.
  mUi::UiScript ui;
  for (const auto& c : cases) {
    Enter(w->tfltSerno, c.mask);
    EXPECT_EQ(Batteries(w), c.want) << c.mask;
  }
  EXPECT_TRUE(ui.Texts().isEmpty());
  EXPECT_EQ(RecordCount(), 8);
}

TEST_F(FleetFiltersTest, CycleConditionsAndRejectedTextKeepTheOldFilter) {
  Add("C10", "2024-03-05 07:08:09", 10, true);
  Add("C50", "2024-03-05 07:08:09", 50, true);
  Add("C90", "2024-03-05 07:08:09", 90, true);
  Add("C123", "2024-03-05 07:08:09", 123, true);
  frmFleet* w = Open();
  w->cmdApply->setChecked(true);
  mUi::UiScript ui;
  const struct {
    const char* cycles;
    QStringList want;  // the batteries shown; for a rejected text those of before
    bool rejected;
  } cases[] = {
      {">= 50, <= 90", {"C50", "C90"}, false},
      {"abc", {"C50", "C90"}, true},
      {", <50", {"C10"}, false},
      {"> 5; DELETE FROM Datalog", {"C10"}, true},
      {" = 123 ", {"C123"}, false},
  };
  for (const auto& c : cases) {
    // Each case starts with no captured messages, so only this entry's message is compared.
    ui.ClearShown();
    // The filter before the entry, to show that a rejected text leaves it unchanged.
    const QStringList before = Describe(w->SessionFilter);
    Enter(w->tfltCycles, c.cycles);
    EXPECT_EQ(Batteries(w), c.want) << c.cycles;
    EXPECT_EQ(CyclesRed(w), c.rejected) << c.cycles;
    EXPECT_EQ(ui.Texts(), c.rejected ? QStringList{kRejected} : QStringList{}) << c.cycles;
    if (c.rejected) {
      EXPECT_EQ(Describe(w->SessionFilter), before) << c.cycles;
      // The fleet query's current filter keeps the earlier conditions as well, not only the
      // window's copy.
      EXPECT_EQ(Describe(mDBOperations::FleetQueryRs().CurrentFilter()), before) << c.cycles;
    }
  }
  // All four rows remain after every entry.
  EXPECT_EQ(RecordCount(), 4);
}

TEST_F(FleetFiltersTest, DatesCompleteToggleAndReset) {
  Add("D1", "2024-02-28 23:59:59", 1, true);
  Add("D2", "2024-02-29 23:59:00", 1, false);
  Add("D3", "2024-03-01 00:00:00", 1, true);
  frmFleet* w = Open();
  const QStringList all{"D1", "D2", "D3"};
  EXPECT_EQ(Batteries(w), all);

  // Released: a changed control changes nothing.
  w->dtTo->SetDate(QDate(2024, 2, 29));
  w->dtTo->SetChecked(true);
  w->chkComplete->setChecked(true);
  EXPECT_EQ(Batteries(w), all);
  EXPECT_TRUE(w->SessionFilter.IsEmpty());

  w->chkComplete->setChecked(false);
  w->cmdApply->setChecked(true);  // only "To:": a charge late on that day passes
  // D2 at 23:59 on Feb 29 passes because the To bound is "< 2024-03-01 00:00"; D3 at midnight of
  // Mar 1 does not.
  EXPECT_EQ(Batteries(w), (QStringList{"D1", "D2"}));
  w->dtFrom->SetDate(QDate(2024, 2, 29));
  w->dtFrom->SetChecked(true);
  EXPECT_EQ(Batteries(w), QStringList{"D2"});
  w->dtFrom->SetChecked(false);
  w->chkComplete->setChecked(true);
  // With From cleared and Complete checked, only D1 is left: D2 did not end, and D3 is past the To
  // date.
  EXPECT_EQ(Batteries(w), QStringList{"D1"});

  // Set without finishing the edit, to show that Reset clears the texts anyway.
  w->tfltSerno->setText("D");
  w->tfltCycles->setText("> 0");
  // Reset releases Apply, empties both texts, unchecks both dates and sets them to today, unchecks
  // Complete and empties the filter, so every battery shows.
  w->cmdReset->click();
  EXPECT_FALSE(w->cmdApply->isChecked());
  EXPECT_EQ(w->tfltSerno->text(), "");
  EXPECT_EQ(w->tfltCycles->text(), "");
  for (fleet::CheckedDateEdit* d : {w->dtFrom, w->dtTo}) {
    EXPECT_FALSE(d->Checked());
    EXPECT_EQ(d->Date(), QDate::currentDate());
  }
  EXPECT_FALSE(w->chkComplete->isChecked());
  EXPECT_TRUE(w->SessionFilter.IsEmpty());
  EXPECT_EQ(Batteries(w), all);
}

TEST_F(FleetFiltersTest, SavedFiltersInForceAtOpenAndSavedAgain) {
  Add("S1", "2024-02-10 10:00:00", 40, true);
  Add("S2", "2024-02-20 10:00:00", 60, true);
  Add("T1", "2024-02-20 10:00:00", 60, true);
  SaveSetting(settingskeys::kKeyFltSerno, "S");
  SaveSetting(settingskeys::kKeyFltFrom, fleet::DateSettingText(QDate(2024, 2, 15)));
  SaveSetting(settingskeys::kKeyFltTo, "");
  SaveSetting(settingskeys::kKeyFltCycle, ">= 50");
  SaveSetting(settingskeys::kKeyFltChcomplete, "1");
  SaveSetting(settingskeys::kKeyFltApplyfilter, "1");
  frmFleet* w = Open();
  EXPECT_TRUE(w->cmdApply->isChecked());
  // The saved filters apply at open: S1 is before Feb 15, T1 fails the "S" serial mask, and S2
  // passes `>= 50` cycles and Complete.
  EXPECT_EQ(Batteries(w), QStringList{"S2"});
  EXPECT_EQ(w->dtFrom->Value(), QDate(2024, 2, 15));
  // A To date saved as "" opens unchecked, showing today's date.
  EXPECT_FALSE(w->dtTo->Checked());
  EXPECT_EQ(w->dtTo->Date(), QDate::currentDate());
  ASSERT_TRUE(w->oTip);
  EXPECT_EQ(w->oTip->ToolCount(), 7);
  EXPECT_EQ(w->oTip->ToolText(w->cmdReset), "Reset the filter");
  EXPECT_EQ(w->oTip->BackColor(), 0xFFFFC0);
  EXPECT_EQ(w->oTip->ForeColor(), 0xFF0000);
  EXPECT_EQ(w->oTip->MaxTipWidth(), 250);
  EXPECT_EQ(w->oTip->DelayTime(TooltipWindow::kAutoPop), 20000);
  EXPECT_EQ(w->oTip->Margin(1), 1);
  EXPECT_EQ(w->oTip->Margin(3), 2);

  w->cmdApply->setChecked(false);
  // Releasing Apply shows all three batteries again.
  EXPECT_EQ(Batteries(w), (QStringList{"S1", "S2", "T1"}));
  // Closing the window saves the filter state, Apply as "0" and the other entries as they stood.
  w->close();
  EXPECT_EQ(Setting(settingskeys::kKeyFltApplyfilter), "0");
  EXPECT_EQ(Setting(settingskeys::kKeyFltSerno), "S");
  // The From date is compared through `DateFromSetting`, not as text.
  EXPECT_EQ(fleet::DateFromSetting(Setting(settingskeys::kKeyFltFrom)), QDate(2024, 2, 15));
  EXPECT_EQ(Setting(settingskeys::kKeyFltTo), "");
  EXPECT_EQ(Setting(settingskeys::kKeyFltChcomplete), "1");
}

TEST_F(FleetFiltersTest, RefusedSavedFilterStillFillsTheTree) {
  Add("R1", "2024-02-10 10:00:00", 40, true);
  SaveSetting(settingskeys::kKeyFltCycle, "abc");
  SaveSetting(settingskeys::kKeyFltApplyfilter, "1");
  mUi::UiScript ui;
  frmFleet* w = Open();
  // A saved cycles text of "abc" is rejected at open, with the message shown once.
  EXPECT_EQ(ui.Texts(), QStringList{kRejected});
  // The tree is still filled despite the rejected filter.
  EXPECT_EQ(Batteries(w), QStringList{"R1"});
}

}  // namespace
