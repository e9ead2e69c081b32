// The reader of index b-tree pages straight from a database file's bytes:
// on small files the engine itself makes, whole, cut at any byte, with their
// first page zeroed, and on bytes made to mislead it.
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include "common/local_db.h"
#include "common/sqlite_page_scan.h"

namespace {

using Rows = QList<QVariantList>;

// Values of every serial type the engine writes, and texts long enough to
// spill over onto overflow pages of a small page.
QVariant ValueFor(int k) {
  switch (k % 12) {
    case 0: return QVariant();
    case 1: return qint64(k % 2);  // 0 and 1: no bytes of their own
    case 2: return qint64(-100 - k);
    case 3: return qint64(30000 + k);
    case 4: return qint64(-8000000 - k);
    case 5: return qint64(2000000000) + k;
    case 6: return qint64(140000000000000LL) + k;
    case 7: return qint64(-4611686018427387904LL) - k;
    case 8: return 25.5 + k / 64.0;
    case 9: return QStringLiteral("Zelle %1 ä").arg(k);
    case 10: return QByteArray(k % 40, char(k));
    default: return QString(700 + k, QChar(u'a' + k % 26));
  }
}

class PageScanTest : public ::testing::Test {
 protected:
  // A file of the engine's with a WITHOUT ROWID table of count rows (k, a,
  // b); its rows by k.
  QMap<qint64, QVariantList> MakeFile(int pageSize, int count) {
    QMap<qint64, QVariantList> rows;
    localdb::Connection conn;
    EXPECT_TRUE(conn.Open(path_, localdb::Journal::Shared, true));
    EXPECT_TRUE(conn.Execute(QStringLiteral("PRAGMA page_size = %1").arg(pageSize)));
    EXPECT_TRUE(conn.Execute(QStringLiteral("PRAGMA user_version = 4711")));
    EXPECT_TRUE(conn.Execute("CREATE TABLE t (k INTEGER PRIMARY KEY, a, b) WITHOUT ROWID"));
    EXPECT_TRUE(conn.Execute("BEGIN"));
    for (int i = 0; i < count; ++i) {
      // Keys of both signs and of each size, not in their order.
      const qint64 k = (i % 2 ? -1 : 1) * (qint64(i) * 7919 % 100003) * (i % 5 == 0 ? 100000000 : 1);
      const QVariantList row{k, ValueFor(i), ValueFor(i + 5)};
      EXPECT_TRUE(conn.Execute("INSERT INTO t VALUES (?, ?, ?)", row));
      rows.insert(k, row);
    }
    EXPECT_TRUE(conn.Execute("COMMIT"));
    return rows;
  }

  QByteArray Bytes() {
    QFile file(path_);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }

  // Every entry is a row written, value for value.
  static void ExpectOnlyWrittenRows(const localdb::IndexPageScan& scan, const QMap<qint64, QVariantList>& rows) {
    for (const localdb::IndexEntry& entry : scan.entries) {
      ASSERT_EQ(entry.values.size(), 3) << "page " << entry.page;
      const qint64 k = entry.values[0].toLongLong();
      ASSERT_TRUE(rows.contains(k)) << "page " << entry.page << ", key " << k;
      for (int column = 0; column < 3; ++column) {
        const QVariant& want = rows[k][column];
        const QVariant& got = entry.values[column];
        EXPECT_EQ(got.isNull(), want.isNull()) << "key " << k << ", column " << column;
        if (!want.isNull()) EXPECT_EQ(got, want) << "key " << k << ", column " << column;
      }
    }
  }

  QTemporaryDir dir_;
  QString path_ = dir_.filePath("t.db");
};

TEST_F(PageScanTest, AWholeFileGivesEveryRowOnceLeavesAndInteriorPagesAlike) {
  const QMap<qint64, QVariantList> rows = MakeFile(512, 600);
  const QByteArray bytes = Bytes();
  const localdb::IndexPageScan scan = localdb::ScanIndexPages(bytes);
  ASSERT_TRUE(scan.read);
  EXPECT_TRUE(scan.headerWhole);
  EXPECT_EQ(scan.pageSize, 512);
  EXPECT_EQ(scan.userVersion, 4711u);
  ExpectOnlyWrittenRows(scan, rows);
  QMap<qint64, int> seen;
  QSet<quint8> pageTypes;
  for (const localdb::IndexEntry& entry : scan.entries) {
    ++seen[entry.values[0].toLongLong()];
    pageTypes.insert(quint8(bytes[(entry.page - 1) * 512]));
  }
  EXPECT_EQ(seen.size(), rows.size());
  EXPECT_EQ(seen.values(), QList<int>(rows.size(), 1));
  // Rows from interior pages too: an index b-tree keeps each row once, on
  // whichever level holds it.
  EXPECT_EQ(pageTypes, (QSet<quint8>{0x02, 0x0A}));
}

// Cut at any byte, the file gives no row it does not hold whole: a cell that
// reaches past the end is left out, never read with zeros for its tail.
TEST_F(PageScanTest, ACutFileGivesOnlyTheCellsWhollyBeforeTheCut) {
  const QMap<qint64, QVariantList> rows = MakeFile(512, 300);
  const QByteArray bytes = Bytes();
  int before = 0;
  for (qsizetype cut = 0; cut <= bytes.size(); cut += 37) {
    SCOPED_TRACE(cut);
    const localdb::IndexPageScan scan = localdb::ScanIndexPages(bytes.left(cut));
    ExpectOnlyWrittenRows(scan, rows);
    if (HasFatalFailure()) return;
    EXPECT_GE(scan.entries.size(), before);
    before = int(scan.entries.size());
  }
  EXPECT_EQ(localdb::ScanIndexPages(bytes).entries.size(), rows.size());
}

// A first page that is no database header: the pages are read at the
// engine's default size, and every row beyond that page is still found.
TEST_F(PageScanTest, AZeroedFirstPageLeavesTheOtherPagesReadable) {
  const QMap<qint64, QVariantList> rows = MakeFile(4096, 400);
  QByteArray bytes = Bytes();
  bytes.replace(0, 4096, QByteArray(4096, '\0'));
  const localdb::IndexPageScan scan = localdb::ScanIndexPages(bytes);
  EXPECT_FALSE(scan.headerWhole);
  EXPECT_EQ(scan.pageSize, 4096);
  EXPECT_FALSE(scan.userVersion);
  ExpectOnlyWrittenRows(scan, rows);
  EXPECT_EQ(scan.entries.size(), rows.size());
}

// Bytes put together to mislead: cells that all claim the same payload,
// whose overflow chain runs in a circle; counts and pointers beyond the
// page; random bytes over a real file. Each scan ends, and gives no row of a
// cell that is not whole.
TEST_F(PageScanTest, MisleadingBytesGiveAScanThatEnds) {
  constexpr int kPage = 4096;
  const auto put = [](QByteArray& bytes, qsizetype at, quint64 value, int size) {
    for (int i = size - 1; i >= 0; --i, value >>= 8) bytes[at + i] = char(value & 0xFF);
  };
  // Page 1 no header; page 2 a leaf with 1 000 pointers to one cell of
  // 11 000 bytes, 489 of them on the page, that spills into page 3, which
  // names itself as the next.
  QByteArray circle(3 * kPage, '\0');
  circle[kPage] = char(0x0A);
  put(circle, kPage + 3, 1000, 2);
  for (int i = 0; i < 1000; ++i) put(circle, kPage + 8 + 2 * i, 3000, 2);
  put(circle, kPage + 3000, 0x80 | (11000 >> 7), 1);
  put(circle, kPage + 3001, 11000 & 0x7F, 1);
  put(circle, kPage + 3002 + 489, 3, 4);
  put(circle, 2 * kPage, 3, 4);
  // An interior page whose cell count reaches past the page, and one whose
  // pointers point past it.
  QByteArray beyond(3 * kPage, '\0');
  beyond[kPage] = char(0x02);
  put(beyond, kPage + 3, 0xFFFF, 2);
  beyond[2 * kPage] = char(0x0A);
  put(beyond, 2 * kPage + 3, 10, 2);
  for (int i = 0; i < 10; ++i) put(beyond, 2 * kPage + 8 + 2 * i, 4095 + i, 2);
  for (const QByteArray& bytes : {circle, beyond}) {
    const localdb::IndexPageScan scan = localdb::ScanIndexPages(bytes);
    EXPECT_TRUE(scan.read);
    EXPECT_TRUE(scan.entries.isEmpty());
  }

  const QMap<qint64, QVariantList> rows = MakeFile(512, 300);
  const QByteArray whole = Bytes();
  QRandomGenerator random(67);
  for (int round = 0; round < 300; ++round) {
    QByteArray bytes = whole;
    for (int i = 0; i < 24; ++i) bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
    const localdb::IndexPageScan scan = localdb::ScanIndexPages(bytes);
    EXPECT_LE(scan.entries.size(), 2 * rows.size());
  }
}

}  // namespace
