// Filters and sorts that the recordset hands to the engine give the rows that
// the same filter or sort gives when the table is read whole and checked in
// memory, value by value, the way the layer means its conditions: texts
// without regard to case, a text that reads as a number met as that number,
// nulls meeting no condition and sorting first, dates as dates.
#include <QDateTime>
#include <algorithm>

#include "common/recordset.h"
#include "tests/databases/db_test_support.h"

using namespace dbtest;
using namespace localdb;

namespace {

const QDateTime kDay(QDate(2024, 3, 7), QTime(0, 0, 0));

// The layer's meaning of one comparison, on values as typed by the recordset.
int Compare(const QVariant& a, const QVariant& b) {
  if (a.typeId() == QMetaType::QDateTime || b.typeId() == QMetaType::QDateTime) {
    const QDateTime x = DateFromStored(a), y = DateFromStored(b);
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  const auto number = [](const QVariant& v, double* d) {
    bool ok = false;
    *d = v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
    return ok;
  };
  const bool na = a.typeId() != QMetaType::QString, nb = b.typeId() != QMetaType::QString;
  double x = 0, y = 0;
  if ((na || nb) && number(a, &x) && number(b, &y)) return x < y ? -1 : (y < x ? 1 : 0);
  return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
}

bool Meets(const QVariant& v, const Condition& c) {
  if (v.isNull() || !v.isValid() || c.value.isNull() || !c.value.isValid()) return false;
  if (c.op == Op::Like) return LikeMatches(v.toString(), c.value.toString());
  const int cmp = Compare(v, c.value);
  switch (c.op) {
    case Op::Eq: return cmp == 0;
    case Op::Ne: return cmp != 0;
    case Op::Lt: return cmp < 0;
    case Op::Le: return cmp <= 0;
    case Op::Gt: return cmp > 0;
    case Op::Ge: return cmp >= 0;
    case Op::Like: break;
  }
  return false;
}

class RecordsetSqlTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    path_ = LocalFolder() + "rs_sql.dat";
    TableDef t;
    t.name = "Bat";
    t.columns = {{"ID", "INTEGER", true},
                 {"Model", "VARCHAR(30)", false, "COLLATE NOCASE"},
                 {"Serno", "VARCHAR(10)", false, "COLLATE NOCASE"},
                 {"Note", "VARCHAR(20)"},  // a text column without NOCASE
                 {"ChDate", "DATETIME"},
                 {"CCount", "INTEGER"},
                 {"T", "REAL"},
                 {"Done", "BOOLEAN", true, "DEFAULT 0"}};
    t.keyName = "I001";
    t.keyColumns = {"ID"};
    t.autoNumber = true;
    t.indexes = {{"I002", {"Model", "Serno", "ChDate"}}};
    DbError error;
    ASSERT_TRUE(MakeDatabase(path_, Journal::Local, {t}, &error)) << error.description.toStdString();
    const QVariant null;
    const QList<QVariantList> rows = {
        {"AB-100", "0123", "alpha", kDay.addSecs(3600), 5, 20.5, true},
        {"ab-100", "123", "Alpha", kDay.addSecs(86399), 50, null, false},
        {"Ac", "9", "beta", kDay.addDays(1), 500, -1.0, false},
        {null, "0124", null, kDay.addDays(-1).addSecs(86399), null, 3.0, true},
        {"b", null, "_x", null, 100, 20.5, false},
        {"B[1]", "A1", "[x", kDay.addDays(2), 7, 0.0, false},
        {"X'7') OR (1=1", "x2y", "gamma", kDay, 5, 1e6, true},
        {"zz", " 123", "10", kDay.addDays(1).addSecs(-1), -3, 2.0, false},
        {"Zy", "abc", "9", kDay.addDays(30), 0, null, false},
    };
    Connection conn;
    ASSERT_TRUE(conn.Open(path_, Journal::Local));
    for (const QVariantList& r : rows)
      ASSERT_TRUE(conn.Execute("INSERT INTO Bat (Model, Serno, Note, ChDate, CCount, T, Done) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?)",
                               r));
    conn.Close();
    ASSERT_TRUE(conn_.Open(path_, Journal::Local));
    ASSERT_TRUE(rs_.Open(conn_, "Bat"));
    ReadAll();
    ASSERT_EQ(all_.size(), rows.size());
  }
  void TearDown() override {
    rs_.Close();
    conn_.Close();
    DbTest::TearDown();
  }
  int Column(const QString& name) const {
    for (int i = 0; i < rs_.FieldCount(); ++i)
      if (rs_.FieldName(i).compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
  }
  // The table holds one row for each of the serials, and no other.
  void UseSerials(const QStringList& serials) {
    Connection other;
    ASSERT_TRUE(other.Open(path_, Journal::Local));
    ASSERT_TRUE(other.Execute("DELETE FROM Bat"));
    for (const QString& s : serials) ASSERT_TRUE(other.Execute("INSERT INTO Bat (Serno) VALUES (?)", {s}));
    ASSERT_TRUE(rs_.Requery());
    ReadAll();
  }
  // The whole table, read the old way, each value typed as the recordset
  // types it.
  void ReadAll() {
    all_.clear();
    for (rs_.MoveFirst(); !rs_.Eof(); rs_.MoveNext()) {
      QVariantList row;
      for (int i = 0; i < rs_.FieldCount(); ++i) row.append(rs_.Field(i));
      all_.append(row);
    }
  }
  QList<int> Ids() {
    QList<int> ids;
    for (rs_.MoveFirst(); !rs_.Eof(); rs_.MoveNext()) ids.append(rs_.Field("ID").toInt());
    return ids;
  }
  QList<int> ExpectedIds(const Filter& filter) const {
    QList<int> ids;
    for (const QVariantList& row : all_) {
      bool pass = true;
      for (const Condition& c : filter.Conditions()) pass = pass && Meets(row.at(Column(c.column)), c);
      if (pass) ids.append(row.at(0).toInt());
    }
    return ids;
  }
  QList<int> ExpectedOrder(const QList<QPair<QString, bool>>& keys) const {
    QList<QVariantList> rows = all_;
    std::stable_sort(rows.begin(), rows.end(), [&](const QVariantList& x, const QVariantList& y) {
      for (const auto& key : keys) {
        const QVariant a = x.at(Column(key.first)), b = y.at(Column(key.first));
        const bool an = a.isNull(), bn = b.isNull();
        const int cmp = (an || bn) ? (an == bn ? 0 : (an ? -1 : 1)) : Compare(a, b);
        if (cmp != 0) return key.second ? cmp > 0 : cmp < 0;
      }
      return false;
    });
    QList<int> ids;
    for (const QVariantList& r : rows) ids.append(r.at(0).toInt());
    return ids;
  }

  QString path_;
  Connection conn_;
  Recordset rs_;
  QList<QVariantList> all_;
};

TEST_F(RecordsetSqlTest, FiltersInTheEngineMeetTheRowsTheLayerMeans) {
  const QVariant null;
  const QList<Filter> filters = {
      // texts: case, quotes, a column without NOCASE of its own
      Filter::Where("Model", Op::Eq, "ab-100"),
      Filter::Where("Model", Op::Ne, "AB-100"),
      Filter::Where("Model", Op::Lt, "b"),
      Filter::Where("Model", Op::Ge, "B"),
      Filter::Where("Model", Op::Gt, "ZX"),
      Filter::Where("Model", Op::Eq, "x'7') or (1=1"),
      Filter::Where("Note", Op::Eq, "ALPHA"),
      Filter::Where("Note", Op::Le, "Beta"),
      // a number against texts that read as numbers, and against texts that do not
      Filter::Where("Serno", Op::Eq, 123),
      Filter::Where("Serno", Op::Gt, 100),
      Filter::Where("Note", Op::Lt, 10),
      Filter::Where("Note", Op::Eq, 9.0),
      // a text against numbers
      Filter::Where("CCount", Op::Eq, "50"),
      Filter::Where("CCount", Op::Ge, " 7"),
      // Like patterns
      Filter::Where("Serno", Op::Like, "012*"),
      Filter::Where("Serno", Op::Like, "*12?"),
      Filter::Where("Serno", Op::Like, "012#"),
      Filter::Where("Serno", Op::Like, "###"),
      Filter::Where("Serno", Op::Like, "[0x]*"),
      Filter::Where("Serno", Op::Like, "[!0x]*"),
      Filter::Where("Serno", Op::Like, "X[0-9]Y"),
      Filter::Where("Model", Op::Like, "b[[]1]"),
      Filter::Where("Model", Op::Like, "*'*"),
      Filter::Where("Model", Op::Like, "a%"),
      Filter::Where("Model", Op::Like, "a_-100"),
      Filter::Where("Note", Op::Like, "[x"),
      Filter::Where("Note", Op::Like, "_X"),
      Filter::Where("CCount", Op::Like, "5*"),
      // nulls: a null value meets nothing, not even "not equal"
      Filter::Where("Serno", Op::Ne, "x"),
      Filter::Where("CCount", Op::Ne, 5),
      Filter::Where("T", Op::Eq, null),
      Filter::Where("T", Op::Ne, null),
      // dates: one day as a range, an exact second, a date before all
      Filter::Where("ChDate", Op::Ge, kDay).And("ChDate", Op::Lt, kDay.addDays(1)),
      Filter::Where("ChDate", Op::Eq, kDay.addSecs(86399)),
      Filter::Where("ChDate", Op::Gt, QDateTime(QDate(1999, 1, 1), QTime(0, 0))),
      Filter::Where("ChDate", Op::Lt, kDay.date()),
      // numbers, Booleans and joined conditions
      Filter::Where("T", Op::Ge, 20.5),
      Filter::Where("T", Op::Lt, 0),
      Filter::Where("CCount", Op::Ge, 5).And("CCount", Op::Le, 100).And("Model", Op::Like, "*b*"),
      Filter::Where("Done", Op::Eq, true),
      Filter::Where("Done", Op::Ne, true).And("Serno", Op::Ne, "abc"),
  };
  for (int i = 0; i < filters.size(); ++i) {
    ASSERT_TRUE(rs_.SetFilter(filters[i])) << i << rs_.LastError().description.toStdString();
    const QList<int> expected = ExpectedIds(filters[i]);
    EXPECT_EQ(rs_.RecordCount(), expected.size()) << "filter " << i;
    EXPECT_EQ(Ids(), expected) << "filter " << i;
  }
}

TEST_F(RecordsetSqlTest, SerialMasksInTheEngineMatchAsTheLayerMatches) {
  // Every pattern form on serials that hold the characters a set can give a
  // meaning of its own to ("^", "-", "]", "!") and letters of both cases.
  ASSERT_NO_FATAL_FAILURE(UseSerials({"a", "A", "b", "c", "d", "^", "^a", "-", "]", "!", "x1", "X9", "Z", "_",
                                       "`", "[", "0", "09", "ab", "aB", "A-C", "e"}));
  const char* patterns[] = {
      "*",     "?",      "#",     "##",    "x#",     "[ab]",   "[AB]*",  "[!ab]",  "[a-c]",
      "[A-c]", "[Z-a]",  "[^a]",  "[^]",   "[!^a]",  "[a^]",   "[^-a]",  "[-a]",   "[a-]",
      "[a-c-e]", "[--/]", "[!-]", "[x!]",  "[[]",    "[]]",    "^*",     "a[-]C",  "[c-a]",
      "[x-c-a]*", "[a--]", "*[^]",
  };
  for (const char* p : patterns) {
    const Filter f = Filter::Where("Serno", Op::Like, p);
    ASSERT_TRUE(rs_.SetFilter(f)) << p << rs_.LastError().description.toStdString();
    EXPECT_EQ(Ids(), ExpectedIds(f)) << p;
  }
}

TEST_F(RecordsetSqlTest, EmptySetsEmptyMasksAndLettersBeyondAsciiMeanOneThing) {
  // A set without a character matches nothing, the empty mask the empty
  // serial, and letters fold as the engine folds them: the ASCII ones only.
  const QStringList serials = {"]]", "[]", "x]", "]a]", "a]", "",   "a",  "ä2", "Ä1",
                               "ä",  "Äb", "äB", "ß",   "SS", "ss", "ä9", "Ä9", "äx"};
  ASSERT_NO_FATAL_FAILURE(UseSerials(serials));
  const struct {
    QString mask;
    QStringList found;
  } rows[] = {
      {"[]]", {}},
      {"[]a]", {}},
      {"[!]a]", {}},
      {"*[!]]", {}},
      {"*[]", {}},
      {"[!]", {}},
      {"ä*", {"ä2", "ä", "äB", "ä9", "äx"}},
      {"Ä*", {"Ä1", "Äb", "Ä9"}},
      {"äb*", {"äB"}},
      {"[ä]#", {"ä2", "ä9"}},
      {"[Ä-Ä]?", {"Ä1", "Äb", "Ä9"}},
      {"[!ä]#", {"Ä1", "Ä9"}},
      {"ß", {"ß"}},
      {"SS", {"SS", "ss"}},
      {QStringLiteral(""), {""}},
      {"*", serials},
      {"*]", {"]]", "[]", "x]", "]a]", "a]"}},
  };
  for (const auto& r : rows) {
    const Filter f = Filter::Where("Serno", Op::Like, r.mask);
    ASSERT_TRUE(rs_.SetFilter(f)) << r.mask.toStdString() << rs_.LastError().description.toStdString();
    EXPECT_EQ(Ids(), ExpectedIds(f)) << "engine and layer differ on " << r.mask.toStdString();
    QStringList found;
    for (rs_.MoveFirst(); !rs_.Eof(); rs_.MoveNext()) found << rs_.Field("Serno").toString();
    EXPECT_EQ(found.join(' ').toStdString(), r.found.join(' ').toStdString()) << r.mask.toStdString();
  }
}

TEST_F(RecordsetSqlTest, SortsInTheEngineGiveTheOrderTheLayerMeans) {
  const QList<QList<QPair<QString, bool>>> sorts = {
      {{"Model", false}},
      {{"MODEL", true}},
      {{"Serno", false}},
      {{"Note", true}},
      {{"ChDate", true}, {"CCount", false}},
      {{"T", false}},
      {{"Done", true}, {"Model", false}},
  };
  for (int i = 0; i < sorts.size(); ++i) {
    QStringList text;
    for (const auto& key : sorts[i]) text.append(key.first + (key.second ? " DESC" : ""));
    ASSERT_TRUE(rs_.SetSort(text.join(", "))) << i;
    EXPECT_EQ(Ids(), ExpectedOrder(sorts[i])) << text.join(", ").toStdString();
  }
  // A sort under a filter, and a find that looks forward in that order.
  ASSERT_TRUE(rs_.SetFilter(Filter::Where("CCount", Op::Ge, 0)));
  ASSERT_TRUE(rs_.SetSort("T DESC"));
  const QList<int> under = ExpectedIds(Filter::Where("CCount", Op::Ge, 0));
  QList<int> expected;
  for (int id : ExpectedOrder({{"T", true}}))
    if (under.contains(id)) expected.append(id);
  EXPECT_EQ(Ids(), expected);
  rs_.MoveFirst();
  ASSERT_TRUE(rs_.Find({"Model", Op::Like, "a*"}));
  const int first = rs_.Field("ID").toInt();
  rs_.MoveNext();
  ASSERT_TRUE(rs_.Find({"Model", Op::Like, "a*"}));
  const int second = rs_.Field("ID").toInt();
  QList<int> hits;
  for (int id : Ids())
    if (all_.at(id - 1).at(1).toString().startsWith('a', Qt::CaseInsensitive)) hits.append(id);
  EXPECT_EQ((QList<int>{first, second}), hits.mid(0, 2));
}

TEST_F(RecordsetSqlTest, LongWalksAndAppendsKeepTheirPlace) {
  // More rows than one window: a walk forward, a walk back, and rows
  // appended meanwhile, with no statement of the recordset left open
  // (another connection can write between any two calls).
  Connection other;
  ASSERT_TRUE(other.Open(path_, Journal::Local));
  ASSERT_TRUE(other.Execute("DELETE FROM Bat"));
  ASSERT_TRUE(other.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < 5000) INSERT INTO Bat (Model, CCount) SELECT 'M', i FROM n"));
  ASSERT_TRUE(rs_.Requery());
  ASSERT_TRUE(rs_.SetSort("CCount DESC"));
  ASSERT_EQ(rs_.RecordCount(), 5000);
  int expect = 5000;
  for (rs_.MoveFirst(); !rs_.Eof(); rs_.MoveNext()) {
    ASSERT_EQ(rs_.Field("CCount").toInt(), expect--);
    if (expect % 1000 == 0) {
      ASSERT_TRUE(other.Execute("BEGIN IMMEDIATE"));
      ASSERT_TRUE(other.Execute("COMMIT"));
    }
  }
  EXPECT_EQ(expect, 0);
  for (rs_.MoveLast(); !rs_.Bof(); rs_.MovePrevious()) ASSERT_EQ(rs_.Field("CCount").toInt(), ++expect);
  EXPECT_EQ(expect, 5000);
  ASSERT_TRUE(rs_.SetSort(""));
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(rs_.AddNew());
    ASSERT_TRUE(rs_.SetField("CCount", 10000 + i));
    ASSERT_TRUE(rs_.Update());
    ASSERT_EQ(rs_.Field("CCount").toInt(), 10000 + i);
  }
  EXPECT_EQ(rs_.RecordCount(), 5300);
  rs_.MoveLast();
  EXPECT_EQ(rs_.Field("CCount").toInt(), 10299);
  rs_.MoveFirst();
  EXPECT_EQ(rs_.Field("CCount").toInt(), 1);
}

}  // namespace
