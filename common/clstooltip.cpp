/*
 * Shows hover tips for registered widgets through one frameless window per form, which watches
 * every application event as a filter. Entering or moving over a tool, or any widget inside one,
 * starts the initial timer. Its timeout lays out the tool's text, places the tip below the pointer
 * within the screen, and starts the auto-pop timer. Leaving, hiding, clicking or scrolling ends
 * the tip. State shared across these steps is current_, popped_ and the time since a shown tip was
 * hidden, which picks the shorter reshow delay. clsTooltip forwards each call to the window,
 * guarding on its pointer and cutting texts at the first NUL.
 */
#include "common/clstooltip.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "common/mlibrary.h"

namespace {

// The desktop's tip look before a caller sets its own: pale yellow, black text.
constexpr qint32 kDefaultBackColor = 255 + 256 * 255 + 65536 * 225;
constexpr qint32 kDefaultTextColor = 0;
// Delays follow the double-click time of the classic desktop.
constexpr qint32 kDoubleClickTime = 500;
// Stands in for an unbounded width or height when the tip text is laid out.
constexpr int kLayoutLimit = 1 << 20;

}  // namespace

namespace mTooltipDefs_472 {

// Rounds to whole points before scaling, so 10.5 points at 120 pixels per inch become 10, then 10
// * 120 / 72 = 16.67, rounded to 17, giving -17.
qint32 FontHeightFromPoints(double points, int pixelsPerInch) {
  const double wholePoints = std::nearbyint(points);
  return -static_cast<qint32>(std::nearbyint(wholePoints * pixelsPerInch / 72.0));
}

QFont CreateFontFromStdFont(const QWidget* window, const QFont& font) {
  QFont result;
  // Only the first 31 characters of the family name are kept.
  result.setFamily(font.family().left(31));
  if (font.pointSizeF() > 0) {
    // Without a window, 96 pixels per inch is used.
    const int dpi = window ? window->logicalDpiY() : 96;
    const qint32 height = FontHeightFromPoints(font.pointSizeF(), dpi);
    // A size that rounds to zero pixels, such as 0.4 points, leaves the default size of a fresh
    // QFont; so does a font with neither a point nor a pixel size.
    if (height != 0) result.setPixelSize(std::abs(height));
  } else if (font.pixelSize() > 0) {
    result.setPixelSize(font.pixelSize());
  }
  result.setWeight(font.weight());
  result.setItalic(font.italic());
  result.setUnderline(font.underline());
  result.setStrikeOut(font.strikeOut());
  return result;
}

}  // namespace mTooltipDefs_472

// ---- Tip window -------------------------------------------------------------

TooltipWindow::TooltipWindow(QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                         Qt::WindowTransparentForInput),
      backColor_(kDefaultBackColor),
      textColor_(kDefaultTextColor),
      initialTime_(kDoubleClickTime),
      autoPopTime_(kDoubleClickTime * 10),
      reshowTime_(kDoubleClickTime / 5),
      tipFont_(QToolTip::font()) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // The tip must never take the mouse, or the tool under it would get Leave events and hide the
  // tip at once.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  initialTimer_.setSingleShot(true);
  autoPopTimer_.setSingleShot(true);
  // The delays are the tip's own settings: not a few percent early.
  initialTimer_.setTimerType(Qt::PreciseTimer);
  autoPopTimer_.setTimerType(Qt::PreciseTimer);
  connect(&initialTimer_, &QTimer::timeout, this, &TooltipWindow::ShowTip);
  // popped_ is set after hiding, so mouse moves over the same tool do not start the initial timer
  // again until the tool is left or its text changes.
  connect(&autoPopTimer_, &QTimer::timeout, this, [this] {
    HideTip();
    popped_ = true;
  });
  // Tools are watched wherever the mouse goes in them: a grid's cells live
  // in its viewport, not in the grid itself.
  qApp->installEventFilter(this);
}

TooltipWindow::~TooltipWindow() {
  // The application object may already be gone when the window is destroyed late.
  if (qApp) qApp->removeEventFilter(this);
}

// No duplicate check is made here; clsTooltip::AddTool does that before calling.
bool TooltipWindow::AddTool(const Tool& tool) {
  if (!tool.control) return false;
  tools_.push_back(tool);
  // The tip follows the mouse over the tool even with no button down.
  tool.control->setMouseTracking(true);
  // Mouse events of a scroll area arrive at its viewport, which needs tracking of its own.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(tool.control.data()))
    area->viewport()->setMouseTracking(true);
  // Queued, so the purge runs later from the event loop, once the dead tool's pointer reads null.
  connect(tool.control.data(), &QObject::destroyed, this, [this] { ForgetDeadTools(); },
          Qt::QueuedConnection);
  return true;
}

bool TooltipWindow::DelTool(QWidget* control) {
  const auto it = std::find_if(tools_.begin(), tools_.end(),
                               [control](const Tool& t) { return t.control == control; });
  if (it == tools_.end()) return false;
  // Leaving before erasing stops the timers and hides a tip that belongs to the removed tool. Only
  // the first matching entry is removed.
  if (current_ == control) LeaveTool();
  tools_.erase(it);
  return true;
}

bool TooltipWindow::EnumTool(int index, Tool& tool) const {
  if (index < 0 || index >= ToolCount()) return false;
  // The caller gets a copy, so changing it does not touch the stored tool.
  tool = tools_[static_cast<std::size_t>(index)];
  return true;
}

const TooltipWindow::Tool* TooltipWindow::FindTool(QWidget* control) const {
  for (const Tool& t : tools_)
    if (t.control && t.control == control) return &t;
  return nullptr;
}

bool TooltipWindow::UpdateTipText(QWidget* control, const QString& text) {
  auto it = std::find_if(tools_.begin(), tools_.end(),
                         [control](const Tool& t) { return t.control == control; });
  if (it == tools_.end()) return false;
  // The text is stored even when the tool is not under the mouse; it is shown on the next ShowTip.
  const bool changed = it->text != text;
  it->text = text;
  if (control != current_) return true;
  if (isVisible()) {
    if (text.isEmpty()) {
      HideTip();
    } else if (text != shownText_) {
      shownText_ = text;
      // A visible tip is resized in place; its position is kept from when it was shown.
      resize(TipSizeFor(text));
      update();
    }
  } else if (changed) {
    // A new text is worth showing again after an auto-pop.
    popped_ = false;
  }
  return true;
}

void TooltipWindow::ForgetDeadTools() {
  tools_.erase(std::remove_if(tools_.begin(), tools_.end(), [](const Tool& t) { return !t.control; }),
               tools_.end());
  // current_ is a QPointer too, so if the dead tool was the current one, the pending timer and the
  // tip both end.
  if (!current_) {
    initialTimer_.stop();
    HideTip();
  }
}

void TooltipWindow::SetTipBkColor(qint32 colour) {
  backColor_ = colour;
  update();
}

void TooltipWindow::SetTipTextColor(qint32 colour) {
  textColor_ = colour;
  update();
}

qint32 TooltipWindow::GetDelayTime(int kind) const {
  switch (kind) {
    case kReshow:
      return reshowTime_;
    case kAutoPop:
      return autoPopTime_;
    // kInitial, kAutomatic and any other kind read the initial delay.
    default:
      return initialTime_;
  }
}

void TooltipWindow::SetDelayTime(int kind, qint32 milliseconds) {
  switch (kind) {
    case kAutomatic: {
      // Setting 400 gives initial 400, auto-pop 4000 and reshow 80; a negative value gives 500,
      // 5000 and 100. Unknown kinds change nothing.
      const qint32 t = milliseconds < 0 ? kDoubleClickTime : milliseconds;
      initialTime_ = t;
      autoPopTime_ = t * 10;
      reshowTime_ = t / 5;
      break;
    }
    case kReshow:
      reshowTime_ = milliseconds < 0 ? kDoubleClickTime / 5 : milliseconds;
      break;
    case kAutoPop:
      autoPopTime_ = milliseconds < 0 ? kDoubleClickTime * 10 : milliseconds;
      break;
    case kInitial:
      initialTime_ = milliseconds < 0 ? kDoubleClickTime : milliseconds;
      break;
    default:
      break;
  }
}

void TooltipWindow::SetMargin(const QMargins& margins) {
  margins_ = margins;
  // A hidden tip is sized afresh in ShowTip, so only a visible one needs resizing here.
  if (isVisible()) resize(TipSizeFor(shownText_));
}

void TooltipWindow::SetMaxTipWidth(qint32 width) {
  maxTipWidth_ = width;
  if (isVisible()) resize(TipSizeFor(shownText_));
}

void TooltipWindow::SetTipFont(const QFont& font) {
  tipFont_ = font;
  if (isVisible()) resize(TipSizeFor(shownText_));
}

QString TooltipWindow::NormalisedLineBreaks(const QString& text) {
  QString result = text;
  // CR LF is replaced before lone CRs, so a CR LF pair gives one line break, not two.
  result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  result.replace(u'\r', u'\n');
  return result;
}

int TooltipWindow::TextFlags() const {
  // Wrapping is on only when a maximum width is set; without it, lines break only at line feeds.
  return Qt::AlignLeft | Qt::AlignTop | (maxTipWidth_ > 0 ? Qt::TextWordWrap : 0);
}

QSize TooltipWindow::TipSizeFor(const QString& text) const {
  const QFontMetrics metrics(tipFont_);
  const int width = maxTipWidth_ > 0 ? maxTipWidth_ : kLayoutLimit;
  const QRect bounds =
      metrics.boundingRect(QRect(0, 0, width, kLayoutLimit), TextFlags(), NormalisedLineBreaks(text));
  // A 100 x 16 text with zero margins gives 100 + 2 * (1 + 2) = 106 by 16 + 2 * (1 + 1) = 20.
  return QSize(bounds.width() + margins_.left() + margins_.right() + 2 * (kFrame + kPadX),
               bounds.height() + margins_.top() + margins_.bottom() + 2 * (kFrame + kPadY));
}

// The inverse of TipSizeFor: a 106 x 20 tip with zero margins draws its text at (3, 2), 100 x 16.
QRect TooltipWindow::TextRectFor(const QSize& tipSize) const {
  const int left = kFrame + kPadX + margins_.left();
  const int top = kFrame + kPadY + margins_.top();
  return QRect(left, top, tipSize.width() - left - kFrame - kPadX - margins_.right(),
               tipSize.height() - top - kFrame - kPadY - margins_.bottom());
}

void TooltipWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), mLibrary::WinColour(backColor_));
  painter.setPen(Qt::black);
  // Shrinking by one pixel keeps the right and bottom frame lines inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  painter.setFont(tipFont_);
  painter.setPen(mLibrary::WinColour(textColor_));
  painter.drawText(TextRectFor(size()), TextFlags(), NormalisedLineBreaks(shownText_));
}

QWidget* TooltipWindow::ToolOf(QObject* object) const {
  if (!object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  // Tools are tried in the order added, so a widget inside two nested tools belongs to the one
  // added first.
  for (const Tool& t : tools_)
    if (t.control && (t.control == widget || t.control->isAncestorOf(widget))) return t.control;
  return nullptr;
}

// Always returns false, so each event still reaches its own target.
bool TooltipWindow::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter: {
      QWidget* tool = ToolOf(watched);
      if (tool && tool != current_) {
        lastMousePos_ = static_cast<QEnterEvent*>(event)->globalPosition().toPoint();
        EnterTool(tool);
      }
      break;
    }
    case QEvent::MouseMove: {
      QWidget* tool = ToolOf(watched);
      if (!tool) break;
      lastMousePos_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      if (tool != current_) {
        EnterTool(tool);
      } else if (!isVisible() && !popped_) {
        // The tip waits for the mouse to rest.
        initialTimer_.start(initialTimer_.isActive() ? initialTimer_.interval() : initialTime_);
      }
      break;
    }
    case QEvent::Leave:
    case QEvent::Hide:
      // Only the current tool's own Leave or Hide counts; those of its children are ignored.
      if (watched == current_) LeaveTool();
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      if (ToolOf(watched) && ToolOf(watched) == current_) {
        initialTimer_.stop();
        // popped_ stays false here, so the tip comes back once the mouse rests again.
        HideTip();
      }
      break;
    default:
      break;
  }
  return false;
}

void TooltipWindow::EnterTool(QWidget* control) {
  if (current_ && current_ != control) LeaveTool();
  current_ = control;
  popped_ = false;
  // With reshow 100, entering a tool 60 ms after a shown tip was hidden waits 100 ms rather than
  // the initial delay.
  const bool reshow =
      sinceShownTipHidden_.isValid() && sinceShownTipHidden_.elapsed() <= reshowTime_;
  initialTimer_.start(reshow ? reshowTime_ : initialTime_);
}

void TooltipWindow::LeaveTool() {
  initialTimer_.stop();
  if (isVisible()) {
    HideTip();
    // The time is taken only when a tip was actually on show, so the reshow delay follows a shown
    // tip only.
    sinceShownTipHidden_.start();
  }
  current_ = nullptr;
  popped_ = false;
}

void TooltipWindow::ShowTip() {
  if (!current_) return;
  const Tool* tool = FindTool(current_);
  if (!tool || tool->text.isEmpty()) return;
  shownText_ = tool->text;
  const QSize size = TipSizeFor(shownText_);
  QPoint pos = lastMousePos_ + QPoint(0, kCursorOffset);
  QScreen* screen = QGuiApplication::screenAt(lastMousePos_);
  if (!screen) screen = current_->screen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    if (pos.x() + size.width() > area.right() + 1) pos.setX(area.right() + 1 - size.width());
    // With the pointer at x 1900, a screen whose right edge is 1919 and a tip 106 wide, x becomes
    // 1920 - 106 = 1814. A tip too tall for the space below goes above the pointer instead. The
    // left and top clamps run last and win when the tip is larger than the screen.
    if (pos.y() + size.height() > area.bottom() + 1) pos.setY(lastMousePos_.y() - size.height());
    pos.setX(std::max(pos.x(), area.left()));
    pos.setY(std::max(pos.y(), area.top()));
  }
  setGeometry(QRect(pos, size));
  show();
  update();
  autoPopTimer_.start(autoPopTime_);
}

void TooltipWindow::HideTip() {
  // Stopping the auto-pop keeps a stale timeout from hiding a later tip early or setting popped_.
  autoPopTimer_.stop();
  if (isVisible()) hide();
}

// ---- clsTooltip -------------------------------------------------------------

clsTooltip::~clsTooltip() { delete window_.data(); }

bool clsTooltip::Create(QWidget* parentForm) {
  // A later call with another form keeps the first window.
  if (!window_) window_ = new TooltipWindow(parentForm);
  return !window_.isNull();
}

QString clsTooltip::TrimAtNul(const QString& text) {
  const qsizetype nul = text.indexOf(QChar(0));
  return nul < 0 ? text : text.left(nul);
}

bool clsTooltip::FindTool(QWidget* control, TooltipWindow::Tool& record) const {
  // Searches linearly through copies; record holds the last copy looked at.
  for (int i = 0; window_->EnumTool(i, record); ++i)
    if (record.control == control) return true;
  record = TooltipWindow::Tool();
  return false;
}

bool clsTooltip::AddTool(QWidget* control, QWidget* owner, const QString& text) {
  if (!window_ || !control) return false;
  TooltipWindow::Tool record;
  if (FindTool(control, record)) return false;
  record.control = control;
  record.owner = owner;
  // With two tools, an empty text becomes "Tool3".
  record.text = TrimAtNul(text.isEmpty() ? QStringLiteral("Tool%1").arg(ToolCount() + 1) : text);
  return window_->AddTool(record);
}

bool clsTooltip::RemoveTool(QWidget* control) {
  if (!window_) return false;
  TooltipWindow::Tool record;
  if (!FindTool(control, record)) return false;
  return window_->DelTool(control);
}

qint32 clsTooltip::BackColor() const { return window_ ? window_->TipBkColor() : 0; }

void clsTooltip::SetBackColor(qint32 colour) {
  if (window_) window_->SetTipBkColor(colour);
}

qint32 clsTooltip::DelayTime(qint32 kind) const {
  // Kind 5, for example, reads as 1, the reshow delay.
  return window_ ? window_->GetDelayTime(kind & 3) : 0;
}

void clsTooltip::SetDelayTime(qint32 kind, qint32 milliseconds) {
  if (window_) window_->SetDelayTime(kind & 3, milliseconds);
}

qint32 clsTooltip::ForeColor() const { return window_ ? window_->TipTextColor() : 0; }

void clsTooltip::SetForeColor(qint32 colour) {
  if (window_) window_->SetTipTextColor(colour);
}

qint32 clsTooltip::Margin(qint32 side) const {
  if (!window_) return 0;
  const QMargins m = window_->GetMargin();
  switch (side) {
    case 0:
      return m.left();
    case 1:
      return m.top();
    case 2:
      return m.right();
    case 3:
      return m.bottom();
    default:
      return 0;
  }
}

void clsTooltip::SetMargin(qint32 side, qint32 value) {
  if (!window_) return;
  QMargins m = window_->GetMargin();
  switch (side) {
    case 0:
      m.setLeft(value);
      break;
    case 1:
      m.setTop(value);
      break;
    case 2:
      m.setRight(value);
      break;
    case 3:
      m.setBottom(value);
      break;
    default:
      break;
  }
  window_->SetMargin(m);
}

qint16 clsTooltip::MaxTipWidth() const {
  // -1 survives the mask as 0xFFFF, which reads back as -1 in 16 bits.
  return window_ ? static_cast<qint16>(window_->GetMaxTipWidth() & 0xFFFF) : 0;
}

void clsTooltip::SetMaxTipWidth(qint16 width) {
  // Zero and negative widths both store -1, meaning no maximum.
  if (window_) window_->SetMaxTipWidth(width < 1 ? -1 : width);
}

qint16 clsTooltip::ToolCount() const {
  return window_ ? static_cast<qint16>(window_->ToolCount()) : 0;
}

QString clsTooltip::ToolText(QWidget* control) const {
  TooltipWindow::Tool record;
  if (!window_ || !FindTool(control, record)) return QString("");
  return TrimAtNul(record.text);
}

void clsTooltip::SetToolText(QWidget* control, const QString& text) {
  TooltipWindow::Tool record;
  if (!window_ || !FindTool(control, record)) return;
  window_->UpdateTipText(control, TrimAtNul(text));
}

void clsTooltip::SetTextFont(const QFont& font) {
  // The window supplies the resolution at which point sizes become pixels.
  if (window_) window_->SetTipFont(mTooltipDefs_472::CreateFontFromStdFont(window_, font));
}
