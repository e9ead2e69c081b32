// The monitor's "Battery Fleet" window: the tree of battery models and
// batteries on the left, the charge sessions of the chosen battery in a grid
// on the right, and below the grid the chart of the marked session in the
// chart control KvBatChart of libGlimora.so.
//
// Positions and sizes are twips (common/form_geometry.h); colours Windows
// colour values. The window reads the fleet database through the common
// library's fleet connection (mDBOperations::OpenFleetDB) from load to close,
// and never more rows than it shows: the tree asks for the distinct batteries
// under the session filter, a grid fill for one battery's charges.
#pragma once

#include <QDate>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>

#include "common/recordset.h"

class KvBatChart;
class clsTooltip;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QTableWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// The ID of the charge handed to the Ziravav Uvudoz (0 = none).
extern qint32 SelectedSessionId;

namespace fleet {

// Shows the Ziravav Uvudoz for SelectedSessionId (fleet/frm_doctor.h); an
// open one comes to the front with the charge it has.
void ShowDoctor(QWidget* owner);

// The part of a window's title bar, in pixels, that must lie on one screen
// for the window to be seen and dragged.
inline constexpr QSize kReachableTitle{100, 20};
bool TitleBarOnScreen(const QRect& titleBar, const QList<QRect>& screens);

// The tree's statement: the distinct batteries (model and serial trimmed of
// blanks, any letter case) with the number of their charges, in the order of
// model and serial, under where (a filter's " WHERE ..." or "").
QString BatteryTreeSql(const QString& where);
// The grid's statement: the charges of one battery (an empty serial: all of
// the model), oldest first, under where; its values go into binds after
// those of where.
QString SessionGridSql(const QString& model, const QString& serial, QString where, QVariantList& binds);

// Picture positions 1 to 18 of the tree's image list.
qint16 GetModelNodeImage(const QString& model);
qint16 GetBatteryNodeImage(const QString& model, const QString& serial);
// A model's battery pictures: for serials ending below 25, and from 25 on.
struct BatteryPictures {
  qint16 early;
  qint16 late;
};
BatteryPictures GetBatteryPictures(const QString& model);
// The number of the serial's last two characters is 25 or more.
bool IsLateSerial(const QString& serial);
qint32 GetModelNodeColor(const QString& model);

// The grid's charge time: "n/c" for 0 s, else hours (all of them, also past
// 24), minutes and seconds, "hh:mm:ss".
QString FormatChargeTime(qint64 seconds);

// The session filter from the filter panel's entries, each part present only
// when its entry is: serial mask (trimmed; "*" appended, so a mask without
// wildcards matches the serials beginning with it), first and last charge day
// (null = not chosen; the whole last day counts), cycle conditions (up to two,
// comma-separated, each an operator =, <>, <, >, <= or >= and a number, text
// after a second comma ignored) and completed charges only. False, with
// filter untouched, when a cycle condition is malformed.
bool BuildSessionFilter(const QString& serialMask, const QDate& from, const QDate& to,
                        const QString& cycles, bool completeOnly, localdb::Filter& filter);

// The help tips of the fleet windows: made for owner, 250 pixels wide, blue
// Arial 9 on light cyan, up 100 ms after the pointer stops and for 20 s.
std::unique_ptr<clsTooltip> CreateHelpTips(QWidget* owner);

// The help text of filter control 1 to 7; "" for another index.
QString GetFilterTooltipText(qint16 index);

// Dates of "Flt_from"/"Flt_to": the locale's short form with a four-digit
// year, so that a two-digit-year locale reads back the same day.
QString DateSettingText(const QDate& date);
QDate DateFromSetting(const QString& text);

// A date picker with a check box in front: no date while the box is cleared.
class CheckedDateEdit : public QWidget {
  Q_OBJECT
 public:
  explicit CheckedDateEdit(QWidget* parent);
  bool Checked() const;
  void SetChecked(bool checked);
  QDate Date() const;
  void SetDate(const QDate& date);
  // The chosen date, null while the box is cleared.
  QDate Value() const { return Checked() ? Date() : QDate(); }
  QCheckBox* Check() const { return check_; }
  QDateEdit* Edit() const { return edit_; }

 signals:
  // The date or the check box changed.
  void Changed();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCheckBox* check_;
  QDateEdit* edit_;
};

}  // namespace fleet

class frmFleet : public QWidget {
  Q_OBJECT
 public:
  // The one fleet window of the monitor, made and shown on first use.
  static frmFleet* ShowFleet(QWidget* owner = nullptr);
  // Closes the window when it is open (it saves its layout on the way).
  static void CloseIfOpen();
  static frmFleet* Instance();
  ~frmFleet() override;

  // After a Doctor analysis: refills the grid and brings the analysed charge
  // back into view, when the window is open and shows it.
  static void RefreshGrid_IfVisible();

  // ---- Window state -----------------------------------------------------
  bool DbOpen = false;
  bool DraggingH = false;
  bool DraggingV = false;
  QTreeWidgetItem* SelectedNode = nullptr;
  QString SelectedKey;
  bool SelectedExpanded = false;
  // Model and serial of that node (its item data), which the grid shows
  // again after a rebuild of the tree.
  QString SelectedModel;
  QString SelectedSerial;
  qint32 SelectedRow = 0;  // grid row of the marked charge, 0 = none
  qint32 DoctorRow = 0;
  // The session filter in force (empty = none); the filter panel sets it.
  localdb::Filter SessionFilter;
  std::unique_ptr<clsTooltip> oTip;

  // ---- Controls ---------------------------------------------------------
  QLabel* lblTitles[4] = {};
  QTreeWidget* trvFleet = nullptr;
  QWidget* picFilters = nullptr;
  QWidget* pbSplitterH = nullptr;
  QWidget* pbSplitterV = nullptr;
  QTableWidget* grLog = nullptr;
  QToolButton* cmdDoctor = nullptr;
  QToolButton* cmdRemoveRow = nullptr;
  KvBatChart* KvBatChart1 = nullptr;
  QLabel* lblSelect = nullptr;
  // The filter panel inside picFilters.
  QLabel* Label1[4] = {};
  QLineEdit* tfltSerno = nullptr;
  fleet::CheckedDateEdit* dtFrom = nullptr;
  fleet::CheckedDateEdit* dtTo = nullptr;
  QLineEdit* tfltCycles = nullptr;
  QCheckBox* chkComplete = nullptr;
  QToolButton* cmdApply = nullptr;  // pressed = filters on
  QToolButton* cmdReset = nullptr;

  // ---- Layout (fleet window layout and settings) --------------------------
  void LoadFormLayout();
  void SaveFormLayout();
  // A window whose title bar lies on no screen goes to the middle of the
  // primary screen.
  void KeepReachable();
  void ArrangeHorizontalSplit();
  void ArrangeVerticalSplit();
  void Form_Resize();
  void pbSplitterH_MouseDown(Qt::MouseButton button);
  void pbSplitterH_MouseMove(double xTw);
  void pbSplitterH_MouseUp(Qt::MouseButton button);
  void pbSplitterV_MouseDown(Qt::MouseButton button);
  void pbSplitterV_MouseMove(double yTw);
  void pbSplitterV_MouseUp(Qt::MouseButton button);

  // ---- Tree -------------------------------------------------------------
  void FillBatteryTree();
  void trvFleet_NodeClick(QTreeWidgetItem* node);
  // The grid for the node clicked last: its battery's charges, those of the
  // model "Unknown", or none for another model.
  void ShowSelectedSessions();
  // The node of that key, or null.
  QTreeWidgetItem* FindNode(const QString& key) const;
  // Roles of a node's item data: model and serial as shown, and the key
  // (the names with their commas escaped).
  enum NodeRole { KeyRole = Qt::UserRole + 1, ModelRole, SerialRole };

  // ---- Grid, chart and actions ----------------------------------------------
  void SetupSessionGrid();
  void FillSessionGrid(const QString& model, const QString& serial);
  void ShowSessionGrid(bool show);
  // Row 0 is the header row, session rows are 1 to GridRows() - 1.
  int GridRows() const;
  QString TextMatrix(int row, int col) const;
  QString PictureKey(int row, int col) const;
  int CurrentRow() const;
  void SetCurrentRow(int row);
  void grLog_Click();
  // endRow: the row the mouse selection ends on (the release point's row);
  // inHeader: the release point lies in the header row.
  void grLog_MouseUp(int endRow, bool inHeader);
  bool IsPointInHeaderRow(double xTw, double yTw) const;
  void ShowSelectedSession();
  void cmdDoctor_Click();
  void cmdRemoveRow_Click();

  // ---- Session filters ------------------------------------------------------
  void CreateFilterTooltips();
  static QString GetFilterTooltipText(qint16 index) { return fleet::GetFilterTooltipText(index); }
  void ApplySessionFilters();
  void LoadSessionFilters(bool reset);
  void SaveSessionFilters();
  void cmdApply_Click();
  void cmdReset_Click();
  // Each applies the filters only while cmdApply is pressed.
  void FilterControl_Change();

 protected:
  explicit frmFleet(QWidget* owner);
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void Form_Load();
  void Form_Unload();
  // Selects columns 2 to 10 of a session row (the row's highlight).
  void SelectSessionColumns(int row);
  void SetHighlight(bool on);
  // Whether the charge of that ID is still being logged on a charger, as the
  // table of batteries on charge tells; Unknown, with the reason and the file,
  // when that table cannot be read.
  enum class Logging { No, Yes, Unknown };
  static Logging IsChargeBeingLogged(qint32 id, QString* reason);
  // Deletes the Datalog row of that ID; false (error shown) when the file
  // refuses. A row already gone counts as deleted.
  bool DeleteChargeRecord(qint32 id);
  void SaveColumnWidths();
  void BuildFilterPanel();
  void SetCyclesColour(qint32 colour);

  bool unloaded_ = false;
  bool filterRejected_ = false;  // the last ApplySessionFilters was refused
  int currentRow_ = 0;  // the grid's current row, 0 = header
};
