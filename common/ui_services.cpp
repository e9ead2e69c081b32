#include "common/ui_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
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

QString DialogCancelled(const QString& kind, const QString& caption) {
  ToStderr(QStringLiteral("[%1] %2 \"%3\": no screen, cancelled").arg(ProgramTitle(), kind, caption));
  return QString();
}

}  // namespace

bool HasScreen() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

QString ProgramTitle() {
  return QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
}

Answer MsgBox(const QString& text, Buttons buttons, Icon icon, std::optional<Answer> defaultButton,
              const QString& title, QWidget* parent) {
  const std::vector<Answer> offered = ButtonsOf(buttons);
  Answer def = offered.front();
  if (defaultButton) {
    for (Answer a : offered)
      if (a == *defaultButton) def = a;
  }
  const QString caption = title.isEmpty() ? ProgramTitle() : title;

  if (!HasScreen()) {
    ToStderr(QStringLiteral("[%1] %2 -> %3").arg(caption, text, QLatin1String(AnswerName(def))));
    return def;
  }

  QMessageBox box(QtIconOf(icon), caption, text, QMessageBox::NoButton, parent);
  for (Answer a : offered) {
    QPushButton* b = box.addButton(StandardButtonOf(a));
    if (a == def) box.setDefaultButton(b);
  }
  box.exec();
  const auto pressed = box.standardButton(box.clickedButton());
  for (Answer a : offered)
    if (StandardButtonOf(a) == pressed) return a;
  // Closed without a button (Escape or the title bar): the box's cancelling answer.
  for (Answer a : {Answer::Cancel, Answer::No, Answer::OK})
    for (Answer o : offered)
      if (o == a) return a;
  return def;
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
  if (!HasScreen()) return DialogCancelled(QStringLiteral("open-file dialog"), caption);
  return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter) {
  if (!HasScreen()) return DialogCancelled(QStringLiteral("save-file dialog"), caption);
  return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) {
  if (!HasScreen()) return DialogCancelled(QStringLiteral("folder dialog"), caption);
  return QFileDialog::getExistingDirectory(parent, caption, dir);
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
