// The recordset layer: filters, sorts, finds and moves on the client-side
// copy; appends, updates and deletes with bound values; optimistic updates;
// busy files waited for.
#include <QDateTime>
#include <QThread>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <thread>

#include "common/recordset.h"
#include "tests/databases/db_test_support.h"

using namespace dbtest;
using namespace localdb;

namespace {

// Each test gets a fresh file holding table Bat, one connection to it, and a recordset open on
// Bat. Because SetUp uses ASSERT, the test stops if the file cannot be made or opened.
class RecordsetTest : public DbTest {
 protected:
  // Model and Serno carry COLLATE NOCASE, so every text comparison below ignores case. ID is the
  // auto-numbered key I001, which makes the first appended row get ID 1. Done has DEFAULT 0, which
  // is why a row appended without Done reads back false.
  void SetUp() override {
    DbTest::SetUp();
    path_ = LocalFolder() + "rs.dat";
    TableDef t;
    t.name = "Bat";
    t.columns = {{"ID", "INTEGER", true},
                 {"Model", "VARCHAR(30)", false, "COLLATE NOCASE"},
                 {"Serno", "VARCHAR(10)", false, "COLLATE NOCASE"},
                 {"ChDate", "DATETIME"},
                 {"CCount", "INTEGER"},
                 {"T", "REAL"},
                 {"Done", "BOOLEAN", true, "DEFAULT 0"}};
    t.keyName = "I001";
    t.keyColumns = {"ID"};
    t.autoNumber = true;
    DbError error;
    ASSERT_TRUE(MakeDatabase(path_, Journal::Local, {t}, &error)) << error.description.toStdString();
    ASSERT_TRUE(conn_.Open(path_, Journal::Local));
    ASSERT_TRUE(rs_.Open(conn_, "Bat"));
  }
  // The recordset is closed before the connection it was opened on.
  void TearDown() override {
    rs_.Close();
    conn_.Close();
    DbTest::TearDown();
  }
  // Each call appends one row and leaves it as the current row, so a test can read the
  // engine-filled ID straight after. A failed ASSERT here returns only from this helper, and the
  // calling test runs on.
  void Add(const QString& model, const QString& serno, const QDateTime& date, int cycles) {
    ASSERT_TRUE(rs_.AddNew());
    ASSERT_TRUE(rs_.SetField("Model", model));
    ASSERT_TRUE(rs_.SetField("Serno", serno));
    ASSERT_TRUE(rs_.SetField("ChDate", date));
    ASSERT_TRUE(rs_.SetField("CCount", cycles));
    ASSERT_TRUE(rs_.Update()) << rs_.LastError().description.toStdString();
  }
  // Returns IDs in the order of the current filter and sort. It leaves the recordset at Eof, or
  // does not move it when there are no rows. The lower-case "id" shows that field names are looked
  // up without regard to case.
  QList<int> Ids() {
    QList<int> ids;
    if (rs_.RecordCount() == 0) return ids;
    rs_.MoveFirst();
    while (!rs_.Eof()) {
      ids.append(rs_.Field("id").toInt());
      rs_.MoveNext();
    }
    return ids;
  }
  QString path_;
  Connection conn_;
  Recordset rs_;
};

// The base time is in whole seconds; tests shift it by days, or by milliseconds to check rounding.
const QDateTime kDay(QDate(2024, 3, 7), QTime(10, 0, 0));

// A new recordset is at both Bof and Eof. After one append, the engine supplies ID 1 and Done
// false. The time 10:00:00.400 reads back as 10:00:00.
TEST_F(RecordsetTest, AppendedRowsComeBackTypedWithWhatTheEngineFilledIn) {
  EXPECT_TRUE(rs_.Bof() && rs_.Eof());
  Add("X'7", "00123-15", kDay.addMSecs(400), 12);
  EXPECT_EQ(rs_.Field("ID"), QVariant(1));
  EXPECT_EQ(rs_.Field("Done"), QVariant(false));
  EXPECT_EQ(rs_.Field("ChDate").toDateTime(), kDay) << "dates are kept in whole seconds";
  EXPECT_EQ(rs_.Field("Model").toString(), "X'7");
  EXPECT_FALSE(rs_.Field("T").isValid());
  EXPECT_EQ(rs_.Nz("T", 0.0), QVariant(0.0));
  // This edits the row that was just appended, not a new one.
  ASSERT_TRUE(rs_.SetField("T", 25.1f));
  ASSERT_TRUE(rs_.Update());
  ASSERT_TRUE(rs_.Requery());
  EXPECT_EQ(rs_.RecordCount(), 1);
  // 25.1f widened to a double is about 25.10000038, so equality with 25.1 shows the stored value
  // was the shortest decimal, "25.1".
  EXPECT_EQ(rs_.Field("T").toDouble(), 25.1);
  EXPECT_EQ(rs_.FieldCount(), 7);
  // Fields keep their declared order, so index 6 is the last of the seven.
  EXPECT_EQ(rs_.FieldName(6), "Done");
}

TEST_F(RecordsetTest, FiltersCompareTextsWithoutCaseAndTakeValuesAsValues) {
  Add("AB-100", "0123", kDay, 5);
  Add("ab-100", "123", kDay.addDays(1), 50);
  Add("X'7') OR (1=1", "9", kDay.addDays(2), 500);
  Add("Other", "0124", kDay.addDays(3), 100);
  struct Case {
    Filter filter;
    QList<int> ids;
  };
  // Row IDs are 1 to 4 in the order added. "0123" matches only row 1, not "123", because the
  // comparison is on text, not numbers. Row 3's quotes and parentheses match only literally, so
  // the value is bound rather than spliced into SQL. In LIKE patterns, * is any run, ? is one
  // character, [..] is a set, [!..] is its negation and # is one digit. So "*2#" takes 0123, 123
  // and 0124 but not 9. An empty Filter() shows every row again.
  const QList<Case> cases = {
      {Filter::Where("MODEL", Op::Eq, "Ab-100"), {1, 2}},
      {Filter::Where("Serno", Op::Eq, "0123"), {1}},
      {Filter::Where("Model", Op::Eq, "x'7') or (1=1"), {3}},
      {Filter::Where("Model", Op::Eq, "X'7"), {}},
      {Filter::Where("CCount", Op::Ge, 50).And("CCount", Op::Le, 100), {2, 4}},
      {Filter::Where("CCount", Op::Ne, 50), {1, 3, 4}},
      {Filter::Where("CCount", Op::Lt, 50), {1}},
      {Filter::Where("CCount", Op::Gt, 100), {3}},
      {Filter::Where("ChDate", Op::Eq, kDay.addDays(1)), {2}},
      {Filter::Where("ChDate", Op::Ge, kDay.addDays(2)), {3, 4}},
      {Filter::Where("Serno", Op::Like, "012*"), {1, 4}},
      {Filter::Where("Serno", Op::Like, "012?"), {1, 4}},
      {Filter::Where("Serno", Op::Like, "012[3]"), {1}},
      {Filter::Where("Serno", Op::Like, "012[!3]"), {4}},
      {Filter::Where("Serno", Op::Like, "*2#"), {1, 2, 4}},
      {Filter::Where("Done", Op::Eq, false), {1, 2, 3, 4}},
      {Filter(), {1, 2, 3, 4}},
  };
  for (int i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(rs_.SetFilter(cases[i].filter)) << i;
    EXPECT_EQ(Ids(), cases[i].ids) << "case " << i;
  }
  // An unknown field makes SetFilter fail with kErrNoSuchField rather than match nothing.
  EXPECT_FALSE(rs_.SetFilter(Filter::Where("NoSuch", Op::Eq, 1)));
  EXPECT_EQ(rs_.LastError().number, kErrNoSuchField);
  // The engine's own comparisons ignore case on these columns too.
  EXPECT_EQ(Rows(path_, "SELECT count(*) FROM Bat WHERE Model = ?", {"AB-100"}).value(0).value(0), 2);
}

// Rows are 1 B/day/3, 2 a/day/1 and 3 C/day-1/2. Sorting on Model gives a, B, C, that is 2, 1, 3,
// which a case-sensitive order would not. With "ChDate DESC, CCount", rows 1 and 2 tie on date and
// CCount 1 puts 2 first. "ccount desc" gives 3, 2, 1, that is IDs 1, 3, 2.
TEST_F(RecordsetTest, SortFindAndMoves) {
  Add("B", "1", kDay, 3);
  Add("a", "2", kDay, 1);
  Add("C", "3", kDay.addDays(-1), 2);
  ASSERT_TRUE(rs_.SetSort("MODEL"));
  EXPECT_EQ(Ids(), (QList<int>{2, 1, 3}));
  ASSERT_TRUE(rs_.SetSort("ChDate DESC, CCount"));
  EXPECT_EQ(Ids(), (QList<int>{2, 1, 3}));
  ASSERT_TRUE(rs_.SetSort("ccount desc"));
  EXPECT_EQ(Ids(), (QList<int>{1, 3, 2}));
  // A sort text that is not a plain column list is refused, and the previous sort stays in force.
  EXPECT_FALSE(rs_.SetSort("CCount; DROP TABLE Bat"));
  EXPECT_EQ(rs_.Sort(), "ccount desc");
  ASSERT_TRUE(rs_.SetSort(""));
  EXPECT_EQ(Ids(), (QList<int>{1, 2, 3}));

  // Find starts at the current row. From row 3, searching for "a" passes no row that matches,
  // because row 2 lies behind. The call still succeeds and leaves the recordset at Eof, where
  // MoveNext fails.
  rs_.MoveFirst();
  ASSERT_TRUE(rs_.Find({"Model", Op::Eq, "c"}));
  EXPECT_EQ(rs_.Field("ID").toInt(), 3);
  ASSERT_TRUE(rs_.Find({"Model", Op::Eq, "a"}));
  EXPECT_TRUE(rs_.Eof()) << "find looks forward only";
  EXPECT_FALSE(rs_.MoveNext());
  // From the last row (3), two steps back reach row 1 and a third reaches Bof. At Bof, Field gives
  // an invalid value and sets kErrNoCurrentRow.
  rs_.MoveLast();
  EXPECT_EQ(rs_.Field("ID").toInt(), 3);
  rs_.MovePrevious();
  rs_.MovePrevious();
  EXPECT_EQ(rs_.Field("ID").toInt(), 1);
  rs_.MovePrevious();
  EXPECT_TRUE(rs_.Bof());
  EXPECT_FALSE(rs_.Field("ID").isValid());
  EXPECT_EQ(rs_.LastError().number, kErrNoCurrentRow);
}

// Six rows have CCount 0 to 5 and IDs 1 to 6. Rows with even CCount (IDs 1, 3 and 5) are deleted
// during the walk. MoveNext after Delete still reaches the following row, so all six are seen and
// IDs 2, 4 and 6 remain.
TEST_F(RecordsetTest, DeletingWhileWalkingVisitsEveryRow) {
  for (int i = 0; i < 6; ++i) Add("M", QString::number(i), kDay, i);
  rs_.MoveFirst();
  int seen = 0;
  while (!rs_.Eof()) {
    ++seen;
    if (rs_.Field("CCount").toInt() % 2 == 0) {
      ASSERT_TRUE(rs_.Delete());
    }
    ASSERT_TRUE(rs_.MoveNext());
  }
  EXPECT_EQ(seen, 6);
  EXPECT_EQ(Ids(), (QList<int>{2, 4, 6}));
  EXPECT_EQ(Rows(path_, "SELECT count(*) FROM Bat").value(0).value(0), 3);
}

// The deleted ID 2 is not handed out again; the next append gets 3.
TEST_F(RecordsetTest, AutoNumbersAreNotReused) {
  Add("M", "1", kDay, 0);
  Add("M", "2", kDay, 0);
  rs_.MoveLast();
  ASSERT_TRUE(rs_.Delete());
  Add("M", "3", kDay, 0);
  EXPECT_EQ(rs_.Field("ID").toInt(), 3);
}

// other starts on the only row and changes CCount from 10 to 11, while rs_ still holds 10. rs_'s
// change to 12 is refused with kErrRowChanged and the file keeps 11. The later write of Done
// succeeds, and CCount reads 11 afterwards, so the refused value is not carried into the next
// Update.
TEST_F(RecordsetTest, AnUpdateOfARowChangedElsewhereIsRefused) {
  Add("M", "1", kDay, 10);
  Recordset other;
  ASSERT_TRUE(other.Open(conn_, "Bat"));
  ASSERT_TRUE(other.SetField("CCount", 11));
  ASSERT_TRUE(other.Update());
  rs_.MoveFirst();
  ASSERT_TRUE(rs_.SetField("CCount", 12));
  EXPECT_FALSE(rs_.Update());
  EXPECT_EQ(rs_.LastError().number, kErrRowChanged);
  EXPECT_EQ(Rows(path_, "SELECT CCount FROM Bat").value(0).value(0), 11);
  // A column the other side did not touch can still be written.
  ASSERT_TRUE(rs_.SetField("Done", true));
  EXPECT_TRUE(rs_.Update());
  ASSERT_TRUE(rs_.Requery());
  EXPECT_EQ(rs_.Field("CCount").toInt(), 11);
  EXPECT_TRUE(rs_.Field("Done").toBool());
  // A row deleted elsewhere is not counted as updated.
  ASSERT_TRUE(other.Requery());
  ASSERT_TRUE(other.Delete());
  ASSERT_TRUE(rs_.SetField("Done", false));
  EXPECT_FALSE(rs_.Update());
  EXPECT_EQ(rs_.LastError().number, kErrRowChanged);
  EXPECT_TRUE(Rows(path_, "SELECT * FROM Bat").isEmpty());
}

// Table S has its key on Sec and no auto-number, so Sec must be supplied.
TEST_F(RecordsetTest, ARefusedRowIsDroppedAndTheNextOneGoesIn) {
  TableDef t;
  t.name = "S";
  t.columns = {{"Sec", "INTEGER", true}, {"V", "INTEGER"}};
  t.keyName = "S_I001";
  t.keyColumns = {"Sec"};
  ASSERT_TRUE(CreateTables(conn_, {t}));
  Recordset s;
  ASSERT_TRUE(s.Open(conn_, "S"));
  // The results of AddNew and SetField are ignored; only Update reports whether the row went in.
  const auto add = [&s](const QVariant& sec) {
    s.AddNew();
    if (sec.isValid()) s.SetField("Sec", sec);
    s.SetField("V", 1);
    return s.Update();
  };
  // A duplicate Sec fails with kErrSqliteConstraint, and a missing Sec is refused too. The failed
  // new rows are dropped, not left pending, so Sec 5 still goes in. That leaves two rows and no
  // edit mode.
  EXPECT_TRUE(add(0));
  EXPECT_FALSE(add(0));
  EXPECT_EQ(s.LastError().number, kErrSqliteConstraint);
  EXPECT_FALSE(add(QVariant()));
  EXPECT_TRUE(add(5));
  EXPECT_EQ(s.RecordCount(), 2);
  EXPECT_EQ(s.CurrentEditMode(), Recordset::EditNone);
}

// Closing the connection sets both the table recordset and the query recordset to state 0. After
// that, an edit fails with kErrClosed.
TEST_F(RecordsetTest, ClosingTheConnectionClosesItsRecordsets) {
  Recordset query;
  ASSERT_TRUE(query.OpenQuery(conn_, "SELECT Model, CCount * 2 AS Twice FROM Bat WHERE CCount > ?",
                              {1}));
  conn_.Close();
  EXPECT_EQ(rs_.State(), 0);
  EXPECT_EQ(query.State(), 0);
  EXPECT_FALSE(rs_.AddNew());
  EXPECT_EQ(rs_.LastError().number, kErrClosed);
}

// The fourth argument names the table whose key the query writes through. The computed column
// gives 4 × 2 = 8. A query opened without a table name refuses SetField with kErrNotUpdatable.
TEST_F(RecordsetTest, QueryRecordsetsWriteThroughTheKeyOfTheirTable) {
  Add("M", "1", kDay, 4);
  Recordset query;
  ASSERT_TRUE(query.OpenQuery(conn_, "SELECT *, CCount * 2 AS Twice FROM Bat", {}, "Bat"));
  EXPECT_EQ(query.Field("Twice").toInt(), 8);
  ASSERT_TRUE(query.SetField("Serno", "2"));
  ASSERT_TRUE(query.Update());
  EXPECT_EQ(Rows(path_, "SELECT Serno FROM Bat").value(0).value(0), "2");
  Recordset readOnly;
  ASSERT_TRUE(readOnly.OpenQuery(conn_, "SELECT Model FROM Bat"));
  EXPECT_FALSE(readOnly.SetField("Model", "N"));
  EXPECT_EQ(readOnly.LastError().number, kErrNotUpdatable);
}

TEST_F(RecordsetTest, AWriterWaitsForABusyFile) {
  // Another connection holds the write lock for a while, as a second process
  // would; the append waits for it instead of failing.
  std::thread holder([this] {
    Connection other;
    ASSERT_TRUE(other.Open(path_, Journal::Local));
    ASSERT_TRUE(other.Execute("BEGIN IMMEDIATE"));
    ASSERT_TRUE(other.Execute("INSERT INTO Bat (Model) VALUES ('held')"));
    QThread::msleep(600);
    EXPECT_TRUE(other.Execute("COMMIT"));
    other.Close();
  });
  // The 150 ms head start lets the thread take the write lock first. It holds the lock for about
  // 450 ms more, so a waiting Update takes at least 200 ms with room to spare. Both rows, the held
  // one and this one, end up in the file.
  QThread::msleep(150);
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(rs_.AddNew());
  rs_.SetField("Model", "mine");
  EXPECT_TRUE(rs_.Update()) << rs_.LastError().description.toStdString();
  EXPECT_GE(timer.elapsed(), 200);
  holder.join();
  EXPECT_EQ(Rows(path_, "SELECT count(*) FROM Bat").value(0).value(0), 2);
}

// Floats are compared by bit pattern, so 0.0 and -0.0 count as different values.
quint32 Bits(float value) { return std::bit_cast<quint32>(value); }
float FromBits(quint32 bits) { return std::bit_cast<float>(bits); }

// A float goes into the file as the shortest decimal that reads back as the
// same float, whichever way it is written; the file keeps what the engine
// keeps of it (a whole value as an integer, which drops the sign of -0.0; a
// NaN as a null).
TEST_F(RecordsetTest, FloatsComeBackBitForBitWhateverWritesThem) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float value;
    QVariant back;             // float read back; invalid: a null
    const char* text = nullptr;  // the engine's text of the stored value
  };
  // Most cases expect back exactly the value they wrote.
  const auto same = [](float v) { return QVariant(v); };
  const float below15 = std::nextafter(1.5f, 0.0f);
  const Case cases[] = {
      {"a half", 0.5f, same(0.5f), "0.5"},
      {"one step below a half", std::nextafter(0.5f, 0.0f), same(std::nextafter(0.5f, 0.0f))},
      {"one step above a half", std::nextafter(0.5f, 1.0f), same(std::nextafter(0.5f, 1.0f))},
      {"one step below 1.5", below15, same(below15), "1.4999999"},
      {"one step above 2.5", std::nextafter(2.5f, 3.0f), same(std::nextafter(2.5f, 3.0f))},
      {"a sum of a charge", 13.8888884f, same(13.8888884f), "13.888888"},
      {"nine digits", FromBits(0x4330F777), same(FromBits(0x4330F777)), "176.96666"},
      {"a short value keeps its form", 25.1f, same(25.1f), "25.1"},
      {"seven digits that suffice", 1972.657f, same(1972.657f), "1972.657"},
      {"largest", std::numeric_limits<float>::max(), same(std::numeric_limits<float>::max())},
      {"most negative", -std::numeric_limits<float>::max(), same(-std::numeric_limits<float>::max())},
      {"smallest normal", std::numeric_limits<float>::min(), same(std::numeric_limits<float>::min())},
      {"largest denormal", FromBits(0x007FFFFF), same(FromBits(0x007FFFFF))},
      {"smallest denormal", std::numeric_limits<float>::denorm_min(),
       same(std::numeric_limits<float>::denorm_min())},
      {"negative denormal", -std::numeric_limits<float>::denorm_min(),
       same(-std::numeric_limits<float>::denorm_min())},
      // Its shortest decimal lands on a half-way point between two floats
      // once it is a double.
      {"a decimal rounded twice", FromBits(0x15AE43FD), same(FromBits(0x15AE43FD))},
      {"the same, negative", FromBits(0x95AE43FD), same(FromBits(0x95AE43FD))},
      {"infinity", kInf, same(kInf)},
      {"minus infinity", -kInf, same(-kInf)},
      {"minus zero reads as zero", -0.0f, same(0.0f), "0.0"},
      {"not a number reads as a null", std::numeric_limits<float>::quiet_NaN(), QVariant()},
  };
  // Each case writes its value four ways: append, update, bound Execute and batch. Every row is
  // tagged with CCount c * kPaths + path; for example, case 2's batch row has CCount 11.
  enum Path { kAppended, kUpdated, kBound, kBatch, kPaths };
  const char* pathNames[] = {"appended row", "updated field", "bound value", "batch of rows"};
  QList<QVariantList> batch;
  for (int c = 0; c < int(std::size(cases)); ++c) {
    const float value = cases[c].value;
    ASSERT_TRUE(rs_.AddNew());
    ASSERT_TRUE(rs_.SetField("CCount", c * kPaths + kAppended));
    ASSERT_TRUE(rs_.SetField("T", value));
    ASSERT_TRUE(rs_.Update()) << rs_.LastError().description.toStdString();
    // This row is appended without T, and T is then set on the current row, which exercises the
    // update path.
    ASSERT_TRUE(rs_.AddNew());
    ASSERT_TRUE(rs_.SetField("CCount", c * kPaths + kUpdated));
    ASSERT_TRUE(rs_.Update());
    ASSERT_TRUE(rs_.SetField("T", value));
    ASSERT_TRUE(rs_.Update()) << rs_.LastError().description.toStdString();
    ASSERT_TRUE(conn_.Execute("INSERT INTO Bat (CCount, T) VALUES (?, ?)", {c * kPaths + kBound, value}));
    // Batch rows are collected here and written in one ExecuteEach call after the loop.
    batch.append({c * kPaths + kBatch, value});
  }
  DbError error;
  ASSERT_TRUE(ExecuteEach(conn_, "INSERT INTO Bat (CCount, T) VALUES (?, ?)", batch, &error));

  // A fresh recordset is opened after every write, so its copy holds all rows.
  Recordset read;
  ASSERT_TRUE(read.Open(conn_, "Bat"));
  for (int c = 0; c < int(std::size(cases)); ++c) {
    const Case& k = cases[c];
    SCOPED_TRACE(k.what);
    for (int p = 0; p < kPaths; ++p) {
      // The CCount tag selects exactly one row per path.
      ASSERT_TRUE(read.SetFilter(Filter::Where("CCount", Op::Eq, c * kPaths + p)));
      ASSERT_EQ(read.RecordCount(), 1);
      const QVariant back = read.Field("T");
      // The NaN case must come back null on every path, and its bit comparison is skipped.
      if (!k.back.isValid()) {
        EXPECT_FALSE(back.isValid()) << pathNames[p];
        continue;
      }
      ASSERT_TRUE(back.isValid()) << pathNames[p];
      // The read value is a double; narrowing it to float and comparing bits checks the round trip
      // exactly. For -0.0 the expected bits are those of 0.0.
      EXPECT_EQ(Bits(float(back.toDouble())), Bits(k.back.toFloat()))
          << pathNames[p] << ": " << back.toDouble();
    }
    // A filter compares with the value as it was stored: it finds every
    // copy, and a null none.
    ASSERT_TRUE(read.SetFilter(Filter::Where("T", Op::Eq, k.value)
                                   .And("CCount", Op::Ge, c * kPaths)
                                   .And("CCount", Op::Lt, (c + 1) * kPaths)));
    // The CCount range keeps the filter to this case's four rows; for example, case 1 covers 4 to
    // 7.
    EXPECT_EQ(read.RecordCount(), k.back.isValid() ? kPaths : 0);
    // DISTINCT must yield a single text, which means all four paths stored the same value, for
    // example "1.4999999" for the float just below 1.5.
    if (k.text) {
      const QList<QVariantList> texts =
          Rows(path_, "SELECT DISTINCT CAST(T AS TEXT) FROM Bat WHERE CCount >= ? AND CCount < ?",
               {c * kPaths, (c + 1) * kPaths});
      ASSERT_EQ(texts.size(), 1);
      EXPECT_EQ(texts.first().value(0).toString().toStdString(), k.text);
    }
  }
}

// Files written while floats were kept to seven digits read as they did.
TEST_F(RecordsetTest, SevenDigitFloatsOfOlderFilesReadAsBefore) {
  // These rows are inserted with raw SQL as seven-digit decimals. They read back as those exact
  // doubles, not narrowed to float.
  ASSERT_TRUE(Exec(path_, "INSERT INTO Bat (CCount, T) VALUES (1, 13.88889), (2, 1.5)"));
  ASSERT_TRUE(rs_.Requery());
  ASSERT_TRUE(rs_.SetSort("CCount"));
  ASSERT_TRUE(rs_.MoveFirst());
  EXPECT_EQ(rs_.Field("T"), QVariant(13.88889));
  ASSERT_TRUE(rs_.MoveNext());
  EXPECT_EQ(rs_.Field("T"), QVariant(1.5));
  // Another column of such a row is written as ever.
  ASSERT_TRUE(rs_.SetField("CCount", 3));
  EXPECT_TRUE(rs_.Update()) << rs_.LastError().description.toStdString();
  EXPECT_EQ(Rows(path_, "SELECT T FROM Bat WHERE CCount = 3").value(0).value(0), QVariant(1.5));
}

// LikeMatches ignores case ("A1" matches "a?") and supports ranges such as [a-c]. The characters .
// ( ) + match only themselves, unlike in a regular expression.
TEST(LikePatterns, TypedPatterns) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"00123-15", "00123*", true}, {"00123-15", "*-15", true},   {"00123-15", "*-16", false},
      {"A1", "a?", true},           {"A12", "a?", false},         {"A1", "A#", true},
      {"AB", "A#", false},          {"x.y", "x.y", true},         {"xzy", "x.y", false},
      {"b", "[abc]", true},         {"d", "[abc]", false},        {"d", "[!abc]", true},
      {"c", "[a-c]", true},         {"(1)", "(1)", true},         {"a+b", "a+b", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LikeMatches(c.text, c.pattern), c.match) << c.text << " like " << c.pattern;
}

}  // namespace
