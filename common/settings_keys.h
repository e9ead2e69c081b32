// Every name that two places of the system must spell alike: settings
// applications, sections and keys, shared-memory map names, local socket names.
// Settings sections keep their Windows names with "/" for the backslash, so
// `Runtime\00` is the group "Runtime/00" of the INI file.
#pragma once

#include <QString>

namespace settingskeys {

// Settings applications: one INI file each, $XDG_CONFIG_HOME/Kestrivon/<app>.ini.
inline constexpr char kVendorFolder[] = "Kestrivon";
inline constexpr char kAppOrvane[] = "Orvane";
inline constexpr char kAppKvBatChart[] = "KvBatChart";

// Application Orvane.
inline constexpr char kSectionStartup[] = "Startup";
inline constexpr char kKeyBackend[] = "Backend";              // fleet folder
inline constexpr char kKeyRemoteData[] = "RemoteData";        // "1" = datagrams on
inline constexpr char kKeyRemoteUdpPort[] = "RemoteUDPPort";
inline constexpr char kKeyMakerWebPage[] = "MakerWebPage";    // the page behind the back-end's logo
// Serial numbers of adapters the monitor never opens (other instruments),
// separated by blanks or ";".
inline constexpr char kKeyLeaveAlone[] = "LeaveAlone";
inline constexpr char kSectionRuntimePrefix[] = "Runtime/";   // + slot "00".."03"
inline constexpr char kKeyPid[] = "pid";
inline constexpr char kKeyUsb[] = "usb";
inline constexpr char kKeySupportEmail[] = "SupportEMail";  // About box's support address
inline constexpr char kKeyWebSite[] = "WebSite";            // About box's web-site address
inline constexpr char kSectionBatFleet[] = "BatFleet";
// Section BatFleet (the fleet window) also keeps Top, Left, Width, Height.
inline constexpr char kKeySplitpanelH[] = "SplitpanelH";     // left of the vertical bar, twips
inline constexpr char kKeySplitpanelV[] = "SplitpanelV";     // top of the horizontal bar, twips
inline constexpr char kKeyColPrefix[] = "Col_";              // + grid column 0..10, twips
// The session filters: mask, dates (locale's short form, four-digit year;
// empty = not chosen), cycle text, "1"/"0" for completed only and the toggle.
inline constexpr char kKeyFltSerno[] = "Flt_serno";
inline constexpr char kKeyFltFrom[] = "Flt_from";
inline constexpr char kKeyFltTo[] = "Flt_to";
inline constexpr char kKeyFltCycle[] = "Flt_cycle";
inline constexpr char kKeyFltChcomplete[] = "Flt_chcomplete";
inline constexpr char kKeyFltApplyfilter[] = "Flt_applyfilter";
inline constexpr char kSectionViewer[] = "Startup-QX";        // chart viewer window size
inline constexpr char kSectionBackendPrefix[] = "Startup-ZQ-";  // + charger model
inline constexpr char kKeyTop[] = "Top";                       // twips
inline constexpr char kKeyLeft[] = "Left";
inline constexpr char kKeyWidth[] = "Width";
inline constexpr char kKeyHeight[] = "Height";

// The maker's FTP server of firmware files and definitions (section Startup).
// The installation puts the real server and account here; the defaults only
// stand in for them. The server is "host" or "host:port" (port 21 when none).
inline constexpr char kKeyFtpServer[] = "FtpServer";
inline constexpr char kKeyFtpUser[] = "FtpUser";
inline constexpr char kKeyFtpPassword[] = "FtpPassword";
inline constexpr char kDefaultFtpServer[] = "ftp.kestrivon.example";
inline constexpr char kDefaultFtpUser[] = "orvanefw001";
inline constexpr char kDefaultFtpPassword[] = "kestrivon01";

// The maker's version database of the software update (section Startup), a
// MariaDB/MySQL server. As with the FTP account, the installation puts the
// real server and account here; the defaults only stand in for them.
inline constexpr char kKeyUpdateDbServer[] = "UpdateDbServer";
inline constexpr char kKeyUpdateDbPort[] = "UpdateDbPort";
inline constexpr char kKeyUpdateDbName[] = "UpdateDbName";
inline constexpr char kKeyUpdateDbUser[] = "UpdateDbUser";
inline constexpr char kKeyUpdateDbPassword[] = "UpdateDbPassword";
inline constexpr char kDefaultUpdateDbServer[] = "updates.kestrivon.example";
inline constexpr char kDefaultUpdateDbPort[] = "3306";
inline constexpr char kDefaultUpdateDbName[] = "kestrivon_remotedb";
inline constexpr char kDefaultUpdateDbUser[] = "orvaneupd012";
inline constexpr char kDefaultUpdateDbPassword[] = "Kv7-upd#2020x";

// Application KvBatChart (the chart control).
inline constexpr char kKeyDefaultDir[] = "Default_dir";        // section Startup

inline QString RuntimeSection(int slot) {
  return QString::fromLatin1(kSectionRuntimePrefix) + QStringLiteral("%1").arg(slot, 2, 10, QLatin1Char('0'));
}
inline QString BackendSection(const QString& chargerModel) {
  return QString::fromLatin1(kSectionBackendPrefix) + chargerModel;
}

// Shared-memory maps of a slot; the name gets the two-digit slot.
inline constexpr char kMonitorMapPrefix[] = "Orvane_MMap";
inline constexpr char kChartMapPrefix[] = "Orvane_Chart";

inline QString MonitorMapName(int slot) {
  return QString::fromLatin1(kMonitorMapPrefix) + QStringLiteral("%1").arg(slot, 2, 10, QLatin1Char('0'));
}
inline QString ChartMapName(int slot) {
  return QString::fromLatin1(kChartMapPrefix) + QStringLiteral("%1").arg(slot, 2, 10, QLatin1Char('0'));
}

// Local sockets, created in the runtime folder (mLibrary::RuntimeFolder()).
inline constexpr char kInstanceSocketPrefix[] = "orvane-instance-";  // + program name
inline constexpr char kWindowSocketPrefix[] = "orvane-window-";      // + window token (pid)

// Files and folders below the program folder and the local data folder.
inline constexpr char kFleetDbFileName[] = "ZyFleet.dat";
inline constexpr char kHelpFolder[] = "help/";
inline constexpr char kHelpIndexPage[] = "index.html";

}  // namespace settingskeys
