/*
 * Runs the remote-data settings window. ShowSettings() keeps a single instance in a guarded static
 * pointer, and setVisible() loads the stored values just before each first show. OK checks the
 * port, stores both settings and writes the port in force into every slot's monitor-link record.
 * Cancel, Escape and the close button store nothing but reset the loaded flag, so the next show
 * reads the settings afresh.
 */
#include "monitor/frm_settings.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "common/mlibrary.h"
#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "common/form_geometry.h"

using formgeometry::FormFont;
using formgeometry::SetGeometryTw;

// Guarded pointer to the open window; it turns null by itself when the window, which deletes
// itself on close, is destroyed.
QPointer<frmSettings> frmSettings::open_;

namespace {

// Reads a key of the Startup section, giving an empty string when it is not set.
QString Setting(const char* key) {
  return mLibrary::GetSetting(settingskeys::kAppOrvane, settingskeys::kSectionStartup,
                              QLatin1String(key), QString());
}

void SaveStartupSetting(const char* key, const QString& value) {
  mLibrary::SaveSetting(settingskeys::kAppOrvane, settingskeys::kSectionStartup,
                        QLatin1String(key), value);
}

}  // namespace

frmSettings* frmSettings::ShowSettings(QWidget* owner, qint32* remoteUdpPort) {
  if (open_) {
    // An open window is reused and only the port pointer is swapped; since it is still loaded, its
    // fields keep what the operator typed.
    open_->remoteUdpPort_ = remoteUdpPort;
  } else {
    open_ = new frmSettings(owner, remoteUdpPort);
    open_->setAttribute(Qt::WA_DeleteOnClose);
  }
  open_->show();
  open_->raise();
  open_->activateWindow();
  return open_;
}

std::optional<qint32> frmSettings::PortFromText(const QString& text) {
  const QString digits = text.trimmed();
  if (digits.isEmpty()) return std::nullopt;
  // Only ASCII digits pass, so a sign, a decimal point or an inner blank gives nothing: " 8080 "
  // gives 8080, while "+80" and "80 80" give nothing.
  for (const QChar c : digits)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  bool ok = false;
  // A digit string too long for a 64-bit number fails the conversion; "0" and "65536" fail the
  // range check.
  const qint64 port = digits.toLongLong(&ok);
  if (!ok || port < 1 || port > 65535) return std::nullopt;
  return static_cast<qint32>(port);
}

frmSettings::frmSettings(QWidget* owner, qint32* remoteUdpPort)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                         Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      remoteUdpPort_(remoteUdpPort) {
  setObjectName(QStringLiteral("frmSettings"));
  setWindowTitle(QStringLiteral("Settings"));
  setModal(false);
  setFixedSize(kWidthPx, kHeightPx);
  formgeometry::SetBackColour(this, kBackColour);

  const QFont narrowBold = FormFont(QStringLiteral("Arial Narrow"), 9.75, true);
  chkUDP = new QCheckBox(QStringLiteral("Transmit battery data to local network"), this);
  chkUDP->setObjectName(QStringLiteral("chkUDP"));
  chkUDP->setFont(narrowBold);
  SetGeometryTw(chkUDP, 240, 180, 5400, 330);

  Label1 = new QLabel(QStringLiteral("UDP port:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setFont(narrowBold);
  SetGeometryTw(Label1, 240, 660, 1080, 300);

  tUDPport = new QLineEdit(this);
  tUDPport->setObjectName(QStringLiteral("tUDPport"));
  tUDPport->setFont(FormFont(QStringLiteral("Arial"), 9.75, false));
  SetGeometryTw(tUDPport, 1380, 615, 1200, 345);

  Label2 = new QLabel(
      QStringLiteral("Enter a UDP port number where to send battery and charger data. Make sure you "
                     "use an unused port number on the receiving computer. Packets are broadcasted "
                     "to any device on the network."),
      this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setFont(FormFont(QStringLiteral("Arial"), 9.75, false));
  Label2->setWordWrap(true);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SetGeometryTw(Label2, 240, 1110, 5430, 900);

  cmdOK = new QPushButton(QStringLiteral("OK"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setDefault(true);
  cmdOK->setAutoDefault(true);
  SetGeometryTw(cmdOK, 2790, 2220, 1335, 375);

  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
  cmdCancel->setAutoDefault(false);
  SetGeometryTw(cmdCancel, 4335, 2220, 1335, 375);

  connect(cmdOK, &QPushButton::clicked, this, &frmSettings::cmdOK_Click);
  connect(cmdCancel, &QPushButton::clicked, this, &frmSettings::cmdCancel_Click);
  // Escape and the title bar's close button cancel.
  connect(this, &QDialog::rejected, this, [this] { loaded_ = false; });
}

void frmSettings::setVisible(bool visible) {
  // Form_Load() runs before the window becomes visible, so the window is filled and centred before
  // it first appears. It runs again only after OK or a cancel has cleared loaded_.
  if (visible && !loaded_) Form_Load();
  QDialog::setVisible(visible);
}

void frmSettings::Form_Load() {
  loaded_ = true;
  bool isNumber = false;
  // The box is ticked only for a stored value that reads as the number 1, such as "1", " 1 " or
  // "01"; a missing or non-numeric value leaves it clear.
  const int remoteData = Setting(settingskeys::kKeyRemoteData).trimmed().toInt(&isNumber);
  chkUDP->setChecked(isNumber && remoteData == 1);
  // The port text is shown as stored, even when PortFromText() would refuse it.
  tUDPport->setText(Setting(settingskeys::kKeyRemoteUdpPort));
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void frmSettings::cmdOK_Click() {
  const bool on = chkUDP->isChecked();
  const QString portText = tUDPport->text();
  const std::optional<qint32> port = PortFromText(portText);
  // A port the back-ends cannot send to is never put in force; with the box
  // cleared the text is only kept for next time.
  if (on && !port) {
    mUi::MsgBox(QStringLiteral("Please enter a UDP port number from 1 to 65535."), mUi::Buttons::OK,
                mUi::Icon::Exclamation, std::nullopt, QString(), this);
    tUDPport->setFocus();
    tUDPport->selectAll();
    return;
  }

  SaveStartupSetting(settingskeys::kKeyRemoteData, on ? QStringLiteral("1") : QStringLiteral("0"));
  SaveStartupSetting(settingskeys::kKeyRemoteUdpPort, portText);
  // With the box cleared, the port in force is 0, whatever text was saved.
  const qint32 inForce = on ? *port : 0;
  if (remoteUdpPort_) *remoteUdpPort_ = inForce;
  // Only the port: the back-ends' own fields in the maps stay as they wrote them.
  for (qint16 slot = 0; slot < mShareData::kSlotCount; ++slot) {
    mShareData::MonitorLinkRecs[static_cast<std::size_t>(slot)].UdpPort = inForce;
    mShareData::WriteSharedMap01(slot, mShareData::MonitorField::UdpPort);
  }
  // Cleared before accept() so that a window still alive reloads the settings on its next show.
  loaded_ = false;
  accept();
}

void frmSettings::cmdCancel_Click() {
  loaded_ = false;
  reject();
}
