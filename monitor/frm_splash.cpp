/*
 * Builds the frameless splash and About window: a fixed-size widget that paints a picture with
 * translucent labels over it. Each time it loads, it fills the labels from the version information
 * and the settings. It closes on a click or, as a splash, when its single-shot timer ends and
 * hands over to the main window. Clicks on labels are caught by an event filter that acts only on
 * the two links.
 */
#include "monitor/frm_splash.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "common/form_geometry.h"
#include "monitor/picture_list.h"
#include "monitor/version_info.h"

using formgeometry::FormFont;
using formgeometry::SetTextColour;

// Stand-ins until the installation names the real addresses.
const char frmSplash::kDefaultSupportEmail[] = "support@kestrivon.example";
const char frmSplash::kDefaultWebSite[] = "https://www.kestrivon.example/orvane";

frmSplash::frmSplash(QWidget* mainWindow, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), mainWindow_(mainWindow) {
  setObjectName(QStringLiteral("frmSplash"));
  setFixedSize(kWidthPx, kHeightPx);
  formgeometry::SetBackColour(this, kBackColour);
  // The picture is painted at the top-left corner in paintEvent(); the labels have translucent
  // backgrounds so it shows through them.
  background_ = MonitorPictures::Splash();

  Timer1 = new QTimer(this);
  Timer1->setInterval(kSplashMilliseconds);
  Timer1->setSingleShot(true);
  connect(Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);

  // The band at the top is dark: the name and the version are written white on it.
  lblProductName = AddLabel(QStringLiteral("lblProductName"), FormFont("Arial Black", 20.25, true), 104, 14, 420, 40);
  lblVersion = AddLabel(QStringLiteral("lblVersion"), FormFont("Arial", 12, true), 106, 58, 420, 24);
  SetTextColour(lblProductName, 0xFFFFFF);
  SetTextColour(lblVersion, 0xFFFFFF);
  lblDescription = AddLabel(QStringLiteral("lblDescription"), FormFont("Arial", 9.75, true), 32, 122, 520, 20);
  lblCopyright = AddLabel(QStringLiteral("lblCopyright"), FormFont("Arial", 9.75, false), 32, 146, 520, 20);
  lblSupport = AddLabel(QStringLiteral("lblSupport"), FormFont("Arial", 9.75, false), 0, 252, kWidthPx, 20);
  lblSupport->setAlignment(Qt::AlignCenter);
  lblSupport->setText(QStringLiteral("For information and support, please contact Kestrivon support service:"));
  lblEmail = AddLabel(QStringLiteral("lblEmail"), FormFont("Arial", 9.75, false, true), 0, 276, 10, 20);
  lblWeb = AddLabel(QStringLiteral("lblWeb"), FormFont("Arial Black", 12, true, true), 0, 312, 10, 26);
  SetTextColour(lblWeb, kWebColour);
  lblStatus = AddLabel(QStringLiteral("lblStatus"), FormFont("Arial", 9.75, false), 0, 350, kWidthPx, 20);
  lblStatus->setAlignment(Qt::AlignCenter);
  lblStatus->hide();
  for (QLabel* link : {lblEmail, lblWeb}) {
    link->setAlignment(Qt::AlignCenter);
    link->setCursor(Qt::PointingHandCursor);
  }
}

QLabel* frmSplash::AddLabel(const QString& name, const QFont& font, int x, int y, int width,
                            int height) {
  auto* label = new QLabel(this);
  label->setObjectName(name);
  label->setFont(font);
  label->setGeometry(x, y, width, height);
  label->setAttribute(Qt::WA_TranslucentBackground);
  // A label takes its own clicks: only the two links act on them.
  label->installEventFilter(this);
  return label;
}

void frmSplash::CentreLink(QLabel* label) {
  label->adjustSize();
  // Centres the label across the window and keeps its row: a label 300 pixels wide lands at x =
  // (716 - 300) / 2 = 208.
  label->move((kWidthPx - label->width()) / 2, label->y());
}

QString frmSplash::SupportEmail() {
  return mLibrary::GetSetting(settingskeys::kAppOrvane, settingskeys::kSectionStartup,
                              settingskeys::kKeySupportEmail, QLatin1String(kDefaultSupportEmail));
}

QString frmSplash::WebSite() {
  return mLibrary::GetSetting(settingskeys::kAppOrvane, settingskeys::kSectionStartup,
                              settingskeys::kKeyWebSite, QLatin1String(kDefaultWebSite));
}

QUrl frmSplash::LinkTarget(const QString& text) {
  const QUrl url = QUrl::fromUserInput(text.trimmed());
  if (!url.isValid()) return QUrl();
  // Any other scheme, such as file or ftp, gives an empty URL, as does a mailto without an address
  // or a web URL without a host; the click handlers take an empty URL as nothing to open.
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("mailto")) return url.path().isEmpty() ? QUrl() : url;
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
    return url.host().isEmpty() ? QUrl() : url;
  return QUrl();
}

void frmSplash::SetStatusText(const QString& text) {
  lblStatus->setText(text);
  lblStatus->setVisible(!text.isEmpty());
  // repaint() paints at once rather than queueing an update, because the step that set the text
  // keeps the event loop from running; a hidden window is not painted.
  if (isVisible()) repaint();
}

void frmSplash::ShowAsSplash() {
  // The timer starts before show(), so the three seconds count from this call; setVisible() loads
  // the window first.
  Timer1->start();
  show();
}

void frmSplash::ShowAsAbout() {
  Timer1->stop();
  show();
  raise();
}

void frmSplash::Form_Load() {
  loaded_ = true;
  mLibrary::SetTopMost(this);
  const MonitorVersion::VersionInfo& info = MonitorVersion::Info();
  lblVersion->setText(QStringLiteral("Version ") + MonitorVersion::VersionNumber());
  lblProductName->setText(info.Title);
  lblDescription->setText(info.FileDescription);
  lblCopyright->setText(info.LegalCopyright + info.LegalTrademarks + QLatin1Char('-') +
                        QString::number(QDate::currentDate().year()));
  lblEmail->setText(SupportEmail());
  lblWeb->setText(WebSite());
  CentreLink(lblEmail);
  CentreLink(lblWeb);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void frmSplash::Form_Click() { close(); }

void frmSplash::lblEmail_Click() {
  // Taken before the window closes: the link opens what the label showed.
  const QString address = lblEmail->text();
  close();
  // The setting holds a bare address; the mailto scheme is added here so that LinkTarget() accepts
  // it.
  const QUrl url = LinkTarget(QStringLiteral("mailto:") + address);
  if (!url.isEmpty()) mUi::OpenUrl(url);
}

void frmSplash::lblWeb_Click() {
  const QString address = lblWeb->text();
  close();
  const QUrl url = LinkTarget(address);
  if (!url.isEmpty()) mUi::OpenUrl(url);
}

void frmSplash::Timer1_Timer() {
  close();
  // The main window is shown only when the timer ends the splash; a click that closes it early
  // does not show it, and a destroyed main window leaves the pointer null.
  if (mainWindow_) mainWindow_->show();
}

void frmSplash::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, background_);
}

void frmSplash::setVisible(bool visible) {
  // Loaded before it shows: the top-most flag is set on a hidden window.
  if (visible && !loaded_) Form_Load();
  QWidget::setVisible(visible);
}

void frmSplash::closeEvent(QCloseEvent* event) {
  Timer1->stop();
  // Clearing loaded_ makes the next show reload the texts and set the top-most flag again.
  // Stopping the timer keeps a closed splash from reaching Timer1_Timer() later.
  loaded_ = false;
  QWidget::closeEvent(event);
}

void frmSplash::mouseReleaseEvent(QMouseEvent* event) {
  // A release closes the window only for the left button and inside the window, so dragging off
  // the window before letting go keeps it open.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    Form_Click();
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
      event->type() != QEvent::MouseButtonDblClick)
    return QWidget::eventFilter(watched, event);
  auto* label = qobject_cast<QLabel*>(watched);
  if (event->type() == QEvent::MouseButtonRelease && label) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
      if (label == lblEmail) lblEmail_Click();
      if (label == lblWeb) lblWeb_Click();
    }
  }
  // Every press, release and double-click on a label is consumed, so none reaches the window's own
  // mouseReleaseEvent(): a click on a plain label neither closes the window nor opens anything.
  return true;
}
