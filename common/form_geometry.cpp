#include "common/form_geometry.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include <dlfcn.h>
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

// The frame a window manager puts around an X window, as the manager tells
// it in the window's _NET_FRAME_EXTENTS (left, right, top, bottom), read on
// the X connection Qt opened. The X library's calls are taken from where Qt's
// X platform has loaded it: on another platform (offscreen, Wayland) the
// monitor neither loads nor needs it, and knows no extents.
class FrameExtents {
 public:
  FrameExtents() {
#if QT_CONFIG(xcb)
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    connection_ = x11 ? x11->connection() : nullptr;
    library_ = connection_ ? ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_NOLOAD) : nullptr;
    if (!library_) return;
    Take(intern_, "xcb_intern_atom");
    Take(internReply_, "xcb_intern_atom_reply");
    Take(getProperty_, "xcb_get_property");
    Take(getPropertyReply_, "xcb_get_property_reply");
    Take(value_, "xcb_get_property_value");
    Take(valueLength_, "xcb_get_property_value_length");
    if (!intern_ || !internReply_ || !getProperty_ || !getPropertyReply_ || !value_ || !valueLength_) return;
    static const char kName[] = "_NET_FRAME_EXTENTS";
    if (xcb_intern_atom_reply_t* reply =
            internReply_(connection_, intern_(connection_, 0, sizeof kName - 1, kName), nullptr)) {
      atom_ = reply->atom;
      std::free(reply);
    }
#endif
  }
  ~FrameExtents() {
    if (library_) ::dlclose(library_);
  }
  FrameExtents(const FrameExtents&) = delete;
  FrameExtents& operator=(const FrameExtents&) = delete;

  // XCB_ATOM_NONE where the extents cannot be read.
  quint32 atom() const { return atom_; }

  // The window's extents; none while its manager has not set them.
  std::optional<QMargins> Of(quint32 window) const {
    if (atom_ == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_property_reply_t* reply = getPropertyReply_(
        connection_, getProperty_(connection_, 0, window, atom_, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (!reply) return std::nullopt;
    std::optional<QMargins> extents;
    if (reply->type == XCB_ATOM_CARDINAL && reply->format == 32 && valueLength_(reply) >= 16) {
      const auto* v = static_cast<const quint32*>(value_(reply));
      extents = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    }
    std::free(reply);
    return extents;
  }

 private:
  template <typename Fn>
  void Take(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(::dlsym(library_, name));
  }

  xcb_connection_t* connection_ = nullptr;
  void* library_ = nullptr;
  quint32 atom_ = XCB_ATOM_NONE;
  decltype(&xcb_intern_atom) intern_ = nullptr;
  decltype(&xcb_intern_atom_reply) internReply_ = nullptr;
  decltype(&xcb_get_property) getProperty_ = nullptr;
  decltype(&xcb_get_property_reply) getPropertyReply_ = nullptr;
  decltype(&xcb_get_property_value) value_ = nullptr;
  decltype(&xcb_get_property_value_length) valueLength_ = nullptr;
};

// Watches a window from its first show until it is hidden. A window manager
// puts its frame around the window when it takes it, and the frame's size is
// known only then: on a busy machine that may be long after the window was
// first drawn, and Qt may never report it (its frameGeometry() follows only
// its own later moves). The frame is the manager's _NET_FRAME_EXTENTS of the
// window, read at the show, whatever came before it, and again each time the
// manager changes them; with a manager that does not set them, Qt's frame,
// looked at after the X events that bring it (the window's new parent, its
// configuration). The window is centred again whenever that frame changes,
// never because it moved: where the manager or the user puts it, it stays.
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
      const bool x = QGuiApplication::platformName() == QLatin1String("xcb");
      if (x) {
        extents_ = std::make_unique<FrameExtents>();
        xid_ = static_cast<quint32>(window_->winId());
        QCoreApplication::instance()->installNativeEventFilter(this);
        // Read once the watch is on: a change after this is an event for it.
        managerFrame_ = extents_->Of(xid_);
      }
      // Before the window is mapped: the position goes with the map request.
      Centre(Frame());
      if (!x) Done();
    } else if (event->type() == QEvent::Hide && shown_) {
      Done();
    }
    return false;
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t" || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7F) {
      case XCB_PROPERTY_NOTIFY: {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window == xid_ && change->atom == extents_->atom())
          QMetaObject::invokeMethod(this, &FirstShowCentring::ReadManagerFrame, Qt::QueuedConnection);
        break;
      }
      case XCB_REPARENT_NOTIFY:
        QtFrameMayChange(reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window);
        break;
      case XCB_CONFIGURE_NOTIFY:
        QtFrameMayChange(reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // The manager's extents where it sets them, else what Qt knows.
  QMargins Frame() const {
    if (managerFrame_) return *managerFrame_;
    const QRect frame = window_->frameGeometry(), inner = window_->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
  }
  // The window with the frame around it in the middle of its screen's free
  // area, placed by its client area: Qt's own idea of the frame may lag.
  void Centre(const QMargins& frame) {
    frame_ = frame;
    const QScreen* screen = window_->screen();
    if (!screen) return;
    QRect outer(QPoint(), window_->size().grownBy(frame));
    outer.moveCenter(screen->availableGeometry().center());
    window_->setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), window_->size()));
  }
  // Looked at once Qt has taken the event: it reads its frame then.
  void QtFrameMayChange(quint32 window) {
    if (window == xid_) QMetaObject::invokeMethod(this, &FirstShowCentring::Check, Qt::QueuedConnection);
  }
  void ReadManagerFrame() {
    if (!window_) return;
    managerFrame_ = extents_->Of(xid_);
    Check();
  }
  void Check() {
    if (window_ && window_->isVisible() && Frame() != frame_) Centre(Frame());
  }
  void Done() {
    window_->removeEventFilter(this);
    QCoreApplication::instance()->removeNativeEventFilter(this);
    deleteLater();
  }

  QPointer<QWidget> window_;
  bool shown_ = false;
  quint32 xid_ = 0;
  std::unique_ptr<FrameExtents> extents_;
  std::optional<QMargins> managerFrame_;
  QMargins frame_;
};

}  // namespace

void CentreOnScreenAtFirstShow(QWidget* window) {
  if (window) new FirstShowCentring(window);
}

}  // namespace formgeometry
