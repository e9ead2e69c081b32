// The Ziravav Uvudoz window against fixture fleet databases, offscreen: the
// report of a charge, its edge cases, the Analyze command and the fleet
// window's Doctor button.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cmath>

#include "common/clstooltip.h"
#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/ui_services.h"
#include "fleet/doctor_analysis.h"
#include "fleet/frm_doctor.h"
#include "fleet/frm_fleet.h"
#include "tests/doctor/doctor_fixture.h"
#include "tests/support/qt_app.h"

namespace {

using doctortest::DoctorTest;

// Colours keep red in the lowest byte (0x00BBGGRR), as the RGB(180,255,0) = 0x00FFB4 check below
// shows; kYellow is full red plus full green.
constexpr qint32 kRed = 0x0000FF, kGreen = 0x00DC00, kGrey = 0x808080, kWhite = 0xFFFFFF;
constexpr qint32 kYellow = 0x00FFFF;

// Returns a copy of base in which every key of more replaces or adds to base's value.
QVariantMap With(QVariantMap base, const QVariantMap& more) {
  for (auto it = more.begin(); it != more.end(); ++it) base.insert(it.key(), it.value());
  return base;
}
// The keys in more are applied last, so a case can override the charge, its results, or BAnalysis
// itself.
QVariantMap Analysed(const QVariantMap& more = {}) {
  return With(With(DoctorTest::IssueCharge(), DoctorTest::IssueResults()),
              With({{"BAnalysis", true}}, more));
}

QString Text(frmDoctor* w, int box) { return w->tField[box]->text(); }

TEST_F(DoctorTest, ReportOfAnAnalysedCharge) {
  frmDoctor* w = Open(AddCharge(Analysed()));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "Ziravav Uvudoz");
  EXPECT_EQ(w->size(), QSize(865, 511));
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(w->lblModel->text(), "ZYK05");
  EXPECT_EQ(w->lblSerno->text(), "1124");
  EXPECT_EQ(w->lblChgdate->text(), "05-Mar-2024 07:08");
  EXPECT_EQ(w->lblFinished->text(), "Terminated naturally");
  EXPECT_EQ(w->imgBatPic->pixmap().toImage(), frmDoctor::ImagePic(2).toImage());
  EXPECT_EQ(w->cmdGo->text(), "Analyze");
  EXPECT_EQ(w->cmdGo->toolTip(), "Analyze this battery");
  EXPECT_FALSE(w->frRun->isVisible());
  EXPECT_EQ(w->lblAction->text(), "Action !");

  struct Box {
    int box;
    const char* text;
    qint32 textColour;  // -1: not checked
  };
  // Derived from IssueResults: box 14 is 15 + 185 + 95 = 295 s, shown as "00:04:55". Box 15 is 1.5
  // + 92.5 + 13.89 = 107.9, shown as "108 mAh". Box 17 is SOC 20 plus 107.9 / FCC 200, which gives
  // 74 %. Box 18 is CC_SOC 67 and 13.89 / 200 ≈ 7 %. Box 5 comes from CC_err 16.
  const Box boxes[] = {
      {0, "00:00:15", -1},         {1, "2 mAh", -1},           {2, "no error", kGreen},
      {3, "00:03:05", -1},         {4, "93 mAh", -1},          {5, "Err-04", kRed},
      {6, "67 %", -1},             {7, "22 mV", kGreen},       {8, "20.0 >> 28.0", kRed},
      {9, "00:01:35", -1},         {10, "14 mAh", -1},         {11, "no error", kGreen},
      {12, "11 mV", kGreen},       {13, "10.0 >> 14.0", kRed}, {14, "00:04:55", -1},
      {15, "108 mAh", -1},         {16, "20 %", -1},           {17, "74 %", -1},
      {18, "67% - 7%", -1},        {19, "250 mAh", -1},        {20, "200 mAh", -1},
      {21, "150 cycles", -1},      {22, "8.4%  = Good", -1},   {23, "96 %", -1},
      {24, "0xC0 - 11000000", kYellow}, {25, "0x81 - 10000001", kYellow},
  };
  for (const Box& b : boxes) {
    EXPECT_EQ(Text(w, b.box), b.text) << "box " << b.box;
    if (b.textColour >= 0) {
      EXPECT_EQ(frmDoctor::BoxTextColour(w->tField[b.box]), b.textColour) << "box " << b.box;
    }
  }
  EXPECT_EQ(frmDoctor::BoxBackColour(w->tField[22]), 0x00FFB4);  // RGB(180,255,0)
  // PStat 0x81: PRES and CVUV.
  EXPECT_EQ(frmDoctor::LabelBackColour(w->lPackStat[1]), kYellow);
  EXPECT_EQ(frmDoctor::LabelBackColour(w->lPackStat[8]), kYellow);
  EXPECT_EQ(frmDoctor::LabelBackColour(w->lPackStat[2]), kWhite);

  // Every box explains itself, lines broken by CR LF.
  ASSERT_TRUE(w->oTip);
  EXPECT_EQ(w->oTip->ToolText(w->tField[7]),
            "Avegare imbalance between cells during constant current charge");
  EXPECT_EQ(w->oTip->ToolText(w->tField[2]),
            "Possible errors to occur in pre-charge:\r\n- Err-02: battery failure\r\n"
            "- Err-04: timeout error\r\n- Err-05: premature charge termination");
  EXPECT_TRUE(w->oTip->ToolText(w->tField[25]).contains("- VDQ: valid discharge quaified\r\n"));
  EXPECT_EQ(w->oTip->MaxTipWidth(), 250);
  EXPECT_EQ(w->oTip->BackColor(), 0xFFFFC0);
  EXPECT_EQ(w->oTip->DelayTime(2), 20000);
  // A box number past the 0 to 25 listed above has an empty tooltip text.
  EXPECT_EQ(frmDoctor::GetFieldTooltipText(26), "");
}

TEST_F(DoctorTest, ChargeNotYetAnalysedShowsOnlyTheRegisters) {
  frmDoctor* w = Open(AddCharge(With(IssueCharge(), {{"ChgEnd", false}})));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->lblFinished->text(), "Interrupted by user");
  // Without an analysis every analysis box shows "-". Boxes 16, 21 and 24 still show the charge's
  // own registers: SOC, CCount and BStat.
  for (int box : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 22})
    EXPECT_EQ(Text(w, box), "-") << "box " << box;
  EXPECT_EQ(Text(w, 16), "20 %");
  EXPECT_EQ(Text(w, 21), "150 cycles");
  EXPECT_EQ(Text(w, 24), "0xC0 - 11000000");
}

TEST_F(DoctorTest, BatteryStatusFlags) {
  struct Case {
    int bstat;
    const char* box24;
    QList<int> set;  // lBatStat labels set
    const char* errCaption;
  };
  // In 0x03 only low bits are set, so no flag label is set and the value appears only in label
  // 11's caption, "Err 0x03".
  const Case cases[] = {
      {192, "0xC0 - 11000000", {7, 8}, "Err 0x00"},
      {3, "0x03 - 00000011", {11}, "Err 0x03"},
      {0x8A10, "0x8A10 - 1000101000010000", {1, 4, 5, 10}, "Err 0x00"},
  };
  for (const Case& c : cases) {
    frmDoctor* w = Open(AddCharge(With(IssueCharge(), {{"BStat", c.bstat}})));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Text(w, 24), c.box24);
    EXPECT_EQ(w->lBatStat[11]->text(), c.errCaption);
    // A set flag shows bold red text on yellow; an unset flag shows grey text on white.
    for (int k = 1; k <= frmDoctor::kBatFlags; ++k) {
      const bool set = c.set.contains(k);
      EXPECT_EQ(frmDoctor::LabelBackColour(w->lBatStat[k]), set ? kYellow : kWhite) << c.bstat << " " << k;
      EXPECT_EQ(frmDoctor::LabelTextColour(w->lBatStat[k]), set ? kRed : kGrey) << c.bstat << " " << k;
      EXPECT_EQ(w->lBatStat[k]->font().bold(), set) << c.bstat << " " << k;
    }
  }
}

TEST(DoctorTexts, ErrorBitsAndPictures) {
  testsupport::EnsureQApplication();  // pictures need one
  const std::pair<qint16, const char*> errors[] = {
      {52, "Err-02 Err-04 Err-05"}, {16, "Err-04"}, {1, ""}, {0, "no error"}, {36, "Err-02 Err-05"}};
  for (const auto& [bits, text] : errors) EXPECT_EQ(frmDoctor::ErrorBitsToText(bits), text) << bits;

  struct Picture {
    const char* model;
    const char* serial;
    int index;
  };
  // The model is matched regardless of case and surrounding spaces, as " zyk05 " shows. For ZYK05
  // the serial changes the picture: 1124 gives 2 and 1125 gives 10. An empty model gives 4, the
  // same as an unrecognised one.
  const Picture pictures[] = {
      {"ZYK05", "1124", 2},  {" zyk05 ", "1124", 2}, {"ZYK05", "1125", 10}, {"ZYK05", "992A", 2},
      {"ZYK05", "A3", 2},    {"ZYK01", "0099", 9},   {"ZYK11", "30", 8},    {"ZYK11", "3", 7},
      {"zyk15", "1", 10},    {"VHK47", "1", 25},     {"vhk19", "", 12},     {"UNKNOWN", "77", 5},
      {"unknown", "", 5},    {"Red-X", "1", 6},      {"ABC", "99", 4},      {"", "", 4},
  };
  for (const Picture& p : pictures)
    EXPECT_EQ(frmDoctor::GetBatteryPictureIndex(p.model, p.serial), p.index) << p.model << "/" << p.serial;
  for (int i = 1; i <= frmDoctor::kPictures; ++i) EXPECT_EQ(frmDoctor::ImagePic(i).size(), QSize(100, 80)) << i;
  // Index 26 is past the pictures checked above, so it gives a null image.
  EXPECT_TRUE(frmDoctor::ImagePic(26).isNull());
}

TEST_F(DoctorTest, CapacityLossRatings) {
  struct Case {
    int cycles;
    const char* text;
    qint32 back;
  };
  // With the same loss of 8.2 %, the cycle count alone moves the rating from Very good at 150 down
  // to Bad at 60, and 10 cycles gives no rating. 0x0096FF is red with some green.
  const Case cases[] = {
      {150, "8.2%  = Very good", 0x00FF00}, {100, "8.2%  = Good", 0x00FFB4},
      {70, "8.2%  = Fair", 0x0096FF},       {60, "8.2%  = Bad", 0x0000FF},
      {10, "Not yet evaluated", 0x00FF00},
  };
  for (const Case& c : cases) {
    frmDoctor* w = Open(AddCharge(
        Analysed({{"DesCap", 2000}, {"FCC", 1600}, {"CLoss", 8.210526f}, {"CCount", c.cycles}})));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Text(w, 22), c.text) << c.cycles;
    EXPECT_EQ(frmDoctor::BoxBackColour(w->tField[22]), c.back) << c.cycles;
  }
  // No loss beyond the design's allowance.
  frmDoctor* w = Open(AddCharge(Analysed({{"DesCap", 2000}, {"FCC", 1800}, {"CLoss", 0.0f}})));
  EXPECT_EQ(Text(w, 22), "0.0%  = Very good");
}

TEST_F(DoctorTest, SummaryAndHealthEdges) {
  struct Case {
    const char* what;
    QVariantMap columns;
    int box;
    const char* text;
  };
  // Worked caps: SOC 90 plus 108 / 200 = 54 would exceed 100, so it shows 100 %. CV_cap 40 / 200
  // is 20 %, but with CC_SOC 85 it is cut to 15 %. FCC 0 gives "n/a" for an interrupted charge and
  // "100 %" for one that ended.
  const Case cases[] = {
      {"interrupted, FCC 0", {{"ChgEnd", false}, {"FCC", 0}}, 17, "n/a"},
      {"ended, FCC 0", {{"FCC", 0}}, 17, "100 %"},
      {"ended, FCC null", {{"FCC", QVariant()}}, 17, "100 %"},
      {"FCC 0", {{"FCC", 0}}, 18, "n/a"},
      {"never above 100 %", {{"SOC", 90}}, 17, "100 %"},
      {"CC and CV add up to 100 at most", {{"CC_SOC", 85}, {"FCC", 200}, {"CV_cap", 40.0f}}, 18, "85% - 15%"},
      {"SOH 0", {{"SOH", 0}}, 23, "n/a"},
      {"SOH null", {{"SOH", QVariant()}}, 23, "n/a"},
  };
  for (const Case& c : cases) {
    frmDoctor* w = Open(AddCharge(Analysed(c.columns)));
    ASSERT_NE(w, nullptr) << c.what;
    EXPECT_EQ(Text(w, c.box), c.text) << c.what;
    // Every "n/a" box is also drawn in grey.
    if (QString(c.text) == "n/a") {
      EXPECT_EQ(frmDoctor::BoxTextColour(w->tField[c.box]), kGrey) << c.what;
    }
  }
}

TEST_F(DoctorTest, UnknownBatteryInAnyCase) {
  for (const char* model : {"Unknown", "UNKNOWN", "unknown"}) {
    for (bool analysed : {true, false}) {
      frmDoctor* w = Open(AddCharge(Analysed({{"Model", model}, {"BAnalysis", analysed}})));
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->imgBatPic->pixmap().toImage(), frmDoctor::ImagePic(5).toImage());
      // An analysed charge of an unknown model loses more boxes to "n/a" than an unanalysed one.
      // Its phase results, such as box 4's "93 mAh", are still shown.
      const QList<int> na = analysed ? QList<int>{6, 7, 8, 12, 13, 19, 20, 21, 22, 23, 24, 25}
                                     : QList<int>{19, 20, 21, 23, 24, 25};
      for (int box = 0; box < frmDoctor::kBoxes; ++box) {
        const QString text = Text(w, box);
        if (na.contains(box)) {
          EXPECT_EQ(text, "n/a") << model << " box " << box;
          EXPECT_EQ(frmDoctor::BoxTextColour(w->tField[box]), kGrey) << model << " box " << box;
        } else if (box == 16) {
          EXPECT_EQ(text, "20 %");
        } else if (!analysed) {
          EXPECT_EQ(text, "-") << model << " box " << box;
        }
      }
      if (analysed) {
        EXPECT_EQ(Text(w, 4), "93 mAh");
      }
      for (int k = 1; k <= frmDoctor::kBatFlags; ++k)
        EXPECT_EQ(frmDoctor::LabelBackColour(w->lBatStat[k]), kWhite) << model << " " << k;
    }
  }
}

TEST_F(DoctorTest, AChargeGoneOrAMissingFleetShowsNoWindow) {
  mUi::UiScript ui;
  // No charge has ID 4711: no window is made, and the one message shown names the ID.
  EXPECT_EQ(Open(4711), nullptr);
  EXPECT_EQ(frmDoctor::Instance(), nullptr);
  ASSERT_EQ(ui.Texts().size(), 1);
  EXPECT_TRUE(ui.Texts().first().contains("4711"));

  const qint32 id = AddCharge(IssueCharge());
  // With the fleet database file gone, loading fails and the message carries the Form_Load error
  // prefix.
  ASSERT_TRUE(QFile::remove(mDBOperations::FleetDbPath()));
  ui.ClearShown();
  EXPECT_EQ(Open(id), nullptr);
  ASSERT_EQ(ui.Texts().size(), 1);
  EXPECT_TRUE(ui.Texts().first().startsWith("Error in frmDoctor.Form_Load: "));
}

// ---- The Analyze command -------------------------------------------------------

// The whole run on a small synthetic charge log.
TEST_F(DoctorTest, AnalyzeFillsTheRowAndTheReport) {
  const qint32 id = AddCharge(IssueCharge());
  MakeIssueLog(id);
  frmDoctor* w = Open(id);
  ASSERT_NE(w, nullptr);
  mUi::UiScript ui;
  w->cmdGo_Click();
  EXPECT_TRUE(ui.Texts().isEmpty()) << ui.Texts().join('|').toStdString();
  const QVariantMap row = Row(id);
  const QVariantMap expected = IssueResults();
  for (auto it = expected.begin(); it != expected.end(); ++it)
    EXPECT_NEAR(row.value(it.key()).toDouble(), it.value().toDouble(), 1e-4) << it.key().toStdString();
  EXPECT_EQ(row.value("BAnalysis").toInt(), 1);
  EXPECT_TRUE(w->bAnalysed);
  for (const auto& [box, text] : std::vector<std::pair<int, QString>>{
           {1, "2 mAh"}, {4, "93 mAh"}, {5, "Err-04"}, {8, "20.0 >> 28.0"}, {14, "00:04:55"},
           {15, "108 mAh"}, {17, "74 %"}, {18, "67% - 7%"}, {22, "8.4%  = Good"}})
    EXPECT_EQ(Text(w, box), text) << box;
  EXPECT_FALSE(w->frRun->isVisible());
  QDir().mkpath(ORVANE_TEST_OUTPUT_DIR);
  // The report's picture is saved to the test output folder to be looked at; only the save itself
  // is checked.
  EXPECT_TRUE(w->grab().save(QStringLiteral(ORVANE_TEST_OUTPUT_DIR "/doctor_report.png")));

  // Again: the question, No keeps everything.
  Execute("UPDATE Datalog SET CC_ImbAvg = 99 WHERE ID = ?", {id});
  ui.ClearShown();
  ui.Answer(mUi::Answer::No);
  w->cmdGo_Click();
  EXPECT_EQ(ui.Texts(), QStringList{"The analysis has been already done. Do you want to repeat it again ?"});
  EXPECT_EQ(ui.Boxes().first().icon, mUi::Icon::Question);
  EXPECT_EQ(Row(id).value("CC_ImbAvg").toInt(), 99);

  // The row deleted meanwhile: the layer's error, nothing written anywhere.
  Execute("DELETE FROM Datalog WHERE ID = ?", {id});
  ui.ClearShown();
  ui.Answer(mUi::Answer::Yes);
  w->cmdGo_Click();
  // Answering Yes runs again on the deleted row: two messages, the question and then the error.
  ASSERT_EQ(ui.Texts().size(), 2);
  EXPECT_TRUE(ui.Texts().at(1).startsWith("Error in frmDoctor.cmdGo_Click: ")) << ui.Texts().at(1).toStdString();
  EXPECT_TRUE(Row(id).isEmpty());
}

// Nine pre-charge samples of 60 mA, 10 s apart: 1.5 mAh, summed in single
// precision to one step below it. The report shows what that sum gives, not
// what 1.5 would give ("2 mAh", 22 %).
TEST_F(DoctorTest, APreChargeSumJustBelowAHalfShowsAsSummed) {
  // Each 60 mA sample over 10 s is 1/6 mAh, and nine of them make 1.5 mAh. In single precision the
  // sum lands one step below 1.5, so it rounds to "1 mAh". With FCC 100, SOC 20 + 1.4999 gives "21
  // %".
  const qint32 id = AddCharge(With(IssueCharge(), {{"FCC", 100}}));
  mDBOperations::CreateBckLogDB(id);
  {
    localdb::Connection log;
    ASSERT_TRUE(log.Open(mDBOperations::SessionLogPath(id), localdb::Journal::Shared));
    for (int t = 10; t <= 90; t += 10)
      ASSERT_TRUE(log.Execute("INSERT INTO ZyLog (Sec, I, CHS) VALUES (?, 60, 2)", {t}));
  }
  frmDoctor* w = Open(id);
  ASSERT_NE(w, nullptr);
  mUi::UiScript ui;
  w->cmdGo_Click();
  EXPECT_TRUE(ui.Texts().isEmpty()) << ui.Texts().join('|').toStdString();
  EXPECT_EQ(float(Row(id).value("PC_cap").toDouble()), std::nextafter(1.5f, 0.0f));
  for (const auto& [box, text] : std::vector<std::pair<int, QString>>{
           {1, "1 mAh"}, {6, "21 %"}, {15, "1 mAh"}, {17, "21 %"}, {18, "21% - 0%"}})
    EXPECT_EQ(Text(w, box), text) << box;
}

TEST_F(DoctorTest, AnalyzeWithoutAUsableLogLeavesTheRow) {
  const qint32 id = AddCharge(IssueCharge());
  frmDoctor* w = Open(id);
  ASSERT_NE(w, nullptr);
  const QVariantMap before = Row(id);
  mUi::UiScript ui;
  // The message uses native separators, so the expected path is converted the same way. The first
  // charge in a fresh fleet database gets ID 1, hence "0000001.dat".
  const QString path = QDir::toNativeSeparators(mDBOperations::SessionLogPath(id));
  // Missing: the window's own message names the log.
  w->cmdGo_Click();
  ASSERT_EQ(ui.Texts().size(), 1);
  EXPECT_TRUE(ui.Texts().first().contains(path)) << ui.Texts().first().toStdString();
  EXPECT_TRUE(path.endsWith("0000001.dat"));
  // Not a database: the layer's error names it too, and the run stops.
  QFile garbage(mDBOperations::SessionLogPath(id));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(4096, 'x'));
  garbage.close();
  w->cmdGo_Click();
  EXPECT_TRUE(ui.Texts().join('|').contains("file is not a database (" + path + ")"));
  // The first message comes from the missing log and the last from the garbage file, and the two
  // texts are the same.
  EXPECT_EQ(ui.Texts().last(), ui.Texts().first());
  EXPECT_EQ(ui.Boxes().first().icon, mUi::Icon::Critical);
  EXPECT_EQ(Row(id), before);
  EXPECT_FALSE(w->bAnalysed);
  EXPECT_FALSE(w->frRun->isVisible());
  EXPECT_EQ(Text(w, 0), "-");
}

TEST_F(DoctorTest, DuringARunAnimationSecondPressAndCloseWait) {
  const qint32 id = AddCharge(IssueCharge());
  MakeIssueLog(id);
  frmDoctor* w = Open(id);
  ASSERT_NE(w, nullptr);
  QPointer<frmDoctor> alive = w;
  // A step pause of 0.4 keeps the run busy past the 100 ms timer, so the checks inside the timer
  // see the run in progress.
  doctor::RunPauses().step = 0.4f;
  mUi::UiScript ui;
  bool frameShown = false, animated = false, stillOpen = false;
  QStringList temporaries;
  QTimer::singleShot(100, [&] {
    frameShown = w->frRun->isVisible();
    animated = w->Animation1->isVisible() && w->Animation1->movie() &&
               w->Animation1->movie()->state() == QMovie::Running;
    temporaries = QDir(mLibrary::LocalDataFolder).entryList({"*.tmp"}, QDir::Files);
    w->cmdGo_Click();  // a second press does nothing
    w->close();        // waits for the run
    stillOpen = w->isVisible();
  });
  w->cmdGo_Click();
  EXPECT_TRUE(frameShown);
  EXPECT_TRUE(animated);
  // While the run lasts there is exactly one temporary animation file in the local data folder.
  EXPECT_EQ(temporaries.size(), 1);
  EXPECT_TRUE(stillOpen);
  EXPECT_FALSE(w->Running());
  // The temporary animation is gone with the run; the window closes after it.
  EXPECT_TRUE(QDir(mLibrary::LocalDataFolder).entryList({"*.tmp"}, QDir::Files).isEmpty());
  // The window may delete itself later, so events and deferred deletes are processed up to five
  // times, or until the QPointer becomes null.
  for (int i = 0; i < 5 && alive; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_TRUE(alive.isNull() || !alive->isVisible());
  // One run's messages only: the stand-in analysis shows none, the real one
  // none either on this log.
  EXPECT_TRUE(ui.Texts().isEmpty()) << ui.Texts().join('|').toStdString();
}

TEST_F(DoctorTest, WithoutItsAnimationTheRunGoesOn) {
  const qint32 id = AddCharge(IssueCharge());
  MakeIssueLog(id);
  frmDoctor* w = Open(id);
  ASSERT_NE(w, nullptr);
  // A local data folder that cannot be made: the animation cannot be written.
  QFile blocker(env_.root() + "/blocker");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  mLibrary::LocalDataFolder = blocker.fileName() + "/";
  bool animated = true;
  QString action;
  // At 50 ms the run is under way, and the timer reads the animation's visibility and the action
  // text.
  QTimer::singleShot(50, [&] {
    animated = w->Animation1->isVisible();
    action = w->lblAction->text();
  });
  doctor::RunPauses().step = 0.3f;
  w->cmdGo_Click();
  EXPECT_FALSE(animated);
  // Past the animation: the log was open and the analysis under way.
  EXPECT_TRUE(action.startsWith("Reading charge session data...") || action.startsWith("Analyzing"))
      << action.toStdString();
  EXPECT_FALSE(w->frRun->isVisible());
}

// ---- Opened from the fleet window ---------------------------------------------

TEST_F(DoctorTest, TheFleetWindowsDoctorButtonOpensItOnce) {
  const qint32 a = AddCharge(IssueCharge());
  // Both charges have the same model and serial, so they share the node "B,ZYK05,1124". They
  // differ in date and in CCount, 150 against 151.
  const qint32 b = AddCharge(With(IssueCharge(), {{"ChDate", QDateTime(QDate(2024, 4, 1), QTime(8, 0))},
                                                 {"CCount", 151}}));
  frmFleet* fleet = frmFleet::ShowFleet();
  QApplication::processEvents();
  QTreeWidgetItem* node = fleet->FindNode("B,ZYK05,1124");
  ASSERT_NE(node, nullptr);
  fleet->trvFleet_NodeClick(node);
  ASSERT_EQ(fleet->GridRows(), 3);
  // The grid's order of the two charges is not fixed, so charge a's row is found by the ID in
  // column 1. Row 3 - rowA is the other charge.
  const int rowA = fleet->TextMatrix(1, 1).toInt() == a ? 1 : 2;
  fleet->SetCurrentRow(rowA);
  fleet->grLog_Click();
  fleet->cmdDoctor_Click();
  frmDoctor* w = frmDoctor::Instance();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(Text(w, 21), "150 cycles");
  // Another charge chosen: the open window comes to the front with its own.
  fleet->SetCurrentRow(3 - rowA);
  fleet->grLog_Click();
  fleet->cmdDoctor_Click();
  EXPECT_EQ(SelectedSessionId, b);
  EXPECT_EQ(frmDoctor::Instance(), w);
  // The window that is already open is reused and keeps showing its own charge's 150 cycles, even
  // though SelectedSessionId is now b.
  EXPECT_EQ(Text(w, 21), "150 cycles");
  // Closing the fleet window closes the fleet connection, not the Doctor's.
  frmFleet::CloseIfOpen();
  QApplication::processEvents();
  // After the fleet window closes, the fleet connection's state is 0 while the Doctor's rsSession
  // stays at 1 and still reads its row.
  EXPECT_EQ(mDBOperations::FleetConn().State(), 0);
  EXPECT_EQ(w->rsSession.State(), 1);
  EXPECT_EQ(w->rsSession.Field("CCount").toInt(), 150);
}

}  // namespace
