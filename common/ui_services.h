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
#include <QList>
#include <optional>

class QWidget;

namespace mUi {

enum class Buttons { OK, OKCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };
enum class Icon { None, Critical, Question, Exclamation, Information };
// Values of the classic message-box answers, so that stored or compared codes keep meaning.
enum class Answer { OK = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

bool HasScreen();

// The application name: the title of the program's lines on stderr.
QString ProgramTitle();

// The title of a box given none: the program's title, or the one the program
// sets here (a back-end names its charger); "" goes back to the program's.
void SetBoxTitle(const QString& title);
QString BoxTitle();
// Boxes open around the centre of this window while it is shown, around the
// screen's centre otherwise (also without one); each box stands offset from
// those already open, so that none hides another.
void SetBoxAnchor(QWidget* window);
// The program's place among programs that open boxes around the same spot
// (the back-ends of the slots): the first box stands that many places apart
// from it, the boxes after it offset from those already open as ever.
void SetBoxPlace(int place);

// Shows a modal box and returns the button pressed. defaultButton must be one
// of the box's buttons, else the first button is the default. An empty title
// is the program's title.
Answer MsgBox(const QString& text, Buttons buttons = Buttons::OK, Icon icon = Icon::None,
              std::optional<Answer> defaultButton = std::nullopt,
              const QString& title = QString(), QWidget* parent = nullptr);

// A box that holds nothing up: shown without waiting for it to be closed,
// with an OK button, and one of each text while it is open (the same text
// again meanwhile shows no second box); of a failure's text ("Error in " +
// operation + ": ..."), one of each operation. Without a screen its line
// goes to stderr, as a box's does. above: a window the box stays above,
// also when that window is shown or raised later.
void ShowModeless(const QString& text, Icon icon = Icon::None, const QString& title = QString(),
                  QWidget* above = nullptr);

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

// ---- Test hook ------------------------------------------------------------
// While a UiScript lives, every box, file dialog and folder choice is
// recorded, and each takes the oldest answer scripted for its kind instead of
// waiting for a person (also with a screen). One kind with no answer left
// behaves as described at the top (offscreen: the default button, a cancelled
// dialog). Only tests make one; one at a time.
struct ShownBox {
  QString title;
  QString text;
  Buttons buttons;
  Icon icon;
  Answer answer;
  // Shown without waiting for it (ShowModeless).
  bool modeless = false;
  // The window a modeless box stays above (ShowModeless), if any.
  const QWidget* above = nullptr;
};
enum class DialogKind { OpenFile, SaveFile, Folder };
struct ShownDialog {
  DialogKind kind;
  QString caption;
  QString dir;     // the folder (or file) offered
  QString filter;
  QString answer;  // "" = cancelled
};

class UiScript {
 public:
  UiScript();
  ~UiScript();
  UiScript(const UiScript&) = delete;
  UiScript& operator=(const UiScript&) = delete;

  // The button the next box answers with; a button the box does not offer
  // counts as its default.
  UiScript& Answer(mUi::Answer answer);
  // The next open-file or save-file dialog chooses path ("" cancels it).
  UiScript& FileName(const QString& path);
  // The next folder choice chooses path ("" cancels it).
  UiScript& Folder(const QString& path);

  const QList<ShownBox>& Boxes() const;
  QStringList Texts() const;  // the boxes' texts, oldest first
  const QList<ShownDialog>& Dialogs() const;
  // Forgets what was recorded; scripted answers not taken stay.
  void ClearShown();
};

}  // namespace mUi
