// The back-end's reading of its charger model's row of the firmware
// definitions (common/mdboperations_fwdef.h).
#pragma once

#include <QString>

namespace mDBOperations {

// One row of table fwdef, fields named after its columns.
struct FirmwareDefinition {
  QString chgmodel;
  QString hmiver;   // control unit: newest version, "" without a control unit
  QString hmifile;  // its Intel HEX file on the FTP server
  QString chgver;   // charger boards: newest version
  QString chgfile;
  QString HmiDes;   // descriptions shown while the firmware is uploaded
  QString ChgDes;
};

// What the last reading found; empty until the first.
inline FirmwareDefinition FwDefinition;

// Reads the row of model (blanks around it ignored, letters in any case) into
// FwDefinition. True when the file was read: FwDefinition then holds the
// model's first row, or seven empty texts when the model is not listed.
// False when the file cannot be opened (FwDefinition untouched) or a step of
// the reading failed, e.g. a null column, whose field keeps its earlier value:
// callers then ignore FwDefinition. Shows no message; the file is closed again
// in every case.
bool ReadFirmwareDefinition(const QString& model);

}  // namespace mDBOperations
