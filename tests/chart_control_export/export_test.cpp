// The control's CSV and picture exports: the bytes of the file, the rows of
// the last refresh, the save dialogs and the export folder they remember,
// cancelling, and the failures that are told.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QToolButton>
#include <clocale>

#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "tests/chart_control/chart_fixture.h"

namespace {

using namespace charttest;

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString SavedDir() {
  return mLibrary::GetSetting(settingskeys::kAppKvBatChart, settingskeys::kSectionStartup,
                              settingskeys::kKeyDefaultDir, "<none>");
}

// The picture as a GIF reader other than the kit's writer sees it.
QImage ReadGif(const QString& path) { return QImage(path, "GIF"); }

// A chart of one colour with a plot area of another, as a drawn chart stands
// in the viewer.
std::shared_ptr<chartkit::Chart> PlainChart(int width, int height) {
  auto chart = chartkit::ChartApi::NewChart(width, height, 0xE0E0E0);
  chart->SetPlotArea(20, 20, width - 40, height - 40, 0x375EEF, -1, 0x000000,
                     chartkit::ChartApi::TransparentColor, chartkit::ChartApi::TransparentColor);
  return chart;
}

class ExportTest : public ChartTest {
 protected:
  void SetUp() override {
    ChartTest::SetUp();
    ASSERT_TRUE(out_.isValid());
  }
  QString Out(const QString& name) const { return out_.path() + "/" + name; }
  QString OutFolder() const { return out_.path() + "/"; }

  // A charge log: table "ZyLog" with its phase column; rows as SQL values.
  QString MakeChargeLog(const QStringList& rows) {
    const QString path = env_.dataHome() + "/log.dat";
    localdb::DbError error;
    EXPECT_TRUE(localdb::MakeDatabase(path, localdb::Journal::Local,
                                      {mDBOperations::ZyLogTableDef()}, &error));
    for (const QString& row : rows)
      EXPECT_TRUE(Exec(path, "INSERT INTO ZyLog VALUES (" + row + ")")) << row.toStdString();
    return path;
  }

  QTemporaryDir out_;
};

const QByteArray kB1Header = "Sec,V,I,V1,V2,V3,V4,T\r\n";
const QList<Sample> kTwoRows = {{0, 8000, 1000, 4000, 4000, 0, 0, 25},
                                {2, 8010, 1000, 4005, 4005, 0, 0, 25}};
const QByteArray kTwoRowsCsv =
    kB1Header + "0,8000,1000,4000,4000,0,0,25\r\n2,8010,1000,4005,4005,0,0,25\r\n";

TEST_F(ExportTest, CsvHoldsTheRowsOfTheLastRefreshAndRemembersTheFolder) {
  const QString db = MakeSampleDb("QXLog0.dat", kTwoRows);
  auto& c = Impl();
  c.OpenData(db, "B1", 7);
  ASSERT_TRUE(c.cmdSaveData->isEnabled());

  ui_->FileName(Out("run1.csv"));
  c.cmdSaveData->click();
  EXPECT_EQ(ReadAll(Out("run1.csv")), kTwoRowsCsv);
  ASSERT_EQ(ui_->Dialogs().size(), 1);
  const mUi::ShownDialog first = ui_->Dialogs()[0];
  EXPECT_EQ(first.kind, mUi::DialogKind::SaveFile);
  EXPECT_EQ(first.caption, "Select a file to export the actual data to");
  EXPECT_EQ(first.filter, "CSV file (*.csv)");
  EXPECT_EQ(first.dir, glimora::LibraryFolder() + "Chartdata.csv")
      << "without an export folder the dialog starts in the library's folder";
  EXPECT_EQ(c.DefaultDir, OutFolder());
  EXPECT_EQ(SavedDir(), OutFolder());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the default pointer is back";

  // Rows the back-end adds after the last refresh are not exported; a name
  // typed without its suffix is used as typed.
  Append(db, {{4, 8020, 1000, 4010, 4010, 0, 0, 25}});
  ui_->ClearShown();
  ui_->FileName(Out("run2"));
  c.cmdSaveData_Click();
  EXPECT_EQ(ReadAll(Out("run2")), kTwoRowsCsv);
  EXPECT_FALSE(QFile::exists(Out("run2.csv")));
  ASSERT_EQ(ui_->Dialogs().size(), 1);
  EXPECT_EQ(ui_->Dialogs()[0].dir, OutFolder() + "Chartdata.csv");

  // The next refresh brings the new row in.
  c.tmrRefresh_Timer();
  ui_->FileName(Out("run3.csv"));
  c.cmdSaveData_Click();
  EXPECT_TRUE(ReadAll(Out("run3.csv")).endsWith("\r\n4,8020,1000,4010,4010,0,0,25\r\n"));

  // A folder chosen in a dialog is kept over the host's.
  c.SetDefaultSavedir("/srv/elsewhere/");
  EXPECT_EQ(c.DefaultDir, OutFolder());
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(ExportTest, CsvOfAChargeLogKeepsNullsEmptyAndDecimalsWhole) {
  // Under a locale with a decimal comma the file still holds 25.5 in one cell.
  const QLocale savedLocale;
  const std::string savedNumeric = std::setlocale(LC_NUMERIC, nullptr);
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const auto restore = qScopeGuard([&] {
    QLocale::setDefault(savedLocale);
    std::setlocale(LC_NUMERIC, savedNumeric.c_str());
  });

  const QString log = MakeChargeLog({"0, 8000, 1000, 4000, 4000, 0, 0, 25.5, 2",
                                     "120, NULL, 1500, 4001, NULL, 0, 0, 26.25, NULL",
                                     "86400, 8400, -480, 4200, 4200, 0, 0, -3.125, 7"});
  auto& c = Impl();
  c.OpenData(log, "ZyLog", QVariant());
  ui_->FileName(Out("log.csv"));
  c.cmdSaveData_Click();
  EXPECT_EQ(ReadAll(Out("log.csv")),
            "Sec,V,I,V1,V2,V3,V4,T,CHS\r\n"
            "0,8000,1000,4000,4000,0,0,25.5,2\r\n"
            "120,,1500,4001,,0,0,26.25,\r\n"
            "86400,8400,-480,4200,4200,0,0,-3.125,7\r\n");
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST(CsvHeader, QuotesOnlyTheNamesThatWouldSplitIt) {
  struct Row {
    const char* name;
    const char* field;
  };
  const Row rows[] = {
      {"Sec", "Sec"},
      {"it's; a b\t", "it's; a b\t"},
      {"", ""},
      {"V,mV", "\"V,mV\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rname", "\"cr\rname\""},
  };
  for (const Row& r : rows) EXPECT_EQ(glimora::CsvHeaderField(r.name), r.field) << r.name;
}

TEST_F(ExportTest, CsvHeaderOfATableWhoseNamesHoldSeparatorsAndLineBreaks) {
  const QString db = MakeSampleDb("QXLog0.dat", {});
  ASSERT_TRUE(Exec(db, "CREATE TABLE Odd (Sec INTEGER, \"V,mV\" INTEGER, I INTEGER, V1 INTEGER, "
                       "V2 INTEGER, V3 INTEGER, V4 INTEGER, T REAL, \"two\nlines\" INTEGER, "
                       "\"cr\rname\" INTEGER, \"it's; a b\" INTEGER)"));
  ASSERT_TRUE(Exec(db, "INSERT INTO Odd VALUES (0, 8000, 1000, 4000, 4000, 0, 0, 25, 1, 2, 3)"));
  auto& c = Impl();
  c.OpenData(db, "Odd", 7);
  ui_->FileName(Out("odd.csv"));
  c.cmdSaveData_Click();
  EXPECT_EQ(ReadAll(Out("odd.csv")),
            "Sec,\"V,mV\",I,V1,V2,V3,V4,T,\"two\nlines\",\"cr\rname\",it's; a b\r\n"
            "0,8000,1000,4000,4000,0,0,25,1,2,3\r\n");
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(ExportTest, CsvOfATableWithoutRowsIsTheHeaderAlone) {
  const QString db = MakeSampleDb("QXLog0.dat", {});
  auto& c = Impl();
  c.OpenData(db, "B1", 14);
  ASSERT_FALSE(c.cmdSaveData->isEnabled()) << "no rows: the tools stay off";
  ui_->FileName(Out("empty.csv"));
  c.cmdSaveData_Click();
  EXPECT_EQ(ReadAll(Out("empty.csv")), kB1Header);
}

TEST_F(ExportTest, CsvWithoutAnOpenTableSaysSoAndAsksNothing) {
  auto& c = Impl();
  ui_->FileName(Out("never.csv"));
  c.cmdSaveData_Click();
  // After a table was shown and closed again, too.
  c.OpenData(MakeSampleDb("QXLog0.dat", kTwoRows), "B1", 7);
  c.CloseData();
  c.cmdSaveData_Click();
  EXPECT_TRUE(ui_->Dialogs().isEmpty());
  EXPECT_EQ(TakeTexts(), QStringList({"No data to save", "No data to save"}));
  EXPECT_FALSE(QFile::exists(Out("never.csv")));
  EXPECT_EQ(c.DefaultDir, "");
}

TEST_F(ExportTest, CancelledDialogsChangeNothing) {
  auto& c = Impl();
  c.SetDefaultSavedir(OutFolder());
  c.OpenData(MakeSampleDb("QXLog0.dat", kTwoRows), "B1", 7);
  c.ChartViewer[0]->SetChart(PlainChart(120, 80));
  // Offscreen without an answer a dialog counts as cancelled; so does "".
  ui_->FileName("");
  c.cmdSaveData->click();
  c.cmdSavePic->click();
  ui_->FileName("");
  EXPECT_EQ(c.AskImageFileName(), "");
  ASSERT_EQ(ui_->Dialogs().size(), 3);
  for (const mUi::ShownDialog& d : ui_->Dialogs()) EXPECT_EQ(d.answer, "");
  EXPECT_EQ(c.DefaultDir, OutFolder());
  EXPECT_EQ(SavedDir(), OutFolder());
  EXPECT_TRUE(TakeTexts().isEmpty());
  EXPECT_EQ(QDir(out_.path()).entryList(QDir::Files), QStringList());
}

TEST_F(ExportTest, CsvThatCannotBeWrittenIsToldOnce) {
  auto& c = Impl();
  c.OpenData(MakeSampleDb("QXLog0.dat", kTwoRows), "B1", 7);
  // A file where the chosen folder should be: nothing can be made below it.
  QFile blocker(Out("notafolder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  ui_->FileName(Out("notafolder/run.csv"));
  c.cmdSaveData_Click();
  const QStringList texts = TakeTexts();
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(IsError(texts[0], "Error in ExportCSV: ", 75));
  EXPECT_TRUE(texts[0].contains(Out("notafolder/run.csv"))) << texts[0].toStdString();
  EXPECT_EQ(ui_->Boxes().value(0).icon, mUi::Icon::None);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(c.DefaultDir, Out("notafolder/")) << "the folder was chosen before the failure";
}

TEST_F(ExportTest, SettingsThatCannotBeWrittenDoNotStopTheExport) {
  // A folder in the place of the settings file: the folder is kept for this
  // control only, and the chosen file is still written.
  ASSERT_TRUE(QDir().mkpath(mLibrary::SettingsFilePath(settingskeys::kAppKvBatChart)));
  auto& c = Impl();
  c.OpenData(MakeSampleDb("QXLog0.dat", kTwoRows), "B1", 7);
  ui_->FileName(Out("run1.csv"));
  c.cmdSaveData_Click();
  EXPECT_EQ(ReadAll(Out("run1.csv")), kTwoRowsCsv);
  EXPECT_EQ(c.DefaultDir, OutFolder());
  EXPECT_TRUE(TakeTexts().isEmpty());
  EXPECT_FALSE(mLibrary::SaveSetting(settingskeys::kAppKvBatChart, settingskeys::kSectionStartup,
                                     settingskeys::kKeyDefaultDir, OutFolder()))
      << "the settings really cannot be written here";
}

TEST_F(ExportTest, PictureIsTheGifOfTheSelectedChart) {
  auto& c = Impl();
  c.OpenData(MakeSampleDb("QXLog0.dat", kTwoRows), "B1", 7);
  c.ChartViewer[0]->SetChart(PlainChart(300, 200));
  c.ChartViewer[1]->SetChart(PlainChart(240, 160));

  ui_->FileName(Out("chart0.gif"));
  c.cmdSavePic->click();
  ASSERT_EQ(ui_->Dialogs().size(), 1);
  const mUi::ShownDialog dialog = ui_->Dialogs()[0];
  EXPECT_EQ(dialog.caption, "Save the chart as a GIF image");
  EXPECT_EQ(dialog.filter, "GIF Image file (*.gif)");
  EXPECT_EQ(dialog.dir, glimora::LibraryFolder() + "Chartimage.gif");
  EXPECT_EQ(c.DefaultDir, OutFolder());
  EXPECT_EQ(SavedDir(), OutFolder());
  const QImage chart0 = ReadGif(Out("chart0.gif"));
  EXPECT_EQ(chart0.size(), QSize(300, 200));
  EXPECT_EQ(chart0.pixel(150, 100) & 0xFFFFFF, 0x375EEFu);
  EXPECT_EQ(chart0.pixel(5, 5) & 0xFFFFFF, 0xE0E0E0u);

  // The cell-voltage chart once chosen; the CSV dialog then starts in the
  // folder the picture dialog chose.
  c.optChart_Click(1);
  ui_->FileName(Out("chart1.gif"));
  c.cmdSavePic_Click();
  EXPECT_EQ(ReadGif(Out("chart1.gif")).size(), QSize(240, 160));
  ui_->ClearShown();
  ui_->FileName("");
  c.cmdSaveData_Click();
  EXPECT_EQ(ui_->Dialogs().value(0).dir, OutFolder() + "Chartdata.csv");
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(ExportTest, APictureNameWithoutASuffixIsWrittenAsTypedAsGif) {
  auto& c = Impl();
  c.OpenData(MakeSampleDb("QXLog0.dat", kTwoRows), "B1", 7);
  c.ChartViewer[0]->SetChart(PlainChart(120, 80));
  struct Row {
    const char* name;
    QByteArray magic;  // the first bytes of the file
  };
  const Row rows[] = {
      {"typed", "GIF8"},
      {"dotted.folder/typed", "GIF8"},
      {"upper.GIF", "GIF8"},
      // Another suffix as before: the kit's format of that suffix.
      {"picture.png", "\x89PNG"},
  };
  ASSERT_TRUE(QDir(out_.path()).mkdir("dotted.folder"));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ui_->FileName(Out(r.name));
    c.cmdSavePic_Click();
    EXPECT_TRUE(ReadAll(Out(r.name)).startsWith(r.magic));
    EXPECT_FALSE(QFile::exists(Out(r.name) + ".gif"));
    EXPECT_TRUE(TakeTexts().isEmpty());
  }
  EXPECT_EQ(ReadGif(Out("typed")).size(), QSize(120, 80));
}

TEST_F(ExportTest, PictureOfTheDrawnVoltageCurrentChart) {
  // Ten minutes at 5 s: pack 15 400 mV on the 14-cell range, 1000 mA, 25 °C.
  QList<Sample> rows;
  for (int s = 0; s <= 600; s += 5) rows.append({s, 15400, 1000, 3700, 3600, 3500, 3400, 25.0});
  auto& c = Impl();
  c.OpenData(MakeSampleDb("level.dat", rows), "B1", 14);
  c.ChartViewer[0]->resize(700, 498);
  c.ChartViewer[0]->UpdateViewPort(true, false);
  ui_->FileName(Out("level.gif"));
  c.cmdSavePic->click();
  const QImage gif = ReadGif(Out("level.gif"));
  ASSERT_EQ(gif.size(), QSize(700, 498));
  EXPECT_EQ(gif.pixel(335, 155) & 0xFFFFFF, 0x375EEFu) << "the pack-voltage line";
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(ExportTest, PictureThatCannotBeWrittenIsTold) {
  auto& c = Impl();
  c.StartSampling();  // tools on before any data: the viewers hold no chart yet
  c.StopSampling();
  struct Case {
    const char* what;
    bool withChart;
    QString name;
  };
  const Case cases[] = {
      {"no chart drawn yet", false, Out("nochart.gif")},
      {"a folder that is not there", true, Out("missing/chart.gif")},
  };
  for (const Case& k : cases) {
    c.ChartViewer[0]->SetChart(k.withChart ? PlainChart(120, 80) : nullptr);
    ui_->ClearShown();
    ui_->FileName(k.name);
    c.cmdSavePic_Click();
    ASSERT_EQ(ui_->Boxes().size(), 1) << k.what;
    EXPECT_EQ(ui_->Boxes()[0].text, "Error saving file: " + k.name) << k.what;
    EXPECT_EQ(ui_->Boxes()[0].icon, mUi::Icon::Critical) << k.what;
    EXPECT_EQ(ui_->Boxes()[0].buttons, mUi::Buttons::OK) << k.what;
    EXPECT_FALSE(QFile::exists(k.name)) << k.what;
  }
}

}  // namespace
