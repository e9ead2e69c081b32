// No QApplication here: the grid texts and the hints must be usable without
// a window.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "backend/flex_grid.h"
#include "backend/grid_tooltips.h"

namespace {

// Every cell holds its own "row,column" text, so a later check detects any cell that a call
// changed. The caller owns the returned model.
FlexGridModel* FilledModel() {
  auto* m = new FlexGridModel;
  m->SetRows(5);
  m->SetCols(3);
  m->SetFixedRows(1);
  m->SetFixedCols(1);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c) m->SetTextMatrix(r, c, QString("%1,%2").arg(r).arg(c));
  return m;
}

TEST(GridModelTest, WorksWithoutAnyApplicationObject) {
  // This holds only while nothing else in this test binary creates an application object before
  // this test runs.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  std::unique_ptr<FlexGridModel> m(FilledModel());
  EXPECT_EQ(m->TextMatrix(2, 1), "2,1");
  // A read outside the grid gives an empty text, and a write outside it is dropped without growing
  // the grid.
  EXPECT_EQ(m->TextMatrix(7, 1), "") << "outside the grid";
  m->SetTextMatrix(7, 1, "x");  // ignored
  EXPECT_EQ(m->Rows(), 5);
}

TEST(GridModelTest, RangesOutsideOrReversedChangeNothing) {
  std::unique_ptr<FlexGridModel> m(FilledModel());
  // Ranges run first row, last row, first column, last column, as the SetBackColor check below
  // confirms. Each of these two ranges is reversed on one axis and clears nothing.
  m->ClearText({3, 2, 1, 2});
  m->ClearText({1, 4, 2, 1});
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m->TextMatrix(r, c), QString("%1,%2").arg(r).arg(c));
  // 99 is clipped to the last row and column, and row 0 and column 0 lie outside the range from
  // the start.
  m->ClearText({1, 99, 1, 99});  // clipped to the grid
  EXPECT_EQ(m->TextMatrix(4, 2), "");
  EXPECT_EQ(m->TextMatrix(0, 2), "0,2");
  EXPECT_EQ(m->TextMatrix(1, 0), "1,0");
}

TEST(GridModelTest, RowsNeverLowerThanTheMinimumHeight) {
  FlexGridModel m;
  m.SetRows(3);
  m.SetCols(1);
  m.SetRowHeight(0, 400);
  // Rows with no height of their own read the current minimum, while the explicit 400 of row 0 is
  // kept.
  m.SetRowHeightMin(350);
  EXPECT_EQ(m.RowHeight(0), 400);
  EXPECT_EQ(m.RowHeight(1), 350);
  // Lowering the minimum also lowers rows without a height of their own, so the minimum is read at
  // query time and not copied into the rows.
  m.SetRowHeightMin(280);
  EXPECT_EQ(m.RowHeight(2), 280);
  // A zero width is kept as set, which the window tests use to hide a channel's column.
  m.SetColWidth(0, 0);
  EXPECT_EQ(m.ColWidth(0), 0);
}

TEST(GridModelTest, CellFormatsFallBackToTheGridDefaults) {
  std::unique_ptr<FlexGridModel> m(FilledModel());
  // Fixed cells default to 0xC0C0C0 and the other cells to 0xFFFFFF.
  EXPECT_EQ(m->CellBackColor(0, 1), 0xC0C0C0) << "fixed cell";
  EXPECT_EQ(m->CellBackColor(1, 1), 0xFFFFFF);
  m->SetBackColor({1, 2, 1, 2}, 0x400000);
  // Only the size changes, and the font name still comes from the default font.
  m->SetFontSize({1, 1, 1, 1}, 10);
  EXPECT_EQ(m->CellBackColor(2, 2), 0x400000);
  EXPECT_EQ(m->CellBackColor(3, 2), 0xFFFFFF);
  EXPECT_EQ(m->CellFont(1, 1).Size, 10);
  EXPECT_EQ(m->CellFont(1, 1).Name, m->DefaultFont().Name);
}

struct HintCase {
  int phase;
  bool extended;
  bool digital;
  int current;
  const char* text;  // lines joined by "|"
};

TEST(ChargePhaseHintTest, EveryPhase) {
  const char* pre =
      "The battery is in Pre-Charge:|a low current is provided to|prepare the cells for fast|"
      "charging";
  // The session tag goes on its own line after the pre-charge text.
  const std::string preDigital = std::string(pre) + "|[digital session]";
  const std::string preAnalog = std::string(pre) + "|[analog session]";
  // Without extended status, phase 3 is constant-current charge whatever the current. With
  // extended status, any current below 1000, negative ones included, reads as pre-charge. Among
  // these cases only phases 2 to 4 add a session tag, and phases 0, 15 and -1 give no hint.
  const std::vector<HintCase> cases = {
      {0, false, true, 0, ""},
      {1, false, true, 0, "The battery is paused and|will be charged later"},
      {2, false, true, 500, preDigital.c_str()},
      {2, true, false, 5000, preAnalog.c_str()},
      {3, false, true, 10, "Constant Current charge|[digital session]"},
      {3, true, true, 999, preDigital.c_str()},
      {3, true, true, 1000, "Constant Current charge|[digital session]"},
      {3, true, false, -50, preAnalog.c_str()},
      {4, false, false, 300,
       "Constant Voltage charge:|the charge current taper|down while keeping the|"
       "voltage constant|[analog session]"},
      {5, false, true, 0, "The battery is fully charged"},
      {6, false, true, 0, "The battery has an ID out of|range and not recognized"},
      {7, false, true, 0, "The battery can't be charged"},
      {8, false, true, 0, "The battery voltage is too low"},
      {9, false, true, 0, "Timeout in the charging process:|remove and reinsert the battery"},
      {10, true, true, 0,
       "Unexpected temporary charge failure:|the charger will automatically make|"
       "new attempt to charge this battery"},
      {11, true, true, 0, "Initializing the charge session"},
      {12, true, true, 0, "The battery is ready to power|the AUX port"},
      {13, true, true, 0, "The battery is powering|the AUX port"},
      {14, true, true, 0, "The battery cannot power the|AUX port: voltage too low"},
      {15, true, true, 0, ""},
      {-1, true, true, 0, ""},
  };
  for (const HintCase& c : cases) {
    // Turns each "|" in the Latin-1 case text into the "\r\n" that the hint uses between lines.
    const QString expected = QString::fromLatin1(c.text).replace("|", "\r\n");
    EXPECT_EQ(ChargePhaseHint(c.phase, c.extended, c.digital, c.current), expected)
        << "phase " << c.phase << " extended " << c.extended << " current " << c.current;
  }
}

}  // namespace
