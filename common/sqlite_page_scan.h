// The entries of a database file's index b-trees read straight from its
// pages, by SQLite's documented file format, for a file the engine can no
// longer walk: a zeroed root or first page, or a cut before an interior page,
// hides from the engine every row beneath it, though the rows still lie whole
// in the file.
//
// The pages are read one after the other, from the first to the last the file
// holds, never by the tree's pointers: any bytes give a finite read (a chain
// of overflow pages, the one pointer followed, is bounded by the file's size
// over the whole scan). A page counts when it reads as an index b-tree page
// (interior or leaf); every cell its pointer array names is read, and kept
// only when it lies whole in the file (a cell of a page cut by the file's end
// is not filled up with zeros, as the engine fills it) and its record is as
// the engine writes one: a header whose serial types add up to the payload
// exactly, no reserved type, every integer in the fewest bytes that hold it.
// Nothing says that a cell still belongs to the tree, nor that its values are
// the ones written: what proves a row is the caller's.
#pragma once

#include <QByteArray>
#include <QList>
#include <QVariantList>
#include <functional>
#include <optional>

namespace localdb {

// Reads up to size bytes at offset into buffer; how many it read (fewer at
// the file's end), -1 on a failure.
using ReadBytesAt = std::function<qint64(char* buffer, qint64 size, qint64 offset)>;

struct IndexEntry {
  quint32 page = 0;  // the page its cell lies on, from 1
  // The record's values: null, qint64, double, QString (text) or QByteArray.
  QVariantList values;
};

struct IndexPageScan {
  bool read = false;  // false when the file's bytes could not be read
  // The page size the pages were read with: the header's, or 4096 (the
  // engine's default) when the first page is not a database header.
  int pageSize = 4096;
  bool headerWhole = false;  // the first page begins with a database header
  // The header's user version (bytes 60-63), when the header is whole.
  std::optional<quint32> userVersion;
  QList<IndexEntry> entries;  // in the file's order
};

// Scans a file of size bytes read through read.
IndexPageScan ScanIndexPages(qint64 size, const ReadBytesAt& read);
IndexPageScan ScanIndexPages(const QByteArray& bytes);

}  // namespace localdb
