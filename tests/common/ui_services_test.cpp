/*
 * Tests the UI services on a platform without a screen, where nothing is shown. A message box
 * prints its title and text to stderr and answers with its default, and file and folder dialogs
 * count as cancelled. URL and file launches are recorded instead of performed. A UiScript, while
 * it lives, supplies queued answers, file names and folders in order and records every box and
 * dialog that was asked for. When it is destroyed, the answers it still holds and its record go
 * with it.
 */
#include "common/ui_services.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "common/mlibrary.h"
#include "tests/support/qt_app.h"

using namespace mUi;

namespace {

class UiServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    // Box titles default to the application name, which the stderr lines show as "[Orvane]".
    QCoreApplication::setApplicationName("Orvane");
    // Recorded launches persist across tests, so each test starts with none.
    ClearRecordedLaunches();
  }
};

TEST_F(UiServicesTest, OffscreenHasNoScreen) {
  EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
  EXPECT_FALSE(HasScreen());
}

// A default that is a button of the box wins; without one, or with one the box lacks, the box's
// first button answers.
TEST_F(UiServicesTest, MessageGoesToStderrAndAnswersTheDefault) {
  struct Row {
    Buttons buttons;
    std::optional<Answer> defaultButton;
    Answer expected;
    const char* shown;
  };
  const Row rows[] = {
      {Buttons::YesNo, Answer::No, Answer::No, "-> No"},
      {Buttons::YesNo, std::nullopt, Answer::Yes, "-> Yes"},
      {Buttons::OK, Answer::No, Answer::OK, "-> OK"},  // not a button of the box
      {Buttons::YesNoCancel, Answer::Cancel, Answer::Cancel, "-> Cancel"},
      {Buttons::RetryCancel, std::nullopt, Answer::Retry, "-> Retry"},
  };
  for (const Row& r : rows) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MsgBox("Do you really want to quit?", r.buttons, Icon::Question, r.defaultButton), r.expected);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Orvane] Do you really want to quit?"), std::string::npos) << err;
    EXPECT_NE(err.find(r.shown), std::string::npos) << err;
  }
}

TEST_F(UiServicesTest, ConfirmationDefaultsToNo) {
  testing::internal::CaptureStderr();
  // With no default given, AskYesNo answers No; the fourth argument replaces the bracketed title.
  EXPECT_FALSE(AskYesNo("Delete the charge?"));
  EXPECT_TRUE(AskYesNo("Install the new version?", Icon::Question, Answer::Yes, "Update"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Update] Install the new version? -> Yes"), std::string::npos) << err;
}

TEST_F(UiServicesTest, ErrorMessageForm) {
  // Form: "Error in <where>: <text> [<code>]"; ShowError shows it as a box with only OK.
  EXPECT_EQ(ErrorText("OpenFleetDB", "File not found", 53), "Error in OpenFleetDB: File not found [53]");
  testing::internal::CaptureStderr();
  ShowError("DeleteSharedMap02", "Bad file descriptor", 9);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error in DeleteSharedMap02: Bad file descriptor [9] -> OK"),
            std::string::npos);
}

// Each dialog returns an empty string and logs its caption with "cancelled".
TEST_F(UiServicesTest, DialogsCountAsCancelled) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetOpenFileName(nullptr, "Open", "/tmp", "*.dat"), "");
  EXPECT_EQ(GetSaveFileName(nullptr, "Save chart", "/tmp", "*.csv"), "");
  EXPECT_EQ(GetExistingDirectory(nullptr, "Please select a folder"), "");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Save chart"), std::string::npos) << err;
  EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
}

TEST_F(UiServicesTest, LaunchesAreRecordedNotPerformed) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(OpenUrl(QUrl("https://example.invalid/orvane")));
  EXPECT_FALSE(OpenLocalFile("/opt/orvane/help/index.html"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(RecordedLaunches(),
            (QStringList{"https://example.invalid/orvane", "file:///opt/orvane/help/index.html"}));
  EXPECT_NE(err.find("https://example.invalid/orvane"), std::string::npos) << err;
  ClearRecordedLaunches();
  EXPECT_TRUE(RecordedLaunches().isEmpty());
}

TEST_F(UiServicesTest, AScriptAnswersAndRecordsEachKindInTurn) {
  testing::internal::CaptureStderr();
  {
    UiScript script;
    // Answers, file names and folders are separate queues, each taken in order by its own kind of
    // call.
    script.Answer(Answer::Yes).Answer(Answer::Retry).FileName("/srv/out/run1.csv").FileName("");
    script.Folder("/srv/fleet");
    EXPECT_TRUE(AskYesNo("Delete the charge?"));        // scripted Yes over the default No
    EXPECT_EQ(MsgBox("Saved.", Buttons::OK), Answer::OK);  // Retry is no button of this box
    EXPECT_FALSE(AskYesNo("Quit?"));                    // nothing scripted left: the default
    EXPECT_EQ(GetSaveFileName(nullptr, "Export", "/srv/out/", "CSV file (*.csv)"),
              "/srv/out/run1.csv");
    // The queued empty name answers this dialog as a cancel.
    EXPECT_EQ(GetOpenFileName(nullptr, "Open", "/srv", "*.dat"), "");  // scripted cancel
    EXPECT_EQ(GetOpenFileName(nullptr, "Open", "/srv", "*.dat"), "");  // none left
    EXPECT_EQ(mLibrary::BrowseForFolder(nullptr), "/srv/fleet");

    // Every box is recorded, scripted or not, with its text, answer, icon and title.
    EXPECT_EQ(script.Texts(), (QStringList{"Delete the charge?", "Saved.", "Quit?"}));
    ASSERT_EQ(script.Boxes().size(), 3);
    EXPECT_EQ(script.Boxes()[0].answer, Answer::Yes);
    EXPECT_EQ(script.Boxes()[0].icon, Icon::Question);
    EXPECT_EQ(script.Boxes()[0].title, "Orvane");
    EXPECT_EQ(script.Boxes()[2].answer, Answer::No);
    // Save, open, open and folder: dialogs are recorded even when no name is left in the queue.
    ASSERT_EQ(script.Dialogs().size(), 4);
    EXPECT_EQ(script.Dialogs()[0].kind, DialogKind::SaveFile);
    EXPECT_EQ(script.Dialogs()[0].dir, "/srv/out/");
    EXPECT_EQ(script.Dialogs()[0].filter, "CSV file (*.csv)");
    EXPECT_EQ(script.Dialogs()[3].kind, DialogKind::Folder);
    EXPECT_EQ(script.Dialogs()[3].caption, "Please select a folder");
    // ClearShown empties only the record of what was shown.
    script.ClearShown();
    EXPECT_TRUE(script.Texts().isEmpty());
    // Queued but never taken; it must not outlive the script.
    script.Answer(Answer::Yes);
  }
  // Gone with the script: answers not taken and the record.
  EXPECT_FALSE(AskYesNo("Delete the charge?"));
  // A new script starts with no record of earlier boxes.
  UiScript next;
  EXPECT_TRUE(next.Boxes().isEmpty());
  const std::string err = testing::internal::GetCapturedStderr();
  // Answers taken from a script are marked "(scripted)" on stderr.
  EXPECT_NE(err.find("[Orvane] Delete the charge? -> Yes (scripted)"), std::string::npos) << err;
}

}  // namespace
