// What the software-update and the firmware-definitions windows share: the
// download folder, the gradient background, the pictures and the progress
// animation.
#pragma once

#include <QDialog>
#include <QString>

class QFont;
class QLabel;
class QProgressBar;
class QTimer;
class QWidget;

// The frame both windows share: a fixed modal dialog with the gradient
// background that loads when it is first shown, starts its work from
// tmrStart two seconds later and unloads on every way it closes.
class UpdateDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kStartMilliseconds = 2000;

  UpdateDialog(QWidget* owner, const QString& name, const QString& caption, int widthPx, int heightPx);

  void setVisible(bool visible) override;
  // Every way the window closes (close(), Escape, the title bar) ends here.
  void done(int result) override;

  // Window events, public so that tests can drive them. Derived windows
  // unload in their destructors when still loaded.
  virtual void Form_Load() = 0;
  virtual void tmrStart_Timer() = 0;
  virtual void Form_Unload() = 0;

  QTimer* tmrStart = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  QLabel* AddLabel(const QString& name, const QString& text, const QFont& font);
  // A sunken box with a centred bold text.
  QLabel* AddBox(const QString& name, const QString& text);

  bool loaded_ = false;
};

namespace UpdateWindowParts {

// The local data folder's "tmp/", created when missing.
QString DownloadFolder();

// The windows' background: white at the top to &HC37C00 at the bottom, for
// the window's present size.
void PaintBackground(QWidget* window);

// The short looping progress animation: a bar that runs on its own, hidden
// until Play(); Stop() stops and hides it.
QProgressBar* MakeAnimation(QWidget* parent);
void Play(QProgressBar* animation);
void Stop(QProgressBar* animation);

// A picture box of the given size in pixels showing the program's icon
// (kind 0) or a charger (kind 1), scaled to fit.
QLabel* MakePicture(QWidget* parent, const QString& name, int kind, int widthPx, int heightPx);

// Centres the window on its owner, or on the screen without one.
void CentreOnOwner(QWidget* window);

}  // namespace UpdateWindowParts
