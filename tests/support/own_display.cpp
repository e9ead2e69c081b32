/*
 * Runs a private Xvfb display, optionally with the jwm window manager, and drives it from outside.
 * Clicks and key presses go through the XTest extension, loaded at run time. The list of windows,
 * their stacking order and their images come from the xwininfo, xprop and import tools, run with
 * this display's environment. Start must succeed before any other call, because display_ is empty
 * until then. The destructor stops the manager and then the server.
 */
#include "tests/support/own_display.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <functional>
#include <dlfcn.h>

namespace testsupport {

namespace {

// The X library's and its test extension's few calls, taken from the
// libraries where they are installed (their headers need not be).
struct XInput {
  using Display = void;
  // Members are initialised in declaration order, so both libraries are open before the function
  // pointers below look up their symbols. A library that fails to open leaves its pointers null.
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW);
  void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
  template <typename Fn>
  Fn Get(void* library, const char* name) const {
    return library ? reinterpret_cast<Fn>(::dlsym(library, name)) : nullptr;
  }
  Display* (*open)(const char*) = Get<Display* (*)(const char*)>(x11, "XOpenDisplay");
  int (*close)(Display*) = Get<int (*)(Display*)>(x11, "XCloseDisplay");
  int (*sync)(Display*, int) = Get<int (*)(Display*, int)>(x11, "XSync");
  unsigned long (*keysym)(const char*) = Get<unsigned long (*)(const char*)>(x11, "XStringToKeysym");
  unsigned char (*keycode)(Display*, unsigned long) =
      Get<unsigned char (*)(Display*, unsigned long)>(x11, "XKeysymToKeycode");
  int (*motion)(Display*, int, int, int, unsigned long) =
      Get<int (*)(Display*, int, int, int, unsigned long)>(xtst, "XTestFakeMotionEvent");
  int (*button)(Display*, unsigned, int, unsigned long) =
      Get<int (*)(Display*, unsigned, int, unsigned long)>(xtst, "XTestFakeButtonEvent");
  int (*key)(Display*, unsigned, int, unsigned long) =
      Get<int (*)(Display*, unsigned, int, unsigned long)>(xtst, "XTestFakeKeyEvent");
  // Closes the libraries in the reverse order of opening.
  ~XInput() {
    for (void* library : {xtst, x11})
      if (library) ::dlclose(library);
  }
  XInput() = default;
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;
  // All eight pointers must be found; a single missing symbol makes every call report failure.
  bool Usable() const { return open && close && sync && keysym && keycode && motion && button && key; }
  // Runs the events on the display; false when it cannot be reached.
  bool On(const QString& display, const std::function<void(Display*)>& events) const {
    if (!Usable()) return false;
    Display* d = open(display.toLocal8Bit().constData());
    if (!d) return false;
    events(d);
    // XSync with discard 0 waits until the server has handled the queued fake events, so they are
    // not lost when the connection closes.
    sync(d, 0);
    close(d);
    return true;
  }
};

}  // namespace

bool OwnDisplay::Click(const QPoint& at) const {
  const XInput x;
  return x.On(display_, [&](XInput::Display* d) {
    // Screen -1 means the current screen. Button 1 is pressed (1) and then released (0), each with
    // no delay.
    x.motion(d, -1, at.x(), at.y(), 0);
    x.button(d, 1, 1, 0);
    x.button(d, 1, 0, 0);
  });
}

bool OwnDisplay::PressKey(const char* name) const {
  const XInput x;
  return x.On(display_, [&](XInput::Display* d) {
    // The name, e.g. "Return", becomes a keysym and then a keycode in this display's keyboard map.
    const unsigned code = x.keycode(d, x.keysym(name));
    x.key(d, code, 1, 0);
    x.key(d, code, 0, 0);
  });
}

OwnDisplay::~OwnDisplay() {
  // The manager stops first, before the display it runs on. Each process gets 5 s to end after
  // terminate and is then killed.
  for (QProcess* p : {&manager_, &server_}) {
    if (p->state() == QProcess::NotRunning) continue;
    p->terminate();
    if (!p->waitForFinished(5000)) p->kill();
    p->waitForFinished(5000);
  }
}

bool OwnDisplay::Start(bool windowManager) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString jwm = QStandardPaths::findExecutable(QStringLiteral("jwm"));
  // Each missing tool overwrites why_, so the message names the last one found missing, and Xvfb
  // and jwm are checked last.
  for (const char* tool : {"xwininfo", "xprop", "import"})
    if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
      why_ = QStringLiteral("no %1 (scripts/install-deps.sh installs it)").arg(QLatin1String(tool));
  if (xvfb.isEmpty()) why_ = QStringLiteral("no Xvfb (scripts/install-deps.sh installs it)");
  if (windowManager && jwm.isEmpty()) why_ = QStringLiteral("no jwm (scripts/install-deps.sh installs it)");
  if (!why_.isEmpty()) return false;
  // -displayfd 1 makes Xvfb pick a free display number and print it on its standard output,
  // followed by a newline. The loop reads until that newline arrives or a 10 s wait brings
  // nothing.
  server_.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
  QByteArray number;
  while (server_.waitForStarted(10000) && !number.contains('\n') && server_.waitForReadyRead(10000))
    number += server_.readAllStandardOutput();
  if (number.trimmed().isEmpty()) {
    why_ = QStringLiteral("no display: ") + QString::fromLocal8Bit(server_.readAllStandardError());
    return false;
  }
  // A printed 99 becomes the display ":99".
  display_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
  if (!windowManager) return true;
  manager_.setProcessEnvironment(Environment());
  manager_.start(jwm, {});
  // The manager has taken the screen once it names itself on the root.
  for (int i = 0; i < 100; ++i) {
    if (Run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains(QLatin1String("window id")))
      return true;
    QThread::msleep(100);
  }
  why_ = QStringLiteral("jwm did not start");
  return false;
}

QProcessEnvironment OwnDisplay::Environment() const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(QStringLiteral("DISPLAY"), display_);
  environment.remove(QStringLiteral("XAUTHORITY"));
  return environment;
}

QString OwnDisplay::Run(const QString& program, const QStringList& arguments) const {
  QProcess tool;
  tool.setProcessEnvironment(Environment());
  tool.start(program, arguments);
  // A tool still running after 10 s is killed and yields an empty string, the same result as a
  // tool that printed nothing.
  if (!tool.waitForFinished(10000)) {
    tool.kill();
    tool.waitForFinished(2000);
    return QString();
  }
  return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

QList<OwnDisplay::Window> OwnDisplay::ShownWindows() const {
  // "     0x600007 "Quenta - QXN4D C-1": ("Quenta" "Quenta")  320x120+0+0  +470+420"
  static const QRegularExpression line(
      QStringLiteral(R"re(^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+?(-?\d+)\+?(-?\d+)\s*$)re"));
  // For the sample line the captures are the id 0x600007, the quoted name, the size 320x120 and
  // the absolute position +470+420 that follows the relative one, giving QRect(470, 420, 320,
  // 120).
  QList<Window> windows;
  const QString tree = Run(QStringLiteral("xwininfo"), {"-root", "-tree"});
  for (const QString& text : tree.split(QLatin1Char('\n'))) {
    const QRegularExpressionMatch m = line.match(text);
    if (!m.hasMatch()) continue;
    Window w;
    w.id = m.captured(1).toULongLong(nullptr, 16);
    w.name = m.captured(2);
    w.frame = QRect(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    // Each matching window costs one more xwininfo run, and only windows whose map state is
    // IsViewable are kept.
    const QString state = Run(QStringLiteral("xwininfo"), {"-id", m.captured(1)});
    if (state.contains(QLatin1String("Map State: IsViewable"))) windows.append(w);
  }
  return windows;
}

QList<quint64> OwnDisplay::Stacking() const {
  // The server lists each window's children top-most first (the window
  // manager's frames, each holding its client); the manager's own list of
  // clients is in the order they came, not as they are stacked.
  QList<quint64> ids;
  static const QRegularExpression id(QStringLiteral(R"re(^\s*(0x[0-9a-f]+) ")re"));
  for (const QString& text : Run(QStringLiteral("xwininfo"), {"-root", "-tree"}).split(QLatin1Char('\n'))) {
    const QRegularExpressionMatch m = id.match(text);
    // Prepending reverses the listing, so the last id is the first window xwininfo printed and
    // earlier entries lie lower.
    if (m.hasMatch()) ids.prepend(m.captured(1).toULongLong(nullptr, 16));
  }
  return ids;
}

QImage OwnDisplay::Grab(quint64 id) const {
  QProcess tool;
  tool.setProcessEnvironment(Environment());
  // The id is written in hex, e.g. 6291463 as 0x600007, and "png:-" sends the PNG to standard
  // output.
  tool.start(QStringLiteral("import"), {"-window", QStringLiteral("0x%1").arg(id, 0, 16), "png:-"});
  if (!tool.waitForFinished(20000)) {
    tool.kill();
    tool.waitForFinished(2000);
    return QImage();
  }
  // A timeout, or output that is not a PNG, yields a null QImage.
  return QImage::fromData(tool.readAllStandardOutput(), "PNG");
}

}  // namespace testsupport
