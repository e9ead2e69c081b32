// Tooltips with a look of their own per window: clsTooltip keeps one tip
// window (TooltipWindow) for a form, and controls of the form become its
// tools. The tip window watches the mouse over its tools itself, so tips
// appear without the form relaying anything: after the initial delay with the
// mouse at rest over a tool, for the auto-pop time, and again after the
// shorter reshow delay when the mouse goes straight on to another tool.
//
// Colours are Windows colour values (red + 256 * green + 65536 * blue),
// delays are milliseconds, margins and widths pixels. Tool texts break into
// lines at CR LF (or LF); with a maximum tip width set, longer lines wrap at
// blanks.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>
#include <vector>

namespace mTooltipDefs_472 {

// Height of a font in pixels, negative as it asks for the character height:
// the size in whole points (rounded, halves to even) at pixelsPerInch.
// 8.25 points at 96 pixels per inch give -11.
qint32 FontHeightFromPoints(double points, int pixelsPerInch);

// The tip font made from a font object at the window's vertical resolution:
// face name (at most 31 characters), height, weight, italic, underline and
// strike-out. A font given by pixel size keeps it.
QFont CreateFontFromStdFont(const QWidget* window, const QFont& font);

}  // namespace mTooltipDefs_472

// The tip window: frameless, never takes focus or mouse input, painted here.
class TooltipWindow : public QWidget {
  Q_OBJECT

 public:
  struct Tool {
    QPointer<QWidget> control;  // the tool; hovering it or its children shows the tip
    QPointer<QWidget> owner;    // the form the tool was added for
    QString text;
  };

  // Delay kinds.
  enum { kAutomatic = 0, kReshow = 1, kAutoPop = 2, kInitial = 3 };

  explicit TooltipWindow(QWidget* owner);
  ~TooltipWindow() override;

  bool AddTool(const Tool& tool);
  bool DelTool(QWidget* control);
  int ToolCount() const { return static_cast<int>(tools_.size()); }
  // The tool at index, false when there is none.
  bool EnumTool(int index, Tool& tool) const;
  bool UpdateTipText(QWidget* control, const QString& text);

  qint32 TipBkColor() const { return backColor_; }
  void SetTipBkColor(qint32 colour);
  qint32 TipTextColor() const { return textColor_; }
  void SetTipTextColor(qint32 colour);
  // Automatic answers the initial delay. Setting it sets all three: initial,
  // ten times that to auto-pop, a fifth of it to reshow. A negative time
  // puts the kind (all three for automatic) back to its default.
  qint32 GetDelayTime(int kind) const;
  void SetDelayTime(int kind, qint32 milliseconds);
  QMargins GetMargin() const { return margins_; }
  void SetMargin(const QMargins& margins);
  qint32 GetMaxTipWidth() const { return maxTipWidth_; }
  void SetMaxTipWidth(qint32 width);
  QFont TipFont() const { return tipFont_; }
  void SetTipFont(const QFont& font);

  // The tool under the mouse, null when none, and the text on show.
  QWidget* CurrentTool() const { return current_; }
  QString ShownText() const { return isVisible() ? shownText_ : QString(); }
  // Size of the tip for a text with the present font, margins and width.
  QSize TipSizeFor(const QString& text) const;
  // Where the text of a tip of that size is drawn.
  QRect TextRectFor(const QSize& tipSize) const;

  static constexpr int kFrame = 1;          // the black frame line
  static constexpr int kPadX = 2;           // between frame and margin, left and right
  static constexpr int kPadY = 1;           // between frame and margin, top and bottom
  static constexpr int kCursorOffset = 20;  // the tip's top below the mouse pointer

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* ToolOf(QObject* object) const;
  const Tool* FindTool(QWidget* control) const;
  void EnterTool(QWidget* control);
  void LeaveTool();
  void ShowTip();
  void HideTip();
  void ForgetDeadTools();
  int TextFlags() const;
  static QString NormalisedLineBreaks(const QString& text);

  std::vector<Tool> tools_;
  qint32 backColor_;
  qint32 textColor_;
  qint32 initialTime_;
  qint32 autoPopTime_;
  qint32 reshowTime_;
  QMargins margins_;
  qint32 maxTipWidth_ = -1;
  QFont tipFont_;

  QPointer<QWidget> current_;
  QPoint lastMousePos_;
  QString shownText_;
  bool popped_ = false;  // auto-popped: no tip until the mouse leaves or the text changes
  QTimer initialTimer_;
  QTimer autoPopTimer_;
  QElapsedTimer sinceShownTipHidden_;
};

class clsTooltip {
 public:
  clsTooltip() = default;
  // Destroys the tip window.
  ~clsTooltip();
  clsTooltip(const clsTooltip&) = delete;
  clsTooltip& operator=(const clsTooltip&) = delete;

  // Creates the tip window for the form once; true when it exists afterwards.
  bool Create(QWidget* parentForm);
  // Every member below does nothing and answers 0, false or "" without a tip
  // window. An empty text becomes "Tool" followed by the new tool count.
  bool AddTool(QWidget* control, QWidget* owner, const QString& text);
  bool RemoveTool(QWidget* control);
  qint32 BackColor() const;
  void SetBackColor(qint32 colour);
  // kind: 0 automatic, 1 reshow, 2 time the tip stays up, 3 initial delay;
  // only its two low bits count.
  qint32 DelayTime(qint32 kind) const;
  void SetDelayTime(qint32 kind, qint32 milliseconds);
  qint32 ForeColor() const;
  void SetForeColor(qint32 colour);
  TooltipWindow* hwnd() const { return window_; }
  // side: 0 left, 1 top, 2 right, 3 bottom; another side reads 0 and sets none.
  qint32 Margin(qint32 side) const;
  void SetMargin(qint32 side, qint32 value);
  // -1: no maximum; a width below 1 sets none.
  qint16 MaxTipWidth() const;
  void SetMaxTipWidth(qint16 width);
  qint16 ToolCount() const;
  // "" for a control without a tool; setting it on such a control does nothing.
  QString ToolText(QWidget* control) const;
  void SetToolText(QWidget* control, const QString& text);
  void SetTextFont(const QFont& font);

 private:
  // The tool of control into record; false (and an empty record) when none.
  bool FindTool(QWidget* control, TooltipWindow::Tool& record) const;
  static QString TrimAtNul(const QString& text);

  QPointer<TooltipWindow> window_;
};
