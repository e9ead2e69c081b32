#include "common/ui_services.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/qt_app.h"

using namespace mUi;

namespace {

class UiServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::EnsureQApplication();
    QCoreApplication::setApplicationName("Orvane");
    ClearRecordedLaunches();
  }
};

TEST_F(UiServicesTest, OffscreenHasNoScreen) {
  EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
  EXPECT_FALSE(HasScreen());
}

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
  EXPECT_FALSE(AskYesNo("Delete the charge?"));
  EXPECT_TRUE(AskYesNo("Install the new version?", Icon::Question, Answer::Yes, "Update"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Update] Install the new version? -> Yes"), std::string::npos) << err;
}

TEST_F(UiServicesTest, ErrorMessageForm) {
  EXPECT_EQ(ErrorText("OpenFleetDB", "File not found", 53), "Error in OpenFleetDB: File not found [53]");
  testing::internal::CaptureStderr();
  ShowError("DeleteSharedMap02", "Bad file descriptor", 9);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error in DeleteSharedMap02: Bad file descriptor [9] -> OK"),
            std::string::npos);
}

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

}  // namespace
