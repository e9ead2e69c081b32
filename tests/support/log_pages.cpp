/*
 * Maps each ZyLog row, keyed by its Sec value, to the file offset of the page that holds it. It
 * walks the dbstat rows of the ZyLog tree in key order and pairs that walk, position by position,
 * with the rows read sorted by Sec.
 */
#include "tests/support/log_pages.h"

#include <QVariantList>
#include <functional>

#include "common/local_db.h"

namespace testsupport {

QMap<qint32, qint64> PageOfEachLogRow(const QString& path) {
  localdb::Connection conn;
  QList<QVariantList> pages, pageSize, seconds;
  if (!conn.OpenReadOnly(path) ||
      !conn.Execute(QStringLiteral("SELECT path, pageno, pagetype, ncell FROM dbstat WHERE name = 'ZyLog'"), {},
                    &pages) ||
      !conn.Execute(QStringLiteral("PRAGMA page_size"), {}, &pageSize) ||
      !conn.Execute(QStringLiteral("SELECT Sec FROM ZyLog ORDER BY Sec"), {}, &seconds))
    return {};
  QMap<QString, QVariantList> byPath;
  for (const QVariantList& page : pages) byPath.insert(page.value(0).toString(), page);
  const qint64 size = pageSize.value(0).value(0).toLongLong();
  QList<qint64> inOrder;
  // dbstat names a page's children by their place, three hex digits each.
  const std::function<void(const QString&)> visit = [&](const QString& at) {
    const QVariantList page = byPath.value(at);
    const bool interior = page.value(2).toString() == QLatin1String("internal");
    const int cells = page.value(3).toInt();
    // This is an in-order walk: child i comes before cell i, and the loop runs one step past the
    // last cell to reach the rightmost child. A root with 2 cells over three leaves of 3 cells
    // each gives 3, 1, 3, 1 and 3 entries, 11 in all.
    for (int i = 0; i <= cells; ++i) {
      if (interior) visit(at + QStringLiteral("%1/").arg(i, 3, 16, QLatin1Char('0')));
      // Page numbers start at 1, so page 3 with a page size of 4096 lies at offset 8192.
      if (i < cells) inOrder.append((page.value(1).toLongLong() - 1) * size);
    }
  };
  visit(QStringLiteral("/"));
  // A count that differs means the walk did not reach every row, so no pairing is attempted.
  if (inOrder.size() != seconds.size()) return {};
  QMap<qint32, qint64> pageOf;
  for (int i = 0; i < seconds.size(); ++i) pageOf.insert(seconds[i].value(0).toInt(), inOrder[i]);
  return pageOf;
}

}  // namespace testsupport
