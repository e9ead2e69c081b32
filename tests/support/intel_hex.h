// Small Intel HEX images for firmware tests.
#pragma once

#include <QByteArray>

namespace testsupport {

// One record: ":" count, address, type, data, and the checksum that makes
// the bytes add up to 0 modulo 256; upper-case digits.
inline QByteArray HexRecord(int address, int type, const QByteArray& data) {
  QByteArray bytes;
  bytes.append(char(data.size()));
  bytes.append(char(address >> 8));
  bytes.append(char(address & 0xFF));
  bytes.append(char(type));
  bytes.append(data);
  int sum = 0;
  for (char c : bytes) sum += uchar(c);
  bytes.append(char((0x100 - (sum & 0xFF)) & 0xFF));
  return ":" + bytes.toHex().toUpper();
}

// `records` data records of 16 bytes (counting up from seed) and the
// end-of-file record, each line ending in CR LF.
inline QByteArray SmallHexImage(int records, int seed = 0) {
  QByteArray file;
  for (int i = 0; i < records; ++i) {
    QByteArray data;
    for (int b = 0; b < 16; ++b) data.append(char(seed + i * 16 + b));
    file += HexRecord(i * 16, 0, data) + "\r\n";
  }
  return file + HexRecord(0, 1, {}) + "\r\n";
}

}  // namespace testsupport
