// The back-end's one window, "Charger Monitor": the charger's name and
// activity lamp, the battery grid (one column per channel), the aux-port and
// charger grids, the charger picture with its new-firmware button, the hide
// button, the logo and the status bar. It also carries the window state that
// every part of the back-end shares (BackendWindowState).
//
// Sizes and positions are twips, colours Windows colour values.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "backend/backend_state.h"
#include "backend/cls_exclam_pic_button.h"
#include "backend/flex_grid.h"
#include "backend/image_list.h"
#include "charger_comm/qx_protocol.h"
#include "charger_logging/held_log.h"
#include "charger_logging/mdboperations_charge.h"
#include "charger_logging/mdboperations_qxlog.h"
#include "common/clstooltip.h"
#include "platform/device_watch.h"

class QUdpSocket;

// Colours of the grids and labels.
namespace BackendColours {
constexpr int32_t kFixedBack = 0xC0C0C0;      // header row and label column
constexpr int32_t kHeaderText = 0x400000;     // RGB 0,0,64
constexpr int32_t kLabelText = 0x8F6020;      // RGB 32,96,143; also the grid lines
constexpr int32_t kValueBack = 0x400000;      // RGB 0,0,64, a channel without battery
constexpr int32_t kValueText = 0xD4AE21;      // RGB 33,174,212
constexpr int32_t kGridEmptyArea = 0x624116;  // RGB 22,65,98; also the captions
constexpr int32_t kDigitalStatusBack = 0x186500;  // RGB 0,101,24
constexpr int32_t kAnalogStatusBack = 0x606060;   // RGB 96,96,96
constexpr int32_t kGradientBottom = 0xC37C00;     // RGB 0,124,195
}  // namespace BackendColours

// Back colour of a channel's status cell: the plain value colour without a
// battery, else green for a digital session and grey for an analog one.
int32_t StatusCellBackColour(int32_t phase, bool digitalSession);

class frmMain : public QWidget, public BackendWindowState {
  Q_OBJECT
 public:
  // Design size of the client area and the smallest outer size.
  static constexpr int32_t kDesignClientWidthTw = 11475;
  static constexpr int32_t kDesignClientHeightTw = 8460;
  static constexpr int32_t kMinWidthTw = 8400;
  static constexpr int32_t kMinHeightTw = 6900;
  // Width of a shown battery column and of the label column.
  static constexpr int32_t kBatteryColumnWidthTw = 1600;
  static constexpr int32_t kLabelColumnWidthTw = 1500;

  explicit frmMain(const BackendClock& clock = DefaultBackendClock(), QWidget* parent = nullptr);
  ~frmMain() override;

  // Status bar: panel 4 shows msg; panel 3 shows msg with the USB picture.
  // The status line (panel 4); while a lasting line shows, what comes is
  // shown once its time is over.
  void WriteStatusMsg(const QString& msg);
  // A line the poll's activity texts must not hide at once (a damaged local
  // log): shown for kLastingStatusSeconds at least, the whole line on the
  // panel's tooltip meanwhile.
  static constexpr int kLastingStatusSeconds = 10;
  void ShowLastingStatus(const QString& msg);
  void WriteUSBMsg(const QString& msg, bool usbok);
  // The mark of the faults that stand (none: hidden), each told whole on its
  // tooltip, one a line.
  void ShowFaults(const QStringList& faults);
  // The title of the process's boxes names the charger (model and serial),
  // or the slot while none is known.
  void NameBoxes(const QString& model, const QString& serial);
  // The charger stopped answering: its values turn grey and the monitor-link
  // record says no charger. Comes with the poll tick.
  void ChargerRemoved();

  // ---- Start-up, shutdown and the monitor link ----------------------------
  // The program's start, with its command line: the words after the program
  // name, each whole (see backend/backend_rules.h).
  void Form_Load(const QStringList& words);
  // The only way out: closes the child windows, shuts down, ends the process.
  void Form_Unload();
  // Ends the process at once, with the exit code (1 after a failed start, 0
  // otherwise); by default without running anything further of this process
  // (no pending event, no destructor). Tests put their own in.
  std::function<void(int)> EndProcess;

  // True when the back-end can run: maps, databases, grids and tips ready.
  bool InitBackEnd();
  // Opens the adapter UsbSerial names; true when it is open (NoDevice false).
  // After an open that found another program on the port the map timer
  // tries again only every kHeldRetryTicks ticks.
  bool CheckUsbCable();
  static constexpr int kHeldRetryTicks = 3;
  void ShutdownBackEnd();
  void cmdHide_Click();
  void imgLogo_Click();
  // Saves the window's top, left, width and height (twips) under the section
  // of the identified charger's model.
  void SaveWindowPosition();

  // Timer events: detection every second, poll every two seconds, monitor
  // link every second.
  void tmrCharger_Timer();
  void tmrRead_Timer();
  void tmrMap_Timer();
  void tmrPending_Timer();
  // True while a detection or poll tick is in a transaction with the charger:
  // it waits for replies in a local event loop, where other timers fire, and
  // nothing else may talk on the link until it ends.
  bool LinkTickInProgress() const { return detectBusy_ || pollBusy_; }
  // Runs a link transaction of a tick (it waits for the charger's reply while
  // events go on); meanwhile no battery's session changes, so the charge
  // records that wait for the fleet may be tried (tmrPending).
  template <typename Transaction>
  bool WhileAwaitingCharger(Transaction transaction) {
    awaitingCharger_ = true;
    const bool answered = transaction();
    awaitingCharger_ = false;
    return answered;
  }
  // A device went away; the slot is withdrawn when it was our adapter.
  void SysInfo1_DeviceRemoved(const platform::DeviceEvent& device);
  // The adapter UsbSerial names is attached: listed by the driver, whether it
  // can be opened or not. True too when the driver cannot list the adapters.
  bool AdapterAttached() const;
  // The adapter has gone: the record, the chart entries and the slot's
  // settings let it go, and the back-end ends.
  void WithdrawSlot();

  // ---- Charger display ----------------------------------------------------
  // Background of the activity lamp, painted at once. Colour value.
  void SetActivityColor(int32_t colour);
  void ShowChargerInfo();
  void ShowAuxStatus();
  // Empties rows 1 to last of the channel's column of grBat.
  void ClearBatteryColumn(int32_t Channel);

  // ---- The battery cycle of a poll tick ---------------------------------
  // Both passes over the eight channels: batteries noticed, read, their
  // sessions started, samples logged, datagrams sent; then the table of
  // batteries on charge refreshed.
  void ReadBatteries();
  // Reads and shows row Row (1 to 19) of the channel's column; with FullRead
  // also the battery's identity. Row -1 shows "Qualifying", row -2
  // "Qualification" and "Postponed".
  void ShowBatteryDetail(int16_t Channel, int16_t Row, bool FullRead);
  QString EstimateSocFromVoltage(int16_t Phase, int32_t Voltage, int32_t Current);
  // The battery answers a read of its relative state of charge.
  bool ReadBatteryWord13(int16_t Channel);
  // Kind 1 battery status, 2 pack status, 3 design capacity; 0 when the read fails.
  int32_t ReadBatteryStatusWord(int16_t Kind, int16_t Channel);
  // The logging step of one tick: a sample at most every 5 s while the phase
  // is active and for 300 s after; the charge marked complete at "Full".
  void LogBatterySample(int16_t Channel);
  // Rebuilds the channel table from the charge's own log for a charge that
  // resumes; ChargeId and LastSampleTime come from its batteries-on-charge row.
  void ResumeBatteryLog(int32_t Channel);
  // The table of batteries on charge, shared by every back-end of the machine.
  bool RTSDB_SearchBattery(int16_t Channel);
  void RTSDB_AddNewBattery(int16_t Channel);
  void RTSDB_RefreshBattery();
  void RTSDB_ClearBattery(int16_t Channel);
  // True, and last moved to now, when seconds or more passed since last.
  static bool RefreshDue(QDateTime& last, const QDateTime& now, int seconds);

  // ---- Charge records and the busy fleet database (frm_main_charges.cpp) --
  // Opens the fleet database for the charge records; a file another program
  // holds is noted, not shown, and opened again on a later tick.
  bool OpenFleetForCharges();
  // A write the fleet refused as read-only closes its connection: the engine
  // keeps a file it opened read-only so, and the next opening writes once the
  // share takes writes again.
  void CloseFleetRefusedAsReadOnly();
  // The charge record of the channel's new session: written now, or kept on
  // this PC as a local charge (ChargeId -key) and written on a later tick.
  void AddSessionChargeRecord(int16_t Channel, const mDBOperations::ChargeRecord& record);
  // The channel's charge reached "Full": its record is marked complete, now,
  // later, or with its row when that is still to be written.
  void EndSessionCharge(int16_t Channel);
  // Once per poll tick: the opening of the fleet, the local charges and end
  // marks that could not be written yet; the first write waits briefly, the
  // rest of the tick's do not.
  void WritePendingCharges();
  // At the back-end's end: one more try with the full wait; what still
  // cannot be written stays on this PC for the next back-end.
  void WritePendingChargesAtEnd();
  // The channel's session is over (battery out, another session, charger
  // gone): a local charge of it stays on this PC, without a session; the
  // samples of a charge that has no log file here are kept in memory.
  void LeaveSessionCharge(int16_t Channel);
  // A sample the channel's session logged (the session's sampleCount-th,
  // taken at at): noted for a charge whose samples are in no log file here.
  // refused: the sample's row when the channel table did not take it.
  void NoteHeldSample(int16_t Channel, qint32 sampleCount, const QDateTime& at, int16_t phase,
                      const QVariantList& refused);
  // Local charges and end marks this back-end has still to write.
  int PendingChargeWrites() const { return pendingWrites_; }

  // The firmware check of a poll tick on which the charger answered: at most
  // once a minute and not while the monitor's FwBusy is set; fills FwUnit,
  // shows or hides ExclamBtn and writes NewFirmware.
  void CheckFirmwareUpdate();

  // Grid builds, once per process, in this order.
  void SetupBatteryGrid();
  void SetupAuxGrid();
  void SetupChargerGrid();
  // Empties the texts of an inclusive cell range, row by row.
  void ClearGridRange(FlexGrid* grid, int32_t firstRow, int32_t lastRow, int32_t firstCol,
                      int32_t lastCol);
  // Text colour of every cell of an inclusive range.
  void SetGridCellRange(FlexGrid* grid, int32_t foreColour, int32_t firstRow, int32_t lastRow,
                        int32_t firstCol, int32_t lastCol);
  // Status cell of the channel's column (1 to 8) from its phase and its
  // digital-session flag.
  void PaintBatteryColumn(int16_t channel);
  void ResetBatteryColumnColours();
  // The layout rule; runs on every resize.
  void Form_Resize();

  // Header cell of a battery column: the chart button, normal or pressed.
  void SetChartButtonPicture(int16_t channel, bool normal);

  // ---- Battery grid under the mouse, chart viewers, datagrams -------------
  // The battery grid's mouse events; x and y in twips from the grid's top left
  // corner. A press on a channel's chart button and the release that follows,
  // wherever it is, start a chart viewer of that channel.
  void grBat_MouseDown(int Button, int Shift, float x, float y);
  void grBat_MouseUp(int Button, int Shift, float x, float y);
  void grBat_MouseMove(int Button, int Shift, float x, float y);
  // Result: the mouse is over the header cell of a battery column (the cell
  // under the mouse decides, not x and y).
  void HitTestBatteryHeader(float x, float y, bool& Result);
  // Writes the channel's chart-link entry, then starts a chart viewer on it.
  void OpenChartViewer(int16_t Channel);
  // The channel's battery values as one datagram to the port of the slot's
  // monitor-link record (see backend/battery_datagram.h).
  void SendBatteryDatagram(int16_t Channel);
  // The channel whose chart button is held down; 0 for none.
  int16_t PressedChannel = 0;
  // Cell of grBat under the mouse at its last event; -1 for none.
  int BatMouseRow = -1;
  int BatMouseCol = -1;

  // The tips of the three grids.
  void CreateGridTooltips();
  // Explanation of the channel's current charge phase for the status row's tip.
  QString BatteryStatusHint(int16_t Channel) const;

  // Binds ExclamBtn to picExclamation and the charger picture.
  void SetupExclamButton();
  // The new-firmware button: a press, then a release that counts as a click
  // opens the firmware upgrade window (or brings the open one forward).
  void picExclamation_MouseDown();
  void picExclamation_MouseUp();

  // Identification and display of a newly detected charger, with the battery
  // columns shaped to its channels; comes with the detection timer.
  void OnChargerDetected();
  // A charger identified on a bad link can come out with no channels: each
  // poll tick reads its information again until channels appear, and then
  // shows and publishes it once as a detection does.
  void RetryChargerChannels();

  // Controls.
  QLabel* lblTitle = nullptr;
  QLabel* lblActivity = nullptr;
  QLabel* lblBatt = nullptr;
  FlexGrid* grBat = nullptr;
  QLabel* lblAux = nullptr;
  FlexGrid* grAux = nullptr;
  QLabel* lblCharger = nullptr;
  FlexGrid* grCharger = nullptr;
  QLabel* imgCharger = nullptr;
  QLabel* picExclamation = nullptr;
  QToolButton* cmdHide = nullptr;
  QLabel* imgLogo = nullptr;
  QWidget* MainStatBar = nullptr;
  // Panels 1 to 4 of the status bar (entry 0 unused): date, time, USB, messages.
  std::array<QLabel*, 5> StatPanel{};
  QLabel* usbPicture = nullptr;  // the picture of panel 3
  QLabel* lblFault = nullptr;    // the mark of standing faults, before panel 4
  ImageList ImageList1;
  QTimer* tmrCharger = nullptr;
  QTimer* tmrRead = nullptr;
  QTimer* tmrMap = nullptr;
  // Between poll ticks, while charge records wait for the fleet: a try that
  // does not wait, so that a file held nearly all the time is met when it
  // is free for a moment, and the window never stalls on it.
  QTimer* tmrPending = nullptr;

  // The charger as the protocol layer last saw it.
  mQXProtocol::ChargerInfo ChargerInfo;
  // The link to the charger on the slot's adapter.
  mQXProtocol::ChargerLink ChargerLink;

  // Datagram socket; broadcast to wskRemoteHost:wskRemotePort, 0 = none sent.
  QUdpSocket* wskDataOut = nullptr;
  QHostAddress wskRemoteHost;
  quint16 wskRemotePort = 0;
  // Device arrivals and removals.
  platform::DeviceWatcher* SysInfo1 = nullptr;
  // The firmware windows while they are loaded.
  QPointer<QWidget> frmFwupdate;
  QPointer<QWidget> frmFwDnload;
  // The help file of the program (F1).
  QString HelpFile;
  // The window's help topic.
  static constexpr int32_t kHelpContextId = 22;

  std::unique_ptr<clsTooltip> BatTooltip;
  std::unique_ptr<clsTooltip> ChargerTooltip;
  std::unique_ptr<clsTooltip> AuxTooltip;
  std::unique_ptr<clsExclamPicButton> ExclamBtn;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The user cannot close the window; only Form_Unload ends the back-end.
  void closeEvent(QCloseEvent* event) override;
  // Sees every key before the controls do; setting KeyCode to 0 keeps the key
  // from them.
  virtual void Form_KeyDown(int& KeyCode, int Shift);

 private:
  void BuildControls();
  void UpdateClockPanels();
  void PlaceStatusBar();
  // Mouse events of grBat's viewport, handed on to the grBat_ handlers.
  void BatteryGridMouseEvent(QEvent* event);
  // Steps of the battery cycle.
  void StartBatterySession(int16_t Channel);
  void ReadBatteryRows(int16_t Channel, bool FullRead);
  // Board index (0 or 1) and channel on the board of a front channel, as the
  // battery commands want them.
  void BatteryAddress(int16_t Channel, int16_t* board, int16_t* channelOnBoard) const;
  // The channel's SamplingState in the chart link, written at once.
  void WriteSamplingState(int16_t Channel, bool logging);
  // Every channel's SamplingState in the slot's chart link cleared, written at once.
  void StopAllSampling();
  // Colours of lblTitle: the text colour on the title's dark back.
  void PaintTitle(int32_t textColour);
  // What OnChargerDetected does after reading the charger's information.
  void ShowIdentifiedCharger();
  // A sample database that reports itself damaged is made again once per
  // damage, and the channel tables of running charges are refilled from
  // their logs (frm_main_sampledb.cpp).
  void CheckSampleDatabase();
  void RemakeSampleDatabase();
  qint64 StoredChannelRows() const;

  bool centred_ = false;
  QTimer* clockPanels_ = nullptr;
  // Until when the lasting line holds the status line, and the last text
  // that came meanwhile.
  QDateTime lastingUntil_;
  QString afterLasting_;
  // Handlers that wait for the charger or a second keep their next tick out.
  bool detectBusy_ = false;
  bool mapBusy_ = false;
  bool pollBusy_ = false;
  bool awaitingCharger_ = false;
  bool unloading_ = false;
  // InitBackEnd failed: the process ends with exit code 1.
  bool startFailed_ = false;
  // The adapter serial of the command line, whole: the record holds only its
  // first ten characters.
  QString commandLineSerial_;
  // Map ticks to pass before the next open, while another program uses the
  // port.
  int heldTicksLeft_ = 0;
  // Set by a remake of the sample database; a damage reported again before
  // the remade file stored a row is the same damage, not made again.
  bool sampleDbRemade_ = false;
  qint64 rowsAfterRemake_ = 0;

  // The opening of the log and the batteries-on-charge row of a running
  // session whose charge has its ChargeId. A local log that cannot be made
  // leaves the samples in the channel table, held for the record.
  void StartChargeLog(int16_t channel, const mDBOperations::ChargeRecord& record);
  // One local charge into the fleet; false when the file stayed busy.
  bool WriteLocalCharge(const mDBOperations::LocalCharge& charge);
  // The fleet took the local charge as row id: its log, batteries-on-charge
  // row and running session move to that ID, and the local record goes. A
  // damaged local log gives what it still holds, what it lacks comes from
  // the samples held here and the running session's channel table, and it is
  // set aside (told once).
  bool LocalChargeTaken(const mDBOperations::LocalCharge& charge, qint32 id);
  // The damaged local log of charge, copied into the log of id, is told
  // once and set aside: a line on stderr and the status line, and a note in
  // Pending.dat that the monitor shows; false when it cannot be set aside.
  bool TellDamagedLog(const mDBOperations::LocalCharge& charge, qint32 id, const mDBOperations::LocalLogDamage& damage);
  // The samples of the local charge key that the log of id lacks, from the
  // channel table of its running session, into that log; each with the
  // phase its session noted (sessionPhases_), else (taken before this
  // process's session began) the phase of the log's row before it, else
  // the channel's phase now.
  bool FillFromRunningSession(qint32 key, qint32 id);
  // A local log missing at a look may be away for moments only (a person
  // looking at it, a file manager's cut and paste, a sync tool): the first
  // look at a missing log, by key, so that a later one tells how long it has
  // been away.
  QHash<qint32, QElapsedTimer> logAway_;
  // Whether the log of key has been missing at every look for
  // kLogAwayMs (the clock starts at this look when it is the first).
  bool LogAwayLong(qint32 key);
  // The local log of a waiting charge to be resumed is missing, not for long
  // yet: its session waits for it.
  bool LocalLogAway(qint32 key);
  // Copies of local logs that failed, by key: the next try not before its
  // back-off, doubled at each failure up to kCopyBackOffMaxMs.
  struct CopyBackOff {
    QElapsedTimer since;
    qint64 waitMs = 0;
  };
  QHash<qint32, CopyBackOff> copyBackOff_;
  bool CopyBackingOff(qint32 key) const;
  void BackOffCopy(qint32 key, qint64 ms);
  // One try of every write still to be made; false when the file stayed busy.
  // waitEach: every write waits the connection's wait, not only the first;
  // keptToo: end marks kept (their charge not in the fleet open now) too.
  bool TryPendingCharges(const QList<mDBOperations::LocalCharge>& charges, bool waitEach, bool keptToo);
  // The writes still to be made: local charges, end marks not kept, and
  // what only this process holds.
  int CountPendingWrites(const QList<mDBOperations::LocalCharge>& charges,
                         const QList<mDBOperations::PendingEndMark>& ends) const;
  int pendingWrites_ = 0;
  // End marks (by their row in Pending.dat) whose charge this process found
  // in no row of the fleet open now: tried once a poll tick.
  QSet<qint64> keptEnds_;
  // Key of the local charge each channel's running session logs (0: none).
  std::array<qint32, ::kChannelCount + 1> sessionKeys_{};
  // The record each channel's running session began with (no date: not
  // known, a resumed charge), which names its row in an end mark.
  std::array<mDBOperations::ChargeRecord, ::kChannelCount + 1> sessionRecords_{};
  // The phase each sample of each channel's running session takes in its
  // charge's log: what a log that lost rows is given again with them.
  std::array<mDBOperations::LogPhases, ::kChannelCount + 1> sessionPhases_{};

  // A charge whose samples are in no log file of this PC: Pending.dat took
  // no record of it (kept in memory only, key 0), or its local log could not
  // be made. Written from here into the fleet, or into Pending.dat and a
  // local log once the local folder takes them again.
  struct HeldCharge {
    qint32 key = 0;
    mDBOperations::ChargeRecord record;
    qint32 fleetId = 0;    // the fleet took its row; its log is still to be filled
    int16_t channel = 0;   // the channel of its running session; 0 once it is over
    mDBOperations::HeldLog log;
    // Its record is in a damaged Pending.dat, which gives it to no writer
    // now: written from here, its local log (key) the samples' first source.
    bool recordHeld = false;
    // Its local log was made, and is away (moved, removed, replaced) or
    // refused samples: the samples since then are held here, its log is
    // never made anew, and its record waits for it.
    bool logMade = false;
  };
  QList<HeldCharge> heldCharges_;
  // End marks that neither the fleet nor Pending.dat took, and local charges
  // whose end Pending.dat did not take.
  QList<mDBOperations::PendingEndMark> heldEnds_;
  // End marks this process put into Pending.dat and has not seen written:
  // put into the file at its place again when it changed.
  QList<mDBOperations::PendingEndMark> addedEnds_;
  // A mark the file took; a mark not taken is held.
  void AddEndMark(const mDBOperations::PendingEndMark& mark);
  QList<qint32> endedKeys_;
  HeldCharge* HeldOnChannel(int16_t channel);
  HeldCharge* HeldOfKey(qint32 key);
  void DropHeld(const HeldCharge* held);
  // The monitor's list of what this process alone holds (ListChargesInMemory):
  // the charges and samples held here, and the end marks only this process
  // holds. Written again only when it changed.
  void ListHeldCharges();
  QStringList listedHeld_;
  QString listedReason_;
  // The local log of the channel's running charge follows its file: at each
  // sample the file at its name must be the one its connection is on. One
  // that is away, removed or replaced has its connection closed before
  // anything opens the name, and its samples held (HoldLogSamples); the log
  // at its name again (put back, written back by a sync tool) is opened
  // again and made whole from what is held and the channel table.
  void FollowChargeLog(int16_t channel);
  // The local log of the channel's charge key refused a sample (why).
  void ChargeLogRefused(int16_t channel, const localdb::DbError& why);
  // The content of the channel's local log is not what this process left
  // (counts: its header's count, and the one this process committed): an
  // older copy of it written over it in place is made whole again from the
  // samples held here and the channel table, told once; a file whose rows
  // are not the session's samples is set aside and the log made again from
  // them. Until that succeeds the samples are held, and it is tried again at
  // the next sample.
  void MakeLogWhole(int16_t channel, qint32 key, const mDBOperations::LogCounts& counts);
  HeldCharge* HoldLogSamples(int16_t channel, qint32 key, const localdb::DbError& why);
  // The held charge's log into the log of id (a fleet ID, or -key); told.
  bool FillHeldLog(const HeldCharge& held, qint32 id, mDBOperations::LocalLogDamage* damage = nullptr);
  // A running session goes on under id: its ChargeId, its log and its
  // batteries-on-charge row.
  void ContinueSessionAs(int16_t channel, qint32 id, const mDBOperations::ChargeRecord& record);
  // A held charge into the fleet (false when the file stayed busy), and the
  // charges kept in memory into Pending.dat when it takes them again.
  bool WriteHeldCharge(HeldCharge& held);
  // firstWaitMs: how long the first write waits for another program's.
  void StoreHeldCharges(int firstWaitMs = localdb::kShortBusyTimeoutMs);
  // The end of a local or fleet charge, kept on this PC or in memory.
  void KeepEndMark(const mDBOperations::PendingEndMark& mark);
  // The charge held here reached "Full": its row is written complete, or
  // marked so when it is there already.
  void EndHeldCharge(HeldCharge& held);
  // A waiting charge resumed on this back-end: its local log is there or made
  // now from the samples held for it; false when it cannot be.
  bool LocalLogReady(qint32 key);
  // A waiting charge resumed on channel whose record a damaged Pending.dat
  // still shows, with its local log here: held, with that record, until
  // the fleet takes it. False when it cannot be resumed so.
  bool ResumeFromDamagedFile(int16_t channel, qint32 key);
  // The fleet exists, but its opening found it busy, or its connection was
  // closed after a read-only refusal: it is opened again on a later tick.
  bool fleetDeferred_ = false;
  // Whether a session of this process logs under the local key, and on
  // which channel (0: none).
  bool SessionRuns(qint32 key) const;
  int16_t SessionChannel(qint32 key) const;
  // The samples that prove the rows of a damaged local log of the earlier
  // form: those held here and the running session's channel table.
  std::function<mDBOperations::KnownSamples()> KnownSamplesOf(qint32 key);
  static QString ChargeText(const mDBOperations::ChargeRecord& record);
  // The charge an end mark is for; the charge of the local key, as this
  // process knows it.
  static QString EndText(const mDBOperations::PendingEndMark& mark);
  QString LocalChargeText(qint32 key) const;
  // Pending.dat changed under this process: the records of the charges it
  // runs under local keys, of those it was to write that still have their
  // local log, and of those whose samples it holds, are added to the file at
  // its place again (told once); false while one is still to go.
  bool RestoreSessionRecords();
  bool restoreRecords_ = false;
  // The records this process was to write at its last tick.
  QList<mDBOperations::LocalCharge> knownCharges_;
  // The session on channel goes on under the local key to (its record is
  // there): its log is renamed, its batteries-on-charge row follows.
  bool MoveSessionToKey(int16_t channel, qint32 from, qint32 to);
};
