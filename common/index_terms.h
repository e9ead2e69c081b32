// Index terms of the layer's tables: how a wanted index is written, and how
// an index of a file is told to serve it. Used by CreateTables and
// AddMissingIndexes; callers use those.
#pragma once

#include <QString>

#include "common/local_db.h"

namespace localdb {

// CREATE INDEX IF NOT EXISTS for the index under the given name. A term that
// is a plain name is written as [Name]: a name in double quotes that is no
// column of the table would be taken for a text constant.
QString CreateIndexSql(const TableDef& table, const IndexDef& index, const QString& name);

}  // namespace localdb
