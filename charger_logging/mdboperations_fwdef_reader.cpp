#include "charger_logging/mdboperations_fwdef_reader.h"

#include "common/mdboperations_fwdef.h"
#include "common/recordset.h"
#include "common/text_blanks.h"

namespace mDBOperations {

bool ReadFirmwareDefinition(const QString& model) {
  if (!OpenFwDefDB()) return false;
  bool result = true;
  {
    localdb::Recordset rs;
    // The model is a bound value of the filter: a quote in it is an ordinary
    // character.
    if (!rs.Open(FwDefConn(), kFwDefTable) ||
        !rs.SetFilter(localdb::Filter::Where(QStringLiteral("ChgModel"), localdb::Op::Eq,
                                             textblanks::TrimBlanks(model)))) {
      result = false;
    } else if (rs.RecordCount() >= 1 && rs.MoveFirst()) {
      const struct {
        const char* column;
        QString FirmwareDefinition::*field;
      } columns[] = {
          {"chgmodel", &FirmwareDefinition::chgmodel}, {"hmiver", &FirmwareDefinition::hmiver},
          {"hmifile", &FirmwareDefinition::hmifile},   {"chgver", &FirmwareDefinition::chgver},
          {"chgfile", &FirmwareDefinition::chgfile},   {"HmiDes", &FirmwareDefinition::HmiDes},
          {"ChgDes", &FirmwareDefinition::ChgDes},
      };
      for (const auto& c : columns) {
        const QVariant value = rs.Field(QLatin1String(c.column));
        // A null has no text: the field keeps what it had.
        if (!value.isValid() || value.isNull())
          result = false;
        else
          FwDefinition.*c.field = value.toString();
      }
    } else if (rs.RecordCount() >= 1) {
      result = false;
    } else {
      FwDefinition = FirmwareDefinition();
    }
  }
  CloseFwDefDB();
  return result;
}

}  // namespace mDBOperations
