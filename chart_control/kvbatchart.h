// The chart control KvBatChart of the library Glimora: shows the samples of
// one charge, read from a sample table of a local database, as the
// voltage-current chart and the cell-voltage chart, with zoom, scroll, rulers,
// capacity meter and exports.
//
// Hosts link libGlimora.so, which shows them this class and nothing else, and
// place the control in a window of their own. Every member runs on the host's
// user-interface thread; failures are shown in message boxes titled "Glimora",
// none is raised to the host.
#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>
#include <memory>

#if defined(GLIMORA_BUILDING)
#define GLIMORA_EXPORT __attribute__((visibility("default")))
#else
#define GLIMORA_EXPORT
#endif

namespace glimora {
class KvBatChartImpl;
}

class GLIMORA_EXPORT KvBatChart : public QWidget {
  Q_OBJECT

 public:
  explicit KvBatChart(QWidget* parent = nullptr);
  ~KvBatChart() override;

  // The folder the export dialogs offer, taken only while the control has
  // none yet (none in the settings and none chosen in a dialog); it is then
  // saved in the settings.
  void SetDefaultSavedir(const QString& sdir);
  // Shows table `stable` of the database file `smdb`. vm: the voltage mode,
  // 7 or 14 for the fixed pack-voltage ranges of 2-cell and 4-cell packs;
  // omitted (an invalid QVariant) counts as 0.
  void OpenData(const QString& smdb, const QString& stable, const QVariant& vm = QVariant());
  void CloseData();
  // Re-reads the table every second while the back-end logs it.
  void StartSampling();
  void StopSampling();
  void SetDebugMode(bool dm);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend glimora::KvBatChartImpl& ImplOf(KvBatChart& control);
  std::unique_ptr<glimora::KvBatChartImpl> d_;
};
