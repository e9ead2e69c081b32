// The reading of a waiting charge's local log before its samples go to the
// fleet: checked first, and trusted only as far as it proves itself.
//
// A log the engine opens and whose quick_check passes, with its table, is
// whole: its rows are read in the order of their seconds, each checked
// against its checksum (common/local_log.h; a row without one, an earlier
// build's, goes as it is). A log that fails any of that, or is empty (0
// bytes: a crash or a copy before its first page), is damaged: the engine
// cannot say which page a row came from, so of what its walk of the tree
// still gives (from its start up to the first fault, and back from its end
// down to the last one) and, where that falls short of the header's count,
// of what the file's pages still hold whole (common/sqlite_page_scan.h: the
// rows a damaged root, first or interior page hides from the walk), only the
// rows that prove whole are kept, each second once. No row of zeros or of a
// torn or cut cell passes.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

#include "common/local_db.h"
#include "common/mlibrary.h"

namespace mDBOperations {

// Samples known to have been taken, by their second: Sec, V, I, V1 to V4, T,
// and CHS when known. What proves a row of a log of the earlier form (no
// checksums): the rows held in memory, the running session's channel table.
using KnownSamples = QMap<qint32, QVariantList>;

struct LocalLogRead {
  enum class Outcome {
    Whole,
    Damaged,
    Missing,  // nothing at the path
    Failed,   // it cannot be read now (held by another program, replaced while read): try again
  };
  Outcome outcome = Outcome::Missing;
  // The rows proved whole, ZyLog's columns (Sec, V, I, V1 to V4, T, CHS), in
  // the order of their seconds.
  QList<QVariantList> rows;
  // How many rows were written into it, as its header counts them; none
  // when it cannot be read (a log of the earlier form, a header lost).
  std::optional<qint64> written;
  // Why it is damaged, or failed.
  localdb::DbError fault;
  // The file read, as it was when its reading began.
  std::optional<mLibrary::FileIdentity> identity;
};

// Whether a log's row (ZyLog's columns) is the sample known at its second:
// each value the sample has, the temperature as the float it was taken as.
bool SameSample(const QVariantList& row, const QVariantList& known);

// known is asked only for a damaged log with a row without a checksum to
// judge (a log of the earlier form, or an earlier build's rows in one of
// this form).
LocalLogRead ReadLocalLog(const QString& path, const std::function<KnownSamples()>& known = {});

// Whether a row of a log without checksums reads as a sample: within the
// ranges a charger reports (current, pack and cell voltages, temperature,
// an active or tail phase), no null, and no column left zero at its end
// where the row before has a value (the tail of a torn cell).
bool PlausibleLogRow(const QVariantList& row, const QVariantList* before);

}  // namespace mDBOperations
