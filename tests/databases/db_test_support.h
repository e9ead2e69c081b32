// A fixture for the database tests: folders of its own, captured error
// messages, and every module connection closed after each test.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QVariant>

#include "common/local_db.h"
#include "tests/support/test_env.h"

namespace dbtest {

struct ColumnInfo {
  QString name;
  QString type;
  bool notNull;
  int pk;  // position in the primary key, 0 = not part of it
  bool operator==(const ColumnInfo& o) const {
    return name == o.name && type == o.type && notNull == o.notNull && pk == o.pk;
  }
};
void PrintTo(const ColumnInfo& c, std::ostream* os);

struct IndexInfo {
  QString name;
  bool unique;
  QString origin;  // "pk" for the key, "c" for a created index
  QStringList columns;
};

// Read back from the file through a connection of their own.
QStringList UserTables(const QString& path);
QList<ColumnInfo> TableInfo(const QString& path, const QString& table);
QList<IndexInfo> IndexList(const QString& path, const QString& table);
QString CreateSql(const QString& path, const QString& table);
// Runs one statement on the file; false when the engine refuses it.
bool Exec(const QString& path, const QString& sql, const QVariantList& values = {},
          QList<QVariantList>* rows = nullptr);
QList<QVariantList> Rows(const QString& path, const QString& sql, const QVariantList& values = {});

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  QString LocalFolder() const;
  QString FleetFolder() const;
  testsupport::ScopedTestEnv env_;
  QStringList messages_;
};

}  // namespace dbtest
