// The option buttons of the fleet-location dialog: a picture that fills the
// button, drawn pixel for pixel, and its greyed twin whenever the button is
// disabled, however and wherever that comes about (the current option, a
// back-end running, a transfer under way).
#pragma once

#include <QPixmap>
#include <QToolButton>

namespace fleet {

class OptionPictureButton : public QToolButton {
  Q_OBJECT
 public:
  OptionPictureButton(const QPixmap& picture, const QPixmap& disabledPicture, QWidget* parent);

  // The picture the button shows in its present state.
  const QPixmap& ShownPicture() const { return isEnabled() ? picture_ : disabledPicture_; }
  QSize sizeHint() const override { return picture_.size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
  QPixmap disabledPicture_;
};

}  // namespace fleet
