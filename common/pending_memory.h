// The lists of what a back-end holds in memory only (pending_memory.cpp).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace mDBOperations {

// Charges a back-end keeps in memory because this PC could store neither
// their rows nor their samples: listed (one line each, with why they are
// held) in a file of the runtime folder that belongs to the process, and in a
// copy of it in the local data folder that outlives a logout and a boot (as
// far as that folder takes it), so that the monitor counts them while the
// process runs and tells their loss when it ends, by any way, before it wrote
// them. Both are named by machine, boot, process and start. An empty list
// removes both.
void ListChargesInMemory(const QStringList& charges, const QString& reason);
// One look at the lists of this PC (those of another PC sharing the home
// folder are left alone), a list and its copy as one, those of earlier builds
// in the runtime folder too: what those of the back-ends still running hold
// (how many charges, and why, each reason once in the order met), and the
// charges of those that have ended, each told once (their lists read, then
// removed with their copies).
struct ChargesInMemory {
  int count = 0;
  QStringList held;  // what each of them is, as its back-end lists it
  QStringList reasons;
  QStringList lost;
};
ChargesInMemory ReadChargesInMemory();
// The charges of the lists of back-ends that have ended (ReadChargesInMemory).
QStringList LostChargesInMemory();

}  // namespace mDBOperations
