#include "common/form_geometry.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include <xcb/xcb.h>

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

// Watches a window from its first show until it is hidden. A window manager
// puts its frame around the window when it takes it, and the frame's size is
// known only then: on a busy machine that may be after the window was first
// drawn. Qt learns the frame from the X events that bring it (the manager's
// _NET_FRAME_EXTENTS property, the window's new parent, its configuration)
// and tells nobody: those events of the window are watched, and once Qt has
// taken each, a frame that changed is centred again. Only the frame's change
// centres it, never a move: where the manager or the user puts it, it stays.
// Without X (offscreen) there is no frame, and the centring at the show
// stands.
class FirstShowCentring : public QObject, public QAbstractNativeEventFilter {
 public:
  explicit FirstShowCentring(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
  }
  ~FirstShowCentring() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    if (event->type() == QEvent::Show && !shown_) {
      shown_ = true;
      // Before the window is mapped: the position goes with the map request.
      Centre();
      if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        Done();
        return false;
      }
      xid_ = static_cast<quint32>(window_->winId());
      QCoreApplication::instance()->installNativeEventFilter(this);
      Check();
    } else if (event->type() == QEvent::Hide && shown_) {
      Done();
    }
    return false;
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t" || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    quint32 window = 0;
    switch (event->response_type & 0x7F) {
      case XCB_PROPERTY_NOTIFY:
        window = reinterpret_cast<const xcb_property_notify_event_t*>(event)->window;
        break;
      case XCB_REPARENT_NOTIFY:
        window = reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window;
        break;
      case XCB_CONFIGURE_NOTIFY:
        window = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window;
        break;
      default:
        return false;
    }
    // Looked at once Qt has taken the event: it reads the frame then.
    if (window == xid_) QMetaObject::invokeMethod(this, &FirstShowCentring::Check, Qt::QueuedConnection);
    return false;
  }

 private:
  QMargins Frame() const {
    const QRect frame = window_->frameGeometry(), inner = window_->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
  }
  void Centre() {
    frame_ = Frame();
    CentreOnScreen(window_);
  }
  void Check() {
    if (window_ && window_->isVisible() && Frame() != frame_) Centre();
  }
  void Done() {
    window_->removeEventFilter(this);
    QCoreApplication::instance()->removeNativeEventFilter(this);
    deleteLater();
  }

  QPointer<QWidget> window_;
  bool shown_ = false;
  quint32 xid_ = 0;
  QMargins frame_;
};

}  // namespace

void CentreOnScreenAtFirstShow(QWidget* window) {
  if (window) new FirstShowCentring(window);
}

}  // namespace formgeometry
