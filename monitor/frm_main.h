// The monitor's main window: four charger slots, each tied to a USB adapter,
// a back-end process, a picture button, a tray-menu item and the slot's two
// shared-memory maps; the status bar, the menus and the tray icon.
//
// Start-up (Form_Load) ends stray back-ends and viewers or takes over the
// back-ends an earlier monitor left running, opens the maps, lists the
// adapters and starts one back-end per new adapter. The one-second
// supervision pass (tmrRead_Timer) shows what the back-ends publish, frees
// the slots of removed adapters and restarts the back-ends of slots in use
// that died, but only while their adapters are still attached: a slot whose
// adapter went meanwhile is freed, and a freed slot only forgets its dead
// back-end. A dead back-end's charger is shown offline at once. A back-end
// that runs while its adapter is missing from the listings of two passes a
// second apart is asked to stop, ended after five seconds, and its slot
// freed. A slot in use whose back-end could not be started is freed when
// its adapter goes, and otherwise tried again 30 seconds after the last
// try. Once the back-end of a freed
// slot has ended, the adapters are listed as at an arrival, so that one that
// waited for a slot gets it; so they are every few seconds while an adapter
// not opening waits and a slot is free, and while one is held by another
// program, a slot free or not. A listing opens an adapter only for a free
// slot, only when no other program uses it, and only to prove that it
// opens. A serial device that arrives
// gets a back-end once it has settled for five seconds (a timer: the handler
// itself returns at once). While the fleet-location dialog holds the
// back-ends (from a transfer's start until it hands over) the monitor starts
// none: a settled arrival is held, lists no adapter and opens none, and
// TransferEnded lists the adapters and starts their back-ends at the
// hand-over; the restart rule waits for the first pass after it, while a
// slot whose adapter has gone is still freed. A slot whose back-end died is
// freed as soon as a listing misses its adapter, so that the adapter plugged
// back is served at its arrival. What cannot be served (two adapters with one
// serial, each without a serial, one held by another program, one that does
// not open, one that waits for a free slot, one whose back-end ended at its
// start check, one whose back-end is kept from its port by another program)
// is told once per reason, on stderr and in the status bar's tooltip, while
// its cause lasts; the status bar counts them when it has nothing else to
// show. An adapter the setting LeaveAlone names is never opened, only named
// in the tooltip and once on stderr, and not counted. A freed slot's adapter
// plugged back waits until the back-end that had it has ended. The orderly
// end (Form_Unload)
// stops every back-end, clears the slots' settings and removes the maps.
//
// Positions are twips of the client area (15 to a pixel), colours Windows
// colour values.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "common/md2xx.h"
#include "common/mqxprocess.h"
#include "common/mshare_data.h"
#include "common/pending_charges.h"
#include "common/pending_memory.h"
#include "monitor/charger_button_parts.h"
#include "monitor/cls_charger_pic_button.h"
#include "monitor/picture_list.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QTimer;
class QToolButton;
class cSysTray;
class frmSplash;

namespace platform {
class DeviceWatcher;
struct DeviceEvent;
}  // namespace platform

// One charger slot of the main window.
struct ChargerSlot {
  bool InUse = false;
  mShareData::FixedText<20> ChargerName;    // "<no charger>" when none
  mShareData::FixedText<20> ChargerSerial;  // blank when none
  // The adapter's serial number, whole: the record's field holds only ten
  // characters, the back-end gets the whole number on its command line.
  QString UsbSerial;
  bool FwExclamShown = false;
  QString StatusMapName;  // "Orvane_MMap" + two-digit slot
  QString ChartMapName;   // "Orvane_Chart" + two-digit slot
  qint32 Pid = 0;
  // When this monitor last started the slot's back-end, on its monotonic
  // clock (frmMain::MonotonicMs); not set for a back-end taken over at start.
  std::optional<qint64> LastStart;
  // The heartbeat last read from the slot's record, and when, on the
  // monotonic clock, it was last seen to change: a step of the wall clock
  // neither ages nor refreshes a back-end. A back-end taken over counts as
  // seen to beat when its record is first read.
  std::optional<double> SeenHeartbeat;
  std::optional<qint64> HeartbeatChanged;
  // Since the first pass in a row whose listing missed the adapter of the
  // slot's running back-end; invalid while it is listed.
  QElapsedTimer AdapterMissing;
  // Since the monitor asked the back-end to stop; invalid when it did not.
  QElapsedTimer Stopping;
  // The slot was freed: once the back-end that held it has ended, the
  // adapters are listed for one that waits for a slot.
  bool ServeWhenEnded = false;
  // The adapter of a freed slot whose back-end (Pid) still ends: it still
  // has the port, so the adapter plugged back waits until it has ended.
  QString EndingSerial;
};

class frmMain : public QWidget {
  Q_OBJECT

 public:
  // Client area 5715 x 6195 twips.
  static constexpr int kClientWidthPx = 381;
  static constexpr int kClientHeightPx = 413;
  static constexpr int kSupervisionMs = 1000;
  // A back-end is restarted when it has given no sign of life for longer than
  // this: no heartbeat and no start by the monitor.
  static constexpr qint64 kRestartSeconds = 30;
  // A running back-end whose adapter the listings miss this long (two
  // passes) is asked to stop; one that has not ended this long after is
  // ended.
  static constexpr qint64 kAdapterMissingMs = 1000;
  static constexpr qint64 kStopGraceMs = 5000;
  // A back-end that lets its adapter go this soon after its start, while the
  // adapter is listed, ended at its start check.
  static constexpr qint64 kStartCheckSeconds = 10;
  // How often the adapters are listed while one that cannot be opened now
  // waits and a slot is free, or one is held by another program.
  static constexpr qint64 kRelistMs = 3000;
  // Settling time after a serial device arrived, before the adapters are listed.
  static constexpr float kArrivalWaitSeconds = 5.0f;
  // A supervision pass shows its lamp at least this long.
  static constexpr qint64 kPassMs = 100;

  static const char kNoCharger[];       // "<no charger>"
  static const char kBackEndProgram[];  // "Quenta"
  static const char kViewerProgram[];   // "Dravik"
  static const char kDoctorProgram[];   // "Selvar"
  // The software update's downloads: the local data folder's "tmp/", and the
  // setup programs left there, "*.exe".
  static const char kDownloadFolder[];
  static const char kDownloadPattern[];

  // How a close of the main window came about: asked for in the program
  // (Exit) or by the desktop ending the session or the program (no question).
  enum class UnloadMode { FormCode = 1, AppWindows = 2, AppTaskManager = 3 };

  explicit frmMain(QWidget* parent = nullptr);
  ~frmMain() override;

  // ---- Public operations ---------------------------------------------------
  void WriteStatusMsg(const QString& text);
  // Panel 3 and mLibrary::FleetIsLocal from mLibrary::FleetFolder.
  void SetBackEndStatus();
  // A back-end runs: a slot in use has a started back-end (with or without
  // its window yet), or a back-end the monitor started still runs. A slot in
  // use whose back-end could not be started does not count.
  bool IsOneMonitorRunning() const;

  // ---- Start-up --------------------------------------------------------------
  // The start sequence; commandLine is the program's arguments joined by blanks.
  void Form_Load(const QString& commandLine);
  void InitMonitor();
  void CreateChargerButtons();
  void ReattachBackEnds();
  void StartNewBackEnds();
  void ResetSlot(qint16 slot);

  // ---- Supervision -----------------------------------------------------------
  void tmrRead_Timer();
  // Shows the arrival and returns; ArrivalSettled follows ArrivalWaitSeconds
  // later.
  void SysInfo1_DeviceArrived(const platform::DeviceEvent& device);

  // ---- Commands and the end ------------------------------------------------
  void HideToTray();
  // Closes the fleet windows that hold the fleet database open, before the
  // fleet-location dialog moves it.
  void CloseFleetWindows();
  // The fleet-location dialog hands over after a transfer: the adapters that
  // arrived meanwhile are listed and their back-ends start now, on the place
  // the fleet has then.
  void TransferEnded();
  void mnuExit_Click();
  void mnuCable_Click(int slot);
  void mnuSettings_Click();
  // Present but never enabled: the download of the firmware definitions.
  void mnuFwUpdate_Click();
  void mnuSwUpdate_Click();
  void mnuHelp_Click();
  // The fleet-location dialog, modal.
  void mnuFLoc_Click();
  void mnuAbout_Click();
  // "Fleet explorer" of the menu and of the tray menu: the one fleet window, modeless.
  void mnuBattery_Click();
  // Closes the main window as mode says: the quit question first unless the
  // desktop closes it or NoQuitPrompt is set; then Form_Unload. False when
  // the operator said No.
  bool CloseMain(UnloadMode mode);
  void Form_QueryUnload(bool& cancel, UnloadMode mode);
  void Form_Unload();
  void StopAllBackEnds();
  // A press and a release on a slot's button; a click shows the back-end.
  void Button_MouseDown(int slot);
  void Button_MouseUp(int slot);

  // Why a listing left the adapter out, in a technician's words, with what
  // to do about it. slotsBusy: no slot is free for it either; ownBackEnd:
  // the process that holds it is a back-end of this program that no slot
  // records, not another program.
  static QString LeftOutLine(const mD2XX::FTLeftOut& left, bool slotsBusy = false, bool ownBackEnd = false);
  // The monitor's command line asks for debug mode: the word DEBUG alone, in
  // any letter case, blanks around it allowed.
  static bool IsDebugCommandLine(const QString& commandLine);
  // The back-end's program and arguments for a slot: "--", the slot digit,
  // the adapter serial without trailing blanks, and "DEBUG" in debug mode.
  QString BackEndProgramPath() const;
  QStringList BackEndArguments(qint16 slot) const;

  // The monitor's own clock for supervision, in milliseconds: a clock that a
  // step of the wall clock does not move.
  static qint64 MonotonicMs();
  // What a back-end's command line names: its slot and its adapter's serial,
  // whole. Read from the arguments as started (the program first), in each
  // form the monitor gives them: "<slot> <serial> [DEBUG]", "<slot> --
  // <serial>" or "<slot> --serial=<serial>". None when no slot 0 to 3 is named.
  struct BackEndLine {
    qint16 slot = -1;
    QString serial;
  };
  static std::optional<BackEndLine> ParseBackEndLine(const QStringList& arguments);

  // Ends the process; by default at once (no further event runs). Tests put
  // their own in.
  std::function<void(int)> EndProcess;

  // Where the back-ends are started from; the program's own folder unless a
  // test names another. Ends with "/".
  QString ProgramFolder;
  // How long an arrived adapter settles before the listing; tests shorten it.
  float ArrivalWaitSeconds = kArrivalWaitSeconds;
  // The restart rule's seconds without a sign of life; tests shorten it with
  // the environment variable ORVANE_TEST_RESTART_SECONDS.
  qint64 RestartSeconds = kRestartSeconds;
  QString HelpFile;

  std::array<ChargerSlot, mShareData::kSlotCount> Slots;
  std::array<std::unique_ptr<clsChargerPicButton>, mShareData::kSlotCount> Buttons;
  std::array<ChargerButtonParts, mShareData::kSlotCount> ButtonParts;
  bool DebugMode = false;
  bool ReattachMode = false;

  // Controls.
  QMenuBar* MenuBar = nullptr;
  QWidget* Client = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* lblActivity = nullptr;
  QLabel* lblDebug = nullptr;
  QToolButton* cmdHide = nullptr;
  QWidget* MainStatBar = nullptr;
  std::array<QLabel*, 5> StatPanel{};  // panels 1 to 4; entry 0 unused
  QLabel* placePicture = nullptr;      // the picture of panel 3
  PictureList ImageList1;
  PictureList ImageList2;
  cSysTray* cSysTray1 = nullptr;
  platform::DeviceWatcher* SysInfo1 = nullptr;
  QTimer* tmrRead = nullptr;
  QPointer<frmSplash> Splash;

  // Menus.
  QAction* mnuExit = nullptr;
  QMenu* mnufleet = nullptr;
  QAction* mnuBattery = nullptr;
  QAction* mnuFLoc = nullptr;
  QMenu* mnuQuestion = nullptr;
  QAction* mnuSettings = nullptr;
  QAction* mnuSwUpdate = nullptr;
  QAction* mnuFwUpdate = nullptr;
  QAction* mnuHelp = nullptr;
  QAction* mnuAbout = nullptr;
  QMenu* mnutray = nullptr;
  std::array<QAction*, mShareData::kSlotCount> mnuCable{};
  QAction* mnuTrayFleet = nullptr;

  // The status text of panel 4.
  QString StatusText() const;
  // The counts the idle status text gives (IdleStatusText), each short
  // enough for panel 4 at the window's width, why on the tooltip: "1 charge
  // held in memory only", "N charges held in memory only"; "... wait(s) for
  // the fleet"; "... set aside"; "1 damaged local log", "N damaged local logs".
  static QString HeldText(int charges);
  static QString WaitingText(int charges);
  static QString AsideText(int charges);
  static QString DamagedText(int logs);
  // Adapters that cannot be served, one line each, as the status bar's
  // tooltip names them.
  QStringList AdapterLines() const { return toldAdapters_.values(); }
  // Adapters the settings leave alone, one line each, after those.
  QStringList LeftAloneLines() const { return leftAlone_.values(); }
  // The serial numbers the setting LeaveAlone names now; a word too long for
  // a serial number is told once and left out.
  QSet<QString> LeaveAloneSerials();
  // Supervision passes ended so far.
  qint64 PassesEnded() const { return passesEnded_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Colours of the activity light: busy during a supervision pass, else idle.
  static constexpr qint32 kActivityBusy = 0x00FFFF;  // yellow
  static constexpr qint32 kActivityIdle = 0x000000;

  void BuildControls();
  void BuildMenus();
  void BuildStatusBar();
  void UpdateClock();
  // Starts the slot's back-end hidden and returns its process id (0: none).
  // The slot's Pid and its "pid" and "usb" settings take the new back-end
  // the moment it is spawned, before the start's settling time: a monitor
  // that ends meanwhile leaves it recorded for the next one.
  qint32 StartBackEnd(qint16 slot);
  // The heartbeat of the slot's record as read now: when it differs from the
  // one seen before (or none was), it changed now.
  void NoteHeartbeat(qint16 slot);
  // At the start, after the recorded back-ends: a running back-end of this
  // monitor's folder and map prefix that no slot records (a monitor ended
  // between its start and its record) is taken over into the slot its
  // command line names, when that slot is free and no slot holds its
  // adapter; otherwise it is asked to stop through its slot's record, so
  // that it stores what it holds before it ends.
  void TakeOverUnrecordedBackEnds();
  // The running back-end pid becomes slot's, serving the adapter usb.
  void TakeOverBackEnd(qint16 slot, qint32 pid, const QString& usb);
  // This monitor's folder and map prefix: the processes that are its own.
  mQXProcess::ProcessScope OwnScope() const;
  // Back-ends that could not be taken over, until they have ended: their
  // slot's stop request written on every pass, ended after the grace; their
  // slot is not free meanwhile. Exit asks them as it asks the others.
  struct StrayBackEnd {
    qint32 pid = 0;
    qint16 slot = 0;
    qint64 since = 0;  // MonotonicMs when it was first asked
  };
  QList<StrayBackEnd> strays_;
  void FollowStrays();
  bool StrayOnSlot(qint16 slot) const;
  // Gives a slot in use a back-end: the monitor lets its adapter go, the
  // slot's record is cleared to show the adapter only, and the back-end is
  // started and recorded ("pid" 0 when it could not be).
  void StartSlotBackEnd(qint16 slot);
  // The slot's adapter has gone: the slot is freed, and so is the adapter
  // table's entry unless the monitor holds it open.
  void ReleaseSlot(qint16 slot);
  // The slot's adapter has gone while no back-end of the slot runs to say so:
  // the monitor frees the slot and clears its settings and its record itself,
  // so that nothing shows or counts a back-end that is not there.
  void DropSlot(qint16 slot);
  // The record shows no charger: online 0, model and serial blank, and with
  // clearStopRequest no stop request; only these fields are written.
  void ClearShownCharger(qint16 slot, bool clearStopRequest = false);
  // The stop request into the slot's record, alone.
  void WriteStopRequest(qint16 slot);
  // One pass's care of a running back-end in use, whose adapter this pass's
  // listing named or missed: asked to stop once it has been missing long
  // enough.
  void WatchAdapter(qint16 slot, bool missing);
  // One pass's care of a back-end being stopped: asked again, ended after
  // the grace, and its slot freed once it is gone.
  void FollowStop(qint16 slot, bool running);
  // The slot is free for a new back-end: not in use, and the back-end that
  // held it has ended.
  bool SlotFree(qint16 slot) const;
  // What a listing may serve: as many adapters as slots are free; those
  // served (Served) are neither opened nor counted, those the setting
  // LeaveAlone names neither opened nor looked at.
  mD2XX::FTServeRule ServeRule();
  // The adapter's serial is served: a slot holds it, or the back-end of the
  // slot that held it last still runs.
  bool Served(const QString& serial) const;
  // Lists the adapters, making the adapter table anew (sorted by location at
  // the start), and starts back-ends for those without one; the freed slots
  // count as served.
  void ListAndStartBackEnds(bool sortByLocation = false);
  // After a listing: what cannot be served is told (two adapters with one
  // serial, each adapter without a serial, one held by another program, one
  // that did not open, one that waits for a free slot), and what is served
  // now is no longer.
  void ReviewAdapters();
  // Tells once, on stderr and in the status bar's tooltip, why the adapter
  // with this serial (or key) cannot be served; told anew when the reason
  // changes. The line stays while its cause does.
  void TellAdapter(const QString& serial, const QString& line);
  // The adapters the last listing left alone for the settings: each new one
  // told once on stderr; those no longer left alone forgotten.
  void ReviewLeftAlone(const QStringList& serials);
  // For a slot whose back-end runs with its adapter but without its charger
  // online: the program that uses the port, as the back-end's own look at
  // the port finds it (or its open refused as exclusive), told with the line
  // of an unserved adapter; every kRelistMs while such a slot is there.
  void LookAtSlotPorts();
  // Once, on stderr, when a look could not read the processes of other users.
  void TellUnseenPrograms();
  // A listing of every attached adapter (the serials, and the ports of those
  // without one): lines and start marks of adapters it misses go, and so
  // does a second adapter's line once one answers.
  void ForgetMissingAdapters(const QStringList& listed, const QStringList& unnamedPorts);
  // The process is a running back-end of this monitor's folder and map
  // prefix that no slot records.
  bool UnrecordedBackEnd(qint32 pid) const;
  // A back-end that died: started again when its slot is in use and its
  // process id is still recorded (the new id is recorded then), its record
  // showing no charger first, not while the fleet-location dialog holds the
  // back-ends; else the slot forgets its process, and a freed slot's settings
  // are cleared as the back-end would have.
  void RestartBackEnd(qint16 slot);
  // The end of a pass: the lamp off, "Ready", or how many charges wait on
  // this PC for the fleet database.
  void EndPass();
  // An arrival has settled: held while the fleet-location dialog holds the
  // back-ends, else the adapters are listed and back-ends started.
  void ArrivalSettled();
  void SaveRuntime(qint16 slot, const QString& usb, qint32 pid);
  void SetActivity(qint32 colour);
  void OpenMaps();
  void RemoveMaps();

  bool unloading_ = false;
  bool passBusy_ = false;
  QTimer* passEnd_ = nullptr;  // the rest of a pass's least duration
  qint64 passesEnded_ = 0;
  int waitingCharges_ = 0;     // charges and end marks kept on this PC, at the last count
  QString waitingUnreadable_;  // why they cannot be read now; "" when they can
  // Charges the running back-ends hold in memory only, and why, at the last
  // pass; and those of back-ends that had ended then, told in that pass.
  mDBOperations::ChargesInMemory heldInMemory_;
  // The waiting charges kept aside for want of their log, each with why.
  QStringList asideCharges_;
  // What the back-ends noted for the operator (a damaged local log), each a
  // tooltip line for a day.
  QStringList pendingNotes_;
  // The status bar's tooltip, one line each, in this order: the fleet, the
  // waiting charges, the charges held in memory, the charges set aside, the
  // back-ends' notes, then
  // the adapters that cannot be served (first their count, while the status
  // bar shows another text).
  void ShowStatusTip();
  QStringList StatusTipLines() const;
  // Trimmed adapter serial -> the line told about it; an adapter without a
  // serial number is told under its port, after a blank.
  QMap<QString, QString> toldAdapters_;
  // Adapters the last listing found held by another program or not opening,
  // while nothing serves them: listed again every kRelistMs while a slot is
  // free, so that each is served soon after it becomes usable.
  QSet<QString> waitingAdapters_;
  // Those of them held by another program: looked at again every kRelistMs
  // even while no slot is free, so that their lines follow their holders.
  QSet<QString> heldAdapters_;
  QElapsedTimer lastListing_;
  // Serials whose back-end ended at its start check while the adapter was
  // listed: no back-end is started for them until a listing misses them.
  QSet<QString> startMarked_;
  // Trimmed serial -> the line of an adapter the settings leave alone, while
  // it is listed; not counted among those that cannot be served.
  QMap<QString, QString> leftAlone_;
  // Words of LeaveAlone told as too long, each once.
  QSet<QString> toldLongWords_;
  // Slots' adapters whose line the last look at the slots' ports told; when
  // that look was.
  QSet<QString> slotHeld_;
  QElapsedTimer lastSlotLook_;
  // The processes of other users were said to be unseen.
  bool toldUnseen_ = false;
  // When the last serial adapter went (MonotonicMs): a back-end started
  // before it may have let its adapter go for that, not at its start check.
  std::optional<qint64> lastRemoval_;
  // "Ready", or what the last pass found kept on this PC for the fleet: the
  // charges held in memory only first, they are the most at risk.
  QString IdleStatusText() const;
  // "1 adapter cannot be served", "N adapters cannot be served".
  QString UnservedText() const;
  // Tells the charges that back-ends which have ended kept in memory only.
  void TellLostCharges(const QStringList& lost);
  // Reads the lists of charges held in memory: the count and the tooltip
  // brought up to date, the lost ones told.
  void LookAtChargesInMemory();
  // The quit question: the usual one, or the warning that charges held in
  // memory only will be lost, with their count and why they are held.
  QString QuitQuestion();
  // Arrivals whose settling time runs (each keeps an hourglass).
  int arrivalsSettling_ = 0;
  // An adapter arrived while the fleet-location dialog held the back-ends:
  // the adapters are listed when it hands over.
  bool arrivalHeld_ = false;
};
