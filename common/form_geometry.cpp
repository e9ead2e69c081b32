#include "common/form_geometry.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "common/mlibrary.h"

namespace formgeometry {

namespace {

// The twips a control was given, kept as dynamic properties next to its pixels.
const char* const kLeft = "orvaneLeftTw";
const char* const kTop = "orvaneTopTw";
const char* const kWidth = "orvaneWidthTw";
const char* const kHeight = "orvaneHeightTw";

int ToPixels(double twips) {
  return static_cast<int>(std::nearbyint(twips / mLibrary::kTwipsPerPixel));
}

// The stored twips when they still round to the control's pixels.
double Read(const QWidget* w, const char* name, int pixels) {
  const QVariant v = w->property(name);
  if (v.isValid()) {
    const double twips = v.toDouble();
    if (ToPixels(twips) == pixels) return twips;
  }
  return PixelsToTwips(pixels);
}

}  // namespace

qint32 RoundEven(double value) { return static_cast<qint32>(std::nearbyint(value)); }

double PixelsToTwips(double pixels) { return pixels * mLibrary::kTwipsPerPixel; }

double LeftTw(const QWidget* w) { return Read(w, kLeft, w->x()); }
double TopTw(const QWidget* w) { return Read(w, kTop, w->y()); }
double WidthTw(const QWidget* w) { return Read(w, kWidth, w->width()); }
double HeightTw(const QWidget* w) { return Read(w, kHeight, w->height()); }

void SetLeftTw(QWidget* w, double left) {
  w->setProperty(kLeft, left);
  w->move(ToPixels(left), w->y());
}

void SetTopTw(QWidget* w, double top) {
  w->setProperty(kTop, top);
  w->move(w->x(), ToPixels(top));
}

void SetWidthTw(QWidget* w, double width) {
  width = std::max(0.0, width);
  w->setProperty(kWidth, width);
  w->resize(ToPixels(width), w->height());
}

void SetHeightTw(QWidget* w, double height) {
  height = std::max(0.0, height);
  w->setProperty(kHeight, height);
  w->resize(w->width(), ToPixels(height));
}

void SetGeometryTw(QWidget* w, double left, double top, double width, double height) {
  width = std::max(0.0, width);
  height = std::max(0.0, height);
  w->setProperty(kLeft, left);
  w->setProperty(kTop, top);
  w->setProperty(kWidth, width);
  w->setProperty(kHeight, height);
  w->setGeometry(ToPixels(left), ToPixels(top), ToPixels(width), ToPixels(height));
}

void AdoptSizeTw(QWidget* w, double width, double height) {
  if (ToPixels(width) == w->width()) w->setProperty(kWidth, width);
  if (ToPixels(height) == w->height()) w->setProperty(kHeight, height);
}

void SetTextColour(QWidget* w, qint32 colour) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, mLibrary::WinColour(colour));
  w->setPalette(pal);
}

void SetBackColour(QWidget* w, qint32 colour) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, mLibrary::WinColour(colour));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

void CentreOnScreen(QWidget* window) {
  const QScreen* screen = window ? window->screen() : nullptr;
  if (!screen) return;
  QRect r = window->frameGeometry();
  r.moveCenter(screen->availableGeometry().center());
  window->move(r.topLeft());
}

namespace {

// Watches a window from its first show to its first exposure on the screen:
// a window manager puts its frame around the window before it maps it, so
// the frame is known by then. Without a manager there is no frame, and the
// centring at the show stands.
class FirstShowCentring : public QObject {
 public:
  explicit FirstShowCentring(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Show && !handle_) {
      // Before the window is mapped: the position goes with the map request.
      CentreOnScreen(window_);
      handle_ = window_->windowHandle();
      if (handle_) handle_->installEventFilter(this);
      else Done();
    } else if (handle_ && watched == handle_ && event->type() == QEvent::Expose &&
               handle_->isExposed()) {
      if (window_->frameGeometry() != window_->geometry()) CentreOnScreen(window_);
      Done();
    }
    return false;
  }

 private:
  void Done() {
    window_->removeEventFilter(this);
    if (handle_) handle_->removeEventFilter(this);
    deleteLater();
  }

  QWidget* window_;
  QPointer<QWindow> handle_;
};

}  // namespace

void CentreOnScreenAtFirstShow(QWidget* window) {
  if (window) new FirstShowCentring(window);
}

}  // namespace formgeometry
