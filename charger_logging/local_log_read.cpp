#include "charger_logging/local_log_read.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "charger_logging/qxlog_damage.h"
#include "common/damaged_db.h"
#include "common/local_log.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/sqlite_page_scan.h"

namespace mDBOperations {

namespace {

QString SelectSql(bool sums) {
  return QStringLiteral("SELECT %1 FROM %2 ").arg(LogColumnsSql(sums), localdb::QuoteName(kZyLogTable));
}

// A row's checksum, where it has one: the rows an earlier build wrote (into
// a log of its own form, or into one of this form after a downgrade) have
// none.
bool HasSum(const QVariantList& row) {
  const QVariant sum = row.value(kLogColumns);
  return sum.isValid() && !sum.isNull();
}

// A row with a checksum that is what was written.
bool SumMatches(const QVariantList& row) { return HasSum(row) && row.value(kLogColumns).toLongLong() == LogRowSum(row); }

}  // namespace

bool SameSample(const QVariantList& row, const QVariantList& known) {
  for (int i = 0; i < kLogColumns && i < known.size(); ++i) {
    const bool equal = i == kTemperatureColumn ? row.value(i).toFloat() == known.value(i).toFloat()
                                               : row.value(i).toLongLong() == known.value(i).toLongLong();
    if (row.value(i).isNull() || !equal) return false;
  }
  return true;
}

namespace {

// Two reads of one row: the same values, and the same checksum or none.
bool SameRow(const QVariantList& a, const QVariantList& b) {
  for (int i = 0; i <= kLogColumns; ++i) {
    const QVariant x = a.value(i), y = b.value(i);
    if (x.isNull() != y.isNull()) return false;
    if (x.isNull()) continue;
    if (i == kTemperatureColumn ? x.toDouble() != y.toDouble() : x.toLongLong() != y.toLongLong()) return false;
  }
  return true;
}

// The rows a damaged log still gives, each second once: in the order of
// their seconds up to the first fault, then back from its end down to the
// last one. A row of a torn page may come without its second.
QList<QVariantList> RowsOfDamagedLog(localdb::Connection& conn, bool sums) {
  const QString select = SelectSql(sums);
  QMap<qint64, QVariantList> bySecond;
  const auto keep = [&bySecond](const QList<QVariantList>& read) {
    for (const QVariantList& row : read) {
      bool ok = false;
      const qint64 second = row.value(0).toLongLong(&ok);
      if (ok && !row.value(0).isNull()) bySecond.insert(second, row);
    }
  };
  QList<QVariantList> read;
  conn.Execute(select + QStringLiteral("ORDER BY Sec"), {}, &read);
  keep(read);
  const qint64 last = bySecond.isEmpty() ? std::numeric_limits<qint64>::min() : bySecond.lastKey();
  read.clear();
  conn.Execute(select + QStringLiteral("WHERE Sec > ? ORDER BY Sec DESC"), {last}, &read);
  keep(read);
  return bySecond.values();
}

// The rows of ZyLog's form that the file's index pages hold whole, in the
// order of their seconds (of one second in the file's order, each set of
// values once): ZyLog's columns, and the checksum where the row has one.
// Read from the file's bytes through the engine's handle of it; none when it
// cannot be read.
std::optional<QList<QVariantList>> RowsOfPages(const QString& path, std::optional<quint32>* userVersion) {
  const localdb::EngineFile file(path);
  const qint64 size = file.Error() == 0 ? file.Size() : -1;
  if (size < 0) return std::nullopt;
  const localdb::IndexPageScan scan =
      localdb::ScanIndexPages(size, [&file](char* buffer, qint64 bytes, qint64 offset) { return file.Read(buffer, bytes, offset); });
  if (!scan.read) return std::nullopt;
  *userVersion = scan.userVersion;
  QList<QVariantList> rows;
  rows.reserve(scan.entries.size());
  for (const localdb::IndexEntry& entry : scan.entries) {
    const QVariant& second = entry.values.value(0);
    if ((entry.values.size() == kLogColumns || entry.values.size() == kLogColumns + 1) &&
        second.typeId() == QMetaType::LongLong && second.toLongLong() >= 0 &&
        second.toLongLong() <= std::numeric_limits<qint32>::max())
      rows.append(entry.values);
  }
  const auto bySecond = [](const QVariantList& a, const QVariantList& b) {
    return a.value(0).toLongLong() < b.value(0).toLongLong();
  };
  std::stable_sort(rows.begin(), rows.end(), bySecond);
  QList<QVariantList> distinct;
  distinct.reserve(rows.size());
  for (auto first = rows.cbegin(); first != rows.cend();) {
    const auto last = std::upper_bound(first, rows.cend(), *first, bySecond);
    for (auto row = first; row != last; ++row)
      if (std::none_of(first, row, [&row](const QVariantList& r) { return SameRow(r, *row); })) distinct.append(*row);
    first = last;
  }
  return distinct;
}

// What a damaged log gives that proves whole: the rows the engine's walk of
// its b-tree still reaches and, where the walk falls short of the header's
// count (or there is no count, or a row no checksum, to go by), those that
// its pages still hold whole, read from the file's bytes: a damaged root or
// first page, or a cut before an interior page, hides from the walk every
// row beneath it. A row with a checksum goes when it matches. One without
// goes when it lies whole in the file (a cut or torn cell reads with zeros
// for its tail) and a sample known at its second has its values, or else it
// reads as a sample. Each second once: where two rows that prove whole
// differ, the walk's goes, and that is told.
void Salvage(const QString& path, const std::function<KnownSamples()>& known, LocalLogRead* read) {
  read->outcome = LocalLogRead::Outcome::Damaged;
  read->rows.clear();
  read->written.reset();
  QList<QVariantList> walked;
  {
    localdb::Connection conn;
    if (conn.OpenDamaged(path)) {
      QStringList columns;
      // A schema that cannot be read names no columns: the checksums are
      // tried, and the header's count is not taken from the engine.
      const bool named = ColumnsInFile(conn, kZyLogTable, &columns) && !columns.isEmpty();
      const bool sums = !named || columns.contains(kRowSumColumn.toLower());
      walked = RowsOfDamagedLog(conn, sums);
      if (named && sums) read->written = WrittenLogRows(conn);
    }
  }
  const qint64 provedByWalk = std::count_if(walked.cbegin(), walked.cend(), SumMatches);
  const bool unsummed = std::any_of(walked.cbegin(), walked.cend(), [](const QVariantList& r) { return !HasSum(r); });
  std::optional<QList<QVariantList>> paged;
  if (!read->written || provedByWalk < *read->written || unsummed) {
    std::optional<quint32> userVersion;
    paged = RowsOfPages(path, &userVersion);
    // Only a log of this form counts its rows in the header (an earlier
    // one leaves it 0): read there where the engine could not read it.
    if (!read->written && userVersion && *userVersion > 0) read->written = *userVersion;
  }

  std::optional<KnownSamples> samples;
  const QList<QVariantList> pageRows = paged.value_or(QList<QVariantList>());
  QVariantList before;
  int differing = 0;
  // The walk's rows and the pages' rows, both in the order of their
  // seconds, taken a second at a time.
  auto walk = walked.cbegin();
  auto page = pageRows.cbegin();
  while (walk != walked.cend() || page != pageRows.cend()) {
    const qint64 second = std::min(walk != walked.cend() ? walk->value(0).toLongLong() : std::numeric_limits<qint64>::max(),
                                   page != pageRows.cend() ? page->value(0).toLongLong() : std::numeric_limits<qint64>::max());
    const QVariantList* walkedRow = walk != walked.cend() && walk->value(0).toLongLong() == second ? &*walk++ : nullptr;
    const auto inPages = page;
    while (page != pageRows.cend() && page->value(0).toLongLong() == second) ++page;
    const auto proves = [&](const QVariantList& row, bool fromWalk) {
      if (HasSum(row)) return SumMatches(row);
      // A cut or torn cell reads with zeros for its tail: a row without a
      // checksum goes only as the file holds it whole.
      if (fromWalk && paged && std::none_of(inPages, page, [&row](const QVariantList& r) { return SameRow(r, row); }))
        return false;
      if (!samples) samples = known ? known() : KnownSamples();
      const auto sample = samples->constFind(row.value(0).toInt());
      return sample != samples->cend() ? SameSample(row, *sample) : PlausibleLogRow(row, before.isEmpty() ? nullptr : &before);
    };
    const QVariantList* kept = walkedRow && proves(*walkedRow, true) ? walkedRow : nullptr;
    bool differs = false;
    for (auto row = inPages; row != page; ++row) {
      if (!proves(*row, false)) continue;
      if (!kept)
        kept = &*row;
      else if (!SameRow(*kept, *row))
        differs = true;
    }
    if (differs) ++differing;
    if (!kept) continue;
    before = *kept;
    read->rows.append(kept->mid(0, kLogColumns));
  }
  if (differing > 0) {
    // Told in the fault's words, before the file they name.
    const QString words = localdb::WithoutFile(read->fault, path);
    read->fault.description =
        words +
        QStringLiteral("; at %1 it holds two rows that each prove whole but differ: the one its b-tree reaches is "
                       "kept, else the first in the file")
            .arg(differing == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(differing)) +
        read->fault.description.mid(words.size());
  }
}

}  // namespace

bool PlausibleLogRow(const QVariantList& row, const QVariantList* before) {
  for (int i = 0; i < kLogColumns; ++i)
    if (row.value(i).isNull() || !row.value(i).isValid()) return false;
  const auto within = [&row](int column, double low, double high) {
    const double v = row.value(column).toDouble();
    return std::isfinite(v) && v >= low && v <= high;
  };
  // Sec, V, I, V1 to V4, T, CHS: the ranges a charger's readings keep.
  if (!within(0, 0, std::numeric_limits<qint32>::max()) || !within(1, 0, 18000) || !within(2, -10000, 10000) ||
      !within(7, -40, 125) || !within(8, 1, 14))
    return false;
  for (int cell = 3; cell <= 6; ++cell)
    if (!within(cell, 0, 5000)) return false;
  if (!before) return true;
  // The last column with a value, in this row and the one before.
  const auto lastValue = [](const QVariantList& r) {
    int last = 0;
    for (int i = 1; i < kLogColumns; ++i)
      if (r.value(i).toDouble() != 0) last = i;
    return last;
  };
  return lastValue(row) >= lastValue(*before);
}

LocalLogRead ReadLocalLog(const QString& path, const std::function<KnownSamples()>& known) {
  LocalLogRead read;
  if (!localdb::IsNormalFile(path)) return read;
  read.identity = mLibrary::IdentityOf(path);
  if (QFileInfo(path).size() == 0) {
    read.fault = localdb::DbError{kErrNotADatabase, QStringLiteral("the file is empty")};
    Salvage(path, known, &read);
    return read;
  }
  localdb::Connection conn;
  conn.SetBusyTimeout(localdb::kShortBusyTimeoutMs);
  // Read-write, as a writer would: the first read rolls back a journal left
  // by a writer that died inside a transaction.
  bool whole = conn.Open(path, localdb::Journal::AsIs) && localdb::QuickCheck(conn, &read.fault);
  if (!whole && !read.fault.IsSet()) read.fault = conn.LastError();
  QStringList columns;
  if (whole && (!ColumnsInFile(conn, kZyLogTable, &columns) || columns.isEmpty())) {
    whole = false;
    read.fault = conn.LastError().IsSet() ? conn.LastError()
                                          : localdb::DbError{kErrDamagedFile, QStringLiteral("it has no table ZyLog")};
  }
  const bool sums = columns.contains(kRowSumColumn.toLower());
  QList<QVariantList> rows;
  if (whole && !conn.Execute(SelectSql(sums) + QStringLiteral("ORDER BY Sec"), {}, &rows)) {
    whole = false;
    read.fault = conn.LastError();
  }
  // One line: the engine's report begins with the name of the schema.
  read.fault.description =
      read.fault.description.remove(QStringLiteral("*** in database main ***")).simplified();
  if (!whole && !IsDamagedFileError(read.fault)) {
    read.outcome = LocalLogRead::Outcome::Failed;
    return read;
  }
  if (!whole) {
    conn.Close();
    Salvage(path, known, &read);
    return read;
  }
  if (sums) read.written = WrittenLogRows(conn);
  conn.Close();
  read.outcome = LocalLogRead::Outcome::Whole;
  for (const QVariantList& row : rows) {
    if (sums && HasSum(row) && !SumMatches(row)) {
      read.outcome = LocalLogRead::Outcome::Damaged;
      read.fault = localdb::DbError{kErrDamagedFile, QStringLiteral("a row does not match its checksum (second %1)")
                                                         .arg(row.value(0).toLongLong())};
      continue;
    }
    read.rows.append(row.mid(0, kLogColumns));
  }
  // Replaced while it was read: what was read may be neither file's whole.
  if (mLibrary::IdentityOf(path) != read.identity) {
    read.outcome = LocalLogRead::Outcome::Failed;
    read.fault = localdb::DbError{localdb::kErrRowChanged, QStringLiteral("it was replaced while it was read")};
  }
  return read;
}

}  // namespace mDBOperations
