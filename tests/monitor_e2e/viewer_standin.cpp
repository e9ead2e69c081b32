// Stands in for the chart viewer in the monitor's end-to-end tests; the test
// copies it into its program folder as "Dravik". Started as the back-end
// starts a viewer ("Dravik <slot> <channel> <title>"), it ends when its
// channel's close request turns up in the slot's chart-link map, as the real
// viewer does; without arguments it waits to be ended from outside.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/mshare_data.h"
#include "common/settings_keys.h"

int main(int argc, char* argv[]) {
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
