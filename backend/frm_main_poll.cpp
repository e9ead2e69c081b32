// The poll cycle of an identified charger: the poll tick, the charger's
// removal, the battery cycle, the firmware check, the datagrams and the chart
// viewer. Not built yet: each member does nothing, so an identified charger
// stays shown as it was found.
#include "backend/frm_main.h"

void frmMain::tmrRead_Timer() {}

void frmMain::ChargerRemoved() {}

void frmMain::ReadBatteries() {}

void frmMain::CheckFirmwareUpdate() {}

void frmMain::SendBatteryDatagram(int16_t Channel) {}

void frmMain::OpenChartViewer(int16_t Channel) {}
