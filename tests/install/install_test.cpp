// The system as a workshop's PC gets it. `cmake --install` puts this build into
// a temporary root: the tree holds what the programs look for beside them and
// what the desktop needs. With the installed tree read-only, as a user finds
// it, and the build folder hidden under an empty tmpfs (in this test's own
// mount namespace), the monitor started through the launcher starts an
// installed back-end against the installed chargersim, which publishes its
// charger online. The Debian package holds the same tree, owned by root, with
// the dependencies loaded at run time, programs hardened as the distribution
// builds them, and maintainer scripts that do not fail on a machine without
// udev.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <filesystem>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include "common/mshare_data.h"
#include "common/settings_keys.h"
#include "platform/shm_map.h"
#include "tests/support/chargersim_process.h"
#include "tests/support/map_exists.h"
#include "tests/support/private_namespace.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_for.h"

namespace {

using testsupport::BinPath;
using testsupport::SourcePath;

const QString kBuildDir = QStringLiteral(ORVANE_BUILD_DIR);
const QString kVersion = QStringLiteral(ORVANE_VERSION);
const QStringList kPrograms = {"Orvane", "Quenta", "Dravik", "chargersim"};
const QList<int> kIconSizes = {16, 32, 48, 64, 128, 256};
const QString kShmPrefix = QStringLiteral("Installed-");

struct Outcome {
  int exitCode = -1;  // -1: did not start, crashed or did not end in time
  QString output;     // standard output and error
};

Outcome RunProgram(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               int timeoutMs = 60000) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.setWorkingDirectory(QDir::tempPath());
  p.start(program, args);
  Outcome run;
  if (!p.waitForStarted(10000)) {
    run.output = program + ": " + p.errorString();
    return run;
  }
  const bool ended = p.waitForFinished(timeoutMs);
  if (!ended) {
    p.kill();
    p.waitForFinished(5000);
  }
  run.output = QString::fromLocal8Bit(p.readAll());
  if (ended && p.exitStatus() == QProcess::NormalExit) run.exitCode = p.exitCode();
  return run;
}

// Every folder, file and link below root, relative to it.
QStringList Tree(const QString& root) {
  QStringList paths;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths << QDir(root).relativeFilePath(it.next());
  paths.sort();
  return paths;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Processes whose program file is exe.
int CountRunning(const QString& exe) {
  int count = 0;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    entry.toInt(&number);
    if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget() == exe) ++count;
  }
  return count;
}

// Whether a back-end has published its charger online in a monitor-link map.
bool AnyChargerOnline() {
  for (int slot = 0; slot < mShareData::kSlotCount; ++slot) {
    const auto rec = testsupport::ReadMonitorLink(kShmPrefix, slot);
    if (rec && rec->ChargerOnline == 1) return true;
  }
  return false;
}

// A mount of the test's namespace, taken away at the end of the case, so that
// the cases after it in one run see the build folder again.
class ScopedMount {
 public:
  explicit ScopedMount(const QByteArray& target) : target_(target) {}
  ~ScopedMount() {
    if (mounted_) ::umount2(target_.constData(), MNT_DETACH);
  }
  bool Mount(const char* source, const char* type, unsigned long flags, const char* options) {
    const bool done = ::mount(source, target_.constData(), type, flags, options) == 0;
    mounted_ = mounted_ || done;
    return done;
  }

 private:
  QByteArray target_;
  bool mounted_ = false;
};

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::EnsureQApplication(); }

  void SetUp() override {
    if (!testsupport::InPrivateNamespace()) GTEST_SKIP() << "needs a private mount namespace";
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.path() + QStringLiteral("/root");
  }

  // cmake --install of this build under prefix, into the temporary root.
  Outcome Install(const QString& prefix = QStringLiteral("/usr/local")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DESTDIR"), root_);
    return RunProgram(QStringLiteral(ORVANE_CMAKE_COMMAND),
                      {QStringLiteral("--install"), kBuildDir, QStringLiteral("--prefix"), prefix}, env);
  }

  QString Usr() const { return root_ + QStringLiteral("/usr/local"); }
  QString ProgramDir() const { return Usr() + QStringLiteral("/lib/orvane/"); }

  QTemporaryDir dir_;
  QString root_;
};

TEST_F(InstallTest, TheTreeHoldsWhatTheProgramsAndTheDesktopLookFor) {
  const Outcome first = Install();
  ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();

  // One program folder: the programs, the chart control library, the help
  // pages, and the chart logo the control would otherwise write there.
  const QString lib = ProgramDir();
  for (const QString& program : kPrograms)
    EXPECT_TRUE(QFileInfo(lib + program).isExecutable()) << program.toStdString();
  EXPECT_TRUE(QFileInfo(lib + QStringLiteral("libGlimora.so")).isFile());
  EXPECT_EQ(ReadAll(lib + QStringLiteral("Kvlogo.gif")),
            ReadAll(SourcePath(QStringLiteral("chart_control/pictures/Kvlogo.gif"))));
  const QStringList pages = QDir(SourcePath(QStringLiteral("help"))).entryList(QDir::Files);
  ASSERT_TRUE(pages.contains(QStringLiteral("index.html")));
  for (const QString& page : pages)
    EXPECT_TRUE(QFileInfo(lib + QStringLiteral("help/") + page).isFile()) << page.toStdString();

  // The launcher leads to the monitor, from wherever the tree is.
  const std::filesystem::path launcher = (Usr() + QStringLiteral("/bin/orvane")).toStdString();
  ASSERT_TRUE(std::filesystem::is_symlink(launcher));
  EXPECT_TRUE(std::filesystem::read_symlink(launcher).is_relative());
  EXPECT_EQ(QFileInfo(Usr() + QStringLiteral("/bin/orvane")).canonicalFilePath(),
            QFileInfo(lib + QStringLiteral("Orvane")).canonicalFilePath());

  EXPECT_EQ(ReadAll(Usr() + QStringLiteral("/lib/udev/rules.d/99-orvane-ftdi.rules")),
            ReadAll(SourcePath(QStringLiteral("platform/udev/99-orvane-ftdi.rules"))));

  // The menu entry is valid, starts the launcher and names an icon of the
  // hicolor theme, there at every size.
  const QString entry = Usr() + QStringLiteral("/share/applications/orvane.desktop");
  const Outcome validate = RunProgram(QStringLiteral("desktop-file-validate"), {entry});
  EXPECT_EQ(validate.exitCode, 0) << validate.output.toStdString();
  EXPECT_TRUE(validate.output.isEmpty()) << validate.output.toStdString();
  QSettings desktop(entry, QSettings::IniFormat);
  desktop.beginGroup(QStringLiteral("Desktop Entry"));
  EXPECT_TRUE(QFileInfo(Usr() + QStringLiteral("/bin/") + desktop.value("Exec").toString()).isExecutable());
  const QString icon = desktop.value(QStringLiteral("Icon")).toString();
  ASSERT_FALSE(icon.isEmpty());
  for (int size : kIconSizes) {
    const QImage image(QStringLiteral("%1/share/icons/hicolor/%2x%2/apps/%3.png").arg(Usr()).arg(size).arg(icon));
    EXPECT_EQ(image.size(), QSize(size, size)) << size;
  }
  // The autostart entry is only there when asked for.
  EXPECT_FALSE(QFileInfo::exists(Usr() + QStringLiteral("/etc/xdg/autostart")));

  // A second install over the first puts a damaged program back whole.
  {
    QFile quenta(lib + QStringLiteral("Quenta"));
    ASSERT_TRUE(quenta.open(QIODevice::WriteOnly | QIODevice::Truncate));
    quenta.write("damaged");
  }
  const QStringList before = Tree(root_);
  const Outcome second = Install();
  ASSERT_EQ(second.exitCode, 0) << second.output.toStdString();
  EXPECT_EQ(Tree(root_), before);
  EXPECT_EQ(RunProgram(lib + QStringLiteral("Quenta"), {QStringLiteral("--version")}).exitCode, 0);
}

TEST_F(InstallTest, TheInstalledMonitorRunsWithoutTheBuildFolder) {
  const Outcome install = Install();
  ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

  // The installed tree read-only, as a user finds it; the build folder gone.
  const QByteArray root = QFile::encodeName(root_);
  const QByteArray build = QFile::encodeName(kBuildDir);
  ScopedMount readOnly(root);
  ASSERT_TRUE(readOnly.Mount(root.constData(), nullptr, MS_BIND | MS_REC, nullptr)) << std::strerror(errno);
  // A user namespace (a test run by a user) keeps the flags of the mount below.
  struct statvfs below {};
  ASSERT_EQ(::statvfs(root.constData(), &below), 0) << std::strerror(errno);
  unsigned long kept = 0;
  for (const auto& [st, ms] : {std::pair{ST_NOSUID, MS_NOSUID}, std::pair{ST_NODEV, MS_NODEV},
                               std::pair{ST_NOEXEC, MS_NOEXEC}, std::pair{ST_NOATIME, MS_NOATIME},
                               std::pair{ST_NODIRATIME, MS_NODIRATIME}, std::pair{ST_RELATIME, MS_RELATIME}})
    if (below.f_flag & st) kept |= ms;
  ASSERT_TRUE(readOnly.Mount(nullptr, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept, nullptr))
      << std::strerror(errno);
  ScopedMount noBuild(build);
  ASSERT_TRUE(noBuild.Mount("orvane-no-build", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k")) << std::strerror(errno);
  ASSERT_FALSE(QFileInfo::exists(BinPath(QStringLiteral("Orvane"))));

  const QString lib = ProgramDir();
  for (const QString& program : kPrograms) {
    const Outcome version = RunProgram(lib + program, {QStringLiteral("--version")});
    ASSERT_EQ(version.exitCode, 0) << program.toStdString() << ": " << version.output.toStdString();
    EXPECT_TRUE(version.output.contains(kVersion)) << version.output.toStdString();
  }

  testsupport::ScopedTestEnv env;
  qputenv(platform::kShmPrefixVariable, kShmPrefix.toLatin1());
  testsupport::ChargerSimProcess sim(env.simDir(), lib + QStringLiteral("chargersim"));
  sim.process().setWorkingDirectory(QDir::tempPath());
  ASSERT_TRUE(sim.Start({QStringLiteral("SIMI,location=1,kind=direct4,model=QXN4D,serial=C-1001")},
                        {QStringLiteral("--socket"), QStringLiteral("none")}))
      << sim.error().toStdString();

  QProcess monitor;
  monitor.setWorkingDirectory(QDir::tempPath());
  monitor.setProcessChannelMode(QProcess::ForwardedChannels);
  monitor.start(Usr() + QStringLiteral("/bin/orvane"), {});
  ASSERT_TRUE(monitor.waitForStarted(10000)) << monitor.errorString().toStdString();
  EXPECT_TRUE(testsupport::WaitFor(AnyChargerOnline, 90000)) << "no back-end published its charger";
  EXPECT_EQ(CountRunning(lib + QStringLiteral("Quenta")), 1);

  // Asked to end, the monitor stops its back-end.
  monitor.terminate();
  EXPECT_TRUE(monitor.waitForFinished(30000));
  EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
  EXPECT_TRUE(testsupport::WaitFor([&] { return CountRunning(lib + QStringLiteral("Quenta")) == 0; }, 15000));
}

// One line of dpkg-deb --contents: "drwxr-xr-x root/root 0 2026-12-15 03:00 ./usr/".
struct PackageEntry {
  QString mode;
  QString owner;
  QString path;    // relative, no trailing slash
  QString target;  // of a link
};

QList<PackageEntry> PackageContents(const QString& listing) {
  QList<PackageEntry> entries;
  for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 6) continue;
    QString path = words[5];
    if (path.startsWith(QStringLiteral("./"))) path = path.mid(2);
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    const QString target = words.size() >= 8 && words[6] == QStringLiteral("->") ? words[7] : QString();
    if (!path.isEmpty()) entries.append({words[0], words[1], path, target});
  }
  return entries;
}

TEST_F(InstallTest, ThePackageHoldsTheInstalledTreeOwnedByRoot) {
  const QString out = dir_.path() + QStringLiteral("/package");
  const Outcome cpack = RunProgram(QStringLiteral(ORVANE_CPACK_COMMAND),
                               {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                                kBuildDir + QStringLiteral("/CPackConfig.cmake"), QStringLiteral("-B"), out},
                               QProcessEnvironment::systemEnvironment(), 240000);
  ASSERT_EQ(cpack.exitCode, 0) << cpack.output.toStdString();
  const QStringList debs = QDir(out).entryList({QStringLiteral("orvane_*.deb")}, QDir::Files);
  ASSERT_EQ(debs.size(), 1) << cpack.output.toStdString();
  const QString deb = out + QLatin1Char('/') + debs.first();
  EXPECT_TRUE(debs.first().startsWith(QStringLiteral("orvane_%1-1_").arg(kVersion))) << debs.first().toStdString();

  // Built as the distribution builds its packages: where lintian is
  // installed, it finds no program or library without the hardening of
  // dpkg-buildflags (its tags are informational: --display-info).
  const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
  if (lintian.isEmpty()) {
    std::cout << "lintian is not installed: the package's hardening is not checked\n";
  } else {
    const Outcome lint = RunProgram(lintian, {QStringLiteral("--display-info"), deb},
                                    QProcessEnvironment::systemEnvironment(), 240000);
    EXPECT_TRUE(lint.exitCode == 0 || lint.exitCode == 1) << lint.output.toStdString();
    QStringList hardening;
    for (const QString& line : lint.output.split(QLatin1Char('\n')))
      if (line.contains(QLatin1String(": hardening-"))) hardening << line;
    EXPECT_TRUE(hardening.isEmpty()) << hardening.join(QLatin1Char('\n')).toStdString();
  }

  const Outcome version = RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Version")});
  EXPECT_EQ(version.output.trimmed(), kVersion + QStringLiteral("-1"));
  // The libraries the programs link, and what Qt loads at run time.
  const Outcome depends = RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Depends")});
  for (const char* package : {"libc6", "libqt6widgets6", "libqt6sql6-sqlite", "libqt6sql6-mysql",
                              "qt6-qpa-plugins", "fonts-liberation"})
    EXPECT_TRUE(depends.output.contains(QLatin1String(package))) << package << " in " << depends.output.toStdString();

  // The same tree as cmake --install for /usr, owned by root, nothing
  // writable but by root, only the programs executable.
  const Outcome install = Install(QStringLiteral("/usr"));
  ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
  const Outcome listing = RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
  ASSERT_EQ(listing.exitCode, 0) << listing.output.toStdString();
  QStringList packaged;
  for (const PackageEntry& e : PackageContents(listing.output)) {
    SCOPED_TRACE(e.path.toStdString());
    packaged << e.path;
    EXPECT_EQ(e.owner, QStringLiteral("root/root"));
    const bool program = e.path.startsWith(QStringLiteral("usr/lib/orvane/")) &&
                         kPrograms.contains(e.path.section(QLatin1Char('/'), -1));
    if (e.mode.startsWith(QLatin1Char('d'))) EXPECT_EQ(e.mode, QStringLiteral("drwxr-xr-x"));
    else if (e.mode.startsWith(QLatin1Char('l'))) EXPECT_EQ(e.path + " -> " + e.target, QStringLiteral("usr/bin/orvane -> ../lib/orvane/Orvane"));
    else EXPECT_EQ(e.mode, program ? QStringLiteral("-rwxr-xr-x") : QStringLiteral("-rw-r--r--"));
  }
  packaged.sort();
  EXPECT_EQ(packaged, Tree(root_));

  // The udev reload after install and removal: a machine without udevadm, or
  // with one that fails (no udev running), still installs and removes.
  const QString control = dir_.path() + QStringLiteral("/control");
  ASSERT_EQ(RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), deb, control}).exitCode, 0);
  const QString noUdev = dir_.path() + QStringLiteral("/no-udev");
  const QString failingUdev = dir_.path() + QStringLiteral("/failing-udev");
  ASSERT_TRUE(QDir().mkpath(noUdev) && QDir().mkpath(failingUdev));
  {
    QFile stub(failingUdev + QStringLiteral("/udevadm"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\necho \"$@\" >>\"${0%/*}/calls\"\nexit 1\n");
    stub.setPermissions(stub.permissions() | QFile::ExeOwner);
  }
  for (const QString& path : {noUdev, failingUdev}) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), path);
    for (const auto& [script, action] : {std::pair{"postinst", "configure"}, std::pair{"postrm", "remove"}}) {
      SCOPED_TRACE(std::string(script) + " with PATH " + path.toStdString());
      const QString file = control + QLatin1Char('/') + QLatin1String(script);
      EXPECT_TRUE(QFileInfo(file).isExecutable());
      const Outcome run = RunProgram(QStringLiteral("/bin/sh"), {file, QLatin1String(action)}, env);
      EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    }
  }
  EXPECT_TRUE(ReadAll(failingUdev + QStringLiteral("/calls")).contains("control --reload-rules"));
}

}  // namespace
