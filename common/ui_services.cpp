#include "common/ui_services.h"

#include <QApplication>
#include <QEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <vector>

namespace mUi {

namespace {

QStringList& Launches() {
  static QStringList list;
  return list;
}

void ToStderr(const QString& line) {
  const QByteArray bytes = line.toLocal8Bit() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

std::vector<Answer> ButtonsOf(Buttons buttons) {
  switch (buttons) {
    case Buttons::OK: return {Answer::OK};
    case Buttons::OKCancel: return {Answer::OK, Answer::Cancel};
    case Buttons::AbortRetryIgnore: return {Answer::Abort, Answer::Retry, Answer::Ignore};
    case Buttons::YesNoCancel: return {Answer::Yes, Answer::No, Answer::Cancel};
    case Buttons::YesNo: return {Answer::Yes, Answer::No};
    case Buttons::RetryCancel: return {Answer::Retry, Answer::Cancel};
  }
  return {Answer::OK};
}

const char* AnswerName(Answer a) {
  switch (a) {
    case Answer::OK: return "OK";
    case Answer::Cancel: return "Cancel";
    case Answer::Abort: return "Abort";
    case Answer::Retry: return "Retry";
    case Answer::Ignore: return "Ignore";
    case Answer::Yes: return "Yes";
    case Answer::No: return "No";
  }
  return "?";
}

QMessageBox::StandardButton StandardButtonOf(Answer a) {
  switch (a) {
    case Answer::OK: return QMessageBox::Ok;
    case Answer::Cancel: return QMessageBox::Cancel;
    case Answer::Abort: return QMessageBox::Abort;
    case Answer::Retry: return QMessageBox::Retry;
    case Answer::Ignore: return QMessageBox::Ignore;
    case Answer::Yes: return QMessageBox::Yes;
    case Answer::No: return QMessageBox::No;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon QtIconOf(Icon icon) {
  switch (icon) {
    case Icon::None: return QMessageBox::NoIcon;
    case Icon::Critical: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    case Icon::Exclamation: return QMessageBox::Warning;
    case Icon::Information: return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

Answer PressedAnswer(const QMessageBox& box, const std::vector<Answer>& offered, Answer def) {
  const auto pressed = box.standardButton(box.clickedButton());
  for (Answer a : offered)
    if (StandardButtonOf(a) == pressed) return a;
  // Closed without a button (Escape or the title bar): the box's cancelling answer.
  for (Answer a : {Answer::Cancel, Answer::No, Answer::OK})
    for (Answer o : offered)
      if (o == a) return a;
  return def;
}

QString DialogCancelled(const QString& kind, const QString& caption) {
  ToStderr(QStringLiteral("[%1] %2 \"%3\": no screen, cancelled").arg(ProgramTitle(), kind, caption));
  return QString();
}

QString& SetTitle() {
  static QString title;
  return title;
}

QPointer<QWidget>& Anchor() {
  static QPointer<QWidget> anchor;
  return anchor;
}

int& Place() {
  static int place = 0;
  return place;
}

// The boxes open now, oldest first.
QList<QPointer<QWidget>>& OpenBoxes() {
  static QList<QPointer<QWidget>> boxes;
  return boxes;
}

// How far each box stands from the one opened before it, in pixels: its
// title bar and left edge stay in sight.
constexpr int kBoxStep = 32;

// Places a box about to be shown: the first around the anchor's centre (the
// screen's when the anchor is hidden), each later one a step below and right
// of the last one open, within the screen; then counts it open until it goes.
void PlaceBox(QWidget* box) {
  QList<QPointer<QWidget>>& open = OpenBoxes();
  open.removeIf([](const QPointer<QWidget>& b) { return b.isNull() || !b->isVisible(); });
  const QWidget* anchor = Anchor();
  const bool onAnchor = anchor && anchor->isVisible() && !anchor->isMinimized();
  QScreen* screen = onAnchor ? anchor->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QPoint centre = onAnchor ? anchor->frameGeometry().center() : area.center();
  box->adjustSize();
  const QSize size = box->size();
  // So the title bar and left edge of every earlier one stay in sight. Places
  // of the boxes' inner areas: the window manager's frames do not enter.
  // Programs that open their boxes around one spot stand them apart by their
  // place: three steps right and one down each, which no cascade of another
  // place meets.
  QPoint at = centre - QPoint(size.width() / 2, size.height() / 2) + Place() * QPoint(3 * kBoxStep, kBoxStep);
  if (!open.isEmpty()) at = open.last()->geometry().topLeft() + QPoint(kBoxStep, kBoxStep);
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
  box->setGeometry(QRect(at, size));
  open.append(box);
}

// Raises a box each time the window it stands above is shown; goes with the box.
class RaiseWithOwner : public QObject {
 public:
  RaiseWithOwner(QWidget* box, QObject* owner) : QObject(box), box_(box), owner_(owner) {}
  ~RaiseWithOwner() override {
    if (owner_) owner_->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == owner_ && event->type() == QEvent::Show && box_ && box_->isVisible())
      QMetaObject::invokeMethod(box_, [box = box_] { if (box) box->raise(); }, Qt::QueuedConnection);
    return false;
  }

 private:
  QPointer<QWidget> box_;
  QPointer<QObject> owner_;
};

// A failure's text ("Error in " + operation + ": ...") stands for its
// operation; any other text for itself.
QString BoxKey(const QString& text) {
  static const QString prefix = QStringLiteral("Error in ");
  const qsizetype colon = text.indexOf(QStringLiteral(": "));
  return text.startsWith(prefix) && colon > prefix.size() ? text.left(colon) : text;
}

// What the live UiScript holds; active only while one exists.
struct Script {
  bool active = false;
  QList<Answer> answers;
  QStringList fileNames;
  QStringList folders;
  QList<ShownBox> boxes;
  QList<ShownDialog> dialogs;
};

Script& TheScript() {
  static Script script;
  return script;
}

QString DialogKindName(DialogKind kind) {
  switch (kind) {
    case DialogKind::OpenFile: return QStringLiteral("open-file dialog");
    case DialogKind::SaveFile: return QStringLiteral("save-file dialog");
    case DialogKind::Folder: return QStringLiteral("folder dialog");
  }
  return QString();
}

// A dialog: the scripted answer when there is one, else the person's (or,
// without a screen, cancelled); recorded while a script lives.
QString RunDialog(DialogKind kind, const QString& caption, const QString& dir,
                  const QString& filter, const std::function<QString()>& ask) {
  Script& script = TheScript();
  QStringList& queue = kind == DialogKind::Folder ? script.folders : script.fileNames;
  QString answer;
  if (script.active && !queue.isEmpty()) {
    answer = queue.takeFirst();
    ToStderr(QStringLiteral("[%1] %2 \"%3\": scripted \"%4\"")
                 .arg(ProgramTitle(), DialogKindName(kind), caption, answer));
  } else if (!HasScreen()) {
    answer = DialogCancelled(DialogKindName(kind), caption);
  } else {
    answer = ask();
  }
  if (script.active) script.dialogs.append({kind, caption, dir, filter, answer});
  return answer;
}

}  // namespace

UiScript::UiScript() { TheScript() = Script{true, {}, {}, {}, {}, {}}; }
UiScript::~UiScript() { TheScript() = Script(); }

UiScript& UiScript::Answer(mUi::Answer answer) {
  TheScript().answers.append(answer);
  return *this;
}
UiScript& UiScript::FileName(const QString& path) {
  TheScript().fileNames.append(path);
  return *this;
}
UiScript& UiScript::Folder(const QString& path) {
  TheScript().folders.append(path);
  return *this;
}
const QList<ShownBox>& UiScript::Boxes() const { return TheScript().boxes; }
QStringList UiScript::Texts() const {
  QStringList texts;
  for (const ShownBox& box : TheScript().boxes) texts.append(box.text);
  return texts;
}
const QList<ShownDialog>& UiScript::Dialogs() const { return TheScript().dialogs; }
void UiScript::ClearShown() {
  TheScript().boxes.clear();
  TheScript().dialogs.clear();
}

bool HasScreen() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QString ProgramTitle() {
  return QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
}

void SetBoxTitle(const QString& title) { SetTitle() = title; }

QString BoxTitle() { return SetTitle().isEmpty() ? ProgramTitle() : SetTitle(); }

void SetBoxAnchor(QWidget* window) { Anchor() = window; }

void SetBoxPlace(int place) { Place() = place; }

Answer MsgBox(const QString& text, Buttons buttons, Icon icon, std::optional<Answer> defaultButton,
              const QString& title, QWidget* parent) {
  const std::vector<Answer> offered = ButtonsOf(buttons);
  Answer def = offered.front();
  if (defaultButton) {
    for (Answer a : offered)
      if (a == *defaultButton) def = a;
  }
  const QString caption = title.isEmpty() ? BoxTitle() : title;
  // The line on stderr keeps the program's name in front.
  const QString line = title.isEmpty() ? ProgramTitle() : title;

  Script& script = TheScript();
  if (script.active && !script.answers.isEmpty()) {
    const Answer wanted = script.answers.takeFirst();
    Answer answer = def;
    for (Answer a : offered)
      if (a == wanted) answer = a;
    ToStderr(QStringLiteral("[%1] %2 -> %3 (scripted)")
                 .arg(line, text, QLatin1String(AnswerName(answer))));
    script.boxes.append({caption, text, buttons, icon, answer});
    return answer;
  }
  if (!HasScreen()) {
    ToStderr(QStringLiteral("[%1] %2 -> %3").arg(line, text, QLatin1String(AnswerName(def))));
    if (script.active) script.boxes.append({caption, text, buttons, icon, def});
    return def;
  }

  QMessageBox box(QtIconOf(icon), caption, text, QMessageBox::NoButton, parent);
  for (Answer a : offered) {
    QPushButton* b = box.addButton(StandardButtonOf(a));
    if (a == def) box.setDefaultButton(b);
  }
  if (!parent) PlaceBox(&box);
  box.exec();
  const Answer answer = PressedAnswer(box, offered, def);
  if (script.active) script.boxes.append({caption, text, buttons, icon, answer});
  return answer;
}

void ShowModeless(const QString& text, Icon icon, const QString& title, QWidget* above) {
  const QString caption = title.isEmpty() ? BoxTitle() : title;
  const QString line = title.isEmpty() ? ProgramTitle() : title;
  Script& script = TheScript();
  if (!HasScreen()) {
    // Nothing stands: each line is told as it comes.
    if (script.active) script.boxes.append({caption, text, Buttons::OK, icon, Answer::OK, true, above});
    ToStderr(QStringLiteral("[%1] %2 -> OK").arg(line, text));
    return;
  }
  static QSet<QString> standing;
  const QString key = BoxKey(text);
  if (standing.contains(key)) return;
  standing.insert(key);
  if (script.active) script.boxes.append({caption, text, Buttons::OK, icon, Answer::OK, true, above});
  // A box with a parent is its transient: the window manager keeps it above.
  if (above) above->winId();
  auto* box = new QMessageBox(QtIconOf(icon), caption, text, QMessageBox::Ok, above);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  QObject::connect(box, &QObject::destroyed, [key] { standing.remove(key); });
  // A window manager may stack a window mapped later above a transient shown
  // before it (the monitor's window, hidden behind its splash at first): the
  // box is raised again whenever that window is shown. It is not kept in the
  // top band: the window's own dialogs, opened later, stand above it.
  if (above) above->installEventFilter(new RaiseWithOwner(box, above));
  PlaceBox(box);
  box->show();
}

bool AskYesNo(const QString& question, Icon icon, Answer defaultButton, const QString& title,
              QWidget* parent) {
  return MsgBox(question, Buttons::YesNo, icon, defaultButton, title, parent) == Answer::Yes;
}

QString ErrorText(const QString& procedure, const QString& description, qint64 number) {
  return QStringLiteral("Error in ") + procedure + QStringLiteral(": ") + description +
         QStringLiteral(" [") + QString::number(number) + QStringLiteral("]");
}

void ShowError(const QString& procedure, const QString& description, qint64 number,
               QWidget* parent) {
  MsgBox(ErrorText(procedure, description, number), Buttons::OK, Icon::None, std::nullopt,
         QString(), parent);
}

QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter) {
  return RunDialog(DialogKind::OpenFile, caption, dir, filter, [&] {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
  });
}

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter) {
  return RunDialog(DialogKind::SaveFile, caption, dir, filter, [&] {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
  });
}

QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
  return RunDialog(DialogKind::Folder, caption, dir, QString(), [&] {
    return QFileDialog::getExistingDirectory(parent, caption, dir);
  });
}

bool OpenUrl(const QUrl& url) {
  if (!HasScreen()) {
    const QString text = url.toString();
    Launches().append(text);
    ToStderr(QStringLiteral("[%1] launch not performed (no screen): %2").arg(ProgramTitle(), text));
    return false;
  }
  return QDesktopServices::openUrl(url);
}

bool OpenLocalFile(const QString& path) { return OpenUrl(QUrl::fromLocalFile(path)); }

QStringList RecordedLaunches() { return Launches(); }

void ClearRecordedLaunches() { Launches().clear(); }

}  // namespace mUi
