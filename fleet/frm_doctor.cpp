// The Ziravav Uvudoz window: its controls, opening on a charge, the result
// boxes and their colours, the battery pictures and the box tooltips.
#include "fleet/frm_doctor.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "common/clstooltip.h"
#include "common/form_geometry.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/mnumberconversion.h"
#include "common/ui_services.h"
#include "fleet/frm_fleet.h"
#include "fleet/framez.h"

using namespace formgeometry;

// Registers the embedded resource set from which the window icon, the button icon and the battery
// pictures are loaded by their ":/doctor/..." paths. Q_INIT_RESOURCE has to be used outside any
// namespace, which is why this wrapper sits at file scope.
static void InitDoctorResources() { Q_INIT_RESOURCE(orvane_doctor); }

namespace {

// The one doctor window. QPointer turns null by itself once the widget is deleted, and
// WA_DeleteOnClose deletes the widget after an accepted close, so a null here means a fresh window
// must be built.
QPointer<frmDoctor> gDoctor;

// The window's client size in twips. The constructor converts it to pixels with
// mLibrary::TwipsToPixels for a fixed window size.
constexpr double kClientWidth = 12975, kClientHeight = 7665;
// Colours are Windows colour values (red + 256 * green + 65536 * blue), so pure red is 0x0000FF
// and pure blue 0xFF0000.
constexpr qint32 kWhite = 0xFFFFFF;
constexpr qint32 kBlack = 0x000000;
constexpr qint32 kRed = 0x0000FF;          // RGB(255,0,0)
constexpr qint32 kGreen = 0x00DC00;        // RGB(0,220,0)
constexpr qint32 kGrey = 0x808080;         // RGB(128,128,128)
constexpr qint32 kYellow = 0x00FFFF;       // RGB(255,255,0)
constexpr qint32 kBlue = 0xFF0000;         // RGB(0,0,255)
constexpr qint32 kCaptionColour = 0x624116;  // RGB(22,65,98)
constexpr qint32 kFrameCaption = 0x404040;   // RGB(64,64,64)
// The background of the hidden frRun box.
constexpr qint32 kRunBack = 0xF0F0F0;        // the window background colour
// Passed to mLibrary::PaintGradient together with kWhite and kBandSplitTwips when the window
// loads.
constexpr qint32 kBandRed = 0x0000FF;        // the top band's first colour
constexpr qint32 kBandSplitTwips = 600;

// Ratings of the capacity loss per cycle beyond the tenth.
constexpr qint32 kVeryGood = 0x00FF00;  // RGB(0,255,0)
// ShowCapacityLossRating picks one of these by the loss rate per cycle: up to 0.06 is very good,
// up to 0.1 good, up to 0.15 fair, anything above that bad.
constexpr qint32 kGood = 0x00FFB4;      // RGB(180,255,0)
constexpr qint32 kFair = 0x0096FF;      // RGB(255,150,0)
constexpr qint32 kBad = 0x0000FF;       // RGB(255,0,0)

// The separator between the lines of the box tooltips.
const QString kCrLf = QStringLiteral("\r\n");

// Where each Framez1 frame sits. All values are twips relative to the window, and SetGeometryTw
// converts them.
struct FrameDef {
  const char* caption;
  double left, top, width, height;
};
// By Framez1 index.
const FrameDef kFrameDefs[frmDoctor::kFrames] = {
    {"1. Pre-charge", 120, 1440, 4095, 3225},
    {"2. Constant-Current charge", 4440, 1440, 4095, 3225},
    {"3. Constant-Voltage charge", 8760, 1440, 4095, 3225},
    {"4. Charge Summary", 120, 4800, 4095, 2730},
    {"Battery initial registry", 8760, 4800, 4095, 2730},
    {"5. Battery health", 4440, 4800, 4095, 2730},
};

// Places one result box and its caption. box indexes both tField and lblCaption, and frame indexes
// Framez1.
struct BoxDef {
  int box;
  int frame;
  // The box top is kRowTop + kRowStep * row, in twips inside the frame. Row 2, for example, gives
  // 360 + 960 = 1320.
  int row;  // top to bottom in its frame
  const char* caption;
};
// The rows are not in box order. In the summary frame, box 16 is row 0 and boxes 14 and 15 are
// rows 1 and 2. No entry uses the registry frame (index 4); its boxes 24 and 25 are built
// separately in BuildControls.
const BoxDef kBoxDefs[frmDoctor::kCaptions] = {
    {0, 0, 0, "Elapsed time:"},          {1, 0, 1, "Charge received (mAh):"},
    {2, 0, 2, "Errors occurred:"},       {3, 1, 0, "Elapsed time:"},
    {4, 1, 1, "Charge received (mAh):"}, {5, 1, 2, "Errors occurred:"},
    {6, 1, 3, "Final State of Charge:"}, {7, 1, 4, "Average imbalance (mV):"},
    {8, 1, 5, "Imbalance trend:"},       {9, 2, 0, "Elapsed time:"},
    {10, 2, 1, "Charge received (mAh):"}, {11, 2, 2, "Errors occurred:"},
    {12, 2, 3, "Average imbalance (mV):"}, {13, 2, 4, "Imbalance trend:"},
    {14, 3, 1, "Total charge time:"},    {15, 3, 2, "Total charge (mAh):"},
    {16, 3, 0, "Initial state of charge:"}, {17, 3, 3, "Final State of charge:"},
    {18, 3, 4, "CC-CV charge ratio:"},   {19, 5, 0, "Design capacity (mAh):"},
    {20, 5, 1, "FCC:"},                  {21, 5, 2, "Cycle counter:"},
    {22, 5, 3, "Capacity Loss:"},        {23, 5, 4, "State of health:"},
};
// A box runs from 2160 to 3855 twips inside its 4095-twip-wide frame.
constexpr double kBoxLeft = 2160, kBoxWidth = 1695, kBoxHeight = 360;
// Row 0 starts at 360 twips, and row 5 at 360 + 5 * 480 = 2760, ending at 3120, inside the
// 3225-twip height of the tallest frames.
constexpr double kRowTop = 360, kRowStep = 480;

// The captions of lBatStat[1] to lBatStat[11], taken at index k - 1. ShowAnalysisResults
// overwrites the eleventh with the error nibble it reads.
const char* const kBatFlagCaptions[frmDoctor::kBatFlags] = {
    "OCA", "TCA", "OTA", "TDA", "RCA", "RTA", "INIT", "DSG", "FC", "FD", "Err 0x00"};
// The Smart Battery BatteryStatus bit behind lBatStat 1 to 10.
const int kBatFlagBits[10] = {15, 14, 12, 11, 9, 8, 7, 6, 5, 4};
// The captions of lPackStat[1] to lPackStat[8]. Flag k shows bit 8 - k of the pack status, so PRES
// is bit 7 and CVUV bit 0.
const char* const kPackFlagCaptions[frmDoctor::kPackFlags] = {
    "PRES", "EDV2", "SEALED", "VDQ", "AFEFail", "PFFlag", "CVOV", "CVUV"};

// A picture's model names; the first table row whose names hold the model wins.
struct PictureRow {
  // Upper-case model names. GetBatteryPictureIndex compares them with the trimmed, upper-cased
  // model.
  QStringList models;
  // The picture indices used when the number that opens the serial's last two characters is 25 or
  // more (big), or below 25 (small).
  qint16 big, small;
};
// A function-local static, so the table is built once, on the first lookup.
const QList<PictureRow>& PictureTable() {
  static const QList<PictureRow> table = {
      {{"ZYK01", "ZYK02", "ZYK03", "ZYK04", "ZYK06", "ZYK07", "ZYK08"}, 9, 1},
      {{"ZYK05"}, 10, 2},
      {{"ZYK09", "ZYK10", "ZYK13", "ZYK14"}, 11, 3},
      {{"ZYK11", "ZYK12"}, 8, 7},
      {{"ZYK15"}, 10, 10},
      {{"ZYK16", "ZYK17"}, 8, 8},
      {{"ZYK18", "VHK19"}, 12, 12},
      {{"ZYK20", "VHK21"}, 13, 13},
      {{"ZYK22", "VHK23"}, 14, 14},
      {{"ZYK24", "VHK25"}, 15, 15},
      {{"ZYK26", "VHK27"}, 16, 16},
      {{"ZYK28", "VHK29"}, 17, 17},
      {{"ZYK30", "VHK31"}, 18, 18},
      {{"ZYK32", "VHK33"}, 19, 19},
      {{"ZYK34", "VHK35"}, 20, 20},
      {{"ZYK36", "ZYK37", "VHK38"}, 21, 21},
      {{"ZYK39", "ZYK40", "VHK41"}, 22, 22},
      {{"ZYK42", "VHK43"}, 23, 23},
      {{"ZYK44", "VHK45"}, 24, 24},
      {{"ZYK46", "VHK47"}, 25, 25},
  };
  return table;
}

// Format "0": a whole number, halves away from zero.
QString Whole(double value) { return QString::number(static_cast<qint64>(std::round(value))); }
// Format "0.0".
QString OneDecimal(double value) { return QString::number(value, 'f', 1); }
// Format "hh:mm:ss" of a number of seconds, hours wrapping after 24.
QString TimeText(double seconds) { return doctor::SampleTimeText(static_cast<qint32>(seconds)); }

// Every label made here has a translucent background, so the window's painted gradient or its
// frame shows behind the text. The name becomes the widget's objectName.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setAttribute(Qt::WA_TranslucentBackground);
  return label;
}

}  // namespace

// ---- Opening and closing ------------------------------------------------------

frmDoctor* frmDoctor::Instance() { return gDoctor.data(); }

// Returns the existing window, brought to the front, or builds and loads a new one. It returns
// nullptr when loading fails, so callers must check the result.
frmDoctor* frmDoctor::ShowDoctor(QWidget* owner) {
  // A window closed but not yet deleted is not shown again.
  if (gDoctor && gDoctor->unloaded_) {
    // The window has already run Form_Unload. Its deletion is left to the event loop, and a new
    // window is built below.
    gDoctor->deleteLater();
    gDoctor = nullptr;
  }
  if (!gDoctor) {
    auto* w = new frmDoctor(owner);
    // Form_Load has already told the user why it failed. The destructor calls Form_Unload, which
    // closes any session or record set that did open.
    if (!w->Form_Load()) {
      delete w;
      return nullptr;
    }
    // The pointer is stored only after a successful load, so Instance never returns a half-loaded
    // window.
    gDoctor = w;
    // Only a newly built window is centred; a reused one keeps its position.
    CentreOnScreen(w);
  }
  gDoctor->show();
  gDoctor->raise();
  gDoctor->activateWindow();
  return gDoctor.data();
}

// Asks the open window to close. While an analysis runs, closeEvent refuses the close, so the run
// is first marked for discarding and the close is remembered until the run ends.
void frmDoctor::CloseIfOpen() {
  if (!gDoctor) return;
  // Set before close(), because closeEvent only records a pending close while running_ is true.
  if (gDoctor->running_) gDoctor->discardRun_ = true;
  gDoctor->close();
}

frmDoctor::frmDoctor(QWidget* owner) : QWidget(nullptr) {
  InitDoctorResources();
  // No parent: closing the fleet window that opens it must not delete it
  // under a running analysis.
  (void)owner;
  // CustomizeWindowHint keeps only the listed hints, giving a fixed-size dialog with a title and a
  // close button but no minimise or maximise buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // After an accepted close the widget deletes itself, and gDoctor becomes null.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("frmDoctor"));
  setWindowTitle(QStringLiteral("Ziravav Uvudoz"));
  setWindowIcon(QIcon(QStringLiteral(":/doctor/icon.png")));
  // Fixed in pixels from the twip client size, so the twip layout of BuildControls always fits.
  setFixedSize(mLibrary::TwipsToPixels(kClientWidth), mLibrary::TwipsToPixels(kClientHeight));
  // The controls are built empty; Form_Load fills them from the database.
  BuildControls();
}

// Form_Unload is guarded by unloaded_, so releasing here after closeEvent has done so does
// nothing.
frmDoctor::~frmDoctor() { Form_Unload(); }

void frmDoctor::closeEvent(QCloseEvent* event) {
  // Nothing of the window may go while the analysis uses it: it closes when
  // the run ends.
  if (running_) {
    // Records the request so that the close can happen once the analysis finishes.
    closePending_ = true;
    event->ignore();
    return;
  }
  // Releases the tooltips and the database before the close goes on and WA_DeleteOnClose deletes
  // the widget.
  Form_Unload();
  QWidget::closeEvent(event);
}

// Runs at most once, whether from closeEvent or the destructor. The record set, opened on
// dbSession, is closed before the session itself.
void frmDoctor::Form_Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  oTip.reset();
  rsSession.Close();
  dbSession.Close();
}

// ---- Controls -----------------------------------------------------------------

void frmDoctor::BuildControls() {
  const QFont narrow975 = FormFont(QStringLiteral("Arial Narrow"), 9.75, true);
  const QFont narrowBig = FormFont(QStringLiteral("Arial Narrow"), 15.75, true);
  const QFont narrow12 = FormFont(QStringLiteral("Arial Narrow"), 12, true);
  const QFont arial825 = FormFont(QStringLiteral("Arial"), 8.25, false);

  // An empty picture label. Form_Load gives it a pixmap chosen from the model and serial.
  imgBatPic = MakeLabel(this, "imgBatPic", QString());
  imgBatPic->setAlignment(Qt::AlignCenter);
  SetGeometryTw(imgBatPic, 240, 120, 1695, 1215);

  // "Model:" and "Serial no.:" end just before their values at 3240.
  const auto rightLabel = [this](const char* name, const char* text, double top) {
    // These labels are right-aligned from 2280 over 915 twips, so they end at 3195, just before
    // the values that start at 3240.
    QLabel* l = MakeLabel(this, name, QLatin1String(text));
    l->setFont(FormFont(QStringLiteral("Arial"), 8.25, true));
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    SetGeometryTw(l, 2280, top, 915, 255);
    return l;
  };
  Label2 = rightLabel("Label2", "Model:", 285);
  Label3 = rightLabel("Label3", "Serial no.:", 690);
  // Ends at 5880 + 1275 = 7155, just before the date and end-state labels at 7200.
  Label1 = MakeLabel(this, "Label1", QStringLiteral("Charge session:"));
  Label1->setFont(FormFont(QStringLiteral("Arial"), 8.25, true));
  SetGeometryTw(Label1, 5880, 285, 1275, 255);

  lblModel = MakeLabel(this, "lblModel", QString());
  lblModel->setFont(narrowBig);
  // Spans 3240 to 5840, just left of Label1 at 5880.
  SetGeometryTw(lblModel, 3240, 190, 2600, 420);
  lblSerno = MakeLabel(this, "lblSerno", QString());
  lblSerno->setFont(narrowBig);
  SetGeometryTw(lblSerno, 3240, 590, 2600, 420);
  lblChgdate = MakeLabel(this, "lblChgdate", QString());
  lblChgdate->setFont(narrow12);
  // Only a position is set here. Form_Load sizes the label with adjustSize once its text is known.
  SetLeftTw(lblChgdate, 7200);
  SetTopTw(lblChgdate, 255);
  lblFinished = MakeLabel(this, "lblFinished", QString());
  lblFinished->setFont(narrow12);
  SetLeftTw(lblFinished, 7200);
  SetTopTw(lblFinished, 600);

  cmdGo = new QToolButton(this);
  cmdGo->setObjectName(QStringLiteral("cmdGo"));
  cmdGo->setText(QStringLiteral("Analyze"));
  cmdGo->setIcon(QIcon(QStringLiteral(":/doctor/analyze.png")));
  cmdGo->setIconSize(QSize(48, 48));
  cmdGo->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  cmdGo->setFont(FormFont(QStringLiteral("Arial Narrow"), 14.25, true));
  {
    // The white caption needs a dark face to be read.
    QPalette pal = cmdGo->palette();
    // Both colours go into the palette because the button draws its face from Button and its
    // caption from ButtonText.
    pal.setColor(QPalette::Button, mLibrary::WinColour(kCaptionColour));
    pal.setColor(QPalette::ButtonText, mLibrary::WinColour(kWhite));
    cmdGo->setPalette(pal);
  }
  cmdGo->setToolTip(QStringLiteral("Analyze this battery"));
  // 11400 + 1215 = 12615 twips, inside the 12975-twip client width.
  SetGeometryTw(cmdGo, 11400, 120, 1215, 1215);
  connect(cmdGo, &QToolButton::clicked, this, &frmDoctor::cmdGo_Click);

  for (int f = 0; f < kFrames; ++f) {
    const FrameDef& d = kFrameDefs[f];
    auto* frame = new Framez(this);
    frame->setObjectName(QStringLiteral("Framez1_%1").arg(f));
    SetGeometryTw(frame, d.left, d.top, d.width, d.height);
    // The map has no Enabled key, so the frame reads true. The style kSunkenOuter (2) draws a
    // single sunken line instead of the etched default (6). ReadProperties also sets drawReady_,
    // so frames paint only from this call on.
    frame->ReadProperties({{Framez::kKeyFont, narrow975},
                           {Framez::kKeyForeColor, kFrameCaption},
                           {Framez::kKeyFrameStyle, Framez::kSunkenOuter},
                           {Framez::kKeyCaption, QLatin1String(d.caption)}});
    Framez1[f] = frame;
  }

  // Each box is a child of its frame, so its twip geometry is relative to that frame. It is stored
  // in tField at its own index.
  const auto makeBox = [&](int index, QWidget* frame) {
    auto* box = new QLineEdit(frame);
    box->setObjectName(QStringLiteral("tField_%1").arg(index));
    box->setReadOnly(true);
    box->setAlignment(Qt::AlignCenter);
    box->setFont(narrow975);
    tField[index] = box;
    return box;
  };
  for (const BoxDef& d : kBoxDefs) {
    QWidget* frame = Framez1[d.frame];
    // For example, row 3 gives a top of 360 + 3 * 480 = 1800 twips.
    const double top = kRowTop + kRowStep * d.row;
    SetGeometryTw(makeBox(d.box, frame), kBoxLeft, top, kBoxWidth, kBoxHeight);
    // Created under a shared name and renamed just below with its box index.
    QLabel* caption = MakeLabel(frame, "lblCaption", QLatin1String(d.caption));
    caption->setObjectName(QStringLiteral("lblCaption_%1").arg(d.box));
    caption->setFont(narrow975);
    SetTextColour(caption, kCaptionColour);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The caption spans 120 to 2120 twips, leaving 40 twips before its box at 2160.
    SetGeometryTw(caption, 120, top, kBoxLeft - 160, kBoxHeight);
    lblCaption[d.box] = caption;
  }

  // The registry frame.
  QWidget* registry = Framez1[4];
  // The registry frame holds only the status texts, the two register boxes and the flag labels.
  lblBStatus = MakeLabel(registry, "lblBStatus", QStringLiteral("B-Status:"));
  lblBStatus->setFont(FormFont(QStringLiteral("Arial"), 8.25, true));
  SetGeometryTw(lblBStatus, 120, 375, 840, 255);
  lblPStatus = MakeLabel(registry, "lblPStatus", QStringLiteral("P-Status:"));
  lblPStatus->setFont(FormFont(QStringLiteral("Arial"), 8.25, true));
  SetGeometryTw(lblPStatus, 120, 1215, 840, 255);
  // Boxes 24 and 25 span 960 + 2895 = 3855, the same right edge as the other result boxes (2160 +
  // 1695).
  for (int index : {24, 25}) {
    QLineEdit* box = makeBox(index, registry);
    box->setFont(arial825);
    SetGeometryTw(box, 960, index == 24 ? 360 : 1200, 2895, 255);
  }
  // Boxed, centred flag labels in the registry frame. Their colours come from SetStatusFlagLabel.
  const auto flag = [&](const char* caption, double left, double top, double width) {
    auto* l = new QLabel(QLatin1String(caption), registry);
    l->setFrameShape(QFrame::Box);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(arial825);
    SetGeometryTw(l, left, top, width, 255);
    return l;
  };
  // Flags 1 to 6 sit in the row at 600 and flags 7 to 10 in the row at 840. Each is 495 wide at a
  // 480 step, so neighbouring borders overlap by 15 twips. Flag 11 is the double-width error
  // label, spanning 2880 to 3855.
  for (int k = 1; k <= kBatFlags; ++k) {
    QLabel* l = k <= 6    ? flag(kBatFlagCaptions[k - 1], 960 + 480 * (k - 1), 600, 495)
                : k <= 10 ? flag(kBatFlagCaptions[k - 1], 960 + 480 * (k - 7), 840, 495)
                          : flag(kBatFlagCaptions[k - 1], 2880, 840, 975);
    l->setObjectName(QStringLiteral("lBatStat_%1").arg(k));
    // lBatStat is indexed 1 to kBatFlags, not from 0.
    lBatStat[k] = l;
    // Every flag starts cleared: a white background with grey, non-bold text.
    SetStatusFlagLabel(l, false);
  }
  for (int k = 1; k <= kPackFlags; ++k) {
    // Four pack flags per row, at 1440 and 1680, 735 wide at a 720 step. The fourth ends at 960 +
    // 2160 + 735 = 3855.
    QLabel* l = k <= 4 ? flag(kPackFlagCaptions[k - 1], 960 + 720 * (k - 1), 1440, 735)
                       : flag(kPackFlagCaptions[k - 1], 960 + 720 * (k - 5), 1680, 735);
    l->setObjectName(QStringLiteral("lPackStat_%1").arg(k));
    lPackStat[k] = l;
    SetStatusFlagLabel(l, false);
  }

  // Built hidden, with the animation and the "Action !" label inside it.
  auto* run = new QFrame(this);
  run->setObjectName(QStringLiteral("frRun"));
  run->setFrameShape(QFrame::Box);
  SetBackColour(run, kRunBack);
  SetGeometryTw(run, 600, 2880, 4575, 2895);
  run->hide();
  frRun = run;
  Animation1 = new QLabel(frRun);
  Animation1->setObjectName(QStringLiteral("Animation1"));
  Animation1->setAlignment(Qt::AlignCenter);
  SetGeometryTw(Animation1, 1080, 120, 2415, 2055);
  Animation1->hide();
  lblAction = new QLabel(QStringLiteral("Action !"), frRun);
  lblAction->setObjectName(QStringLiteral("lblAction"));
  lblAction->setAlignment(Qt::AlignCenter);
  lblAction->setFont(narrow975);
  SetTextColour(lblAction, kBlue);
  SetGeometryTw(lblAction, 180, 2400, 4215, 375);
}

// Framez::ReDraw does nothing until a frame has read its properties, so calling this before
// BuildControls' ReadProperties has no effect.
void frmDoctor::RedrawFrames() {
  for (Framez* frame : Framez1)
    if (frame) frame->ReDraw();
}

// ---- Loading ------------------------------------------------------------------

bool frmDoctor::Form_Load() {
  mLibrary::SetTopMost(this);
  // Paints the window's gradient, after which the frames are asked to redraw over it.
  mLibrary::PaintGradient(this, kWhite, mLibrary::kGradientBottom, kBandRed, kBandSplitTwips);
  RedrawFrames();

  // The selected session is copied here, so a later change of SelectedSessionId does not affect
  // this window.
  sessionId_ = SelectedSessionId;
  const QString proc = QStringLiteral("frmDoctor.Form_Load");
  if (!dbSession.Open(mDBOperations::FleetDbPath(), localdb::Journal::Shared)) {
    localdb::ReportError(proc, dbSession.LastError());
    return false;
  }
  // Restricts the datalog table to the rows whose ID equals the session id. Either failure is
  // reported, and the load stops.
  if (!rsSession.Open(dbSession, mDBOperations::kDatalogTable) ||
      !rsSession.SetFilter(localdb::Filter::Where(QStringLiteral("ID"), localdb::Op::Eq, sessionId_))) {
    localdb::ReportError(proc, rsSession.LastError());
    return false;
  }
  // The session may have been removed since it was selected. The user is told, and ShowDoctor
  // discards the window.
  if (rsSession.RecordCount() < 1) {
    mUi::MsgBox(QStringLiteral("The charge session %1 is no longer in the fleet database.").arg(sessionId_),
                mUi::Buttons::OK, mUi::Icon::Exclamation);
    return false;
  }
  rsSession.MoveFirst();

  const QString model = rsSession.Nz(QStringLiteral("Model"), QString()).toString();
  // An unknown model turns the model-dependent boxes into "n/a" in ShowAnalysisResults.
  bUnknownModel = model.compare(QLatin1String("Unknown"), Qt::CaseInsensitive) == 0;
  bChgEnd = rsSession.Nz(QStringLiteral("ChgEnd"), false).toBool();
  const QString serial = rsSession.Nz(QStringLiteral("Serno"), QString()).toString();
  // The picture index comes from the model table and the serial's last two characters; see
  // GetBatteryPictureIndex.
  imgBatPic->setPixmap(ImagePic(GetBatteryPictureIndex(model, serial)));

  lblModel->setText(model);
  lblSerno->setText(serial);
  lblChgdate->setText(rsSession.Field(QStringLiteral("ChDate"))
                          .toDateTime()
                          .toString(QStringLiteral("dd-MMM-yyyy hh:mm")));
  lblChgdate->adjustSize();
  lblFinished->setText(bChgEnd ? QStringLiteral("Terminated naturally")
                               : QStringLiteral("Interrupted by user"));
  lblFinished->adjustSize();

  // Decides whether the charge-phase results are filled in. The battery registers are shown either
  // way.
  bAnalysed = rsSession.Nz(QStringLiteral("BAnalysis"), false).toBool();
  ShowAnalysisResults();
  // Runs after the results are in place, giving each box its tooltip.
  InitFieldTooltips();
  return true;
}

// ---- Results ------------------------------------------------------------------

double frmDoctor::Num(const char* column) const {
  // A null column reads 0, so, for example, a missing FCC takes the "n/a" branches of
  // ShowAnalysisResults.
  return rsSession.Nz(QLatin1String(column), 0).toDouble();
}

void frmDoctor::SetBoxColours(QLineEdit* box, qint32 back, qint32 text) {
  QPalette pal = box->palette();
  pal.setColor(QPalette::Base, mLibrary::WinColour(back));
  pal.setColor(QPalette::Text, mLibrary::WinColour(text));
  box->setPalette(pal);
}

void frmDoctor::ResetBox(int index) {
  QLineEdit* box = tField[index];
  // The two register boxes (24 and 25) use yellow on black; every other box uses black on white.
  if (index >= 24)
    SetBoxColours(box, kBlack, kYellow);
  else
    SetBoxColours(box, kWhite, kBlack);
  // Every box shows "-" until a value is written.
  box->setText(QStringLiteral("-"));
}

// The readers below turn the palette colours back into Windows colour values with
// mLibrary::ToWinColour, the inverse of the WinColour calls that set them.
qint32 frmDoctor::BoxBackColour(const QLineEdit* box) {
  return mLibrary::ToWinColour(box->palette().color(QPalette::Base));
}
qint32 frmDoctor::BoxTextColour(const QLineEdit* box) {
  return mLibrary::ToWinColour(box->palette().color(QPalette::Text));
}
qint32 frmDoctor::LabelBackColour(const QLabel* label) {
  return mLibrary::ToWinColour(label->palette().color(QPalette::Window));
}
qint32 frmDoctor::LabelTextColour(const QLabel* label) {
  return mLibrary::ToWinColour(label->palette().color(QPalette::WindowText));
}

// Only the text colour changes; the box keeps its current background.
void frmDoctor::SetFieldNotAvailable(QLineEdit* box) {
  box->setText(QStringLiteral("n/a"));
  QPalette pal = box->palette();
  pal.setColor(QPalette::Text, mLibrary::WinColour(kGrey));
  box->setPalette(pal);
}

void frmDoctor::SetFieldAlarmColor(QLineEdit* box, bool alarm) {
  SetBoxColours(box, kWhite, alarm ? kRed : kGreen);
}

// A set flag is shown as red, bold text on yellow; a cleared flag as grey, normal text on white.
void frmDoctor::SetStatusFlagLabel(QLabel* label, bool set) {
  SetBackColour(label, set ? kYellow : kWhite);
  SetTextColour(label, set ? kRed : kGrey);
  QFont font = label->font();
  font.setBold(set);
  label->setFont(font);
}

// Only bits 2, 4 and 5 are named. With bits 2 and 4 set the text is "Err-02 Err-04", and trimmed()
// drops the trailing space.
QString frmDoctor::ErrorBitsToText(qint16 bits) {
  if (bits == 0) return QStringLiteral("no error");
  QString text;
  if (mNumberConversion::IsBitSet(bits, 2)) text += QStringLiteral("Err-02 ");
  if (mNumberConversion::IsBitSet(bits, 4)) text += QStringLiteral("Err-04 ");
  if (mNumberConversion::IsBitSet(bits, 5)) text += QStringLiteral("Err-05");
  return text.trimmed();
}

void frmDoctor::ShowAnalysisResults() {
  // Clears all kBoxes boxes first, so nothing from an earlier value remains in a box that is not
  // filled below.
  for (int i = 0; i < kBoxes; ++i) ResetBox(i);

  // Without an analysis, only the battery's register boxes below are filled.
  if (bAnalysed) {
    // Boxes 0 to 2, 3 to 5 and 9 to 11: time, charge and errors of a phase.
    const struct {
      int first;
      const char *time, *cap, *err;
    } phases[] = {{0, "PC_time", "PC_cap", "PC_err"},
                  {3, "CC_time", "CC_cap", "CC_err"},
                  {9, "CV_time", "CV_cap", "CV_err"}};
    // Each phase fills three consecutive boxes from its first index: time, then charge, then the
    // error text.
    for (const auto& p : phases) {
      tField[p.first]->setText(TimeText(Num(p.time)));
      // The charge goes through float before it is rounded to a whole number.
      tField[p.first + 1]->setText(Whole(static_cast<float>(Num(p.cap))) + QStringLiteral(" mAh"));
      const auto err = static_cast<qint16>(Num(p.err));
      tField[p.first + 2]->setText(ErrorBitsToText(err));
      // The error box turns red on any error bit, even one ErrorBitsToText does not name, and
      // green when there is none.
      SetFieldAlarmColor(tField[p.first + 2], err != 0);
    }

    // Cell imbalance of constant current (6, 7, 8) and constant voltage (12, 13).
    const auto imbalance = [this](int avgBox, const char* avg, const char* ini, const char* fin) {
      // The initial and final imbalances go through float before they are shown with one decimal.
      const double a = Num(avg), i = static_cast<float>(Num(ini)), f = static_cast<float>(Num(fin));
      tField[avgBox]->setText(Whole(a) + QStringLiteral(" mV"));
      // An average above 30 mV is shown in red.
      SetFieldAlarmColor(tField[avgBox], a > 30);
      tField[avgBox + 1]->setText(OneDecimal(i) + QStringLiteral(" >> ") + OneDecimal(f));
      // The trend is red when the final value exceeds 25 or has grown. For example, "12.0 >> 14.5"
      // is red and "20.0 >> 18.0" green.
      SetFieldAlarmColor(tField[avgBox + 1], f > 25 || f > i);
    };
    // These five boxes depend on the model, so an unknown model shows "n/a" in them.
    if (bUnknownModel) {
      for (int box : {6, 7, 8, 12, 13}) SetFieldNotAvailable(tField[box]);
    } else {
      tField[6]->setText(Whole(Num("CC_SOC")) + QStringLiteral(" %"));
      imbalance(7, "CC_ImbAvg", "CC_ImbIni", "CC_ImbFin");
      imbalance(12, "CV_ImbAvg", "CV_ImbIni", "CV_ImbFin");
    }

    // The summary time is the sum of the three phase times, in seconds.
    tField[14]->setText(TimeText(Num("PC_time") + Num("CC_time") + Num("CV_time")));
    // The summary charge sums the three phase charges, each taken as a float.
    const float total = static_cast<float>(Num("PC_cap")) + static_cast<float>(Num("CC_cap")) +
                        static_cast<float>(Num("CV_cap"));
    tField[15]->setText(Whole(total) + QStringLiteral(" mAh"));

    const double fcc = Num("FCC");
    // With an FCC, the final state of charge is computed and capped at 100. Without one, a
    // naturally ended charge counts as 100 %, and an interrupted one shows "n/a".
    if (fcc > 0 || bChgEnd) {
      qint32 fin = 100;
      // For example, SOC 20 with 3000 mAh received and an FCC of 4000 gives 20 + 75 = 95 %.
      if (fcc > 0) fin = std::min(RoundEven(Num("SOC") + total / fcc * 100), 100);
      tField[17]->setText(Whole(fin) + QStringLiteral(" %"));
    } else {
      SetFieldNotAvailable(tField[17]);
    }
    if (fcc > 0) {
      const double ccSoc = Num("CC_SOC");
      // The constant-voltage share is cut so that the two shares add to at most 100. For example,
      // CC_SOC 85 with a computed 20 gives "85% - 15%".
      double cv = RoundEven(static_cast<float>(Num("CV_cap")) / fcc * 100);
      if (ccSoc + cv > 100) cv = 100 - ccSoc;
      tField[18]->setText(Whole(ccSoc) + QStringLiteral("% - ") + Whole(cv) + QStringLiteral("%"));
    } else {
      SetFieldNotAvailable(tField[18]);
    }

    if (bUnknownModel)
      SetFieldNotAvailable(tField[22]);
    else
      ShowCapacityLossRating();
  }

  // The battery's own registers, analysed or not.
  tField[16]->setText(Whole(Num("SOC")) + QStringLiteral(" %"));
  // An unknown model leaves box 16 as the only register box with a value; the rest show "n/a" and
  // the flags keep their cleared look.
  if (bUnknownModel) {
    for (int box : {19, 20, 21, 23, 24, 25}) SetFieldNotAvailable(tField[box]);
    return;
  }
  tField[19]->setText(Whole(Num("DesCap")) + QStringLiteral(" mAh"));
  tField[20]->setText(Whole(Num("FCC")) + QStringLiteral(" mAh"));
  tField[21]->setText(Whole(Num("CCount")) + QStringLiteral(" cycles"));
  // A state of health of 0 or a null value shows "n/a".
  if (Num("SOH") > 0)
    tField[23]->setText(Whole(Num("SOH")) + QStringLiteral(" %"));
  else
    SetFieldNotAvailable(tField[23]);

  using mNumberConversion::IsBitSet;
  using mNumberConversion::ToBinaryText;
  using mNumberConversion::ToHex;
  const auto b = static_cast<qint32>(Num("BStat"));
  tField[24]->setText(ToHex(b, true) + QStringLiteral(" - ") + ToBinaryText(b));
  // lBatStat[k] follows the status bit kBatFlagBits[k - 1].
  for (int k = 1; k <= 10; ++k) SetStatusFlagLabel(lBatStat[k], IsBitSet(b, kBatFlagBits[k - 1]));
  // The low four bits of the status, the error code. For a status of 0xC5 it reads 5, which lights
  // the eleventh flag.
  const qint32 e = b % 16;
  lBatStat[11]->setText(QStringLiteral("Err ") + ToHex(e, true));
  SetStatusFlagLabel(lBatStat[11], e > 0);

  // Only the low eight bits of the pack status are shown and mapped to the eight pack flags.
  const qint32 p = static_cast<qint32>(Num("PStat")) % 256;
  tField[25]->setText(ToHex(p, true) + QStringLiteral(" - ") + ToBinaryText(p));
  for (int k = 1; k <= kPackFlags; ++k) SetStatusFlagLabel(lPackStat[k], IsBitSet(p, 8 - k));
}

// Box 22's background always takes a rating colour, including kVeryGood while the loss is not yet
// evaluated.
void frmDoctor::ShowCapacityLossRating() {
  QLineEdit* box = tField[22];
  const double cycles = Num("CCount");
  qint32 colour = kVeryGood;
  // The first ten cycles are not rated.
  if (cycles <= 10) {
    box->setText(QStringLiteral("Not yet evaluated"));
  } else {
    const double desCap = Num("DesCap");
    // a is 95 % of 95 % of the design capacity, and b is how far FCC / 0.97 falls short of a,
    // floored at 0. With DesCap 4000, a is about 3610; an FCC of 3395 gives 3500, so b is about
    // 110.
    const qint32 a = RoundEven(desCap * 0.95 * 0.95);
    const qint32 b = std::max(RoundEven(a - Num("FCC") / 0.97), 0);
    // The text shows the stored CLoss percentage; the rating word comes from the computed rate.
    QString text = OneDecimal(static_cast<float>(Num("CLoss"))) + QStringLiteral("%");
    if (b == 0) {
      text += QStringLiteral("  = Very good");
    } else {
      // Kept in single precision, compared with the limits in double.
      const double rate = static_cast<float>(b / (desCap * 0.95) * 100 / (cycles - 10));
      if (rate <= 0.06) {
        text += QStringLiteral("  = Very good");
      } else if (rate <= 0.1) {
        text += QStringLiteral("  = Good");
        colour = kGood;
      } else if (rate <= 0.15) {
        text += QStringLiteral("  = Fair");
        colour = kFair;
      } else {
        text += QStringLiteral("  = Bad");
        colour = kBad;
      }
    }
    box->setText(text);
  }
  QPalette pal = box->palette();
  pal.setColor(QPalette::Base, mLibrary::WinColour(colour));
  box->setPalette(pal);
}

// ---- Pictures -----------------------------------------------------------------

qint16 frmDoctor::GetBatteryPictureIndex(const QString& model, const QString& serial) {
  // Normalised the same way as the table names, so " zyk05" matches "ZYK05".
  const QString name = model.trimmed().toUpper();
  // The number the last two characters begin with: "2A" reads 2, "A2" 0.
  const QString tail = serial.right(2);
  // For example, a serial ending "37" reads 37 and takes the big picture, one ending "7A" reads 7,
  // and one ending "AB" reads 0.
  int number = 0;
  for (QChar c : tail) {
    if (!c.isDigit()) break;
    number = number * 10 + c.digitValue();
  }
  const bool big = number >= 25;
  // The first table row that lists the model decides.
  for (const PictureRow& row : PictureTable())
    if (row.models.contains(name)) return big ? row.big : row.small;
  // Models not in the table fall back to 5 for "UNKNOWN", 6 for names starting with "RED", and 4
  // otherwise.
  if (name == QLatin1String("UNKNOWN")) return 5;
  if (name.startsWith(QLatin1String("RED"))) return 6;
  return 4;
}

// An index outside 1 to kPictures gives an empty pixmap. A valid index is zero-padded to two
// digits, so 9 loads ":/doctor/bat09.png".
QPixmap frmDoctor::ImagePic(int index) {
  if (index < 1 || index > kPictures) return {};
  InitDoctorResources();
  return QPixmap(QStringLiteral(":/doctor/bat%1.png").arg(index, 2, 10, QLatin1Char('0')));
}

// ---- Tooltips -----------------------------------------------------------------

QString frmDoctor::GetFieldTooltipText(int index) {
  // Appended under each of the three phase error captions, one line per error code that
  // ErrorBitsToText names.
  const QString errors = kCrLf + QStringLiteral("- Err-02: battery failure") + kCrLf +
                         QStringLiteral("- Err-04: timeout error") + kCrLf +
                         QStringLiteral("- Err-05: premature charge termination");
  const QString trend = kCrLf + QStringLiteral("- stable or convergent: good") + kCrLf +
                        QStringLiteral("- divergent: possible imbalance problem");
  // Joins the given lines with kCrLf into one tooltip.
  const auto lines = [](std::initializer_list<const char*> parts) {
    QStringList list;
    for (const char* p : parts) list << QLatin1String(p);
    return list.join(kCrLf);
  };
  // The index is the tField index. Any index with no case returns an empty text.
  switch (index) {
    case 0: return QStringLiteral("Elapsed time during pre-charge");
    case 1: return QStringLiteral("Amount of charge received during pre-charge (in mAh)");
    case 2: return QStringLiteral("Possible errors to occur in pre-charge:") + errors;
    case 3: return QStringLiteral("Elapsed time during constant current charge (CC)");
    case 4: return QStringLiteral("Amount of charge received during constant current charge (in mAh)");
    case 5: return QStringLiteral("Possible errors to occur in constant current charge:") + errors;
    case 6: return QStringLiteral("Final state of charge reached at the end of constant current stage");
    case 7: return QStringLiteral("Avegare imbalance between cells during constant current charge");
    case 8: return QStringLiteral("Trend of cell imbalance during constant current charge.") + trend;
    case 9: return QStringLiteral("Elapsed time during constant voltage charge (CV)");
    case 10: return QStringLiteral("Amount of charge received during constant voltage charge (in mAh)");
    case 11: return QStringLiteral("Possible errors to occur in constant voltage charge:") + errors;
    case 12: return QStringLiteral("Avegare imbalance between cells during constant voltage charge");
    case 13: return QStringLiteral("Trend of cell imbalance during constant voltage charge") + trend;
    case 14: return QStringLiteral("Total charge time in this charge session (excluding pause)");
    case 15: return QStringLiteral("Total charge received in this charge session (in mAh)");
    case 16:
      return QStringLiteral("State of charge of the battery at the beginning of the charge session (in %)");
    case 17: return QStringLiteral("State of charge reached at the end of the charge session (in %)");
    case 18:
      return lines({"Balance between the amount of charge in CC and CV.",
                    "Theoretically close to 80%~20%, may vary depending by pack impedance, charge "
                    "current and ageing"});
    case 19: return QStringLiteral("Nominal (initial) capacity of the battery pack (in mAh)");
    case 20:
      return QStringLiteral("Full charge capacity: actual capacity of the battery pack as reduced by "
                            "effect usage and ageing (in mAh)");
    case 21: return QStringLiteral("Number of charge/discharge cycles already experienced by the battery pack");
    case 22:
      return lines({"Permanently lost capacity, by effect of use and ageing***:",
                    "- Very Good: the battery is maintaining a good capacity",
                    "- Good: the capacity loss is as expected",
                    "- Fair: the capacity loss is a bit sharper than expected",
                    "- Bad: the capacity is deteriorating too fast",
                    "*** the evaluation of the capacity deterioration is skipped in the first cycles "
                    "of the battery because initial losses are physiological"});
    case 23:
      return QStringLiteral("State of health of the battery, calculated keeping in to consideration the "
                            "usage, the capacity loss, the ageing and the internal impedance");
    case 24:
      return lines({"Battery status flags:", "- OCA: overcharge alarm", "- OTA: overtemperature alarm",
                    "- TDA: terminate discharge alarm", "- RCA: remaining capacity alarm",
                    "- RTA: remaining time alarm", "- INIT: chipset initialised", "- DSG: discharging",
                    "- FC: fully charged", "- FD: fully discharged", "- ERR: internal chipset errors"});
    case 25:
      return lines({"Pack status flags:", "- PRES: pack connected", "- EDV2: low-capacity level reached",
                    "- SEALED: internal memory sealed", "- VDQ: valid discharge quaified",
                    "- AFEFail: internal chipset failure", "- PFFlag: permanent failure detected",
                    "- CVOV: cell over-voltage detected", "- CVUV: cell under-voltage detected"});
    default: return QString();
  }
}

void frmDoctor::InitFieldTooltips() {
  // Replaces any earlier tooltip object. Form_Unload releases it again.
  oTip = fleet::CreateHelpTips(this);
  for (int i = 0; i < kBoxes; ++i) oTip->AddTool(tField[i], this, GetFieldTooltipText(i));
}
