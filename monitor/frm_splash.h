// The splash that the monitor shows for three seconds while it starts, and
// the same window as the About box of the "?" menu, which stays until it is
// clicked. It shows the program's name, version, description and copyright,
// and two links: the maker's web site and the support e-mail address, both
// settings of the program.
//
// Callers enable Timer1 (splash) or stop it (About box) and then show the
// window, not modal: ShowAsSplash() and ShowAsAbout() do both. A click on the
// window closes it; a click on a link closes it and opens the link.
#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

class QLabel;
class QTimer;

class frmSplash : public QWidget {
  Q_OBJECT

 public:
  // Client area 10740 x 5730 twips.
  static constexpr int kWidthPx = 716;
  static constexpr int kHeightPx = 382;
  static constexpr int kSplashMilliseconds = 3000;
  static constexpr qint32 kBackColour = 0xC0C0C0;
  static constexpr qint32 kWebColour = 0x8F6020;

  static const char kDefaultSupportEmail[];
  static const char kDefaultWebSite[];

  // mainWindow is shown when the splash's timer ends it (none: nothing shown).
  explicit frmSplash(QWidget* mainWindow = nullptr, QWidget* parent = nullptr);

  void SetMainWindow(QWidget* mainWindow) { mainWindow_ = mainWindow; }
  void ShowAsSplash();
  void ShowAsAbout();

  // The addresses from the settings, section "Startup".
  static QString SupportEmail();
  static QString WebSite();
  // What a link's text opens: the URL when it is an http, https or mailto
  // link, else an empty URL (nothing is opened). A web address without a
  // scheme ("www.example.org") is an http address.
  static QUrl LinkTarget(const QString& text);

  void setVisible(bool visible) override;

  // A line under the links that tells what a long start-up step is doing,
  // painted at once (the step holds the event loop); empty hides it.
  void SetStatusText(const QString& text);

  // Window events, public so that the start-up and tests can drive them.
  void Form_Load();
  void Form_Click();
  void lblEmail_Click();
  void lblWeb_Click();
  void Timer1_Timer();

  QTimer* Timer1 = nullptr;
  QLabel* lblProductName = nullptr;
  QLabel* lblVersion = nullptr;
  QLabel* lblDescription = nullptr;
  QLabel* lblCopyright = nullptr;
  QLabel* lblSupport = nullptr;
  QLabel* lblEmail = nullptr;
  QLabel* lblWeb = nullptr;
  QLabel* lblStatus = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* AddLabel(const QString& name, const QFont& font, int x, int y, int width, int height);
  void CentreLink(QLabel* label);

  QPointer<QWidget> mainWindow_;
  QPixmap background_;
  // Closing unloads the window; the next show loads it again.
  bool loaded_ = false;
};
