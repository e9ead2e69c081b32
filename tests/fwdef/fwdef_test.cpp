// Reading the firmware-definitions file: the summary text and the row of one
// charger model.
#include <gtest/gtest.h>

#include <QFile>
#include <QVariant>
#include <optional>

#include "charger_logging/mdboperations_fwdef_reader.h"
#include "common/local_db.h"
#include "common/mdboperations_fwdef.h"
#include "tests/support/test_env.h"

using namespace mDBOperations;

namespace {

// A row as the maker writes it; nullopt stands for a null.
using Text = std::optional<QString>;
// The fields are in the table's column order, as the INSERT below binds them.
struct Row {
  Text chgmodel, hmiver, hmifile, chgver, chgfile, HmiDes, ChgDes;
};

// nullopt becomes a null QVariant, so the column stores SQL NULL.
QVariant Value(const Text& t) { return t ? QVariant(*t) : QVariant(); }

class FwDefTest : public ::testing::Test {
 protected:
  // FwDefinition is a shared global, reset here so values from earlier tests cannot leak in;
  // TearDown closes the shared connection.
  void SetUp() override { FwDefinition = FirmwareDefinition(); }
  void TearDown() override { CloseFwDefDB(); }

  // Creates the file with the fwdef table, then inserts each row with bound parameters through a
  // separate connection.
  void MakeFile(const QList<Row>& rows) {
    localdb::DbError error;
    ASSERT_TRUE(localdb::MakeDatabase(FwDefDBPath(), localdb::Journal::Local, {FwDefTableDef()}, &error))
        << error.description.toStdString();
    localdb::Connection conn;
    ASSERT_TRUE(conn.Open(FwDefDBPath(), localdb::Journal::AsIs));
    for (const Row& r : rows) {
      ASSERT_TRUE(conn.Execute(QStringLiteral("INSERT INTO fwdef VALUES (?, ?, ?, ?, ?, ?, ?)"),
                               {Value(r.chgmodel), Value(r.hmiver), Value(r.hmifile), Value(r.chgver),
                                Value(r.chgfile), Value(r.HmiDes), Value(r.ChgDes)}));
    }
  }

  testsupport::ScopedTestEnv env_;
};

// An empty or null version is left out. A model with no versions gives "D4:" with no line end. A
// control unit alone ends in " -" and one CRLF. An empty table gives kFwDefNotFound.
TEST_F(FwDefTest, SummaryText) {
  const struct {
    const char* what;
    QList<Row> rows;
    QString expected;
  } cases[] = {
      {"two models",
       {{"A1", "1.2", "a1hmi.hex", "3.4", "a1.hex", "", ""}, {"B2", "", "", "2.0", "b2.hex", "", ""}},
       "Latest firmware:\r\n\r\nA1: Control unit: v1.2 - Charger board: v3.4\r\n\r\nB2: Charger board: v2.0\r\n"},
      {"null control unit", {{"C3", std::nullopt, std::nullopt, "2.0", "c3.hex", "", ""}},
       "Latest firmware:\r\n\r\nC3: Charger board: v2.0\r\n"},
      {"no versions", {{"D4", "", "", "", "", "", ""}}, "Latest firmware:\r\n\r\nD4:"},
      {"control unit only, then a row",
       {{"E5", "1.0", "e5.hex", "", "", "", ""}, {"F6", "", "", "1.1", "f6.hex", "", ""}},
       "Latest firmware:\r\n\r\nE5: Control unit: v1.0 -\r\nF6: Charger board: v1.1\r\n"},
      {"empty table", {}, kFwDefNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file for each case keeps rows from piling up across cases.
    localdb::RemoveDatabaseFile(FwDefDBPath());
    MakeFile(c.rows);
    EXPECT_EQ(LatestFirmwareText(), c.expected);
    // State 0 after every call: the text is read without leaving the connection open.
    EXPECT_EQ(FwDefConn().State(), 0);
  }
}

// A missing file is not created, a garbage file stays byte for byte as it was, and a file without
// the table reads as not found. None of these cases touch FwDefinition.
TEST_F(FwDefTest, MissingOrBrokenFileIsNotFoundAndNotMade) {
  ASSERT_FALSE(QFile::exists(FwDefDBPath()));
  EXPECT_FALSE(OpenFwDefDB());
  EXPECT_EQ(LatestFirmwareText(), kFwDefNotFound);
  FwDefinition.chgver = "kept";
  EXPECT_FALSE(ReadFirmwareDefinition("N8"));
  EXPECT_EQ(FwDefinition.chgver, "kept");
  EXPECT_FALSE(QFile::exists(FwDefDBPath()));
  EXPECT_EQ(FwDefConn().State(), 0);

  const QByteArray garbage = "this is no database, only text that came over the wire\n";
  {
    QFile f(FwDefDBPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(garbage);
  }
  EXPECT_EQ(LatestFirmwareText(), kFwDefNotFound);
  EXPECT_FALSE(ReadFirmwareDefinition("N8"));
  EXPECT_EQ(FwDefinition.chgver, "kept");
  QFile f(FwDefDBPath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), garbage);

  // A file without the table opens but has nothing to read.
  localdb::RemoveDatabaseFile(FwDefDBPath());
  localdb::DbError error;
  ASSERT_TRUE(localdb::MakeDatabase(FwDefDBPath(), localdb::Journal::Local, {}, &error));
  EXPECT_EQ(LatestFirmwareText(), kFwDefNotFound);
  EXPECT_FALSE(ReadFirmwareDefinition("N8"));
  EXPECT_EQ(FwDefConn().State(), 0);
}

TEST_F(FwDefTest, OpenAndClose) {
  // Closing a connection that was never opened does nothing.
  CloseFwDefDB();  // never opened: nothing happens
  MakeFile({{"A1", "1", "a", "2", "b", "", ""}});
  EXPECT_TRUE(OpenFwDefDB());
  // Opening twice still succeeds; State is 1 while the connection is open.
  EXPECT_TRUE(OpenFwDefDB());
  EXPECT_EQ(FwDefConn().State(), 1);
  CloseFwDefDB();
  EXPECT_EQ(FwDefConn().State(), 0);
}

// The model name is trimmed and matched without regard to letter case. The first of duplicate rows
// wins, and quotes are taken literally. A name matching no row still returns true, with empty
// fields.
TEST_F(FwDefTest, ReadsTheModelsRow) {
  MakeFile({
      {"N8", "1.4", "n8hmi.hex", "2.7", "n8.hex", "Control unit 1.4", "Boards 2.7"},
      {"N'8", "", "", "3.1", "q8.hex", "", "Quote model"},
      {"N8", "9.9", "second.hex", "9.9", "second.hex", "", ""},
      {"Z1", "1.0", "z1hmi.hex", std::nullopt, "z1.hex", "", ""},
  });
  const struct {
    QString model;
    QString chgmodel, chgver, chgfile;
  } rows[] = {
      {"  N8  ", "N8", "2.7", "n8.hex"},     // blanks around; the first of two rows
      {"n8", "N8", "2.7", "n8.hex"},         // letters in any case
      {"N'8", "N'8", "3.1", "q8.hex"},       // a quote is matched literally
      {"N8' OR '1'='1", "", "", ""},         // not listed
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.model.toStdString());
    // Set before each read, to show that every read overwrites chgver.
    FwDefinition.chgver = "earlier";
    EXPECT_TRUE(ReadFirmwareDefinition(r.model));
    EXPECT_EQ(FwDefinition.chgmodel, r.chgmodel);
    EXPECT_EQ(FwDefinition.chgver, r.chgver);
    EXPECT_EQ(FwDefinition.chgfile, r.chgfile);
    EXPECT_EQ(FwDefConn().State(), 0);
  }

  ASSERT_TRUE(ReadFirmwareDefinition("N8"));
  const FirmwareDefinition n8 = FwDefinition;
  EXPECT_EQ(n8.hmiver, "1.4");
  EXPECT_EQ(n8.hmifile, "n8hmi.hex");
  EXPECT_EQ(n8.HmiDes, "Control unit 1.4");
  EXPECT_EQ(n8.ChgDes, "Boards 2.7");
  // A second read of the same model gives the same values.
  ASSERT_TRUE(ReadFirmwareDefinition("N8"));
  EXPECT_EQ(FwDefinition.ChgDes, n8.ChgDes);
  EXPECT_EQ(FwDefinition.hmifile, n8.hmifile);

  // A null column: False, and that field keeps the earlier reading's value.
  EXPECT_FALSE(ReadFirmwareDefinition("Z1"));
  EXPECT_EQ(FwDefinition.chgmodel, "Z1");
  EXPECT_EQ(FwDefinition.hmifile, "z1hmi.hex");
  // Z1's chgver is null, so the field keeps 2.7 from the last N8 read, while its other columns are
  // updated.
  EXPECT_EQ(FwDefinition.chgver, "2.7");
  EXPECT_EQ(FwDefConn().State(), 0);

  // An unlisted model empties every field.
  EXPECT_TRUE(ReadFirmwareDefinition("QX99"));
  EXPECT_EQ(FwDefinition.chgmodel, "");
  EXPECT_EQ(FwDefinition.hmiver, "");
  EXPECT_EQ(FwDefinition.ChgDes, "");
}

}  // namespace
