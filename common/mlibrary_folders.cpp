// Folders, paths, settings, resources and dates.
#include "common/mlibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryFile>
#include <QTimeZone>
#include <cmath>
#include <cstdio>

#include "common/settings_keys.h"
#include "common/ui_services.h"

namespace mLibrary {

namespace {

// An XDG base folder without trailing "/": the variable when it holds an
// absolute path, else the default below the home folder.
QString XdgFolder(const char* variable, const char* homeDefault) {
  // Only a non-empty absolute value counts. A relative value such as "cfg" falls back to the home
  // folder plus the default, e.g. "/.config".
  QString dir = qEnvironmentVariable(variable);
  if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) dir = QDir::homePath() + QLatin1Char('/') + QLatin1String(homeDefault);
  while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
  return dir;
}

// Appends "/" only when it is missing, so "a" and "a/" both give "a/", and an empty string gives
// "/".
QString WithSlash(const QString& folder) {
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Reads the whole resource at ResourcePath into bytes. On failure bytes is left as it was, and
// error, when given, names the resource and type.
bool LoadResource(const QString& resName, const QString& resType, QByteArray& bytes,
                  QString* error) {
  QFile res(ResourcePath(resName, resType));
  if (!res.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("resource %1 of type %2 not found").arg(resName, resType);
    return false;
  }
  bytes = res.readAll();
  return true;
}

// Writes to a temporary file beside the target and renames it over the target,
// so the target is either the old file or the whole new one.
bool ReplaceFile(const QString& path, const QByteArray& bytes, QString* error) {
  // A short write counts as a failure too. In that case error gets QSaveFile's own message and the
  // target is not touched.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
    return false;
  }
  return true;
}

}  // namespace

// ---- Folders and paths --------------------------------------------------

QString AppPathSlash() {
  // Without a QCoreApplication, the folder comes from the link /proc/self/exe with its last path
  // element cut off. An unreadable link gives an empty folder, which falls back to "/".
  QString dir;
  if (QCoreApplication::instance())
    dir = QCoreApplication::applicationDirPath();
  else
    dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
  if (dir.isEmpty()) dir = QStringLiteral("/");
  return WithSlash(dir);
}

QString GetSpecialFolder(qint32 csidl, qint32 /*ownerWindow*/) {
  // Only CSIDL_COMMON_APPDATA maps to a folder, the XDG data home. Every other value gives an
  // empty string, and ownerWindow is never used.
  if (csidl == CSIDL_COMMON_APPDATA) return XdgFolder("XDG_DATA_HOME", ".local/share");
  return QString();
}

QString GetLocalDataFolder(QString* error) {
  QString folder = GetSpecialFolder(CSIDL_COMMON_APPDATA);
  // Builds and creates the two levels in turn below the data folder. A failed mkpath does not stop
  // the loop: a later failure overwrites the message, and the path is returned either way.
  for (const char* level : {"Kestrivon", "Orvane"}) {
    folder += QLatin1Char('/') + QLatin1String(level);
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder) && error)
      *error = QStringLiteral("cannot create the folder %1").arg(folder);
  }
  return folder + QLatin1Char('/');
}

QString GetFleetFolder() {
  using namespace settingskeys;
  // A stored setting wins. When it is empty, the program folder is used if the fleet database file
  // sits beside the program, else the local data folder. That choice is saved so later calls reuse
  // it, though a failed save is ignored.
  QString folder = GetSetting(kAppOrvane, kSectionStartup, kKeyBackend, QString());
  if (folder.isEmpty()) {
    if (QFileInfo(AppPathSlash() + QLatin1String(kFleetDbFileName)).isFile())
      folder = AppPathSlash();
    else
      folder = GetLocalDataFolder();
    SaveSetting(kAppOrvane, kSectionStartup, kKeyBackend, folder);
  }
  return WithSlash(folder);
}

QString PathForUser(const QString& path) {
  const QString home = QDir::homePath();
  // Home "/" is excluded so that not every path turns into "~". With home "/home/a", "/home/a/x"
  // gives "~/x", while "/home/ab/x" stays unchanged because of the "/" test.
  if (home.isEmpty() || home == QStringLiteral("/") || !path.startsWith(home + QLatin1Char('/'))) return path;
  return QLatin1Char('~') + path.mid(home.size());
}

QString ExtractFolder(const QString& path) {
  // Keeps the trailing slash, so "/a/b.txt" gives "/a/". A path without a slash gives "".
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : path.left(slash + 1);
}

QString ExtractFileName(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.mid(slash + 1);
}

QString BrowseForFolder(QWidget* owner) {
  return mUi::GetExistingDirectory(owner, QStringLiteral("Please select a folder"));
}

// Removes only regular files matching the wildcard in the folder itself, not in subfolders. Failed
// removals are ignored.
void DeleteFiles(const QString& folder, const QString& pattern) {
  const QDir dir(folder);
  const QStringList names = dir.entryList(QStringList{pattern}, QDir::Files);
  for (const QString& name : names) QFile::remove(dir.filePath(name));
}

// ---- Settings -----------------------------------------------------------

QString SettingsFilePath(const QString& app) {
  return XdgFolder("XDG_CONFIG_HOME", ".config") + QLatin1Char('/') +
         QLatin1String(settingskeys::kVendorFolder) + QLatin1Char('/') + app + QStringLiteral(".ini");
}

QString GetSetting(const QString& app, const QString& section, const QString& key,
                   const QString& defaultValue) {
  // Each call opens the INI file afresh, so nothing is cached between calls.
  QSettings settings(SettingsFilePath(app), QSettings::IniFormat);
  // Another process may have written since this process last looked.
  settings.sync();
  const QVariant value = settings.value(section + QLatin1Char('/') + key);
  // A missing key gives defaultValue, and any stored value comes back as text.
  return value.isValid() ? value.toString() : defaultValue;
}

bool SaveSetting(const QString& app, const QString& section, const QString& key,
                 const QString& value) {
  QSettings settings(SettingsFilePath(app), QSettings::IniFormat);
  settings.setValue(section + QLatin1Char('/') + key, value);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

bool DeleteSetting(const QString& app, const QString& section, const QString& key) {
  QSettings settings(SettingsFilePath(app), QSettings::IniFormat);
  // An empty key removes the whole section with all its keys.
  settings.remove(key.isEmpty() ? section : section + QLatin1Char('/') + key);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

// ---- Resources ----------------------------------------------------------

QString ResourcePath(const QString& resName, const QString& resType) {
  // For example, name "logo.png" with type "images" gives ":/images/logo.png".
  return QStringLiteral(":/") + resType + QLatin1Char('/') + resName;
}

QString ExtractResToFile(const QString& resName, const QString& resType, QString& folder,
                         const QString& fileName, QString* error) {
  // The folder is normalised in place, so the caller's variable also gains the trailing slash.
  folder = WithSlash(folder);
  QByteArray bytes;
  if (!LoadResource(resName, resType, bytes, error)) return QString();

  // With a file name, the target is replaced whole. Without one, a new uniquely named
  // "~XXXXXX.tmp" file is made in the folder.
  if (!fileName.isEmpty()) {
    const QString path = folder + fileName;
    return ReplaceFile(path, bytes, error) ? path : QString();
  }

  QTemporaryFile temp(folder + QStringLiteral("~XXXXXX.tmp"));
  // Kept after the QTemporaryFile object is destroyed: deleting the returned file is up to the
  // caller.
  temp.setAutoRemove(false);
  if (!temp.open() || temp.write(bytes) != bytes.size() || !temp.flush()) {
    if (error) *error = QStringLiteral("cannot write a temporary file in %1: %2").arg(folder, temp.errorString());
    // A file created before the write failed is removed, so no partial file is left behind.
    if (!temp.fileName().isEmpty()) temp.remove();
    return QString();
  }
  return temp.fileName();
}

void SaveResourceAs(const QString& resName, const QString& resType, QString& folder,
                    const QString& fileName) {
  folder = WithSlash(folder);
  QByteArray bytes;
  // Works like ExtractResToFile with a name, but any error is dropped without a report.
  if (!LoadResource(resName, resType, bytes, nullptr)) return;
  ReplaceFile(folder + fileName, bytes, nullptr);
}

// ---- Dates --------------------------------------------------------------

namespace {
const QDate kOleEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
}  // namespace

double ToOleDate(const QDateTime& dateTime) {
  const qint64 days = kOleEpoch.daysTo(dateTime.date());
  const double fraction = dateTime.time().msecsSinceStartOfDay() / kMsPerDay;
  // Before the epoch the time part is subtracted, so the sign covers the whole value: one day
  // before the epoch at 06:00 gives -1 - 0.25 = -1.25.
  return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

QDateTime FromOleDate(double oleDate) {
  if (!std::isfinite(oleDate)) return QDateTime();
  const double whole = std::trunc(oleDate);
  qint64 days = static_cast<qint64>(whole);
  // Taking the reverse of -1.25: whole is -1 and ms is 0.25 * 86400000 = 21600000, which gives
  // 06:00 one day before the epoch.
  qint64 ms = std::llround(std::fabs(oleDate - whole) * kMsPerDay);
  // Rounding can reach a full day, as with x.9999999999. That carries one day away from zero and
  // keeps ms in 0..86399999, the range QTime accepts.
  if (ms >= 86400000) {
    ms -= 86400000;
    days += oleDate >= 0 ? 1 : -1;
  }
  return QDateTime(kOleEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

QDateTime SecondsToTime(qint32 seconds) {
  const qint64 s = seconds % 60;
  const qint64 m = (seconds % 3600) / 60;
  const qint64 h = seconds / 3600;
  // Rebuilds the total from hours, minutes and seconds and adds it to the epoch in UTC, so 3725
  // gives 01:02:05 on the epoch day. Larger totals move to later days, and negative totals move to
  // earlier ones.
  return QDateTime(kOleEpoch, QTime(0, 0), Qt::UTC).addSecs(h * 3600 + m * 60 + s);
}

QString DateToYmd(const QDate& date) {
  // Zero-padded widths: year 987, month 3, day 5 give "09870305".
  return QString::asprintf("%04d%02d%02d", date.year(), date.month(), date.day());
}

}  // namespace mLibrary
