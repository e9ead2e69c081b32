// A display of the test's own: Xvfb, and the window manager jwm when asked,
// on which programs show real windows; the X tools read what a person would
// see there (the windows' names and places, their stacking, their pictures).
//
//   testsupport::OwnDisplay display;
//   if (!display.Start(true)) GTEST_SKIP() << display.why().toStdString();
//   process.setProcessEnvironment(display.Environment());
#pragma once

#include <QImage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

namespace testsupport {

class OwnDisplay {
 public:
  OwnDisplay() = default;
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  // False, with why(), when Xvfb (or jwm) is missing or does not start.
  bool Start(bool windowManager);
  QString why() const { return why_; }
  // The system's environment with the programs put on this display.
  QProcessEnvironment Environment() const;

  struct Window {
    quint64 id = 0;
    QString name;
    QRect frame;  // the window's place and size on the screen
  };
  // The named windows that are mapped now, as the X server lists them.
  QList<Window> ShownWindows() const;
  // The named windows, bottom to top as they are stacked.
  QList<quint64> Stacking() const;
  // What the window shows now; null when it cannot be read.
  QImage Grab(quint64 id) const;
  // A click of the first mouse button at a place of the screen, and a press
  // and release of a key named as X names it ("Return"), as a person's hand
  // would give them (the X server's test extension); false when they cannot
  // be given.
  bool Click(const QPoint& at) const;
  bool PressKey(const char* name) const;

 private:
  QString Run(const QString& program, const QStringList& arguments) const;

  QProcess server_;
  QProcess manager_;
  QString display_;
  QString why_;
};

}  // namespace testsupport
