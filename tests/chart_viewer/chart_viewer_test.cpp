// The chart viewer's window: its command line, the chart map and sample table
// it opens, how it follows the sampling state and the close request, its
// size, and the ends of a start that cannot work.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <memory>
#include <optional>

#include "chart_control/kvbatchart_impl.h"
#include "chart_viewer/frm_main.h"
#include "chart_viewer/viewer_rules.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "tests/chart_control/chart_fixture.h"
#include "tests/support/monitor_harness.h"

namespace {

using dravik::frmMain;

// Each row gives three arguments and the slot, channel and title they parse to. Numbers are
// trimmed and rounded half to even (2.5 → 2, 3.5 → 4). Text that is not a number gives 0, and
// values beyond 16 bits are kept. The title loses surrounding spaces and one pair of outer quotes,
// but inner quotes stay.
TEST(ViewerCommandLine, FieldsOfTheThreeArguments) {
  struct Row {
    QStringList args;
    double slot;
    double channel;
    const char* title;
  };
  const Row rows[] = {
      {{"2", "5", "QXN8 #1234"}, 2, 5, "QXN8 #1234"},
      {{"2", "5", "\"QXN8 #1234\""}, 2, 5, "QXN8 #1234"},
      {{" 2 ", " 5", "  \" QXN8 #1234 \"  "}, 2, 5, "QXN8 #1234"},
      // An opening quote without a closing one goes alone.
      {{"0", "1", "\"QXN8 #1234"}, 0, 1, "QXN8 #1234"},
      {{"0", "1", "QX \"N8\" #$(id)"}, 0, 1, "QX \"N8\" #$(id)"},
      {{"0", "1", "\""}, 0, 1, ""},
      {{"0", "1", " #"}, 0, 1, "#"},
      // Halves to the even neighbour; text that is no number gives 0.
      {{"2.5", "4.5", "T"}, 2, 4, "T"},
      {{"3.5", "5.49", "T"}, 4, 5, "T"},
      {{"x", "5x", "T"}, 0, 0, "T"},
      {{"", "nan", ""}, 0, 0, ""},
      {{"70000", "-3", "T"}, 70000, -3, "T"},
      {{}, 0, 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args.join('|').toStdString());
    // With no arguments at all the result is 0, 0 and an empty title, as the last row shows.
    const dravik::ViewerCommandLine line = dravik::ParseViewerCommandLine(r.args);
    EXPECT_EQ(line.Slot, r.slot);
    EXPECT_EQ(line.Channel, r.channel);
    EXPECT_EQ(line.Title, r.title);
  }
  // FitsInt16 holds for exactly −32768..32767.
  EXPECT_TRUE(dravik::FitsInt16(32767));
  EXPECT_TRUE(dravik::FitsInt16(-32768));
  EXPECT_FALSE(dravik::FitsInt16(32768));
}

constexpr int kSlot = 2;
constexpr int kChannel = 5;
// Frame sizes are read in pixels and multiplied by this to compare with stored twips.
constexpr int kPx = mLibrary::kTwipsPerPixel;

// Each test starts with the monitor's shared maps created for slot 2 and the local data folder
// set. Teardown closes the viewer unless it has already ended, then deletes the slot's map.
class ViewerWindowTest : public charttest::ChartTest {
 protected:
  void SetUp() override {
    ChartTest::SetUp();
    mLibrary::LocalDataFolder = mLibrary::GetLocalDataFolder();
    ASSERT_TRUE(monitor_.CreateMaps());
  }
  void TearDown() override {
    // CloseViewer runs only when EndProcess has not, so a viewer that has ended is not closed
    // again.
    if (w_ && !ended_) w_->CloseViewer();
    w_.reset();
    mShareData::DeleteSharedMap02(kSlot);
    ChartTest::TearDown();
  }

  // The back-end's sample database of the slot with rows in the channel's table.
  void MakeChannelTable(const QList<charttest::Sample>& rows) {
    // Creates the slot's database with only this channel's table, then appends the rows to it.
    const QString path = mDBOperations::QXLogDBPath(kSlot);
    localdb::DbError error;
    ASSERT_TRUE(localdb::MakeDatabase(path, localdb::Journal::Local,
                                      {mDBOperations::ChannelTableDef(kChannel)}, &error))
        << error.description.toStdString();
    Append(path, rows, mDBOperations::ChannelTableName(kChannel));
  }

  frmMain& Load(const QStringList& args = {"2", "5", "QXN8 #1234"}) {
    w_ = std::make_unique<frmMain>();
    // EndProcess is replaced, so a viewer that ends only records its exit code instead of ending
    // the test run.
    w_->EndProcess = [this](int code) {
      ended_ = true;
      exitCode_ = code;
    };
    w_->Form_Load(args);
    return *w_;
  }
  glimora::KvBatChartImpl& Chart() { return ImplOf(*w_->KvBatChart1); }

  // The back-end's or the monitor's write of the channel's entry.
  void WriteEntry(qint16 closeRequest, qint16 samplingState, int channel = kChannel) {
    // Sets the two fields in the slot's record, then writes only those fields of that channel to
    // the slot's shared map, as the monitor would.
    auto& entry = mShareData::ChartLinkRecs[kSlot].Channel(channel);
    entry.CloseRequest = closeRequest;
    entry.SamplingState = samplingState;
    mShareData::WriteSharedMap02(kSlot, mShareData::CloseRequestField(channel) |
                                            mShareData::SamplingStateField(channel));
  }

  static QString Stored(const char* key) {
    return mLibrary::GetSetting(settingskeys::kAppOrvane, settingskeys::kSectionViewer, key, "<none>");
  }
  static void Store(const char* key, const QString& value) {
    mLibrary::SaveSetting(settingskeys::kAppOrvane, settingskeys::kSectionViewer, key, value);
  }

  testsupport::MonitorHarness monitor_{kSlot};
  std::unique_ptr<frmMain> w_;
  bool ended_ = false;
  int exitCode_ = -1;
};

TEST_F(ViewerWindowTest, OpensTheChannelsTableOfTheSlotsDatabaseAndTheSlotsMap) {
  MakeChannelTable(charttest::Ramp(20));
  // The paired quotes around the title are removed before it goes into the window title.
  frmMain& w = Load({"2", "5", "\"QXN8 #1234\""});
  EXPECT_FALSE(ended_);
  EXPECT_EQ(w.windowTitle(), "Chart: QXN8 #1234 ch-5");
  EXPECT_EQ(w.ChartSlot, 2);
  EXPECT_EQ(w.ChartChannel, 5);
  // The database is the slot's QXLog file in the local data folder, and the table is B followed by
  // the channel number.
  EXPECT_EQ(Chart().DataConnection().Path(), mLibrary::LocalDataFolder + "QXLog2.dat");
  EXPECT_EQ(Chart().DataRecordset.Table(), "B5");
  EXPECT_EQ(Chart().VoltageMode, 14);
  EXPECT_EQ(Chart().SampleCount, 20);
  EXPECT_EQ(Chart().DefaultDir, mLibrary::AppPathSlash());
  // Only the viewer's own slot has its map open.
  for (int s = 0; s < mShareData::kSlotCount; ++s) EXPECT_EQ(mShareData::MapViews02[s].isOpen(), s == kSlot) << s;
  EXPECT_TRUE(w.tmrMap->isActive());
  // The map is polled every 1100 ms; sampling stays off until a tick reads the entry.
  EXPECT_EQ(w.tmrMap->interval(), 1100);
  EXPECT_FALSE(w.SamplingStarted);
  EXPECT_FALSE(Chart().Sampling);
  EXPECT_TRUE(TakeTexts().isEmpty());
}

TEST_F(ViewerWindowTest, FollowsTheSamplingStateOfItsChannel) {
  MakeChannelTable(charttest::Ramp(5));
  frmMain& w = Load();
  // Another channel's entry is not the viewer's.
  WriteEntry(1, 1, kChannel + 1);
  struct Step {
    qint16 state;
    bool sampling;
  };
  // State 1 starts or keeps the refresh and 0 stops it. State 2 keeps a running refresh (step six)
  // but does not start a stopped one (step eight). That gives two starts, at the first and fifth
  // steps.
  const Step steps[] = {{1, true}, {1, true}, {0, false}, {0, false}, {1, true}, {2, true}, {0, false}, {2, false}};
  int starts = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.state);
    const bool before = w.SamplingStarted;
    const int timerBefore = Chart().tmrRefresh->timerId();
    WriteEntry(0, s.state);
    w.tmrMap_Timer();
    EXPECT_EQ(w.SamplingStarted, s.sampling);
    EXPECT_EQ(Chart().Sampling, s.sampling);
    EXPECT_EQ(Chart().tmrRefresh->isActive(), s.sampling);
    // A started refresh that is started again restarts its timer.
    if (before && s.sampling) {
      EXPECT_EQ(Chart().tmrRefresh->timerId(), timerBefore);
    }
    if (!before && s.sampling) ++starts;
  }
  EXPECT_EQ(starts, 2);
  EXPECT_FALSE(ended_);
}

TEST_F(ViewerWindowTest, ACloseRequestClosesWithoutStartingTheRefresh) {
  MakeChannelTable(charttest::Ramp(5));
  frmMain& w = Load();
  // A close request of 1 wins over a sampling state of 1 in the same tick.
  WriteEntry(1, 1);
  w.tmrMap_Timer();
  EXPECT_TRUE(ended_);
  EXPECT_EQ(exitCode_, 0);
  EXPECT_FALSE(w.SamplingStarted);
  EXPECT_FALSE(Chart().Sampling);
  EXPECT_FALSE(w.tmrMap->isActive());
  EXPECT_FALSE(mShareData::MapViews02[kSlot].isOpen());
  // The recordset is closed (state 0) and the map unmapped; exit code 0 marks a normal end.
  EXPECT_EQ(Chart().DataRecordset.State(), 0);
  // The map is the monitor's: the viewer never writes it.
  EXPECT_EQ(monitor_.ReadChartLink().Channel(kChannel).SamplingState, 1);
}

TEST_F(ViewerWindowTest, StoredSizeWithItsSmallestOuterSize) {
  struct Row {
    const char* what;
    const char* width;  // nullptr: none stored
    const char* height;
    int expectedW;      // twips
    int expectedH;
  };
  // The smallest outer size is 9000 by 6900 twips. A narrow width of 8000 is raised to 9000, and
  // text that is not a number falls back to the default width of 10500 with the height raised to
  // 6900.
  const Row rows[] = {
      // The default height lies below the smallest one and is raised at once.
      {"none stored", nullptr, nullptr, 10500, 6900},
      {"narrow", "8000", "7500", 9000, 7500},
      {"large", "12000", "9000", 12000, 9000},
      {"no number", "wide", "", 10500, 6900},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Clears the section so each row starts with only the keys it stores.
    mLibrary::DeleteSetting(settingskeys::kAppOrvane, settingskeys::kSectionViewer);
    if (r.width) Store(settingskeys::kKeyWidth, r.width);
    if (r.height) Store(settingskeys::kKeyHeight, r.height);
    ended_ = false;
    frmMain& w = Load();
    w.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.frameGeometry().width() * kPx, r.expectedW);
    EXPECT_EQ(w.frameGeometry().height() * kPx, r.expectedH);
    // The chart fills the whole client area.
    EXPECT_EQ(w.KvBatChart1->geometry(), w.rect());
    // Closed in its normal state, it stores its outer size.
    w.close();
    EXPECT_TRUE(ended_);
    EXPECT_EQ(Stored(settingskeys::kKeyWidth), QString::number(r.expectedW));
    EXPECT_EQ(Stored(settingskeys::kKeyHeight), QString::number(r.expectedH));
    // The window cannot be made smaller than the smallest size either.
    w.resize(100, 100);
    EXPECT_EQ(w.frameGeometry().width() * kPx, 9000);
    EXPECT_EQ(w.frameGeometry().height() * kPx, 6900);
    w_.reset();
  }
}

TEST_F(ViewerWindowTest, ClosedMaximisedOrMinimisedKeepsTheStoredSize) {
  // In both states, the sizes stored before loading (11000 by 7000) are unchanged after
  // Form_Unload.
  for (Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowMinimized}) {
    Store(settingskeys::kKeyWidth, "11000");
    Store(settingskeys::kKeyHeight, "7000");
    ended_ = false;
    frmMain& w = Load();
    w.show();
    w.setWindowState(state);
    QCoreApplication::processEvents();
    w.Form_Unload();
    EXPECT_TRUE(ended_);
    EXPECT_EQ(Stored(settingskeys::kKeyWidth), "11000");
    EXPECT_EQ(Stored(settingskeys::kKeyHeight), "7000");
    w_.reset();
  }
}

TEST_F(ViewerWindowTest, AStartThatCannotWorkEndsWithItsMessage) {
  struct Row {
    QStringList args;
    bool removeMap;
    const char* message;
  };
  // The first row removes the maps, so opening them fails; slots 7 and 65538 also give the map
  // error. Channels 9, 0, text that parses to 0, and 65541 give the channel error with the parsed
  // number.
  const Row rows[] = {
      {{"2", "5", "T"}, true, "Errors opening the Memory Files (02)! The program cannot work"},
      {{"7", "5", "T"}, false, "Errors opening the Memory Files (02)! The program cannot work"},
      {{"65538", "5", "T"}, false, "Errors opening the Memory Files (02)! The program cannot work"},
      {{"2", "9", "T"}, false, "Invalid channel number: 9. The program cannot work"},
      {{"2", "0", "T"}, false, "Invalid channel number: 0. The program cannot work"},
      {{"2", "x", "T"}, false, "Invalid channel number: 0. The program cannot work"},
      {{"2", "65541", "T"}, false, "Invalid channel number: 65541. The program cannot work"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args.join(' ').toStdString());
    if (r.removeMap) {
      monitor_.RemoveMaps();
    } else {
      // Rows after the first recreate the maps, so only their arguments can make them fail.
      ASSERT_TRUE(monitor_.CreateMaps());
    }
    ended_ = false;
    exitCode_ = -1;
    frmMain& w = Load(r.args);
    // Each failing start ends with code 1 after one critical message box, leaving the map timer
    // off, the recordset closed and every map closed.
    EXPECT_TRUE(ended_);
    EXPECT_EQ(exitCode_, 1);
    ASSERT_EQ(ui_->Boxes().size(), 1);
    EXPECT_EQ(ui_->Boxes()[0].icon, mUi::Icon::Critical);
    EXPECT_EQ(TakeTexts(), QStringList{r.message});
    EXPECT_FALSE(w.tmrMap->isActive());
    EXPECT_EQ(Chart().DataRecordset.State(), 0);
    for (int s = 0; s < mShareData::kSlotCount; ++s) EXPECT_FALSE(mShareData::MapViews02[s].isOpen());
    w_.reset();
  }
}

TEST_F(ViewerWindowTest, WithoutTheDatabaseItShowsTheControlsMessageAndGoesOn) {
  frmMain& w = Load();
  EXPECT_FALSE(ended_);
  // Without the database, the chart's own message shows once and the viewer keeps running.
  EXPECT_EQ(TakeTexts(), QStringList{"No data available!"});
  for (qint16 state : {1, 0, 1}) {
    WriteEntry(0, state);
    w.tmrMap_Timer();
    EXPECT_EQ(Chart().Sampling, state == 1);
  }
  // A refresh with no database finds no samples and shows no further message.
  Chart().tmrRefresh_Timer();
  EXPECT_EQ(Chart().SampleCount, 0);
  EXPECT_TRUE(TakeTexts().isEmpty());
  // The file comes before the channel's table: the viewer waits for it,
  // quietly, however many ticks fall in between.
  localdb::DbError error;
  // This file holds only channel 1's table, not channel 5's.
  ASSERT_TRUE(localdb::MakeDatabase(mDBOperations::QXLogDBPath(kSlot), localdb::Journal::Local,
                                    {mDBOperations::ChannelTableDef(1)}, &error));
  for (int tick = 0; tick < 2; ++tick) Chart().tmrRefresh_Timer();
  EXPECT_EQ(Chart().SampleCount, 0);
  EXPECT_TRUE(TakeTexts().isEmpty());
  // The back-end makes the table later: its rows show at the next refresh,
  // without another message.
  MakeChannelTable({});
  // Rows appended to B5 show at the next refresh, and later rows add to the count: 4, then 6.
  Append(mDBOperations::QXLogDBPath(kSlot), charttest::Ramp(4), "B5");
  Chart().tmrRefresh_Timer();
  EXPECT_EQ(Chart().SampleCount, 4);
  Append(mDBOperations::QXLogDBPath(kSlot), charttest::Ramp(2, 5, 60), "B5");
  Chart().tmrRefresh_Timer();
  EXPECT_EQ(Chart().SampleCount, 6);
  EXPECT_TRUE(TakeTexts().isEmpty());
  // The close request still ends with code 0.
  WriteEntry(1, 1);
  w.tmrMap_Timer();
  EXPECT_TRUE(ended_);
  EXPECT_EQ(exitCode_, 0);
}

TEST_F(ViewerWindowTest, RowsThatComeLaterShowAtTheFirstRefreshThatFindsThem) {
  MakeChannelTable({});
  frmMain& w = Load();
  EXPECT_EQ(Chart().SampleCount, 0);
  WriteEntry(0, 1);
  w.tmrMap_Timer();
  ASSERT_TRUE(Chart().Sampling);
  Chart().tmrRefresh_Timer();
  EXPECT_EQ(Chart().SampleCount, 0);
  // Twelve rows, then three more, give 12 and then 15 samples, each showing at the first refresh
  // after its append.
  Append(mDBOperations::QXLogDBPath(kSlot), charttest::Ramp(12), "B5");
  Chart().tmrRefresh_Timer();
  EXPECT_EQ(Chart().SampleCount, 12);
  Append(mDBOperations::QXLogDBPath(kSlot), charttest::Ramp(3, 5, 60), "B5");
  Chart().tmrRefresh_Timer();
  EXPECT_EQ(Chart().SampleCount, 15);
  EXPECT_TRUE(TakeTexts().isEmpty());
}

}  // namespace
