/*
 * Builds the firmware summary text from table fwdef. LatestFirmwareText opens the process-wide
 * FwDefConn through OpenFwDefDB, walks every row of fwdef with a local recordset, and closes the
 * connection afterwards. The connection is a function-local static, so each reading reopens the
 * same object.
 */
#include "common/mdboperations_fwdef.h"

#include "common/recordset.h"

namespace mDBOperations {

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The text of a field; "" for a null or a field that cannot be read.
QString FieldText(const localdb::Recordset& rs, const QString& name) {
  // A column the row lacks gives an invalid QVariant, and a NULL gives a null one; both end up as
  // "".
  const QVariant value = rs.Field(name);
  return value.isValid() && !value.isNull() ? value.toString() : QString();
}

}  // namespace

QString FwDefDBPath() { return localdb::LocalDataFolder() + kFwDefDbName; }

localdb::TableDef FwDefTableDef() {
  const QString name = QStringLiteral("VARCHAR(50)");
  const QString text = QStringLiteral("VARCHAR(255)");
  localdb::TableDef t;
  t.name = kFwDefTable;
  t.columns = {
      {QStringLiteral("chgmodel"), name, false, QStringLiteral("COLLATE NOCASE")},
      {QStringLiteral("hmiver"), name},
      {QStringLiteral("hmifile"), text},
      {QStringLiteral("chgver"), name},
      {QStringLiteral("chgfile"), text},
      {QStringLiteral("HmiDes"), text},
      {QStringLiteral("ChgDes"), text},
  };
  return t;
}

localdb::Connection& FwDefConn() {
  static localdb::Connection conn;
  return conn;
}

bool OpenFwDefDB() {
  localdb::Connection& conn = FwDefConn();
  if (conn.State() == 1) conn.Close();
  // The file belongs to the download: its journal mode is left as it is.
  return conn.Open(FwDefDBPath(), localdb::Journal::AsIs);
}

void CloseFwDefDB() {
  if (FwDefConn().State() != 0) FwDefConn().Close();
}

QString LatestFirmwareText() {
  QString text = kFwDefNotFound;
  // When opening fails, the text stays kFwDefNotFound and CloseFwDefDB is not called.
  if (!OpenFwDefDB()) return text;
  {
    // The recordset lives inside its own braces, so it is destroyed before CloseFwDefDB closes the
    // connection it reads from.
    localdb::Recordset rs;
    if (rs.Open(FwDefConn(), kFwDefTable)) {
      rs.ClearFilter();
      // An empty table also leaves kFwDefNotFound.
      if (rs.RecordCount() > 0) {
        text = QStringLiteral("Latest firmware:") + kCrLf;
        // The walk ends as soon as MoveFirst or MoveNext returns false, or at Eof.
        for (bool more = rs.MoveFirst(); more && !rs.Eof(); more = rs.MoveNext()) {
          text += kCrLf + FieldText(rs, QStringLiteral("chgmodel")) + QLatin1Char(':');
          const QString hmiver = FieldText(rs, QStringLiteral("hmiver"));
          if (!hmiver.isEmpty()) text += QStringLiteral(" Control unit: v") + hmiver + QStringLiteral(" -");
          const QString chgver = FieldText(rs, QStringLiteral("chgver"));
          // Only this part ends with CR LF. Example: model A, hmiver 1, chgver 2 give CR LF "A:
          // Control unit: v1 - Charger board: v2" CR LF.
          if (!chgver.isEmpty()) text += QStringLiteral(" Charger board: v") + chgver + kCrLf;
        }
      }
    }
  }
  CloseFwDefDB();
  return text;
}

}  // namespace mDBOperations
