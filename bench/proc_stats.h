// Figures of a running process from /proc, for the measurements in bench/.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <unistd.h>

namespace bench {

// utime + stime of a process, in seconds.
inline double CpuSeconds(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray stat = f.readAll();
  // Fields after the command name in parentheses; utime and stime are 14 and 15.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  const double ticks = fields[11].toDouble() + fields[12].toDouble();
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// A line of /proc/<pid>/status in kB, e.g. "VmRSS".
inline long StatusKb(qint64 pid, const QByteArray& key) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key + ":")) return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLong();
  return -1;
}

}  // namespace bench
