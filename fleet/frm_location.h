// The fleet-location dialog: moves, copies or merges the fleet (the fleet
// database "ZyFleet.dat" and its "Log/" folder of per-charge logs) between the
// local data folder and a folder the operator picks, typically a share on a
// server, and then makes the destination the fleet folder of the system
// (mLibrary::FleetFolder, setting Startup/Backend, the monitor's status bar).
//
// A destination that holds a fleet database gets the two fleets merged,
// else the fleet is copied into it (fleet/transfer/transfer.h); the fleet folder
// itself, however reached, is refused. Either way the source is removed (with
// "Delete ...") only after every copy is whole on the disk and the new
// location was saved, so that a failure on the way leaves the old fleet whole
// and in force.
//
// The back-ends write into the fleet database: the dialog works only while
// none runs, and from a transfer's start until the dialog hands over the
// monitor starts none (BackEndsHeld). It holds a charger that arrives meanwhile
// and starts its back-end at the hand-over: after a success once the new
// location is shown, just before the success message, so that the dialog's
// own check for running back-ends does not count it; after a failure when the
// transfer has ended. A transfer cannot be started twice, nor the dialog
// closed during one. What the dialog needs of the monitor is handed in as
// Hooks.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "fleet/transfer/transfer.h"

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QToolButton;

class frmLocation : public QDialog {
  Q_OBJECT

 public:
  struct Hooks {
    // A back-end runs (chargers are connected): it would write into the fleet.
    std::function<bool()> IsOneMonitorRunning;
    // Rewrites the monitor's fleet-location panel and FleetIsLocal.
    std::function<void()> SetBackEndStatus;
    // Closes the windows that hold the fleet database open (fleet window).
    std::function<void()> CloseFleetWindows;
    // The dialog hands over after a transfer: the monitor starts the
    // back-ends it held back.
    std::function<void()> TransferEnded;
    // Passed on to the transfer (fleettransfer::Transfer::Hooks::Reached):
    // tests act there, inside the transfer.
    std::function<void(const char* point)> TransferReached;
  };

  // Client area 9885 x 6060 twips.
  static constexpr int kWidthPx = 659;
  static constexpr int kHeightPx = 404;

  static const QString kRunningText;
  static const QString kRefusedText;
  // The fleet folder cannot take the marker that tells it apart; %1 says why.
  static const QString kUnmarkedText;

  // Shows the dialog modal, owned by owner, centred on the screen; returns
  // when it is closed.
  static void ShowModal(QWidget* owner, Hooks hooks);
  // Closes the open dialog, if any; a transfer running in it ends first.
  static void CloseIfOpen();
  // A transfer runs (in whichever dialog).
  static bool TransferRunning();
  // From a transfer's start until the dialog hands over: the monitor starts
  // no back-end. Lasts past the transfer's end, through the boxes shown
  // before the hand-over.
  static bool BackEndsHeld();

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

 public slots:
  // Ignored while a transfer runs: it would leave the fleet half moved.
  void reject() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Returns when no transfer runs; events go on meanwhile.
  static void WaitForTransfer();
  void BuildControls();
  // Transfers the fleet to dst, the local data folder when local, and tells
  // the operator how it went.
  void Transfer(const QString& dst, bool local);
  // Refuses the transfer while a back-end runs: the message, both buttons off.
  bool RefuseWhileRunning();
  void ShowRunningRefusal();
  // Refuses, with the message (true), a destination that is the fleet
  // folder src or lies in its Log/, or that cannot be told apart from it
  // while Delete is checked.
  bool RefuseSamePlace(const QString& src, const QString& dst);
  // The options and the check box are off while a transfer runs.
  void SetControlsForTransfer(bool running);
  // FleetFolder and "Backend" become dst; false when the setting cannot be
  // written (nothing changed then).
  bool SaveLocation(const QString& dst);
  void ReportNotRemoved(const QStringList& paths);
  // A merge refused by another PC's merge that left charges without their
  // logs: asks whether to take them back, and does so on a yes.
  // Asks whether to take back what another PC's merge left in a fleet
  // (after why, the reason the transfer stopped, or the records found) and
  // does so on Yes; what it did, or empty on No.
  QString OfferTakeBack(const fleettransfer::Transfer::OtherPcMerge& merge, const QString& why);
  // The fleet of this PC holds another PC's merge's records: the same
  // question, when the dialog opens, with what it did told.
  void OfferTakeBackHere();
  // Ends the hold this dialog put on the back-ends and lets the monitor start
  // the ones it held; nothing when it holds none.
  void HandOver();
  // FleetFolder, FleetIsLocal and the status bar as the saved "Backend"
  // setting says (saved), after a location that could not be put back.
  void FollowSavedLocation(const QString& saved);

  Hooks hooks_;
  QString failureReason_;  // a failed transfer's file and reason, for the end message
  QString keptText_;  // what a transfer kept or left in the source, for the end message
  bool localWasEnabled_ = false, serverWasEnabled_ = false;
  bool holding_ = false;  // this dialog holds the back-ends
  static QPointer<frmLocation> open_;
  static bool transferRunning_;
  static bool backEndsHeld_;
};
