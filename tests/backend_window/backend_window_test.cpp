/*
 * Drives the main charger-monitor window, frmMain, through the set-up calls the start-up makes,
 * then checks the result in twips and pixels. Each test builds a fresh window in WindowTest::Build
 * on one shared QApplication. ResizeTw resizes it and Settle runs pending events, so the resize
 * handler has laid the widgets out before any geometry is read. Beyond layout, the tests cover
 * grid contents and colours, the battery status hint, the new-firmware button clsExclamPicButton
 * with its press offset and shadow, and the three grid tooltips. A final test saves a screenshot
 * of an eight-channel charger as a PNG.
 */
#include <QApplication>
#include <QDir>
#include <QScrollBar>
#include <gtest/gtest.h>

#include "backend/form_units.h"
#include "backend/frm_main.h"
#include "backend/mlibrary_scrollbars.h"

namespace {

// One QApplication serves the whole test binary and is made on the first call. argc and argv are
// static because Qt keeps referring to them for the application's lifetime.
QApplication& App() {
  static int argc = 1;
  static char arg0[] = "backend_window_test";
  static char* argv[] = {arg0, nullptr};
  static QApplication app(argc, argv);
  return app;
}

void Settle() {
  // Several passes are needed, since handling one batch of events can post further resize and move
  // events.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class FixedClock : public BackendClock {
 public:
  QDateTime Now() const override { return QDateTime(QDate(2026, 12, 14), QTime(18, 45)); }
};

// A window built the way the start-up builds it.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }

  void Build(bool debug = false) {
    // Each call replaces the previous window. The grids must be set up before ClearGridRange,
    // which reads their row and column counts.
    w = std::make_unique<frmMain>(clock);
    w->DebugMode = debug ? kBackendTrue : kBackendFalse;
    w->SetupBatteryGrid();
    w->SetupAuxGrid();
    w->SetupChargerGrid();
    for (FlexGrid* g : {w->grBat, w->grAux, w->grCharger}) {
      // Empties every non-fixed cell and leaves the labels in row 0 and column 0.
      w->ClearGridRange(g, 1, g->Model()->Rows() - 1, 1, g->Model()->Cols() - 1);
    }
    for (FlexGrid* g : {w->grBat, w->grAux, w->grCharger}) g->show();
    w->SetupExclamButton();
    w->show();
    Settle();
  }

  // Client size in twips.
  void ResizeTw(int32_t width, int32_t height) {
    // Sets the client area; the window system adds the frame around it.
    w->resize(TwipsToNearestPixel(width), TwipsToNearestPixel(height));
    Settle();
  }

  FixedClock clock;
  std::unique_ptr<frmMain> w;
};

TEST_F(WindowTest, DesignValues) {
  Build();
  EXPECT_EQ(w->windowTitle(), "Charger Monitor");
  EXPECT_EQ(w->lblTitle->text(), "No Charger");
  EXPECT_EQ(w->lblBatt->text(), "Batteries");
  EXPECT_EQ(w->lblAux->text(), "Aux port");
  EXPECT_EQ(w->lblCharger->text(), "Charger info");
  EXPECT_EQ(w->cmdHide->toolTip(), "Close the monitor");
  EXPECT_EQ(w->picExclamation->toolTip(), "New firmware available! Click me to proceed...");
  EXPECT_EQ(w->picExclamation->size(), QSize(26, 26));
  EXPECT_EQ(w->MainStatBar->height(), 21);
  EXPECT_EQ(w->tmrCharger->interval(), 1000);
  EXPECT_EQ(w->tmrRead->interval(), 2000);
  EXPECT_EQ(w->tmrMap->interval(), 1000);
  EXPECT_FALSE(w->tmrCharger->isActive() || w->tmrRead->isActive() || w->tmrMap->isActive());
  // ImageList1 is indexed from 1 to Count().
  EXPECT_EQ(w->ImageList1.Count(), 13);
  for (int i = 1; i <= w->ImageList1.Count(); ++i)
    EXPECT_FALSE(w->ImageList1.Picture(i).isNull()) << w->ImageList1.Key(i).toStdString();
  EXPECT_EQ(w->ImageList1.Picture("BCHART01").size(), QSize(35, 23));
  EXPECT_EQ(w->ImageList1.Picture("usbok").size(), QSize(30, 18));
  EXPECT_LE(w->ImageList1.Picture("QXN8D").width(), 120);
  // An unknown key yields a null pixmap.
  EXPECT_TRUE(w->ImageList1.Picture("QXN9Z").isNull());
  w->WriteUSBMsg("USB cable ok", true);
  w->WriteStatusMsg("Waiting for a charger to be connected");
  // Status texts go to panel 4 of the status bar, while the USB message sets the pixmap of
  // usbPicture.
  EXPECT_EQ(w->StatPanel[4]->text(), "Waiting for a charger to be connected");
  EXPECT_FALSE(w->usbPicture->pixmap().isNull());
}

TEST_F(WindowTest, BatteryGridBuild) {
  Build();
  const FlexGridModel* m = w->grBat->Model();
  EXPECT_EQ(m->Rows(), 15);
  EXPECT_EQ(m->Cols(), 9);
  EXPECT_EQ(m->FixedRows(), 1);
  EXPECT_EQ(m->FixedCols(), 1);
  EXPECT_EQ(m->RowHeight(0), 400);
  for (int r = 1; r < 15; ++r) EXPECT_EQ(m->RowHeight(r), 350) << r;
  EXPECT_EQ(m->ColWidth(0), 1500);
  for (int c = 1; c <= 8; ++c) EXPECT_EQ(m->ColWidth(c), 1600) << c;
  EXPECT_EQ(w->BatGridRowsHeight, 5244);
  // Each column adds 2 twips for its grid line: 1500 + 8 × (1600 + 2) = 14316.
  EXPECT_EQ(w->BatGridColsWidth, 14316);

  EXPECT_EQ(m->TextMatrix(0, 0), "Parameter");
  EXPECT_EQ(m->TextMatrix(0, 3), "      Batt #3");
  EXPECT_EQ(m->CellAlignment(0, 3), Qt::AlignLeft | Qt::AlignVCenter);
  EXPECT_EQ(m->CellPictureKey(0, 3), "BCHART01");
  EXPECT_EQ(m->CellPictureAlignment(0, 3), Qt::AlignRight | Qt::AlignVCenter);
  const QStringList labels = {"Status",         "Model",           "Serial no.", "Full Capacity",
                              "State of charge", "Time to full",   "Actual current",
                              "Battery Voltage", "V-Cell 1",       "V-Cell 2",   "V-Cell 3",
                              "V-Cell 4",        "Cell temp.",     "Cycle count"};
  for (int r = 1; r <= 14; ++r) EXPECT_EQ(m->TextMatrix(r, 0), labels[r - 1]);
  for (int r = 1; r <= 14; ++r)
    for (int c = 1; c <= 8; ++c) EXPECT_TRUE(m->TextMatrix(r, c).isEmpty());

  EXPECT_EQ(m->CellBackColor(0, 0), 0xC0C0C0);
  EXPECT_EQ(m->CellForeColor(0, 5), 0x400000);
  EXPECT_EQ(m->CellFont(0, 5), (FormFontDef{"Arial", 8, true}));
  EXPECT_EQ(m->CellForeColor(7, 0), 0x8F6020);
  EXPECT_EQ(m->CellFont(7, 0).Bold, true);
  EXPECT_EQ(m->CellFont(7, 0).Name, "Arial");
  EXPECT_EQ(m->CellFont(7, 0).Size, m->DefaultFont().Size);
  // Row 14 holds its values in its own colours and in an 11-point font.
  EXPECT_EQ(m->CellBackColor(14, 8), 0x400000);
  EXPECT_EQ(m->CellForeColor(14, 8), 0xD4AE21);
  EXPECT_EQ(m->CellAlignment(14, 8), Qt::AlignCenter);
  EXPECT_EQ(m->CellFont(14, 8), (FormFontDef{"Arial", 11, true}));
  EXPECT_EQ(m->BackColorBkg(), 0x624116);
  EXPECT_EQ(m->GridColor(), 0x8F6020);

  // The grid grew from its design size to hold all rows and columns.
  EXPECT_EQ(w->grBat->width(), TwipsToNearestPixel(14316));
  EXPECT_GE(w->grBat->height(), TwipsToNearestPixel(5244));
  EXPECT_FALSE(mLibrary::HasHScrollBar(w->grBat));
  EXPECT_FALSE(mLibrary::HasVScrollBar(w->grBat));
}

TEST_F(WindowTest, DebugRows) {
  Build(true);
  const FlexGridModel* m = w->grBat->Model();
  // Debug mode adds rows 15 to 19 and lowers every row except the header from 350 to 280 twips.
  EXPECT_EQ(m->Rows(), 20);
  EXPECT_EQ(m->RowHeight(0), 400);
  for (int r = 1; r < 20; ++r) EXPECT_EQ(m->RowHeight(r), 280) << r;
  EXPECT_EQ(w->BatGridRowsHeight, 6974);
  const QStringList debugLabels = {"Pack Status", "FET Status", "Fw: Ref CV", "Fw: Bat FCC",
                                   "Fw: Bat SOC"};
  for (int r = 15; r <= 19; ++r) EXPECT_EQ(m->TextMatrix(r, 0), debugLabels[r - 15]);
  // In debug mode the value cells use a 10-point font.
  EXPECT_EQ(m->CellFont(19, 1), (FormFontDef{"Arial", 10, true}));
  EXPECT_EQ(m->CellFont(1, 8).Size, 10);
  EXPECT_EQ(m->CellForeColor(19, 0), 0x8F6020);
}

TEST_F(WindowTest, SmallGrids) {
  Build();
  struct Expect {
    FlexGrid* grid;
    int col0, col1;
    QStringList labels;
    double labelSize, valueSize;
  };
  // The two small grids differ only in column widths, labels and font sizes, so one loop checks
  // their shared layout.
  const Expect grids[] = {
      {w->grAux, 800, 1950, {"Status", "Voltage", "Current", "Power"}, 8.25, 11},
      {w->grCharger, 1100, 1600, {"Model", "Serial no.", "Channels", "Fw. ver."}, 8, 10},
  };
  for (const Expect& e : grids) {
    const FlexGridModel* m = e.grid->Model();
    EXPECT_EQ(m->Rows(), 5);
    EXPECT_EQ(m->Cols(), 2);
    EXPECT_EQ(m->RowHeight(0), 270);
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(m->RowHeight(r), 290);
    EXPECT_EQ(m->ColWidth(0), e.col0);
    EXPECT_EQ(m->ColWidth(1), e.col1);
    EXPECT_EQ(m->TextMatrix(0, 0), "Param.");
    EXPECT_EQ(m->TextMatrix(0, 1), "Value");
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(m->TextMatrix(r, 0), e.labels[r - 1]);
    EXPECT_EQ(m->CellAlignment(0, 1), Qt::AlignCenter);
    EXPECT_EQ(m->CellFont(0, 1), (FormFontDef{"Arial", 8, true}));
    EXPECT_EQ(m->CellFont(2, 0), (FormFontDef{"Arial", e.labelSize, true}));
    EXPECT_EQ(m->CellAlignment(2, 0), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(m->CellFont(2, 1), (FormFontDef{"Arial", e.valueSize, true}));
    EXPECT_EQ(m->CellBackColor(4, 1), 0x400000);
    EXPECT_EQ(m->CellForeColor(4, 1), 0xD4AE21);
    EXPECT_EQ(m->BackColorBkg(), 0x624116);
  }
  EXPECT_EQ(w->grAux->size(), QSize(TwipsToNearestPixel(2750), TwipsToNearestPixel(1430)));
  // The charger grid takes its height from the aux grid.
  EXPECT_EQ(w->grCharger->size(), QSize(TwipsToNearestPixel(2700), w->grAux->height()));
}

TEST_F(WindowTest, ShrinkingSnapsBackToTheSmallestSize) {
  Build();
  // This asks for a client area below the minimum, and the window ends up with an outer size of
  // 8400 by 6900 twips instead.
  ResizeTw(3000, 2000);
  // The outer size, frame included.
  EXPECT_EQ(PixelsToTwips(w->frameGeometry().width()), 8400);
  EXPECT_EQ(PixelsToTwips(w->frameGeometry().height()), 6900);
}

TEST_F(WindowTest, EightChannelsRunPastANarrowWindowAndFollowAWideOne) {
  Build();
  ResizeTw(12000, 8460);  // client width - 180 is below the 14316 the columns need
  // The grid keeps the full column width and runs past the right edge of the window.
  EXPECT_EQ(w->grBat->width(), TwipsToNearestPixel(14316));
  EXPECT_GT(w->grBat->geometry().right(), w->width());
  // 18000 - 180 = 17820 is more than 14316, so the grid now fills the width less the 180-twip
  // margin.
  ResizeTw(18000, 8460);
  EXPECT_EQ(w->grBat->width(), TwipsToNearestPixel(18000 - 180));
}

TEST_F(WindowTest, FourChannelsTakeTheWindowWidth) {
  Build();
  // As the charger detection leaves the columns of a four-channel charger.
  FlexGridModel* m = w->grBat->Model();
  // BatGridColsWidth is rebuilt the same way: 1500 + 4 × (1600 + 2) + 4 × (0 + 2) = 7916, because
  // a zero-width column still adds its 2 twips.
  w->BatGridColsWidth = m->ColWidth(0);
  for (int c = 1; c <= 8; ++c) {
    m->SetColWidth(c, c <= 4 ? 1600 : 0);
    w->BatGridColsWidth += m->ColWidth(c) + 2;
  }
  EXPECT_EQ(w->BatGridColsWidth, 7916);
  // Whenever the client width less 180 exceeds the 7916 twips of the columns, the grid fills that
  // width.
  ResizeTw(9000, 9100);
  EXPECT_EQ(w->grBat->width(), TwipsToNearestPixel(9000 - 180));
  ResizeTw(8400, 9100);  // 8220 available, still more than the columns need
  EXPECT_EQ(w->grBat->width(), TwipsToNearestPixel(8400 - 180));
}

TEST_F(WindowTest, LayoutRule) {
  Build();
  ResizeTw(14655, 9100);
  // The client size is converted back from pixels, so it includes the pixel rounding.
  const int32_t cw = PixelsToTwips(w->width()), ch = PixelsToTwips(w->height());
  // s is subtracted from every position anchored to the bottom edge of the window.
  const int32_t s = 315;
  // Height: the room above the small grids, but never less than the rows need.
  EXPECT_EQ(w->grBat->height(), TwipsToNearestPixel(ch - 960 - 40 - 1900 - s));
  EXPECT_EQ(w->lblAux->y(), TwipsToNearestPixel(ch - 1810 - s));
  EXPECT_EQ(w->lblCharger->y(), TwipsToNearestPixel(ch - 1810 - s));
  EXPECT_EQ(w->grAux->y(), TwipsToNearestPixel(ch - 1450 - s));
  EXPECT_EQ(w->grCharger->y(), TwipsToNearestPixel(ch - 1450 - s));
  // The aux grid sits 8 pixels from the left edge.
  EXPECT_EQ(w->grAux->x(), 8);
  EXPECT_EQ(w->grCharger->x(), TwipsToNearestPixel(2925));
  EXPECT_EQ(w->cmdHide->x(), TwipsToNearestPixel(cw - 615 - 100));
  EXPECT_EQ(w->cmdHide->y(), TwipsToNearestPixel(188));
  // The logo is centred between x = 2340 twips and the left edge of cmdHide.
  EXPECT_EQ(w->imgLogo->x(),
            TwipsToNearestPixel(2340 + (LeftTw(w->cmdHide) - 2340) / 2.0 - WidthTw(w->imgLogo) / 2.0));
  const double r = LeftTw(w->grCharger) + WidthTw(w->grCharger);
  // The charger picture is centred between the right edge of grCharger and the right edge of the
  // client area, and sits 50 twips above the strip s.
  EXPECT_EQ(w->imgCharger->x(), TwipsToNearestPixel(r + (cw - r) / 2 - WidthTw(w->imgCharger) / 2.0));
  EXPECT_EQ(w->imgCharger->y(), TwipsToNearestPixel(ch - HeightTw(w->imgCharger) - 50 - s));
  // The status bar ends on the last pixel row of the window.
  EXPECT_EQ(w->MainStatBar->geometry().bottom(), w->height() - 1);

  ResizeTw(14655, 6900);  // too low for all rows: the grid keeps its rows' height
  EXPECT_EQ(w->grBat->height(), TwipsToNearestPixel(5244));
}

TEST_F(WindowTest, StatusCellColours) {
  Build();
  FlexGridModel* m = w->grBat->Model();
  struct Case {
    int16_t phase, digital;
    int32_t colour;
  };
  // Only the status cell in row 1 changes colour. Phase 0 gives the default colour whatever the
  // digital flag says, and for the other phases shown the digital flag alone picks between the two
  // colours.
  const Case cases[] = {
      {0, kBackendTrue, 0x400000},  // no battery, even with the digital flag still set
      {0, 0, 0x400000},
      {3, kBackendTrue, 0x186500},
      {3, 0, 0x606060},
      {5, 1, 0x186500},
      {13, 0, 0x606060},
  };
  for (const Case& c : cases) {
    w->ChargerInfo.ChannelPhase[6] = c.phase;
    w->ChargerInfo.DigitalSession[6] = c.digital;
    w->PaintBatteryColumn(6);
    EXPECT_EQ(m->CellBackColor(1, 6), c.colour) << "phase " << c.phase;
    // Row 2 keeps its default background in every case.
    EXPECT_EQ(m->CellBackColor(2, 6), 0x400000);
  }
  w->PaintBatteryColumn(9);  // no such channel: nothing happens
  // Returns the status cells of all 8 columns to the default background.
  w->ResetBatteryColumnColours();
  for (int c = 1; c <= 8; ++c) EXPECT_EQ(m->CellBackColor(1, c), 0x400000);
}

TEST_F(WindowTest, RangeHelpers) {
  Build();
  FlexGridModel* m = w->grAux->Model();
  for (int r = 1; r <= 4; ++r) m->SetTextMatrix(r, 1, "v");
  // Rows 3 to 2 and columns 1 to 0 are reversed ranges and clear nothing.
  w->ClearGridRange(w->grAux, 3, 2, 1, 1);
  w->ClearGridRange(w->grAux, 1, 4, 1, 0);
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(m->TextMatrix(r, 1), "v");
  // The arguments are first row, last row, first column, last column, all inclusive.
  w->ClearGridRange(w->grAux, 2, 3, 1, 1);
  EXPECT_EQ(m->TextMatrix(1, 1), "v");
  EXPECT_EQ(m->TextMatrix(2, 1), "");
  EXPECT_EQ(m->TextMatrix(3, 1), "");
  EXPECT_EQ(m->TextMatrix(4, 1), "v");
  EXPECT_EQ(m->TextMatrix(2, 0), "Voltage");
  // Sets the foreground of rows 1 to 4 in column 1 only, so the label column keeps its own colour.
  w->SetGridCellRange(w->grAux, 0x808080, 1, 4, 1, 1);
  EXPECT_EQ(m->CellForeColor(4, 1), 0x808080);
  EXPECT_EQ(m->CellForeColor(4, 0), 0x8F6020);
}

TEST_F(WindowTest, BatteryStatusHintReadsTheChargerAndTheRecord) {
  Build();
  // The phase and the session tag come from ChargerInfo, and the current comes from the channel's
  // BatteryRecord.
  w->ChargerInfo.ExtendedStatus = kBackendTrue;
  w->ChargerInfo.ChannelPhase[2] = 3;
  w->ChargerInfo.DigitalSession[2] = kBackendTrue;
  w->Battery(2).SmartBattery = 0;  // the tag follows the charger's flag, not the record
  // With ExtendedStatus set, phase 3 is reported as pre-charge while the current is below 1000; a
  // current of exactly 1000 already counts as constant-current charge.
  w->Battery(2).Current = 999;
  EXPECT_TRUE(w->BatteryStatusHint(2).startsWith("The battery is in Pre-Charge:"));
  EXPECT_TRUE(w->BatteryStatusHint(2).endsWith("\r\n[digital session]"));
  w->Battery(2).Current = 1000;
  EXPECT_EQ(w->BatteryStatusHint(2), "Constant Current charge\r\n[digital session]");
  // Channel 0 gets an empty hint.
  EXPECT_EQ(w->BatteryStatusHint(0), "");
}

// ---- New-firmware button ------------------------------------------------

TEST_F(WindowTest, ExclamButtonSitsOnTheChargerPicture) {
  Build();
  // The button object comes from SetupExclamButton in Build.
  clsExclamPicButton& b = *w->ExclamBtn;
  EXPECT_EQ(b.Obj_Exclamation(), w->picExclamation);
  EXPECT_EQ(b.Obj_Buddy(), w->imgCharger);
  EXPECT_FALSE(b.Visible());
  EXPECT_FALSE(w->picExclamation->isVisible());
  EXPECT_TRUE(b.AllowClickMe());
  EXPECT_TRUE(b.LockedToBuddy());
  EXPECT_FALSE(b.WithShadow());
  EXPECT_EQ(b.ShadowWidth(), 10);
  // ShadowWidth is in pixels and ShadowWidthTw in twips, so 10 pixels give 150 twips.
  EXPECT_EQ(b.ShadowWidthTw(), 150);
  EXPECT_EQ(b.ShadowDark(), 15);

  SetGeometryTw(w->imgCharger, 6000, 4995, 1800, 1380);
  // After the buddy moves, BuddyHasMoved places the 390-twip-wide picture flush with the buddy's
  // right edge: 6000 + 1800 - 390 = 7410.
  b.BuddyHasMoved();
  EXPECT_EQ(LeftTw(w->picExclamation), 6000 + 1800 - 390);
  // A fifth of its 390 twips above the buddy's top, to the nearest pixel.
  EXPECT_EQ(w->picExclamation->y(), TwipsToNearestPixel(4995 - 78));

  b.SetVisible(true);
  EXPECT_TRUE(w->picExclamation->isVisible());
}

TEST_F(WindowTest, ExclamButtonPressAndRelease) {
  Build();
  clsExclamPicButton& b = *w->ExclamBtn;
  b.SetVisible(true);
  const QPoint rest = w->picExclamation->pos();
  bool clicked = true;

  // Button_Up overwrites clicked, here with false because there was no press before it.
  b.Button_Up(clicked);  // no press before
  EXPECT_FALSE(clicked);
  EXPECT_EQ(w->picExclamation->pos(), rest);

  // A press moves the picture right and down.
  b.Button_Down();
  EXPECT_TRUE(b.IsPressed());
  const QPoint pressed = rest + QPoint(3, 3);  // a third of 150 twips, to the nearest pixel
  EXPECT_EQ(w->picExclamation->pos(), pressed);
  b.Button_Down();  // already pressed
  EXPECT_EQ(w->picExclamation->pos(), pressed);

  b.Button_Up(clicked);
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(b.IsPressed());
  EXPECT_EQ(w->picExclamation->pos(), rest);

  // After five more clicks the picture is still at its rest position, so a press and a release
  // leave no offset behind.
  for (int i = 0; i < 5; ++i) {  // no creeping over many clicks
    b.Button_Down();
    b.Button_Up(clicked);
  }
  EXPECT_EQ(w->picExclamation->pos(), rest);

  // With clicking disallowed, a press neither registers nor moves the picture, and the release
  // reports no click.
  b.SetAllowClickMe(false);
  b.Button_Down();
  EXPECT_FALSE(b.IsPressed());
  EXPECT_EQ(w->picExclamation->pos(), rest);
  b.Button_Up(clicked);
  EXPECT_FALSE(clicked);
}

TEST_F(WindowTest, ExclamButtonShadowMembersIdleWithoutShadow) {
  Build();
  clsExclamPicButton& b = *w->ExclamBtn;
  const QSize size = w->picExclamation->size();
  // Without WithShadow, both forms of MainShadow_Show do nothing and the size stays the same.
  b.MainShadow_Show(false);
  EXPECT_FALSE(b.ShadowShown());
  b.MainShadow_Show(true);
  EXPECT_FALSE(b.ShadowShown());
  EXPECT_EQ(w->picExclamation->size(), size);

  // With the shadow on, showing uncovers the strips and hiding covers them.
  b.SetWithShadow(true);
  b.MainShadow_Show(false);
  EXPECT_TRUE(b.ShadowShown());
  // Showing the shadow makes the picture box 10 pixels wider and 10 pixels higher, by ShadowWidth
  // on each axis.
  EXPECT_EQ(w->picExclamation->size(), size + QSize(10, 10));
  b.MainShadow_Show(false);  // already shown
  EXPECT_EQ(w->picExclamation->size(), size + QSize(10, 10));
  b.MainShadow_Hide();
  EXPECT_FALSE(b.ShadowShown());
  EXPECT_EQ(w->picExclamation->size(), size);

  // Drawn anew, and drawn again wherever a move takes the button.
  b.SetVisible(true);
  // MainShadow_Show(true) draws the shadow anew, and the Tag property then holds the width drawn,
  // 10.
  b.MainShadow_Show(true);
  EXPECT_TRUE(b.ShadowShown());
  EXPECT_EQ(w->picExclamation->size(), size + QSize(10, 10));
  EXPECT_EQ(w->picExclamation->property("Tag").toString(), "10");
  const QPoint rest = w->picExclamation->pos();
  // A press drops the shadow and its extra size, and the release brings both back at the rest
  // position.
  b.Button_Down();
  EXPECT_FALSE(b.ShadowShown()) << "a pressed button has no shadow";
  EXPECT_EQ(w->picExclamation->size(), size);
  bool clicked = false;
  b.Button_Up(clicked);
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(b.ShadowShown());
  EXPECT_EQ(w->picExclamation->pos(), rest);
  EXPECT_EQ(w->picExclamation->size(), size + QSize(10, 10));
  EXPECT_TRUE(w->picExclamation->isVisible());
}

TEST(ExclamButtonTest, WithoutABoxNothingHappens) {
  App();
  // This button has no pictures assigned. ShadowWidthTw stays 0 even after SetShadowWidth, a press
  // does not register, and BuddyHasMoved has nothing to move.
  clsExclamPicButton b;
  EXPECT_EQ(b.ShadowWidthTw(), 0);
  b.SetShadowWidth(12);
  EXPECT_EQ(b.ShadowWidthTw(), 0);
  b.SetAllowClickMe(true);
  b.Button_Down();
  EXPECT_FALSE(b.IsPressed());
  b.BuddyHasMoved();
}

// ---- Screenshot -----------------------------------------------------------

TEST_F(WindowTest, ScreenshotWithEightChannels) {
  Build();
  FlexGridModel* bat = w->grBat->Model();
  struct Battery {
    int channel;
    int16_t phase;
    bool digital;
    QStringList rows;  // rows 1 to 14
  };
  // Five channels hold batteries in different phases, and channels 3, 6 and 8 are marked as empty
  // below.
  const Battery batteries[] = {
      {1, 3, true, {"CC-Charge", "BP-4S2P-66", "#04711-14", "6600 mAh", "64 %", "48 min",
                    "2950 mA", "15812 mV", "3953 mV", "3951 mV", "3956 mV", "3952 mV",
                    "27.5 \u00B0C", "37 cycles"}},
      {2, 4, true, {"CV-Charge", "BP-4S2P-66", "#00123-15", "6450 mAh", "93 %", "12 min",
                    "610 mA", "16750 mV", "4187 mV", "4188 mV", "4186 mV", "4189 mV",
                    "29.1 \u00B0C", "112 cycles"}},
      {4, 5, true, {"Full", "BP-4S3P-99", "#01999-16", "9800 mAh", "100 %", "--", "0 mA",
                    "16790 mV", "4197 mV", "4198 mV", "4197 mV", "4198 mV", "24.0 \u00B0C",
                    "8 cycles"}},
      {5, 2, false, {"Pre-Charge", "n/a", "", "", "~ 0%", "n/a", "180 mA", "13900 mV", "", "",
                     "", "", "", ""}},
      {7, 1, true, {"Pause", "BP-4S2P-66", "#00777-13", "6100 mAh", "41 %", "calc...",
                    "0 mA", "15290 mV", "3822 mV", "3823 mV", "3822 mV", "3823 mV",
                    "22.8 \u00B0C", "301 cycles"}},
  };
  for (const Battery& b : batteries) {
    for (int r = 1; r <= 14; ++r) bat->SetTextMatrix(r, b.channel, b.rows[r - 1]);
    w->ChargerInfo.ChannelPhase[b.channel] = b.phase;
    w->ChargerInfo.DigitalSession[b.channel] = b.digital ? kBackendTrue : 0;
  }
  bat->SetTextMatrix(1, 3, "No Battery");
  bat->SetTextMatrix(1, 6, "No Battery");
  bat->SetTextMatrix(1, 8, "No Battery");
  // The columns are painted after every phase and digital flag is set.
  for (int16_t c = 1; c <= 8; ++c) w->PaintBatteryColumn(c);

  FlexGridModel* chg = w->grCharger->Model();
  for (const auto& [row, text] : std::vector<std::pair<int, QString>>{
           {1, "QXN8D"}, {2, "A1234"}, {3, "8"}, {4, "1.12-2.05-2.05"}})
    chg->SetTextMatrix(row, 1, text);
  FlexGridModel* aux = w->grAux->Model();
  for (const auto& [row, text] : std::vector<std::pair<int, QString>>{
           {1, "Chg1: Active on Ch-1 - Chg2: Idle on Ch-3"}, {2, "12150 mV"},
           {3, "0 mA"}, {4, "0 W"}})
    aux->SetTextMatrix(row, 1, text);

  w->lblTitle->setText("QXN8D");
  const QPixmap charger = w->ImageList1.Picture("QXN8D");
  w->imgCharger->setPixmap(charger);
  w->imgCharger->resize(charger.size());
  w->ExclamBtn->SetVisible(true);
  w->WriteUSBMsg("USB cable ok", true);
  w->WriteStatusMsg("Reading battery #7");
  // The resize comes last, so the layout places the charger picture at its final size.
  ResizeTw(14655, 9100);

  // What a person sees: the grids in place and the status cells coloured.
  const QImage shot = w->grab().toImage();
  // The test samples 40 pixels left of the centre of the status cell, so it hits the background
  // rather than the text.
  const QPoint statusCell1 = w->grBat->geometry().topLeft() +
                             w->grBat->visualRect(bat->index(1, 1)).center() + QPoint(0, 0);
  // Channel 1 is in phase 3 with a digital session and is painted 0x186500. It reads back as red
  // 0, green 101, blue 24, which shows that the colour values hold red in the low byte.
  EXPECT_EQ(shot.pixelColor(statusCell1.x() - 40, statusCell1.y()), QColor(0, 101, 24));
  const QPoint statusCell5 = w->grBat->geometry().topLeft() +
                             w->grBat->visualRect(bat->index(1, 5)).center();
  // Channel 5 is in phase 2 with an analog session, so it is painted 0x606060.
  EXPECT_EQ(shot.pixelColor(statusCell5.x() - 40, statusCell5.y()), QColor(96, 96, 96));
  EXPECT_EQ(w->grBat->width(), TwipsToNearestPixel(PixelsToTwips(w->width()) - 180));
  EXPECT_LT(w->grCharger->geometry().right(), w->imgCharger->x());
  // The exclamation picture overlaps the charger picture it is locked to.
  EXPECT_TRUE(w->picExclamation->geometry().intersects(w->imgCharger->geometry()));

  // ORVANE_TEST_OUTPUT_DIR must expand to a path string, and mkpath creates the directory if it is
  // absent.
  ASSERT_TRUE(QDir().mkpath(ORVANE_TEST_OUTPUT_DIR));
  const QString path = QString(ORVANE_TEST_OUTPUT_DIR) + "/backend_window_8ch.png";
  ASSERT_TRUE(shot.save(path)) << path.toStdString();
  std::printf("screenshot: %s\n", qPrintable(path));
}

}  // namespace

namespace {

TEST_F(WindowTest, GridTooltips) {
  Build();
  // Attaches one tooltip to each of the three grids, so it needs the grids that Build made.
  w->CreateGridTooltips();
  struct Expect {
    clsTooltip* tip;
    FlexGrid* grid;
    int16_t maxWidth;
    int32_t back;
    int32_t autoPop;
    QString text;
  };
  const Expect tips[] = {
      // An empty text is stored as "Tool" and the tool's number; the mouse
      // handler of the grid replaces it on the first move.
      {w->BatTooltip.get(), w->grBat, 250, 0xFFFFC0, 3000, "Tool1"},
      {w->ChargerTooltip.get(), w->grCharger, 500, 0x7FD2FF, 20000,
       "Retrieving charger status..."},
      {w->AuxTooltip.get(), w->grAux, 1000, 0x7FD2FF, 20000, "Retrieving Aux status..."},
  };
  for (const Expect& e : tips) {
    ASSERT_NE(e.tip, nullptr);
    ASSERT_NE(e.tip->hwnd(), nullptr);
    EXPECT_EQ(e.tip->MaxTipWidth(), e.maxWidth);
    EXPECT_EQ(e.tip->BackColor(), e.back);
    EXPECT_EQ(e.tip->ForeColor(), 0xFF0000);
    // DelayTime indices 1, 2 and 3 read separate delays, and only delay 2 differs between the
    // tooltips.
    EXPECT_EQ(e.tip->DelayTime(2), e.autoPop);
    EXPECT_EQ(e.tip->DelayTime(3), 100);
    EXPECT_EQ(e.tip->DelayTime(1), 100);
    EXPECT_EQ(e.tip->Margin(0), 2);
    EXPECT_EQ(e.tip->Margin(1), 1);
    EXPECT_EQ(e.tip->Margin(2), 2);
    EXPECT_EQ(e.tip->Margin(3), 2);
    // Each tooltip has exactly one tool, its own grid, and asking it about another grid gives an
    // empty text.
    EXPECT_EQ(e.tip->ToolCount(), 1);
    EXPECT_EQ(e.tip->ToolText(e.grid), e.text);
  }
  EXPECT_EQ(w->BatTooltip->ToolText(w->grAux), "");
  // What the poll tick and the mouse handler do with them later.
  w->BatTooltip->SetToolText(w->grBat, w->BatteryStatusHint(1));
  EXPECT_EQ(w->BatTooltip->ToolText(w->grBat), "");
}

}  // namespace
