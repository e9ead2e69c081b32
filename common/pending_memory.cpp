// The lists of what a back-end holds in memory only: what neither the fleet
// nor this PC's files took, named so that the monitor counts it while its
// back-end runs and tells its loss once that back-end has ended.
//
// A list lies in the runtime folder, and a copy of it in the local data
// folder: the runtime folder is emptied at the last logout and at a boot,
// which is when the loss most needs telling (a back-end ended with the
// session). The copy is best effort: a local disk that takes nothing is
// often why charges are held at all.
#include "common/pending_memory.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <optional>
#include <utility>

#include "common/local_db.h"
#include "common/mlibrary.h"
#include "common/pending_charges.h"

namespace mDBOperations {

namespace {

// A list's name: this prefix, then this machine (mLibrary::SideMachine), the
// boot (its id without dashes), the process id and its start (clock ticks
// after the boot), joined by dots. Machine and boot tell the list of another
// PC that shares the home folder, which is left alone, and one of an earlier
// boot, whose process ended with it whatever process has its id now.
const QString kListPrefix = QStringLiteral("orvane-charges-in-memory.");
// The lists of earlier builds, in the runtime folder only: the process id
// and its start, joined by a dash.
const QString kEarlierListPrefix = QStringLiteral("orvane-charges-in-memory-");

// A line of a list: the charge, a tab, why it is held.
const QChar kReasonSeparator = QLatin1Char('\t');

// This boot's id without its dashes; "" when it cannot be read.
QString ThisBoot() {
  static const QString boot = [] {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromLatin1(file.readAll()).trimmed().remove(QLatin1Char('-'));
  }();
  return boot;
}

// The folders a list is kept in, the runtime folder first (none when there
// is no usable one).
QStringList ListFolders() {
  QStringList folders;
  if (const QString runtime = mLibrary::RuntimeFolder(); !runtime.isEmpty()) folders.append(runtime);
  if (const QString local = localdb::LocalDataFolder(); !folders.contains(local)) folders.append(local);
  return folders;
}

// Whether the owner of the list name has ended; nothing for a name that is no
// list of this PC (another PC's, or no list at all).
std::optional<bool> OwnerEnded(const QString& name, bool runtimeFolder) {
  if (name.startsWith(kListPrefix)) {
    const QStringList parts = name.mid(kListPrefix.size()).split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[0] != mLibrary::SideMachine()) return std::nullopt;
    const QString boot = ThisBoot();
    if (!boot.isEmpty() && !parts[1].isEmpty() && parts[1] != boot) return true;
    return ProcessEnded({parts[2].toLongLong(), parts[3].toLongLong()});
  }
  const QStringList owner = name.mid(kEarlierListPrefix.size()).split(QLatin1Char('-'));
  if (!runtimeFolder || !name.startsWith(kEarlierListPrefix) || owner.size() != 2) return std::nullopt;
  return ProcessEnded({owner[0].toLongLong(), owner[1].toLongLong()});
}

// The lines of each list of this PC, by whether its owner process runs or
// has ended; a list and its copy are one. An ended owner's list is removed
// once read, and so is its copy.
void MemoryLists(QList<QStringList>* running, QList<QStringList>* ended) {
  QSet<QString> read;
  const QStringList folders = ListFolders();
  for (const QString& folder : folders) {
    const QDir dir(folder);
    const bool runtimeFolder = folder == folders.first() && folder != localdb::LocalDataFolder();
    const QStringList names =
        dir.entryList({kListPrefix + QLatin1Char('*'), kEarlierListPrefix + QLatin1Char('*')}, QDir::Files);
    for (const QString& name : names) {
      const std::optional<bool> gone = OwnerEnded(name, runtimeFolder);
      if (!gone) continue;
      QFile file(dir.filePath(name));
      if (!read.contains(name) && file.open(QIODevice::ReadOnly)) {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
          if (!line.isEmpty()) lines.append(line);
        file.close();
        read.insert(name);
        (*gone ? ended : running)->append(lines);
      }
      if (*gone) file.remove();
    }
  }
}

}  // namespace

void ListChargesInMemory(const QStringList& charges, const QString& reason) {
  const ProcessIdentity self = ThisProcess();
  const QString name =
      kListPrefix +
      QStringLiteral("%1.%2.%3.%4").arg(mLibrary::SideMachine(), ThisBoot()).arg(self.pid).arg(self.start);
  // One line each, whatever the reason's text holds.
  QString why = reason;
  why.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(kReasonSeparator, QLatin1Char(' '));
  QString text;
  for (const QString& charge : charges) text += charge + kReasonSeparator + why + QLatin1Char('\n');
  const QByteArray bytes = text.toUtf8();
  for (const QString& folder : ListFolders()) {
    const QString path = folder + name;
    if (charges.isEmpty()) {
      QFile::remove(path);
      continue;
    }
    QSaveFile file(path);
    // A list that could not be written anew would tell what is no longer
    // held: it goes.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) QFile::remove(path);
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
