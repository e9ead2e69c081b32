// Stands in for the chart viewer in the monitor's end-to-end tests; the test
// copies it into its program folder as "Dravik".
//
//   Dravik <slot> <channel> <title>   as a back-end starts a viewer: ends when
//                                     its channel's close request turns up in
//                                     the slot's chart-link map
//   Dravik --window                   a hidden window with a window token, as
//                                     a back-end publishes one: prints the
//                                     token, then "shown" and "hidden" as
//                                     others show and hide the window
//   Dravik                            waits to be ended from outside
//
// Copied as "Quenta" it is a back-end that dies at once, before its first
// heartbeat; with ORVANE_STANDIN_WITHDRAWS set, one that ends at its start
// check as a back-end that does not find its adapter does: the slot's record
// let go (SerialAssigned 0, no adapter serial), then the end.
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "common/window_token.h"

namespace {

class ReportingWindow : public QWidget {
 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide) {
      std::printf("%s\n", e->type() == QEvent::Show ? "shown" : "hidden");
      std::fflush(stdout);
    }
    return QWidget::event(e);
  }
};

int RunWindow(int argc, char* argv[]) {
  QApplication app(argc, argv);
  ReportingWindow window;
  std::printf("token %d\n", mWindowToken::PublishWindowToken(&window));
  std::fflush(stdout);
  return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  const char* name = std::strrchr(argv[0], '/');
  if (std::strcmp(name ? name + 1 : argv[0], "Quenta") == 0) {
    if (!std::getenv("ORVANE_STANDIN_WITHDRAWS") || argc < 2) return 1;
    const int slot = std::atoi(argv[1]);
    if (slot < 0 || slot >= mShareData::kSlotCount ||
        !mShareData::OpenSharedMap01(static_cast<qint16>(slot), settingskeys::MonitorMapName(slot)))
      return 1;
    mShareData::MonitorLinkRecord& rec = mShareData::MonitorLinkRecs[static_cast<size_t>(slot)];
    rec.SerialAssigned = 0;
    rec.UsbSerial = QString();
    mShareData::WriteSharedMap01(static_cast<qint16>(slot),
                                 mShareData::MonitorField::SerialAssigned | mShareData::MonitorField::UsbSerial);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--window") == 0) return RunWindow(argc, argv);
  const int slot = argc > 2 ? std::atoi(argv[1]) : -1;
  const int channel = argc > 2 ? std::atoi(argv[2]) : 0;
  const bool watching = slot >= 0 && slot < mShareData::kSlotCount && channel >= 1 &&
                        channel <= mShareData::kChannelCount;
  bool open = false;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!watching) continue;
    if (!open) open = mShareData::OpenSharedMap02(static_cast<qint16>(slot), settingskeys::ChartMapName(slot));
    if (!open) continue;
    mShareData::ReadSharedMap02(static_cast<qint16>(slot));
    if (mShareData::ChartLinkRecs[static_cast<size_t>(slot)].Channel(channel).CloseRequest == 1) return 0;
  }
}
