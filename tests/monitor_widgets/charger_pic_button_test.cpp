/*
 * Tests the button that stands for a charger slot in the monitor's main window. It checks the
 * mapping from a model text to a picture key, the sizes of the bundled pictures, and a
 * clsChargerPicButton that SetUpChargerButton wires to the widgets CreateChargerButtonParts makes
 * on a host. ButtonFixture builds one host with slot 0's parts, shows it and then wires the
 * button. Each test drives the button through state, serial number, badge, press/release and
 * visibility calls and checks positions in twips, 15 per pixel. The last test renders four buttons
 * in a row and saves the image to the test output folder.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <memory>

#include "common/mlibrary.h"
#include "monitor/charger_button_parts.h"
#include "monitor/cls_charger_pic_button.h"
#include "common/form_geometry.h"
#include "monitor/picture_list.h"
#include "tests/support/qt_app.h"

namespace {

using formgeometry::HeightTw;
using formgeometry::LeftTw;
using formgeometry::TopTw;
using formgeometry::WidthTw;

// The host's background; the shadow test compares shadowed pixels against it.
constexpr qint32 kHostColour = 0xE0E0E0;

TEST(ChargerPicture, ModelToPicture) {
  struct Row {
    const char* model;
    const char* key;
  };
  // Input is trimmed and upper-cased before matching, so " qxpl5e " gives QXPL5E. Other rows show
  // the mapping: "QXN4DM7" gives QXN4DM and "QXN8A" gives QXN8D, while blank or unknown models
  // give NOIMG.
  const Row rows[] = {
      {"  qxpl5e ", "QXPL5E"},   {"QXPL5", "QXPL5"},       {"AQXPL5E", "QXPL5"},
      {"QHPL5", "NOIMG"},        {"QHPL5E", "QHPL5E"},     {"QXN8DY", "NOIMG"},
      {"QXN8DYC", "NOIMG"},      {"QXN8DY-C", "NOIMG"},    {"QXN8DY-A", "QXN8DY-A"},
      {"QXN8DYA", "QXN8DY-A"},   {"QXN8DY-B", "QXN8DY-B"}, {"qxn8dy-b ", "QXN8DY-B"},
      {"QXN4DM7", "QXN4DM"},     {"QXN4DM", "QXN4DM"},     {"QXN4", "QXN4D"},
      {"QXN4-A", "QXN4D"},       {"QXN4D", "QXN4D"},       {"QXN8D", "QXN8D"},
      {"QXN8A", "QXN8D"},        {"XQXN8DY-A", "QXN8D"},   {"", "NOIMG"},
      {"     ", "NOIMG"},        {"ACME 3000", "NOIMG"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.model);
    EXPECT_EQ(clsChargerPicButton::ModelPictureKey(QString::fromLatin1(r.model)),
              QString::fromLatin1(r.key));
  }
}

TEST(ChargerPicture, EveryKeyHasAPicture) {
  testsupport::EnsureQApplication();
  const PictureList list = MonitorPictures::ButtonPictures();
  for (const QString& key : MonitorPictures::ButtonKeys()) {
    SCOPED_TRACE(key.toStdString());
    const QPixmap p = list.Picture(key);
    ASSERT_FALSE(p.isNull());
    // The picture must fit the button's inner area of 125 x 120 pixels.
    EXPECT_LE(p.width(), chargerbutton::kInnerWidthPx);
    EXPECT_LE(p.height(), chargerbutton::kInnerHeightPx);
  }
  // 26 pixels is 390 twips, the badge size the layout test works with.
  EXPECT_EQ(MonitorPictures::Exclamation().size(), QSize(26, 26));
}

// A main window with the controls of one or more slots, set up as the
// monitor's start-up does.
class ButtonFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    host = std::make_unique<QWidget>();
    host->resize(381, 413);  // 5715 x 6195 twips
    QPalette pal = host->palette();
    pal.setColor(QPalette::Window, mLibrary::WinColour(kHostColour));
    host->setPalette(pal);
    host->setAutoFillBackground(true);
    pictures = MonitorPictures::ButtonPictures();
    // Creates slot 0's widgets on the host; the host is shown before SetUpChargerButton is called.
    parts = CreateChargerButtonParts(host.get(), 0);
    host->show();
    SetUpChargerButton(button, parts, &pictures);
  }

  // Shows the button in the charger state with the model, a "sn # " serial and, if asked, the
  // badge without its shadow; a first argument of true would add the shadow.
  void ShowCharger(const QString& model, const QString& serial, bool badge) {
    button.SetButtonState(clsChargerPicButton::kStateCharger, model);
    button.SetSerialNumber(QStringLiteral("sn # ") + serial);
    if (badge) button.Exclamation_Show(false, true);
  }

  struct Place {
    double faceLeft, faceTop, sernoLeft, sernoTop, badgeLeft, badgeTop;
  };
  // Positions in twips of the face, the serial box and the badge, taken before and after presses.
  Place Where() const {
    return {LeftTw(parts.chgPicButton), TopTw(parts.chgPicButton), LeftTw(parts.picSerno),
            TopTw(parts.picSerno),      LeftTw(parts.picExclamation), TopTw(parts.picExclamation)};
  }
  // All three parts must move right and down by the same amount, so they stay together.
  static void ExpectMoved(const Place& from, const Place& to, double by) {
    EXPECT_DOUBLE_EQ(to.faceLeft, from.faceLeft + by);
    EXPECT_DOUBLE_EQ(to.faceTop, from.faceTop + by);
    EXPECT_DOUBLE_EQ(to.sernoLeft, from.sernoLeft + by);
    EXPECT_DOUBLE_EQ(to.sernoTop, from.sernoTop + by);
    EXPECT_DOUBLE_EQ(to.badgeLeft, from.badgeLeft + by);
    EXPECT_DOUBLE_EQ(to.badgeTop, from.badgeTop + by);
  }

  std::unique_ptr<QWidget> host;
  PictureList pictures;
  ChargerButtonParts parts;
  clsChargerPicButton button;
};

TEST_F(ButtonFixture, StartUpLayout) {
  // 2 * 6 + 125 by 2 * 6 + 120 pixels, then 10 pixels of shadow room.
  EXPECT_DOUBLE_EQ(WidthTw(parts.chgPicButton), 2055 + 150);
  EXPECT_DOUBLE_EQ(HeightTw(parts.chgPicButton), 1980 + 150);
  EXPECT_TRUE(button.MainShadowShown());
  EXPECT_EQ(button.ShadowWidthTwips(), 150);
  // The face starts 32 px from the left and 64 px from the top of the host.
  EXPECT_DOUBLE_EQ(LeftTw(parts.chgPicButton), 480);
  EXPECT_DOUBLE_EQ(TopTw(parts.chgPicButton), 960);

  // Frame: half the line width in, 5 pixels narrower than the face.
  EXPECT_DOUBLE_EQ(parts.shBorder->LeftTw(), 45);
  EXPECT_DOUBLE_EQ(parts.shBorder->TopTw(), 45);
  // 45 twips is 3 px, half of the 6 px line; 75 twips is the 5 px the frame is narrower by.
  EXPECT_DOUBLE_EQ(parts.shBorder->WidthTw(), 2055 - 75);
  EXPECT_DOUBLE_EQ(parts.shBorder->HeightTw(), 1980 - 75);
  EXPECT_EQ(parts.shBorder->BorderWidth(), 6);

  // Laid out before the shadow: the badge stands a third out above and to the right.
  const double badge = 26 * 15;
  // The badge is 390 twips: its top is 960 - 130 = 830 and its left is 480 + 2055 - 260 = 2275.
  EXPECT_DOUBLE_EQ(TopTw(parts.picExclamation), 960 - badge / 3);
  EXPECT_DOUBLE_EQ(LeftTw(parts.picExclamation), 480 + 2055 - 2 * badge / 3);
  const double sernoH = HeightTw(parts.picSerno);
  // The bottom of the serial box sits half its height above the bottom edge of the face.
  EXPECT_DOUBLE_EQ(TopTw(parts.picSerno), 960 + 1980 - 1.5 * sernoH);

  // State "not in use", visible, nothing but the face shown.
  EXPECT_EQ(button.PictureKey(), "SLOTNIU");
  EXPECT_FALSE(button.Pressable());
  EXPECT_FALSE(parts.chgPicButton->isHidden());
  EXPECT_TRUE(parts.picSerno->isHidden());
  EXPECT_TRUE(parts.picExclamation->isHidden());
}

TEST_F(ButtonFixture, PictureCentredWithoutShadowRoom) {
  ShowCharger("QXN4D", "1", false);
  // Taking off the 150 twips of shadow room gives the face size; the picture is centred in the
  // face, not in the whole widget.
  const double faceW = WidthTw(parts.chgPicButton) - 150;
  const double faceH = HeightTw(parts.chgPicButton) - 150;
  EXPECT_DOUBLE_EQ(LeftTw(parts.imgCharger), (faceW - WidthTw(parts.imgCharger)) / 2);
  EXPECT_DOUBLE_EQ(TopTw(parts.imgCharger), (faceH - HeightTw(parts.imgCharger)) / 2);
  // The picture is shown at its own size, not scaled.
  EXPECT_EQ(parts.imgCharger->pixmap().size(), pictures.Picture("QXN4D").size());
}

TEST_F(ButtonFixture, StatesSetPictureFrameAndPress) {
  struct Row {
    qint32 state;
    const char* model;
    const char* key;
    qint32 border;
    bool pressable;
    bool sernoShown;
    bool badgeShown;
  };
  // Each row starts from a charger shown with serial number and badge.
  const Row rows[] = {
      {0, "QXN8DY-A", "QXN8DY-A", 0xFFFFFF, true, true, true},
      {0, " qxpl5e", "QXPL5E", 0xFFFFFF, true, true, true},
      {1, "QXN8D", "SLOTAV", 0x8C6321, true, false, false},
      {2, "", "SLOTNIU", 0x808080, false, false, false},
      {3, "QXPL5", "QXN4D", 0xFFFFFF, true, true, true},  // no such state: unchanged
      {-1, "", "QXN4D", 0xFFFFFF, true, true, true},
  };
  // State 0 shows the model's picture with a white frame. State 1 shows the available picture with
  // 0x8C6321 and hides serial and badge. State 2 is not in use, grey and not pressable. States 3
  // and -1 change nothing and ignore the model given.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    // Going to state 2 first makes every row start from the same sequence of calls.
    button.SetButtonState(2, QString());
    ShowCharger("QXN4D", "4711", true);
    button.SetButtonState(r.state, QString::fromLatin1(r.model));
    EXPECT_EQ(button.PictureKey(), QString::fromLatin1(r.key));
    // Equal cache keys show that the list's own pixmap is displayed, not merely one of the same
    // size.
    EXPECT_EQ(parts.imgCharger->pixmap().cacheKey(), pictures.Picture(r.key).cacheKey());
    EXPECT_EQ(parts.shBorder->BorderColor(), r.border);
    EXPECT_EQ(button.Pressable(), r.pressable);
    EXPECT_EQ(!parts.picSerno->isHidden(), r.sernoShown);
    EXPECT_EQ(!parts.picExclamation->isHidden(), r.badgeShown);
  }
}

TEST_F(ButtonFixture, PressAndReleaseMakeAClickOnlyWhenAllowed) {
  struct Row {
    qint32 state;
    bool allow;
    bool click;
  };
  // A click needs a pressable state, 0 or 1, and SetAllowClickMe(true); state 2 never clicks.
  const Row rows[] = {{0, true, true}, {1, true, true}, {2, true, false}, {0, false, false}, {1, false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "state " << r.state << " allow " << r.allow);
    ShowCharger("QXN8D", "99", true);
    button.SetButtonState(r.state, "QXN8D");
    button.SetAllowClickMe(r.allow);
    const Place before = Where();
    button.Button_Down();
    // A press sinks everything by a third of 10 pixels: 50 twips.
    ExpectMoved(before, Where(), r.click ? 50 : 0);
    EXPECT_EQ(button.Pressed(), r.click);
    // The main shadow is hidden while the button is down and comes back on release.
    EXPECT_EQ(button.MainShadowShown(), !r.click);
    // Button_Up reports whether the press counted as a click.
    EXPECT_EQ(button.Button_Up(), r.click);
    ExpectMoved(before, Where(), 0);
    EXPECT_TRUE(button.MainShadowShown());
    // Release restores the full width, including the 150 twips of shadow room.
    EXPECT_DOUBLE_EQ(WidthTw(parts.chgPicButton), 2055 + 150);
    EXPECT_FALSE(button.Pressed());
  }
}

TEST_F(ButtonFixture, ReleaseWithoutPressAndDoublePress) {
  ShowCharger("QXN4DM", "12", false);
  const Place start = Where();
  // A release without a press returns false and moves nothing.
  EXPECT_FALSE(button.Button_Up());
  ExpectMoved(start, Where(), 0);

  button.Button_Down();
  button.Button_Down();  // already down: nothing more
  // Still 50 twips, not 100: the second press had no effect.
  ExpectMoved(start, Where(), 50);

  // The slot freed while the button is down: it stays sunk and takes no release...
  button.SetButtonState(2, QString());
  EXPECT_FALSE(button.Button_Up());
  ExpectMoved(start, Where(), 50);
  EXPECT_TRUE(button.Pressed());
  // ...until the state allows presses again.
  button.SetButtonState(1, QString());
  // State 1 is pressable, so the pending press is released and counts as a click.
  EXPECT_TRUE(button.Button_Up());
  ExpectMoved(start, Where(), 0);
}

TEST_F(ButtonFixture, SerialNumberSizesAndCentresTheBox) {
  // Blank text hides the box, but the label still gets the text padded with a space on each side:
  // three blanks become five.
  button.SetSerialNumber("   ");
  EXPECT_TRUE(parts.picSerno->isHidden());
  EXPECT_EQ(parts.lblSerno->text(), "     ");

  // The centre of the box before the text changes; the resized box must stay centred on it within
  // one twip.
  const double centre = LeftTw(parts.picSerno) + WidthTw(parts.picSerno) / 2;
  button.SetSerialNumber("sn # 2401170042");
  EXPECT_EQ(parts.lblSerno->text(), " sn # 2401170042 ");
  EXPECT_FALSE(parts.picSerno->isHidden());
  EXPECT_DOUBLE_EQ(WidthTw(parts.picSerno), WidthTw(parts.lblSerno));
  EXPECT_DOUBLE_EQ(HeightTw(parts.picSerno), HeightTw(parts.lblSerno));
  EXPECT_EQ(parts.lblSerno->x(), 0);
  EXPECT_NEAR(LeftTw(parts.picSerno) + WidthTw(parts.picSerno) / 2, centre, 1.0);
  EXPECT_EQ(parts.lblSerno->palette().color(QPalette::Window), mLibrary::WinColour(0x00FFFF));
  EXPECT_EQ(parts.lblSerno->palette().color(QPalette::WindowText), mLibrary::WinColour(0xC80000));
}

TEST_F(ButtonFixture, VisibleLeavesTheBadgeAlone) {
  ShowCharger("QXN8D", "5", true);
  button.SetVisible(false);
  EXPECT_TRUE(parts.chgPicButton->isHidden());
  EXPECT_TRUE(parts.picSerno->isHidden());
  EXPECT_TRUE(parts.picExclamation->isHidden());
  button.SetVisible(true);
  EXPECT_FALSE(parts.chgPicButton->isHidden());
  EXPECT_FALSE(parts.picSerno->isHidden());
  // Showing again brings back the face and the serial box, but the badge stays hidden.
  EXPECT_TRUE(parts.picExclamation->isHidden());

  button.SetSerialNumber(" ");
  button.SetVisible(false);
  button.SetVisible(true);
  // A blank serial keeps its box hidden through a hide and show.
  EXPECT_TRUE(parts.picSerno->isHidden());
}

TEST_F(ButtonFixture, BadgeShadowFollowsPressAndHide) {
  ShowCharger("QXN8D", "5", false);
  const double badgeW = WidthTw(parts.picExclamation);
  button.Exclamation_Show(true, true);
  EXPECT_TRUE(button.ExclamationShadowShown());
  // The badge widget grows by the same 150 twips of shadow room as the face.
  EXPECT_DOUBLE_EQ(WidthTw(parts.picExclamation), badgeW + 150);
  button.Button_Down();
  EXPECT_FALSE(button.ExclamationShadowShown());
  EXPECT_TRUE(button.Button_Up());
  EXPECT_TRUE(button.ExclamationShadowShown());
  EXPECT_DOUBLE_EQ(WidthTw(parts.picExclamation), badgeW + 150);
  button.Exclamation_Hide();
  EXPECT_FALSE(button.ExclamationShadowShown());
  EXPECT_DOUBLE_EQ(WidthTw(parts.picExclamation), badgeW);
}

TEST_F(ButtonFixture, ShadowDarkensWhatLiesBeneath) {
  // Lets pending layout and paint events run before the grab.
  QCoreApplication::processEvents();
  const QImage shot = host->grab().toImage();
  const QRect face = parts.chgPicButton->geometry();
  // Right strip, half-way down, next to the face: darkened host grey.
  const QColor strip = shot.pixelColor(face.right() - 1, face.center().y());
  const QColor host = mLibrary::WinColour(kHostColour);
  EXPECT_LT(strip.red(), host.red());
  EXPECT_GT(strip.red(), 0);
  // Outside the shadow the host is untouched.
  EXPECT_EQ(shot.pixelColor(face.right() + 3, face.center().y()), host);
}

TEST_F(ButtonFixture, MissingPictureStopsAtThatStep) {
  PictureList partial;
  partial.Add("SLOTNIU", pictures.Picture("SLOTNIU"));
  ShowCharger("QXN4D", "8", true);
  // The list now holds only SLOTNIU, so state 1 cannot find its picture.
  button.SetObj_ImageList(&partial);
  button.SetButtonState(1, QString());
  // The frame was set before the picture failed; the rest is untouched.
  EXPECT_EQ(parts.shBorder->BorderColor(), clsChargerPicButton::kAvailableBorderColour);
  EXPECT_EQ(button.PictureKey(), "QXN4D");
  EXPECT_FALSE(parts.picSerno->isHidden());
  EXPECT_FALSE(parts.picExclamation->isHidden());

  // A button never wired to any parts still accepts every call; its release returns false and the
  // serial text is still stored.
  clsChargerPicButton bare;
  bare.SetButtonState(0, "QXN4D");
  bare.Button_Down();
  EXPECT_FALSE(bare.Button_Up());
  bare.SetSerialNumber("x");
  EXPECT_EQ(bare.SerialNumber(), "x");
}

// Four buttons in a row, one per state, on the main window's gradient.
TEST(ChargerPicButtonRender, RowOfFourStates) {
  testsupport::EnsureQApplication();
  QWidget host;
  // Four columns of 176 px plus a 24 px margin.
  host.resize(4 * 176 + 24, 220);
  mLibrary::PaintGradient(&host, mLibrary::kGradientTop, mLibrary::kGradientBottom);
  host.show();
  const PictureList pictures = MonitorPictures::ButtonPictures();
  clsChargerPicButton buttons[4];
  for (int i = 0; i < 4; ++i) {
    const ChargerButtonParts parts = CreateChargerButtonParts(&host, i);
    SetUpChargerButton(buttons[i], parts, &pictures);
    // Left edges at 360 + 2640·i twips, that is 24 px from the left and 176 px apart.
    buttons[i].MoveButtonTo(360 + i * 2640, 600);
  }
  // Button 0 shows a charger with serial and badge, button 1 a charger held down, button 2 the
  // available state; button 3 keeps its start-up not-in-use state.
  buttons[0].SetButtonState(0, "QXN8DY-A");
  buttons[0].SetSerialNumber("sn # 2401170042");
  buttons[0].Exclamation_Show(false, true);
  buttons[1].SetButtonState(0, "QXPL5E");
  buttons[1].SetSerialNumber("sn # 0815");
  buttons[1].Button_Down();
  buttons[2].SetButtonState(1, QString());
  QCoreApplication::processEvents();

  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  const QString path = QStringLiteral(ORVANE_TEST_OUTPUT_DIR "/charger_buttons.png");
  const QImage shot = host.grab().toImage();
  ASSERT_TRUE(shot.save(path));
  // The not-in-use button's frame is grey; the available one's frame is the face's blue.
  const QRect face3 = buttons[3].Obj_Button()->geometry();
  // A pixel just inside the left edge of each face shows that button's frame colour.
  EXPECT_EQ(shot.pixelColor(face3.left() + 1, face3.center().y()), mLibrary::WinColour(0x808080));
  const QRect face2 = buttons[2].Obj_Button()->geometry();
  EXPECT_EQ(shot.pixelColor(face2.left() + 1, face2.center().y()), mLibrary::WinColour(0x8C6321));
  const QRect face0 = buttons[0].Obj_Button()->geometry();
  EXPECT_EQ(shot.pixelColor(face0.left() + 1, face0.center().y()), QColor(Qt::white));
}

}  // namespace
