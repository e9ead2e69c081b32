// The one door to everything that needs a person or the desktop: message
// boxes, file and folder dialogs, and the launch of anything outside the
// program (help pages, links, files).
//
// Without a screen (no QApplication, or the "offscreen" or "minimal"
// platform of tests and headless runs) nothing waits for a person: a message
// goes to stderr and counts as answered with its default button, a dialog
// counts as cancelled, and a launch is written to stderr and kept in
// RecordedLaunches() instead of being performed.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QWidget;

namespace mUi {

enum class Buttons { OK, OKCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };
enum class Icon { None, Critical, Question, Exclamation, Information };
// Values of the classic message-box answers, so that stored or compared codes keep meaning.
enum class Answer { OK = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

bool HasScreen();

// The title of the program's boxes: the application name.
QString ProgramTitle();

// Shows a modal box and returns the button pressed. defaultButton must be one
// of the box's buttons, else the first button is the default. An empty title
// is the program's title.
Answer MsgBox(const QString& text, Buttons buttons = Buttons::OK, Icon icon = Icon::None,
              std::optional<Answer> defaultButton = std::nullopt,
              const QString& title = QString(), QWidget* parent = nullptr);

// A confirmation question: Yes/No with No as the default unless told otherwise.
// True for Yes.
bool AskYesNo(const QString& question, Icon icon = Icon::Question,
              Answer defaultButton = Answer::No, const QString& title = QString(),
              QWidget* parent = nullptr);

// "Error in " + procedure + ": " + description + " [" + number + "]"
QString ErrorText(const QString& procedure, const QString& description, qint64 number);
// That text in a box with an OK button and no icon.
void ShowError(const QString& procedure, const QString& description, qint64 number,
               QWidget* parent = nullptr);

// "" when cancelled.
QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter);
QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter);
QString GetExistingDirectory(QWidget* parent, const QString& caption,
                             const QString& dir = QString());

// Hands the URL (a web link, a mailto: address, a local file or page) to the
// desktop. False when the desktop refused it or there is no screen.
bool OpenUrl(const QUrl& url);
bool OpenLocalFile(const QString& path);

// Launches not performed for lack of a screen, oldest first, as text URLs.
QStringList RecordedLaunches();
void ClearRecordedLaunches();

}  // namespace mUi
