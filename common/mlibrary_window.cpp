// Waits, field splitting, null defaults, window helpers and the help pages.
#include "common/mlibrary.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "common/settings_keys.h"
#include "common/ui_services.h"

namespace mLibrary {

// ---- Waiting ------------------------------------------------------------

namespace {

// A wait in nanoseconds: 0.002f is 2 ms, not the 3 whole milliseconds that
// its binary tail (2.0000000949 ms) would round up to.
qint64 WaitNs(float seconds) {
  return std::llround(std::min(static_cast<double>(seconds) * 1e9, 9.0e18));
}

// Keeps window and timer events going until the clock reads dueNs.
void WaitUntil(const QElapsedTimer& clock, qint64 dueNs) {
  if (!QCoreApplication::instance()) {
    const qint64 left = dueNs - clock.nsecsElapsed();
    if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    return;
  }
  for (qint64 left = dueNs - clock.nsecsElapsed(); left > 0; left = dueNs - clock.nsecsElapsed()) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const qint64 ms = (left + 999999) / 1000000;  // the timer counts whole milliseconds
    timer.start(static_cast<int>(qMin<qint64>(ms, std::numeric_limits<int>::max())));
    loop.exec();
  }
}

}  // namespace

void WaitSeconds(float seconds) {
  if (!(seconds > 0.0f)) return;
  QElapsedTimer clock;  // monotonic: a wait across midnight still lasts its duration
  clock.start();
  WaitUntil(clock, WaitNs(seconds));
}

WaitSchedule::WaitSchedule() { clock_.start(); }

void WaitSchedule::Wait(float seconds) {
  if (!(seconds > 0.0f)) return;
  dueNs_ += WaitNs(seconds);
  if (clock_.nsecsElapsed() < dueNs_)
    WaitUntil(clock_, dueNs_);
  else if (QCoreApplication::instance())
    QCoreApplication::processEvents();  // behind the schedule: the window still answers
}

// ---- Text and values ----------------------------------------------------

namespace {

// Index (0-based) where the separator search of the field at the head of t
// starts: past the closing quote of a quoted field, else the start.
qsizetype SearchStart(const QString& t, QChar quote) {
  if (!quote.isNull() && t.startsWith(quote)) {
    const qsizetype close = t.indexOf(quote, 1);
    return close < 0 ? 0 : close;
  }
  return 0;
}

}  // namespace

QString GetField(const QString& text, int n, QChar separator, QChar quote) {
  if (separator.isNull()) separator = QLatin1Char('|');
  QString t = text;
  qsizetype p = t.indexOf(separator, SearchStart(t, quote));
  while (n >= 2) {
    if (p < 0) return QString();
    t = t.mid(p + 1);
    --n;
    p = t.indexOf(separator, SearchStart(t, quote));
  }
  if (n != 1) return QString();
  if (p >= 0) t.truncate(p);
  if (!quote.isNull() && t.startsWith(quote)) {
    if (t.size() >= 2 && t.endsWith(quote))
      t = t.mid(1, t.size() - 2);
    else
      t = t.mid(1);
  }
  return t;
}

QVariant Nz(const QVariant& value, const QVariant& defaultValue) {
  return value.isNull() ? defaultValue : value;
}

// ---- Windows ------------------------------------------------------------

namespace {

// Changing window flags hides a shown window; put it back where it was.
void ChangeFlags(QWidget* window, Qt::WindowFlags flags) {
  const bool shown = window->isVisible();
  const QRect geometry = window->geometry();
  window->setWindowFlags(flags);
  if (shown) {
    window->setGeometry(geometry);
    window->show();
  }
}

}  // namespace

void SetTopMost(QWidget* window) {
  if (!window) return;
  ChangeFlags(window, window->windowFlags() | Qt::WindowStaysOnTopHint);
}

void RemoveSystemMenuItems(QWidget* window, quint8 flags) {
  if (!window) return;
  // The button hints only count once the window customises its decoration.
  Qt::WindowFlags f = window->windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint;
  if (!(window->windowFlags() & Qt::CustomizeWindowHint))
    f |= Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
  if (flags & kRemoveClose) f &= ~Qt::WindowCloseButtonHint;
  if (flags & kRemoveMinimize) f &= ~Qt::WindowMinimizeButtonHint;
  if (flags & kRemoveMaximize) f &= ~Qt::WindowMaximizeButtonHint;
  ChangeFlags(window, f);
}

int TwipsToPixels(double twips) {
  return static_cast<int>(std::llround(twips) / kTwipsPerPixel);
}

qint32 ToWinColour(const QColor& colour) {
  return colour.red() + 256 * colour.green() + 65536 * colour.blue();
}

QColor WinColour(qint32 colour) {
  return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

void PaintGradient(QPainter& painter, const QRect& rect, qint32 colour1, qint32 colour2,
                   qint32 colour0, qint32 splitTwips) {
  painter.fillRect(rect, Qt::white);
  const auto band = [&painter, &rect](int top, int bottom, qint32 from, qint32 to) {
    if (bottom <= top) return;
    QLinearGradient gradient(0, rect.top() + top, 0, rect.top() + bottom);
    gradient.setColorAt(0, WinColour(from));
    gradient.setColorAt(1, WinColour(to));
    painter.fillRect(QRect(rect.left(), rect.top() + top, rect.width(), bottom - top), gradient);
  };
  if (colour0 < 0) {
    band(0, rect.height(), colour1, colour2);
  } else {
    const int split = TwipsToPixels(splitTwips);
    band(0, split, colour0, colour1);
    band(split, rect.height(), colour1, colour2);
  }
}

void PaintGradient(QWidget* window, qint32 colour1, qint32 colour2, qint32 colour0,
                   qint32 splitTwips) {
  if (!window || window->width() <= 0 || window->height() <= 0) return;
  QPixmap background(window->size());
  {
    QPainter painter(&background);
    PaintGradient(painter, background.rect(), colour1, colour2, colour0, splitTwips);
  }
  QPalette palette = window->palette();
  palette.setBrush(QPalette::Window, QBrush(background));
  window->setPalette(palette);
  window->setAutoFillBackground(true);
  window->update();
}

// ---- Help ---------------------------------------------------------------

QString HelpFilePath() {
  return AppPathSlash() + QLatin1String(settingskeys::kHelpFolder) +
         QLatin1String(settingskeys::kHelpIndexPage);
}

qint32 ShowHtmlHelp(QWidget* /*caller*/, const QString& helpFile, qint32 command, qint32 data) {
  QString folder = ExtractFolder(helpFile);
  if (!helpFile.endsWith(QLatin1String(".html"), Qt::CaseInsensitive))
    folder += QLatin1String(settingskeys::kHelpFolder);
  QString page = folder + QLatin1String(settingskeys::kHelpIndexPage);
  if (command == HH_HELP_CONTEXT) {
    const QString contextPage = folder + QStringLiteral("context-%1.html").arg(data);
    if (QFileInfo(contextPage).isFile()) page = contextPage;
  }
  return mUi::OpenLocalFile(page) ? 1 : 0;
}

}  // namespace mLibrary
