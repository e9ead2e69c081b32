// Where each row of a charge log lies in its file, as the engine's own
// account of its pages (the dbstat table) gives it: for the tests and the
// measurements that damage a log and ask which rows the damage left whole.
#pragma once

#include <QMap>
#include <QString>

namespace testsupport {

// The offset of the page each row of the log's ZyLog lies on, by its
// second; empty when the file cannot tell. An index b-tree (ZyLog has no row
// ids) keeps each row once, on whichever level: a page's rows and children
// in key order run child, row, child, ..., row, child.
QMap<qint32, qint64> PageOfEachLogRow(const QString& path);

}  // namespace testsupport
