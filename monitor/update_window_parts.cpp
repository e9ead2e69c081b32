/*
 * Implements the shared update-window frame and its helpers. Showing the window runs Form_Load
 * while loaded_ is false, and every close through done() runs Form_Unload while loaded_ is true.
 * The single-shot tmrStart calls tmrStart_Timer once each time it is started. Each resize repaints
 * the gradient for the new size.
 */
#include "monitor/update_window_parts.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "common/local_db.h"
#include "common/mlibrary.h"
#include "common/form_geometry.h"
#include "monitor/picture_list.h"

UpdateDialog::UpdateDialog(QWidget* owner, const QString& name, const QString& caption, int widthPx,
                           int heightPx)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(name);
  setWindowTitle(caption);
  setModal(true);
  setFixedSize(widthPx, heightPx);
  tmrStart = new QTimer(this);
  tmrStart->setInterval(kStartMilliseconds);
  // Single-shot: one start gives one tmrStart_Timer call, not one every two seconds.
  tmrStart->setSingleShot(true);
  connect(tmrStart, &QTimer::timeout, this, [this] { tmrStart_Timer(); });
}

void UpdateDialog::setVisible(bool visible) {
  // Form_Load runs before the base shows the window, so its parts exist when it appears.
  if (visible && !loaded_) Form_Load();
  QDialog::setVisible(visible);
}

void UpdateDialog::done(int result) {
  // Form_Unload runs before QDialog::done hides the window, and only while loaded, so a window
  // that never loaded does not unload.
  if (loaded_) Form_Unload();
  QDialog::done(result);
}

void UpdateDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Runs after the base has handled the event, so the gradient fits the new size.
  UpdateWindowParts::PaintBackground(this);
}

QLabel* UpdateDialog::AddLabel(const QString& name, const QString& text, const QFont& font) {
  auto* label = new QLabel(text, this);
  label->setObjectName(name);
  label->setFont(font);
  // Lets the gradient background show through behind the text.
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

QLabel* UpdateDialog::AddBox(const QString& name, const QString& text) {
  auto* box = new QLabel(text, this);
  box->setObjectName(name);
  box->setFont(formgeometry::FormFont(QStringLiteral("Arial"), 9.75, true));
  box->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  box->setAlignment(Qt::AlignCenter);
  // The box fills its own background, so the gradient does not show inside the sunken frame.
  box->setAutoFillBackground(true);
  return box;
}

namespace UpdateWindowParts {

QString DownloadFolder() {
  const QString folder = localdb::LocalDataFolder() + QStringLiteral("tmp/");
  // The path is returned whether or not mkpath had to create the folder.
  QDir().mkpath(folder);
  return folder;
}

void PaintBackground(QWidget* window) {
  mLibrary::PaintGradient(window, mLibrary::kGradientTop, mLibrary::kGradientBottom);
}

QProgressBar* MakeAnimation(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("Animation1"));
  bar->setTextVisible(false);
  bar->setRange(0, 1);
  bar->hide();
  return bar;
}

void Play(QProgressBar* animation) {
  // A range of 0 to 0 makes the bar run back and forth by itself.
  animation->setRange(0, 0);
  animation->show();
}

void Stop(QProgressBar* animation) {
  // A range of 0 to 1 ends the running back and forth.
  animation->setRange(0, 1);
  animation->hide();
}

QLabel* MakePicture(QWidget* parent, const QString& name, int kind, int widthPx, int heightPx) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->resize(widthPx, heightPx);
  label->setAlignment(Qt::AlignCenter);
  label->setAttribute(Qt::WA_TranslucentBackground);
  // Kind 0 takes the icon's 48-pixel picture; any other kind takes the QXN8D charger.
  QPixmap picture = kind == 0 ? MonitorPictures::WindowIcon().pixmap(48, 48)
                              : MonitorPictures::ButtonPictures().Picture(QStringLiteral("QXN8D"));
  // A null picture leaves the label empty.
  if (!picture.isNull())
    label->setPixmap(picture.scaled(widthPx, heightPx, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  return label;
}

void CentreOnOwner(QWidget* window) {
  QRect area;
  if (const QWidget* owner = window->parentWidget(); owner && owner->isVisible())
    area = owner->frameGeometry();
  else if (const QScreen* screen = QGuiApplication::primaryScreen())
    area = screen->availableGeometry();
  // For an area of 1920 x 1080 at 0,0, the centre is (959, 539). A 428 x 173 window has a rect
  // centre of (213, 86), so it moves to (746, 453). Without a visible owner or a screen, the
  // window stays where it is.
  if (area.isValid()) window->move(area.center() - window->rect().center());
}

}  // namespace UpdateWindowParts
