// What the tests of the monitor's update windows share: the message boxes
// they saw, small file helpers and the four slots' monitor-link maps.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "common/mshare_data.h"
#include "common/settings_keys.h"

namespace updatetest {

// The texts of the message boxes in captured stderr: without a screen each
// box is one line "[title] text -> answer".
inline QStringList Boxes(const std::string& captured) {
  QStringList boxes;
  for (const QString& line : QString::fromLocal8Bit(captured.c_str()).split(QLatin1Char('\n'))) {
    const qsizetype start = line.indexOf(QLatin1String("] "));
    const qsizetype arrow = line.lastIndexOf(QLatin1String(" -> "));
    if (line.startsWith(QLatin1Char('[')) && start > 0 && arrow > start) boxes << line.mid(start + 2, arrow - start - 2);
  }
  return boxes;
}

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(f.write(data), data.size());
}

// The four monitor-link maps Orvane_MMap00..03 (fixed names: such tests are
// SERIAL), each written whole with what fill() puts into a cleared record,
// as a running back-end would have left it; removed again at the end.
class SlotMaps {
 public:
  explicit SlotMaps(const std::function<void(qint16 slot, mShareData::MonitorLinkRecord&)>& fill) {
    mShareData::ClearSharedRecs01();
    for (qint16 slot = 0; slot < mShareData::kSlotCount; ++slot) {
      ok_ = mShareData::CreateSharedMap01(slot, settingskeys::MonitorMapName(slot), mShareData::kMonitorLinkSize) && ok_;
      fill(slot, mShareData::MonitorLinkRecs[static_cast<std::size_t>(slot)]);
      mShareData::WriteSharedMap01(slot, mShareData::kAllMonitorFields);
    }
  }
  ~SlotMaps() {
    for (qint16 slot = 0; slot < mShareData::kSlotCount; ++slot) {
      mShareData::DeleteSharedMap01(slot);
      mShareData::RemoveSharedMap(settingskeys::MonitorMapName(slot));
    }
  }
  SlotMaps(const SlotMaps&) = delete;
  SlotMaps& operator=(const SlotMaps&) = delete;

  bool ok() const { return ok_; }

  // Every slot's record as its map holds it now (the module's copies are
  // replaced by them).
  static std::array<mShareData::MonitorLinkRecord, mShareData::kSlotCount> Read() {
    for (qint16 slot = 0; slot < mShareData::kSlotCount; ++slot) mShareData::ReadSharedMap01(slot);
    return mShareData::MonitorLinkRecs;
  }

 private:
  bool ok_ = true;
};

}  // namespace updatetest
