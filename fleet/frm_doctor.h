// The Ziravav Uvudoz window: one stored charge of one battery, its identity,
// the results of the charge analysis in 26 boxes grouped in six frames, the
// battery's status registers as flag labels, and the Analyze command.
//
// Positions and sizes are twips (common/form_geometry.h); colours Windows
// colour values (red + 256 * green + 65536 * blue). The window reads and
// writes the charge's Datalog row through a connection of its own to the
// fleet database, so that closing the fleet window (which closes the common
// fleet connection and its recordsets) leaves it working.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "common/local_db.h"
#include "common/recordset.h"
#include "fleet/doctor_analysis.h"

class Framez;
class QLabel;
class QLineEdit;
class QMovie;
class QToolButton;
class clsTooltip;

class frmDoctor : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBoxes = 26;
  static constexpr int kCaptions = 24;
  static constexpr int kFrames = 6;
  static constexpr int kBatFlags = 11;   // lBatStat 1 to 11
  static constexpr int kPackFlags = 8;   // lPackStat 1 to 8
  static constexpr int kPictures = 25;   // ImagePic 1 to 25

  // Shows the window for the charge SelectedSessionId; an open window only
  // comes to the front and keeps its charge. Null, after a message, when the
  // charge cannot be read.
  static frmDoctor* ShowDoctor(QWidget* owner = nullptr);
  // Closes the window when it is open. During an analysis it closes when the
  // run ends, and the run's results are not stored (the fleet database is
  // going away: exit or a move of the fleet).
  static void CloseIfOpen();
  static frmDoctor* Instance();
  ~frmDoctor() override;

  // ---- Window state ---------------------------------------------------------
  localdb::Connection dbSession;  // the window's own connection to the fleet database
  localdb::Recordset rsSession;   // Datalog filtered to the charge's ID
  bool bAnalysed = false;
  bool bUnknownModel = false;
  bool bChgEnd = false;
  doctor::PhaseStats Phase{};
  std::unique_ptr<clsTooltip> oTip;

  // ---- Controls -------------------------------------------------------------
  QLabel* imgBatPic = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* lblModel = nullptr;
  QLabel* lblSerno = nullptr;
  QLabel* lblChgdate = nullptr;
  QLabel* lblFinished = nullptr;
  QToolButton* cmdGo = nullptr;
  Framez* Framez1[kFrames] = {};
  QLineEdit* tField[kBoxes] = {};
  QLabel* lblCaption[kCaptions] = {};
  QLabel* lblBStatus = nullptr;  // "B-Status:"
  QLabel* lblPStatus = nullptr;  // "P-Status:"
  QLabel* lBatStat[kBatFlags + 1] = {};    // 1 to 11 used
  QLabel* lPackStat[kPackFlags + 1] = {};  // 1 to 8 used
  QWidget* frRun = nullptr;
  QLabel* Animation1 = nullptr;
  QLabel* lblAction = nullptr;

  // ---- Procedures -------------------------------------------------------------
  void ShowAnalysisResults();
  void RedrawFrames();
  void InitFieldTooltips();
  void SetStatusFlagLabel(QLabel* label, bool set);
  void SetFieldAlarmColor(QLineEdit* box, bool alarm);
  void SetFieldNotAvailable(QLineEdit* box);
  void ShowCapacityLossRating();

  // The Analyze command and the run of the analysis on the open log slot 1;
  // its pauses keep to the command's schedule (null: one of its own).
  void cmdGo_Click();
  bool AnalyzeChargeSession(mLibrary::WaitSchedule* schedule = nullptr);
  // An analysis is running.
  bool Running() const { return running_; }

  // Picture 1 to 25 of the battery pictures for a model and serial number.
  static qint16 GetBatteryPictureIndex(const QString& model, const QString& serial);
  // Picture 1 to 25 (100 x 80 pixels); null outside.
  static QPixmap ImagePic(int index);
  // The help text of box 0 to 25, lines broken by CR LF; "" outside.
  static QString GetFieldTooltipText(int index);
  // "no error" for 0, else the error names of bits 2, 4 and 5.
  static QString ErrorBitsToText(qint16 bits);

  // Colours of a box as shown: background and text.
  static qint32 BoxBackColour(const QLineEdit* box);
  static qint32 BoxTextColour(const QLineEdit* box);
  // Colours of a label as shown.
  static qint32 LabelBackColour(const QLabel* label);
  static qint32 LabelTextColour(const QLabel* label);

 protected:
  explicit frmDoctor(QWidget* owner);
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  // False, after a message, when the charge cannot be read.
  bool Form_Load();
  void Form_Unload();
  // Reads a column of the charge row, a null as 0.
  double Num(const char* column) const;
  void ResetBox(int index);
  void SetBoxColours(QLineEdit* box, qint32 back, qint32 text);
  void HideProgress(QMovie* movie, const QString& animationFile, mLibrary::WaitSchedule& pauses);

  qint32 sessionId_ = 0;
  bool running_ = false;
  bool closePending_ = false;  // a close came during a run
  bool discardRun_ = false;    // the fleet database goes away: store nothing
  bool unloaded_ = false;
};
