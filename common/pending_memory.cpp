// The lists of what a back-end holds in memory only: what neither the fleet
// nor this PC's files took, named so that the monitor counts it while its
// back-end runs and tells its loss once that back-end has ended.
#include "common/pending_memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <utility>

#include "common/mlibrary.h"
#include "common/pending_charges.h"

namespace mDBOperations {

namespace {

QString MemoryListPrefix() { return mLibrary::RuntimeFolder() + QStringLiteral("orvane-charges-in-memory-"); }

// A line of a list: the charge, a tab, why it is held.
const QChar kReasonSeparator = QLatin1Char('\t');

// The lines of each list of the runtime folder, by whether its owner
// process runs or has ended. An ended owner's list is removed once read.
void MemoryLists(QList<QStringList>* running, QList<QStringList>* ended) {
  const QFileInfo info(MemoryListPrefix());
  const QDir folder = info.dir();
  for (const QString& name : folder.entryList({info.fileName() + QLatin1Char('*')}, QDir::Files)) {
    const QStringList owner = name.mid(info.fileName().size()).split(QLatin1Char('-'));
    if (owner.size() != 2) continue;
    const bool gone = ProcessEnded({owner[0].toLongLong(), owner[1].toLongLong()});
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
      if (!line.isEmpty()) lines.append(line);
    file.close();
    if (gone) file.remove();
    (gone ? ended : running)->append(lines);
  }
}

}  // namespace

void ListChargesInMemory(const QStringList& charges, const QString& reason) {
  const ProcessIdentity self = ThisProcess();
  const QString path = MemoryListPrefix() + QStringLiteral("%1-%2").arg(self.pid).arg(self.start);
  if (charges.isEmpty()) {
    QFile::remove(path);
    return;
  }
  // One line each, whatever the reason's text holds.
  QString why = reason;
  why.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(kReasonSeparator, QLatin1Char(' '));
  QString text;
  for (const QString& charge : charges) text += charge + kReasonSeparator + why + QLatin1Char('\n');
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(text.toUtf8());
    file.commit();
  }
}

ChargesInMemory ReadChargesInMemory() {
  QList<QStringList> running, ended;
  MemoryLists(&running, &ended);
  ChargesInMemory charges;
  for (const QStringList& lines : std::as_const(running)) {
    charges.count += static_cast<int>(lines.size());
    for (const QString& line : lines) {
      charges.held.append(line.section(kReasonSeparator, 0, 0));
      const QString reason = line.section(kReasonSeparator, 1);
      if (!reason.isEmpty() && !charges.reasons.contains(reason)) charges.reasons.append(reason);
    }
  }
  for (const QStringList& lines : std::as_const(ended))
    for (const QString& line : lines) charges.lost.append(line.section(kReasonSeparator, 0, 0));
  return charges;
}

QStringList LostChargesInMemory() { return ReadChargesInMemory().lost; }

}  // namespace mDBOperations
