// Stands in for the chart viewer Dravik in the back-end's tests, with the
// viewer's command line and its side of the chart-link record:
//
//   Dravik <slot> <channel> <title>
//
// It records its arguments, one a line, in the file <pid>.args of the folder
// that ORVANE_TEST_VIEWER_RECORDS names (nothing without it), then reads the
// slot's chart-link map every 1100 ms as the viewer does and ends when its
// channel's CloseRequest is 1. Without the map it ends at once with code 2.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "common/mshare_data.h"
#include "common/settings_keys.h"

namespace {

constexpr auto kMapTick = std::chrono::milliseconds(1100);

void RecordArguments(int argc, char* argv[]) {
  const QByteArray folder = qgetenv("ORVANE_TEST_VIEWER_RECORDS");
  if (folder.isEmpty()) return;
  std::string text;
  for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
  const std::string path = folder.toStdString() + "/" + std::to_string(::getpid()) + ".args";
  // Written aside and renamed, so a reader never sees half a record.
  const std::string part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::rename(part.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char* argv[]) {
  RecordArguments(argc, argv);
  const int slot = argc > 1 ? std::atoi(argv[1]) : -1;
  const int channel = argc > 2 ? std::atoi(argv[2]) : 0;
  if (slot < 0 || slot >= mShareData::kSlotCount || channel < 1 || channel > mShareData::kChannelCount)
    return 2;
  const auto s = static_cast<qint16>(slot);
  if (!mShareData::OpenSharedMap02(s, settingskeys::ChartMapName(slot))) {
    std::fprintf(stderr, "Errors opening the Memory Files (02)! The program cannot work\n");
    return 2;
  }
  for (;;) {
    mShareData::ReadSharedMap02(s);
    if (mShareData::ChartLinkRecs[static_cast<std::size_t>(slot)].Channel(channel).CloseRequest == 1) break;
    std::this_thread::sleep_for(kMapTick);
  }
  mShareData::DeleteSharedMap02(s);
  return 0;
}
