// The chart viewer's window: the chart control of one battery channel,
// following the back-end through the chart-link record of its slot.
//
// Sizes of the window are outer sizes (frame included where the window system
// gives one) in twips, 15 to a pixel.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class KvBatChart;
class QTimer;

namespace dravik {

class frmMain : public QWidget {
  Q_OBJECT

 public:
  explicit frmMain(QWidget* parent = nullptr);
  ~frmMain() override;

  // The start, with the program's arguments: slot, channel, title.
  void Form_Load(const QStringList& arguments);
  // Opens the chart map of the slot and sizes the window; False (after the
  // message) when the map cannot be opened.
  bool InitViewerForm();
  void tmrMap_Timer();
  void Form_Resize();
  // The only way out: CloseViewer, then the end of the process.
  void Form_Unload();
  void CloseViewer();

  // Ends the process with the exit code (1 after a failed start, 0
  // otherwise); by default at once, running nothing further of this process.
  // Tests put their own in.
  std::function<void(int)> EndProcess;

  qint16 ChartSlot = 0;     // charger slot 0 to 3; -1 for a number beyond 16 bits
  qint16 ChartChannel = 0;  // battery channel 1 to 8
  QString ChartTitle;
  // StartSampling was called and StopSampling not yet.
  bool SamplingStarted = false;
  QString HelpFile;

  KvBatChart* KvBatChart1;
  QTimer* tmrMap;

  // Settings "Startup-QX": outer size in twips.
  static constexpr qint32 kDefaultWidthTw = 10500;
  static constexpr qint32 kDefaultHeightTw = 6500;
  // Smallest outer size in twips.
  static constexpr qint32 kMinWidthTw = 9000;
  static constexpr qint32 kMinHeightTw = 6900;
  static constexpr int kMapIntervalMs = 1100;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void EndWith(int exitCode);
  // Outer size in pixels, and setting it.
  QSize FrameExtra() const;
  void ResizeOuter(int widthPx, int heightPx);

  // The outer size asked for at start, in pixels; applied again at the
  // first show, when the window system has given the window its frame.
  QSize startSize_;
  bool unloading_ = false;
  bool startFailed_ = false;
  bool centred_ = false;
};

}  // namespace dravik
