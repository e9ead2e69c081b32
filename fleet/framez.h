// A frame for other controls: an edge rectangle with a caption at its top
// left, painted over its parent, whose drawing (a colour gradient, say) shows
// through, since the frame fills no background of its own.
//
// Sizes are pixels; colours are Windows colour values (red + 256 * green +
// 65536 * blue). The saved properties are a key-value map: the host reads
// them in with ReadProperties, after which the frame draws, and writes them
// out with WriteProperties, which holds only the values that differ from
// their defaults.
#pragma once

#include <QFont>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <QtGlobal>

class Framez : public QWidget {
  Q_OBJECT

 public:
  // The edge flags of FrameStyle: an outer and an inner line, each raised
  // or sunken. 2 is a single sunken line, 6 (sunken outer, raised inner)
  // an etched one.
  static constexpr qint32 kRaisedOuter = 1;
  static constexpr qint32 kSunkenOuter = 2;
  static constexpr qint32 kRaisedInner = 4;
  static constexpr qint32 kSunkenInner = 8;

  static constexpr qint32 kDefaultForeColor = 0;
  static constexpr qint32 kDefaultForeColorDisabled = 0x808080;
  static constexpr qint32 kDefaultFrameStyle = 6;

  // The keys of the saved properties, in the order they are read and written.
  static inline const QString kKeyFont = QStringLiteral("Font");
  static inline const QString kKeyForeColor = QStringLiteral("ForeColor");
  static inline const QString kKeyForeColorDisabled = QStringLiteral("ForeColorDisabled");
  static inline const QString kKeyFrameStyle = QStringLiteral("FrameStyle");
  static inline const QString kKeyCaption = QStringLiteral("Caption");
  static inline const QString kKeyEnabled = QStringLiteral("Enabled");

  // Scale modes of ScaleX and ScaleY.
  static constexpr qint32 kScaleUser = 0;
  static constexpr qint32 kScaleTwips = 1;
  static constexpr qint32 kScalePoints = 2;
  static constexpr qint32 kScalePixels = 3;
  static constexpr qint32 kScaleCharacters = 4;
  static constexpr qint32 kScaleInches = 5;
  static constexpr qint32 kScaleMillimeters = 6;
  static constexpr qint32 kScaleCentimeters = 7;

  explicit Framez(QWidget* parent = nullptr);

  void SetCaption(const QString& caption);
  QString Caption() const { return caption_; }
  // The drawing is always kept by the window system here: accepted, nothing
  // changes and nothing is redrawn.
  void SetAutoReDraw(bool on);
  void SetForeColor(qint32 colour);
  qint32 ForeColor() const { return foreColor_; }
  QFont Font() const { return font(); }
  void SetFont(const QFont& font);
  // Draws the frame anew; nothing before the saved properties were read.
  void ReDraw();
  bool Enabled() const { return enabled_; }
  // Also enables or disables the frame's contents; disabled, the caption is
  // engraved.
  void SetEnabled(bool enabled);
  // The frame's units: pixels.
  qint16 ScaleMode() const { return kScalePixels; }
  // Width converted from fromScale to toScale, divided by the screen's
  // horizontal twips per pixel; 0 for an unknown scale mode.
  float ScaleX(float width, qint32 fromScale, qint32 toScale) const;
  // The same with heights and the vertical twips per pixel.
  float ScaleY(float height, qint32 fromScale, qint32 toScale) const;
  void SetFrameStyle(qint32 flags);
  qint32 FrameStyle() const { return frameStyle_; }
  void SetForeColorDisabled(qint32 colour);
  qint32 ForeColorDisabled() const { return foreColorDisabled_; }

  // Reads the saved properties (a missing key gives its default; the font's
  // default is the parent's font), then allows drawing.
  void ReadProperties(const QVariantMap& bag);
  // The properties that differ from their defaults (the font is compared
  // with the parent's font).
  QVariantMap WriteProperties() const;

 signals:
  // A property was set, so the host has something to save.
  void PropertyChanged(const QString& name);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QFont HostFont() const;
  void Changed(const QString& name);

  QString caption_;
  qint32 foreColor_ = kDefaultForeColor;
  qint32 foreColorDisabled_ = kDefaultForeColorDisabled;
  qint32 frameStyle_ = kDefaultFrameStyle;
  bool enabled_ = true;
  // Drawing is allowed: the saved properties have been read.
  bool drawReady_ = false;
};
