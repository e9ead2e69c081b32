#include "common/sqlite_page_scan.h"

#include <QString>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace localdb {

namespace {

// The database header: its first 16 bytes, then the fields read here.
constexpr int kHeaderSize = 100;
constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
constexpr int kPageSizeAt = 16, kReservedAt = 20, kEncodingAt = 56, kUserVersionAt = 60;
constexpr int kDefaultPageSize = 4096;
// The smallest usable size the format allows.
constexpr int kLeastUsable = 480;
// Page types of an index b-tree.
constexpr quint8 kIndexInterior = 0x02, kIndexLeaf = 0x0A;

quint32 BigEndian(const quint8* at, int bytes) {
  quint32 value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
  return value;
}

// A varint at data[at], none of its bytes at or past end: its length, 0 when
// it runs to end.
int ReadVarint(const quint8* data, qint64 at, qint64 end, quint64* value) {
  quint64 v = 0;
  for (int i = 0; i < 9; ++i) {
    if (at + i >= end) return 0;
    const quint8 byte = data[at + i];
    if (i == 8) {
      *value = (v << 8) | byte;
      return 9;
    }
    v = (v << 7) | (byte & 0x7F);
    if (!(byte & 0x80)) {
      *value = v;
      return i + 1;
    }
  }
  return 0;
}

// The bytes a value of the serial type takes; -1 for the reserved types.
qint64 ContentSize(quint64 type) {
  static constexpr int kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
  if (type < 10) return kFixed[type];
  if (type < 12) return -1;
  return qint64((type - 12) / 2);
}

qint64 SignedBigEndian(const quint8* at, int bytes) {
  quint64 value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
  if (bytes < 8 && (at[0] & 0x80)) value |= ~quint64(0) << (8 * bytes);
  return qint64(value);
}

// The integer serial type the engine writes value with (1 for 0 and 1 too:
// a file of the legacy format writes them so).
quint64 FewestBytesType(qint64 value) {
  const quint64 magnitude = value < 0 ? ~quint64(value) : quint64(value);
  if (magnitude <= 127) return 1;
  if (magnitude <= 32767) return 2;
  if (magnitude <= 8388607) return 3;
  if (magnitude <= 2147483647) return 4;
  if (magnitude <= 140737488355327ULL) return 5;
  return 6;
}

QString Text(const quint8* at, qint64 bytes, quint32 encoding) {
  if (encoding != 2 && encoding != 3) return QString::fromUtf8(reinterpret_cast<const char*>(at), bytes);
  QString text;
  text.reserve(int(bytes / 2));
  for (qint64 i = 0; i + 1 < bytes; i += 2)
    text.append(QChar(encoding == 2 ? char16_t(at[i] | (at[i + 1] << 8)) : char16_t((at[i] << 8) | at[i + 1])));
  return text;
}

// The values of a record, when the size bytes at data are one as the engine
// writes it.
bool DecodeRecord(const quint8* data, qint64 size, quint32 encoding, QVariantList* values) {
  quint64 headerSize = 0;
  const int length = ReadVarint(data, 0, size, &headerSize);
  if (length == 0 || headerSize < quint64(length) || headerSize > quint64(size)) return false;
  QVarLengthArray<quint64, 16> types;
  qint64 at = length, body = 0;
  while (at < qint64(headerSize)) {
    quint64 type = 0;
    const int typeLength = ReadVarint(data, at, qint64(headerSize), &type);
    const qint64 content = ContentSize(type);
    if (typeLength == 0 || content < 0 || content > size - body) return false;
    at += typeLength;
    body += content;
    types.append(type);
  }
  if (qint64(headerSize) + body != size) return false;
  values->clear();
  values->reserve(types.size());
  at = qint64(headerSize);
  for (const quint64 type : types) {
    const qint64 content = ContentSize(type);
    const quint8* field = data + at;
    at += content;
    if (type == 0) {
      values->append(QVariant());
    } else if (type <= 6) {
      const qint64 value = SignedBigEndian(field, int(content));
      if (FewestBytesType(value) != type) return false;
      values->append(value);
    } else if (type == 7) {
      const quint64 bits = quint64(SignedBigEndian(field, 8));
      double value = 0;
      std::memcpy(&value, &bits, sizeof value);
      // The engine keeps a NaN as a null.
      if (std::isnan(value)) return false;
      values->append(value);
    } else if (type <= 9) {
      values->append(qint64(type - 8));
    } else if (type % 2 == 0) {
      values->append(QByteArray(reinterpret_cast<const char*>(field), content));
    } else {
      values->append(Text(field, content, encoding));
    }
  }
  return true;
}

class Scanner {
 public:
  Scanner(qint64 size, const ReadBytesAt& read) : size_(size), read_(read) {}

  IndexPageScan Run() {
    IndexPageScan scan;
    std::array<char, kHeaderSize> header{};
    const qint64 got = size_ > 0 ? read_(header.data(), kHeaderSize, 0) : 0;
    if (got < 0) return scan;
    scan.read = true;
    ReadHeader(reinterpret_cast<const quint8*>(header.data()), got, &scan);
    pageSize_ = scan.pageSize;
    pages_ = (size_ + pageSize_ - 1) / pageSize_;
    // Over the whole scan at most as many overflow pages as the file has:
    // no chain, however its pointers run, reads the file more than twice.
    overflowLeft_ = pages_;
    QByteArray page(pageSize_, '\0');
    for (qint64 number = 1; number <= pages_; ++number) {
      const qint64 available = read_(page.data(), pageSize_, (number - 1) * pageSize_);
      // A page that cannot be read (a bad block) is passed over.
      if (available > 0) ScanPage(reinterpret_cast<const quint8*>(page.constData()), available, quint32(number), &scan);
    }
    return scan;
  }

 private:
  void ReadHeader(const quint8* header, qint64 got, IndexPageScan* scan) {
    if (got < kHeaderSize || std::memcmp(header, kMagic, sizeof kMagic) != 0) return;
    quint32 pageSize = BigEndian(header + kPageSizeAt, 2);
    if (pageSize == 1) pageSize = 65536;
    const int reserved = header[kReservedAt];
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0 ||
        int(pageSize) - reserved < kLeastUsable)
      return;
    scan->headerWhole = true;
    scan->pageSize = int(pageSize);
    scan->userVersion = BigEndian(header + kUserVersionAt, 4);
    reserved_ = reserved;
    encoding_ = BigEndian(header + kEncodingAt, 4);
  }

  int Usable() const { return pageSize_ - reserved_; }

  void ScanPage(const quint8* data, qint64 available, quint32 number, IndexPageScan* scan) {
    // Page 1's b-tree header follows the database header.
    const qint64 at = number == 1 ? kHeaderSize : 0;
    if (available < at + 8) return;
    const quint8 type = data[at];
    if (type != kIndexInterior && type != kIndexLeaf) return;
    const bool leaf = type == kIndexLeaf;
    const qint64 pointers = at + (leaf ? 8 : 12);
    const qint64 cells = BigEndian(data + at + 3, 2);
    const qint64 pointersEnd = pointers + 2 * cells;
    if (pointersEnd > Usable()) return;
    for (qint64 i = 0; i < cells && pointers + 2 * i + 2 <= available; ++i) {
      const qint64 cell = BigEndian(data + pointers + 2 * i, 2);
      if (cell < pointersEnd || cell >= Usable()) continue;
      QVariantList values;
      if (ReadCell(data, std::min<qint64>(available, Usable()), cell + (leaf ? 0 : 4), &values))
        scan->entries.append({number, values});
    }
  }

  // The record of the cell whose payload size begins at data[at], nothing of
  // it read at or past end (the page's end, or the file's).
  bool ReadCell(const quint8* data, qint64 end, qint64 at, QVariantList* values) {
    quint64 declared = 0;
    const int length = ReadVarint(data, at, end, &declared);
    // More than the file holds cannot lie whole in it.
    if (length == 0 || declared > quint64(size_)) return false;
    at += length;
    const qint64 payloadSize = qint64(declared);
    // How much of the payload an index page keeps in the cell.
    const qint64 usable = Usable();
    const qint64 mostLocal = (usable - 12) * 64 / 255 - 23;
    const qint64 leastLocal = (usable - 12) * 32 / 255 - 23;
    qint64 local = payloadSize;
    if (payloadSize > mostLocal) {
      const qint64 spread = leastLocal + (payloadSize - leastLocal) % (usable - 4);
      local = spread <= mostLocal ? spread : leastLocal;
    }
    const bool spills = local < payloadSize;
    if (at + local + (spills ? 4 : 0) > end) return false;
    if (!spills) return DecodeRecord(data + at, local, encoding_, values);
    QByteArray payload(reinterpret_cast<const char*>(data + at), local);
    return ReadOverflow(BigEndian(data + at + local, 4), payloadSize - local, &payload) &&
           DecodeRecord(reinterpret_cast<const quint8*>(payload.constData()), payload.size(), encoding_, values);
  }

  bool ReadOverflow(quint32 next, qint64 remaining, QByteArray* payload) {
    const qint64 usable = Usable();
    QByteArray page(pageSize_, '\0');
    while (remaining > 0) {
      if (next < 2 || next > pages_ || overflowLeft_ <= 0) return false;
      --overflowLeft_;
      const qint64 take = std::min(remaining, usable - 4);
      const qint64 got = read_(page.data(), pageSize_, (qint64(next) - 1) * pageSize_);
      if (got < 4 + take) return false;
      payload->append(page.constData() + 4, take);
      remaining -= take;
      next = BigEndian(reinterpret_cast<const quint8*>(page.constData()), 4);
    }
    return true;
  }

  const qint64 size_;
  const ReadBytesAt& read_;
  int pageSize_ = kDefaultPageSize;
  int reserved_ = 0;
  quint32 encoding_ = 1;
  qint64 pages_ = 0;
  qint64 overflowLeft_ = 0;
};

}  // namespace

IndexPageScan ScanIndexPages(qint64 size, const ReadBytesAt& read) { return Scanner(size, read).Run(); }

IndexPageScan ScanIndexPages(const QByteArray& bytes) {
  return ScanIndexPages(bytes.size(), [&bytes](char* buffer, qint64 size, qint64 offset) -> qint64 {
    if (offset < 0 || size < 0) return -1;
    const qint64 take = std::clamp<qint64>(bytes.size() - offset, 0, size);
    if (take > 0) std::memcpy(buffer, bytes.constData() + offset, size_t(take));
    return take;
  });
}

}  // namespace localdb
