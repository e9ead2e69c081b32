// The fleet-location dialog: moves, copies or merges the fleet (the fleet
// database "ZyFleet.dat" and its "Log/" folder of per-charge logs) between the
// local data folder and a folder the operator picks, typically a share on a
// server, and then makes the destination the fleet folder of the system
// (mLibrary::FleetFolder, setting Startup/Backend, the monitor's status bar).
//
// Nothing is refused to a destination that is already there: when it holds a
// fleet database the two fleets are merged row by row, else the fleet is
// copied into it. Either way the source is removed (with "Delete ...") only
// after every copy was checked byte for byte and the new location was saved,
// so that a failure on the way leaves the old fleet whole and in force.
//
// The back-ends write into the fleet database: the dialog works only while
// none runs. What it needs of the monitor is handed in as Hooks.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QToolButton;

class frmLocation : public QDialog {
  Q_OBJECT

 public:
  struct Hooks {
    // A slot in use has a back-end window: chargers are connected.
    std::function<bool()> IsOneMonitorRunning;
    // Rewrites the monitor's fleet-location panel and FleetIsLocal.
    std::function<void()> SetBackEndStatus;
    // Closes the windows that hold the fleet database open (fleet window).
    std::function<void()> CloseFleetWindows;
  };

  // Client area 9885 x 6060 twips.
  static constexpr int kWidthPx = 659;
  static constexpr int kHeightPx = 404;

  static const QString kRunningText;
  static const QString kRefusedText;

  // Shows the dialog modal, owned by owner, centred on the screen; returns
  // when it is closed.
  static void ShowModal(QWidget* owner, Hooks hooks);
  // Closes the open dialog, if any.
  static void CloseIfOpen();

  explicit frmLocation(Hooks hooks, QWidget* owner = nullptr);
  ~frmLocation() override;

  void Form_Load();
  void ShowCurrentLocation();
  void cmdLocal_Click();
  void cmdServer_Click();
  // Copies, moves or merges the fleet of folder src into folder dst (both
  // ending with "/") and makes dst the fleet folder; true on success.
  bool TransferFleet(const QString& source, const QString& destination);

  QLabel* Label2 = nullptr;
  QToolButton* cmdLocal = nullptr;
  QToolButton* cmdServer = nullptr;
  std::array<QFrame*, 2> shpActual{};
  std::array<QLabel*, 2> lblActual{};
  QCheckBox* chkDelete = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* lblActivity = nullptr;
  QProgressBar* ProgressBar1 = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildControls();
  // Transfers the fleet to dst, the local data folder when local, and tells
  // the operator how it went.
  void Transfer(const QString& dst, bool local);
  // Refuses the transfer while a back-end runs: the message, both buttons off.
  bool RefuseWhileRunning();
  bool CopyOrMove(const QString& src, const QString& dst);
  bool Merge(const QString& src, const QString& dst);
  // FleetFolder, "Backend" and FleetIsLocal become dst; false when the
  // setting cannot be written (nothing changed then).
  bool SaveLocation(const QString& dst);
  // Removes what this transfer made in the destination, newest first.
  void RemoveMade();
  void ReportNotRemoved(const QStringList& paths);

  Hooks hooks_;
  QStringList made_;  // files and folders this transfer created
  static QPointer<frmLocation> open_;
};
