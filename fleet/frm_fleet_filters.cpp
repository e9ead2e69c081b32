// The session filter panel of the fleet window: serial mask, date range,
// cycle-count conditions and completed charges, switched on and off by a
// toggle. What the operator types never becomes statement text: every part is
// a condition of a localdb::Filter, its value bound.
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QToolButton>
#include <cmath>

#include "common/clstooltip.h"
#include "common/form_geometry.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "fleet/frm_fleet.h"

using namespace formgeometry;

namespace {

// Windows colour values keep red in the low byte and blue in the high byte, so black is 0 and red
// is 0x0000FF; SetCyclesColour turns them into colours through mLibrary::WinColour.
constexpr qint32 kBlack = 0x000000;
constexpr qint32 kRed = 0x0000FF;  // RGB(255,0,0)

// Reads one key of the battery-fleet section of the application's settings, with an empty string
// for a missing key; DateFromSetting maps that to a null date and the "1" tests in
// LoadSessionFilters to off.
QString Setting(const char* key) {
  return mLibrary::GetSetting(QLatin1String(settingskeys::kAppOrvane),
                              QLatin1String(settingskeys::kSectionBatFleet), QLatin1String(key),
                              QString());
}
// Writes into the same section Setting reads, so LoadSessionFilters(false) gets back what
// SaveSessionFilters stored.
void Save(const char* key, const QString& value) {
  mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane),
                        QLatin1String(settingskeys::kSectionBatFleet), QLatin1String(key), value);
}

// One cycle condition: an operator and a number, blanks around both.
bool ParseCycleCondition(const QString& text, localdb::Op& op, QVariant& value) {
  // Accepts one operator and one signed decimal with an optional fraction, such as " >= 50 " or
  // "<.5"; exponents, thousands separators or any trailing word make the match fail and the whole
  // filter is refused.
  static const QRegularExpression re(
      QStringLiteral("^\\s*(<=|>=|<>|=|<|>)\\s*([+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+))\\s*$"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return false;
  // Holds every operator the expression can capture, so the lookup below always finds one.
  static const QHash<QString, localdb::Op> ops = {
      {"=", localdb::Op::Eq}, {"<>", localdb::Op::Ne}, {"<", localdb::Op::Lt},
      {">", localdb::Op::Gt}, {"<=", localdb::Op::Le}, {">=", localdb::Op::Ge}};
  op = ops.value(m.captured(1));
  bool ok = false;
  // A digit string too long for a finite double is refused here, like a malformed condition.
  const double number = m.captured(2).toDouble(&ok);
  if (!ok || !std::isfinite(number)) return false;
  // Whole numbers are bound as integers, so "= 123.0" binds 123 and "= 12.5" binds 12.5; below
  // 9e15 a double still holds every integer exactly, so the conversion loses nothing.
  if (number == std::floor(number) && std::fabs(number) < 9e15)
    value = qlonglong(number);
  else
    value = number;
  return true;
}

// The funnel of the toggle and reset buttons, drawn here: plain, with a list
// beside it (filters on), or with a red cross (reset).
enum class Funnel { Plain, List, Cross };
// Draws on a transparent 32 by 32 pixmap: a funnel with its rim at y 4 narrowing to a spout that
// ends at y 27, then the marks of the kind in the lower right.
QPixmap FunnelPicture(Funnel kind) {
  QPixmap pix(32, 32);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath funnel;
  funnel.moveTo(3, 4);
  funnel.lineTo(25, 4);
  funnel.lineTo(16, 15);
  funnel.lineTo(16, 27);
  funnel.lineTo(12, 24);
  funnel.lineTo(12, 15);
  funnel.closeSubpath();
  p.setPen(QPen(QColor(40, 40, 40), 1.5));
  p.setBrush(QColor(230, 170, 40));
  p.drawPath(funnel);
  if (kind == Funnel::List) {
    p.setPen(QPen(QColor(0, 80, 160), 2));
    // Three lines at y 18, 23 and 28 form the list beside the funnel.
    for (int y = 18; y <= 28; y += 5) p.drawLine(20, y, 30, y);
  } else if (kind == Funnel::Cross) {
    p.setPen(QPen(QColor(220, 0, 0), 3));
    p.drawLine(19, 18, 29, 28);
    p.drawLine(29, 18, 19, 28);
  }
  return pix;
}

// A check box whose caption wraps inside its box, as the window's check boxes
// do; the whole box takes the click.
class WrappingCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  // The box is drawn with an empty caption so that the style does not paint the caption on one
  // line; the caption is then put back, its area measured and the text drawn word-wrapped inside
  // it.
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_CheckBox, option);
    option.text = caption;
    const QRect text = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    painter.drawItemText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, palette(),
                         isEnabled(), caption, QPalette::WindowText);
  }
  // Any point of the widget counts as the button, so a click on any line of the wrapped caption
  // toggles the box.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// Widens a two-digit year of the locale's short format, so "dd/MM/yy" becomes "dd/MM/yyyy"; a
// format that already has "yyyy" stays as it is, since replacing "yy" there would give eight y's.
QString FourDigitYearFormat() {
  QString format = QLocale().dateFormat(QLocale::ShortFormat);
  if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  return format;
}

}  // namespace

namespace fleet {

// The conditions are gathered in a local filter and copied out only at the end, which keeps filter
// untouched when a cycle condition fails.
bool BuildSessionFilter(const QString& serialMask, const QDate& from, const QDate& to,
                        const QString& cycles, bool completeOnly, localdb::Filter& filter) {
  using localdb::Op;
  localdb::Filter f;
  const QString mask = serialMask.trimmed();
  // The appended "*" lets a plain mask match serials beginning with it: "1230?" becomes "1230?*",
  // and "*09" becomes "*09*", which matches 09 anywhere.
  if (!mask.isEmpty()) f.And(QStringLiteral("Serno"), Op::Like, mask + QLatin1Char('*'));
  // The charge's day against the range: from the first day's midnight up to
  // (not including) the midnight after the last day.
  if (from.isValid()) f.And(QStringLiteral("ChDate"), Op::Ge, QDateTime(from, QTime(0, 0)));
  // Lt rather than Le: a charge stamped at the midnight after the last day belongs to the next day
  // and stays out.
  if (to.isValid()) f.And(QStringLiteral("ChDate"), Op::Lt, QDateTime(to.addDays(1), QTime(0, 0)));
  const QString c = cycles.trimmed();
  // Only the first two comma-separated parts are read, and an empty part is skipped instead of
  // refused; ">= 50, <= 90" adds CCount Ge 50 and CCount Le 90, both of which must hold.
  for (int part = 0; part < 2; ++part) {
    const QString text = c.section(QLatin1Char(','), part, part).trimmed();
    if (text.isEmpty()) continue;
    Op op;
    QVariant value;
    // One malformed part rejects the whole filter, even when the other part is valid.
    if (!ParseCycleCondition(text, op, value)) return false;
    f.And(QStringLiteral("CCount"), op, value);
  }
  if (completeOnly) f.And(QStringLiteral("ChgEnd"), Op::Eq, true);
  filter = f;
  return true;
}

// The indexes follow the order in which CreateFilterTooltips lists its controls: 1 serial mask, 2
// and 3 the dates, 4 cycles, 5 completed charges, 6 toggle, 7 reset.
QString GetFilterTooltipText(qint16 index) {
  const auto lines = [](std::initializer_list<const char*> parts) {
    QStringList l;
    for (const char* s : parts) l << QString::fromLatin1(s);
    return l.join(QStringLiteral("\r\n"));
  };
  switch (index) {
    case 1:
      return lines({"Enter a serial number or a part of a serial number using a SQL syntax:",
                    "  * :  placeholder for any string, e.g. *09",
                    "  ? :  placeholder forany character, e.g. 1230?",
                    " [xy]: limit the possible character in that position only to x or y"});
    case 2: return QStringLiteral("Starting from this date, if selected");
    case 3: return QStringLiteral("Up to this date, if selected");
    case 4:
      return lines({"Show only sessions related to batteries with the indicated number of cycles. "
                    "Use the following syntax:",
                    "  ' = 123 ': exactly 123 cycles", "  ' > 100 ': greater than 100 cycles",
                    "  ' <= 200 ': less than or equal to 200 cycles",
                    "  ' >= 50, <= 90 ': between 50 and 90 cycles"});
    case 5: return QStringLiteral("Filters only the charge sessions terminated naturally");
    case 6: return QStringLiteral("Press to apply the selected filters; Release to remove the filters");
    case 7: return QStringLiteral("Reset the filter");
    default: return QString();
  }
}

// A null date is saved as an empty text, so a picker whose box was cleared comes back cleared
// after a reload.
QString DateSettingText(const QDate& date) {
  return date.isValid() ? QLocale().toString(date, FourDigitYearFormat()) : QString();
}

// Tries the four-digit form first, then the locale's plain short form and then ISO; a text that
// none of them reads gives a null date, and the picker then shows today with its box cleared.
QDate DateFromSetting(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return QDate();
  QDate d = QLocale().toDate(t, FourDigitYearFormat());
  if (!d.isValid()) d = QLocale().toDate(t, QLocale::ShortFormat);
  if (!d.isValid()) d = QDate::fromString(t, Qt::ISODate);
  return d;
}

// The picker starts at today and disabled, to match the cleared box; ticking the box enables it,
// and every change of the box or the date emits Changed.
CheckedDateEdit::CheckedDateEdit(QWidget* parent)
    : QWidget(parent), check_(new QCheckBox(this)), edit_(new QDateEdit(this)) {
  edit_->setCalendarPopup(true);
  edit_->setDisplayFormat(FourDigitYearFormat());
  // The date may use the line's inner margins: in the picker's 1545 twips a
  // four-digit year after a month's name ("28 May 2026") needs them.
  if (auto* line = edit_->findChild<QLineEdit*>()) line->setTextMargins(-1, 0, -1, 0);
  // The date is set before the signals are connected, so building the picker emits no Changed.
  edit_->setDate(QDate::currentDate());
  edit_->setEnabled(false);
  connect(check_, &QCheckBox::toggled, this, [this](bool on) {
    edit_->setEnabled(on);
    emit Changed();
  });
  connect(edit_, &QDateEdit::dateChanged, this, [this] { emit Changed(); });
}

bool CheckedDateEdit::Checked() const { return check_->isChecked(); }
void CheckedDateEdit::SetChecked(bool checked) { check_->setChecked(checked); }
QDate CheckedDateEdit::Date() const { return edit_->date(); }
void CheckedDateEdit::SetDate(const QDate& date) { edit_->setDate(date); }

// The check box takes its preferred width on the left and the picker gets the rest; max keeps that
// width at 0 or more when the widget is narrower than the box.
void CheckedDateEdit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int box = check_->sizeHint().width();
  check_->setGeometry(0, 0, box, height());
  edit_->setGeometry(box, 0, std::max(0, width() - box), height());
}

}  // namespace fleet

// ---- The panel ----------------------------------------------------------------

void frmFleet::BuildFilterPanel() {
  // The form's font, as the other controls of the window: its labels, text
  // boxes, date pickers and check box take it from the panel.
  picFilters->setFont(FormFont(QStringLiteral("Arial"), 8.25, false));
  // Label tops in twips, each a little below the top of its control (75, 460, 890, 1320), all at
  // 60 twips from the panel's left edge.
  const char* labels[4] = {"Serial no.:", "From:", "To:", "Cycles:"};
  const double labelTops[4] = {120, 528, 958, 1365};
  for (int i = 0; i < 4; ++i) {
    Label1[i] = new QLabel(QLatin1String(labels[i]), picFilters);
    Label1[i]->setAttribute(Qt::WA_TranslucentBackground);
    Label1[i]->adjustSize();
    SetLeftTw(Label1[i], 60);
    SetTopTw(Label1[i], labelTops[i]);
  }
  tfltSerno = new QLineEdit(picFilters);
  tfltSerno->setObjectName(QStringLiteral("tfltSerno"));
  SetGeometryTw(tfltSerno, 780, 75, 1550, 285);
  dtFrom = new fleet::CheckedDateEdit(picFilters);
  dtFrom->setObjectName(QStringLiteral("dtFrom"));
  SetGeometryTw(dtFrom, 780, 460, 1545, 330);
  dtTo = new fleet::CheckedDateEdit(picFilters);
  dtTo->setObjectName(QStringLiteral("dtTo"));
  SetGeometryTw(dtTo, 780, 890, 1545, 330);
  tfltCycles = new QLineEdit(picFilters);
  tfltCycles->setObjectName(QStringLiteral("tfltCycles"));
  SetGeometryTw(tfltCycles, 780, 1320, 1550, 285);
  chkComplete = new WrappingCheckBox(QStringLiteral("Only completed charge sessions"), picFilters);
  chkComplete->setObjectName(QStringLiteral("chkComplete"));
  SetGeometryTw(chkComplete, 780, 1680, 1695, 375);
  cmdApply = new QToolButton(picFilters);
  cmdApply->setObjectName(QStringLiteral("cmdApply"));
  // Checkable, so its pressed state holds whether the filters are on; the icon shows the plain
  // funnel while released and the funnel with the list while pressed.
  cmdApply->setCheckable(true);
  QIcon funnel;
  funnel.addPixmap(FunnelPicture(Funnel::Plain), QIcon::Normal, QIcon::Off);
  funnel.addPixmap(FunnelPicture(Funnel::List), QIcon::Normal, QIcon::On);
  cmdApply->setIcon(funnel);
  cmdApply->setIconSize(QSize(32, 32));
  SetGeometryTw(cmdApply, 80, 2160, 1020, 570);
  cmdReset = new QToolButton(picFilters);
  cmdReset->setObjectName(QStringLiteral("cmdReset"));
  cmdReset->setIcon(QIcon(FunnelPicture(Funnel::Cross)));
  cmdReset->setIconSize(QSize(32, 32));
  SetGeometryTw(cmdReset, 1260, 2160, 1020, 570);

  // "Serial no.:" reaches a pixel into the text box beside it: the labels lie
  // over the boxes, so that their colons show.
  for (QLabel* label : Label1) label->raise();

  // A change of the toggle or of the check box by the program raises its
  // event as one by the operator does.
  connect(cmdApply, &QToolButton::toggled, this, &frmFleet::cmdApply_Click);
  connect(cmdReset, &QToolButton::clicked, this, &frmFleet::cmdReset_Click);
  connect(chkComplete, &QCheckBox::toggled, this, &frmFleet::FilterControl_Change);
  // The text boxes act on editingFinished (Enter or loss of focus) and not on each keystroke, so
  // the tree is not refilled for every character typed.
  connect(tfltSerno, &QLineEdit::editingFinished, this, &frmFleet::FilterControl_Change);
  connect(tfltCycles, &QLineEdit::editingFinished, this, &frmFleet::FilterControl_Change);
  connect(dtFrom, &fleet::CheckedDateEdit::Changed, this, &frmFleet::FilterControl_Change);
  connect(dtTo, &fleet::CheckedDateEdit::Changed, this, &frmFleet::FilterControl_Change);
}

std::unique_ptr<clsTooltip> fleet::CreateHelpTips(QWidget* owner) {
  // The caller owns the returned tips; CreateFilterTooltips keeps them in oTip, which also
  // destroys any tips set before.
  auto tips = std::make_unique<clsTooltip>();
  tips->Create(owner);
  tips->SetMaxTipWidth(250);
  tips->SetBackColor(0xFFFFC0);  // RGB(192,255,255)
  tips->SetForeColor(0xFF0000);  // RGB(0,0,255)
  tips->SetDelayTime(TooltipWindow::kAutoPop, 20000);
  tips->SetDelayTime(TooltipWindow::kInitial, 100);
  tips->SetDelayTime(TooltipWindow::kReshow, 100);
  tips->SetMargin(1, 1);  // top
  tips->SetMargin(3, 2);  // bottom
  tips->SetMargin(0, 2);  // left
  tips->SetMargin(2, 2);  // right
  tips->SetTextFont(formgeometry::FormFont(QStringLiteral("Arial"), 9, false));
  return tips;
}

void frmFleet::CreateFilterTooltips() {
  oTip = fleet::CreateHelpTips(this);
  // The array is in the order of the help-text indexes, which start at 1, hence i - 1.
  QWidget* tools[7] = {tfltSerno, dtFrom, dtTo, tfltCycles, chkComplete, cmdApply, cmdReset};
  for (qint16 i = 1; i <= 7; ++i) oTip->AddTool(tools[i - 1], this, GetFilterTooltipText(i));
}

// A text box draws its text in the palette's Text role.
void frmFleet::SetCyclesColour(qint32 colour) {
  QPalette pal = tfltCycles->palette();
  pal.setColor(QPalette::Text, mLibrary::WinColour(colour));
  tfltCycles->setPalette(pal);
}

// While the toggle is released, edits in the panel change nothing; pressing the toggle applies
// them all at once.
void frmFleet::FilterControl_Change() {
  if (cmdApply && cmdApply->isChecked()) ApplySessionFilters();
}

// Runs on both press and release: on release the toggle is unchecked, so ApplySessionFilters
// builds no condition and clears the filter.
void frmFleet::cmdApply_Click() { ApplySessionFilters(); }

// Unchecking a pressed toggle already applies once through its toggled signal; the entries are
// then cleared with the toggle off, so their change signals apply nothing, and the last call
// applies the empty filter even when the toggle was already released.
void frmFleet::cmdReset_Click() {
  cmdApply->setChecked(false);
  LoadSessionFilters(true);
  ApplySessionFilters();
}

void frmFleet::ApplySessionFilters() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  localdb::Recordset& query = mDBOperations::FleetQueryRs();
  localdb::Filter wanted;
  bool ok = true;
  // With the toggle released, wanted stays empty and ok stays true, which clears the filter.
  if (cmdApply->isChecked())
    ok = fleet::BuildSessionFilter(tfltSerno->text(), dtFrom->Value(), dtTo->Value(),
                                   tfltCycles->text(), chkComplete->isChecked(), wanted);
  // With a zero State() the recordset is left alone, and only SessionFilter changes for the tree
  // and the grid.
  if (ok && query.State() != 0) {
    if (wanted.IsEmpty()) {
      query.ClearFilter();
    } else if (!query.SetFilter(wanted)) {
      // The data layer refused it: the filter of before stays in force.
      query.SetFilter(SessionFilter);
      ok = false;
    }
  }
  // Records the outcome of this call, success or refusal.
  filterRejected_ = !ok;
  // On a refusal, SessionFilter, the tree and the grid stay as they were; the cycles text turns
  // red whatever part failed, and the cursor is restored before the message box so that the box
  // does not show the wait cursor.
  if (!ok) {
    SetCyclesColour(kRed);
    QApplication::restoreOverrideCursor();
    mUi::MsgBox(QStringLiteral("Error setting the filters. Please correct and retry"),
                mUi::Buttons::OK, mUi::Icon::None, std::nullopt, QString(), this);
    return;
  }
  // Stored only after success; the tree is rebuilt under it and the grid shows the clicked node's
  // charges again.
  SessionFilter = wanted;
  SetCyclesColour(kBlack);
  FillBatteryTree();
  ShowSelectedSessions();
  QApplication::restoreOverrideCursor();
}

// The filter in force is dropped first. reset clears the entries and leaves the toggle alone
// (cmdReset_Click releases it itself); otherwise the entries and the toggle come from the
// settings, the toggle last, so that when it starts released the earlier changes apply nothing.
void frmFleet::LoadSessionFilters(bool reset) {
  SessionFilter = localdb::Filter();
  const QDate today = QDate::currentDate();
  if (reset) {
    tfltSerno->clear();
    tfltCycles->clear();
    // Both pickers show today with their boxes cleared, so their Value() is null.
    for (fleet::CheckedDateEdit* picker : {dtFrom, dtTo}) {
      picker->SetDate(today);
      picker->SetChecked(false);
    }
    chkComplete->setChecked(false);
  } else {
    tfltSerno->setText(Setting(settingskeys::kKeyFltSerno));
    const std::pair<fleet::CheckedDateEdit*, const char*> pickers[2] = {{dtFrom, settingskeys::kKeyFltFrom},
                                                                        {dtTo, settingskeys::kKeyFltTo}};
    for (const auto& [picker, key] : pickers) {
      const QDate saved = fleet::DateFromSetting(Setting(key));
      picker->SetDate(saved.isValid() ? saved : today);
      picker->SetChecked(saved.isValid());
    }
    tfltCycles->setText(Setting(settingskeys::kKeyFltCycle));
    // Only "1", blanks trimmed, counts as on; a missing key reads as "" and leaves the box
    // cleared.
    chkComplete->setChecked(Setting(settingskeys::kKeyFltChcomplete).trimmed() == QLatin1String("1"));
    cmdApply->setChecked(Setting(settingskeys::kKeyFltApplyfilter).trimmed() == QLatin1String("1"));
  }
  SetCyclesColour(kBlack);
}

// Writes the same keys LoadSessionFilters reads; a picker with a cleared box saves "", so its date
// is not kept.
void frmFleet::SaveSessionFilters() {
  Save(settingskeys::kKeyFltSerno, tfltSerno->text());
  Save(settingskeys::kKeyFltFrom, fleet::DateSettingText(dtFrom->Value()));
  Save(settingskeys::kKeyFltTo, fleet::DateSettingText(dtTo->Value()));
  Save(settingskeys::kKeyFltCycle, tfltCycles->text());
  Save(settingskeys::kKeyFltChcomplete, chkComplete->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
  Save(settingskeys::kKeyFltApplyfilter, cmdApply->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}
