// The remote-data settings: whether the back-ends broadcast their live values
// as UDP datagrams, and to which port. OK stores both in the settings and
// hands the port in force to every back-end at once through the UdpPort field
// of each slot's monitor-link record; Cancel stores nothing.
//
// The window is not modal and there is one at a time: ShowSettings() loads it
// or brings the open one to the front.
#pragma once

#include <QDialog>
#include <QPointer>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class frmSettings : public QDialog {
  Q_OBJECT

 public:
  // Client area 5910 x 2775 twips.
  static constexpr int kWidthPx = 394;
  static constexpr int kHeightPx = 185;
  static constexpr qint32 kBackColour = 0xE0E0E0;

  // Shows the window, not modal, centred on the screen. remoteUdpPort (may be
  // null) is the monitor's port in force: OK sets it before the records are
  // written. Returns the window, which deletes itself when closed.
  static frmSettings* ShowSettings(QWidget* owner, qint32* remoteUdpPort);

  // A port as the operator types it and the start-up reads the stored text:
  // a whole number 1 to 65535, blanks around it allowed; nothing otherwise.
  static std::optional<qint32> PortFromText(const QString& text);

  explicit frmSettings(QWidget* owner = nullptr, qint32* remoteUdpPort = nullptr);

  void setVisible(bool visible) override;

  // Window events, public so that tests can drive them.
  void Form_Load();
  void cmdOK_Click();
  void cmdCancel_Click();

  QCheckBox* chkUDP = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* tUDPport = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* cmdOK = nullptr;
  QPushButton* cmdCancel = nullptr;

 private:
  qint32* remoteUdpPort_ = nullptr;
  bool loaded_ = false;
  static QPointer<frmSettings> open_;
};
