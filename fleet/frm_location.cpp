#include "fleet/frm_location.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/form_geometry.h"
#include "common/local_db.h"
#include "common/mdboperations.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/ui_services.h"
#include "fleet/option_picture_button.h"

using namespace formgeometry;

static void InitLocationResources() { Q_INIT_RESOURCE(orvane_fleet_location); }

namespace {

const QString kDbName = QLatin1String(settingskeys::kFleetDbFileName);
const QString& kLog = mDBOperations::kLogFolderName;  // "Log/"
constexpr qint32 kTitleColour = 0x624116;
constexpr qint32 kYellow = 0x00FFFF;
constexpr qint32 kWhite = 0xFFFFFF;

QString LogName(qint32 id) {
  return QStringLiteral("%1.dat").arg(id, 7, 10, QLatin1Char('0'));
}

std::filesystem::path FsPath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Same size and the same bytes.
bool SameContents(const QString& a, const QString& b) {
  QFile fa(a), fb(b);
  if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) return false;
  if (fa.size() != fb.size()) return false;
  constexpr qint64 kChunk = 1 << 16;
  while (!fa.atEnd()) {
    const QByteArray x = fa.read(kChunk), y = fb.read(kChunk);
    if (x.isEmpty() || x != y) return false;
  }
  return fb.atEnd();
}

// Copies source to target (replaced) and reads both back: 0 when target is a
// whole copy, else the errno of the failing call (EIO for a copy that differs).
int CopyChecked(const QString& source, const QString& target) {
  const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(QFile::encodeName(target).constData(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < got && !error;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) error = errno;
      else done += put;
    }
    if (error) break;
  }
  // The data must be on the disk before the source may go.
  if (!error && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && !error) error = errno;
  ::close(in);
  if (error) return error;
  return SameContents(source, target) ? 0 : EIO;
}

// child is folder itself or lies below it (both canonical, so that links and
// other spellings of one folder compare equal).
bool IsSameOrInside(const QString& child, const QString& folder) {
  std::error_code ec;
  const auto c = std::filesystem::weakly_canonical(FsPath(child), ec);
  if (ec) return false;
  const auto f = std::filesystem::weakly_canonical(FsPath(folder), ec);
  if (ec) return false;
  auto ci = c.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++ci) {
    if (fi->empty()) continue;  // the trailing separator's empty element
    if (ci == c.end() || *ci != *fi) return false;
  }
  return true;
}

}  // namespace

const QString frmLocation::kRunningText = QStringLiteral(
    "This functionality is disabled when cables and chargers are connected.\n\n"
    "Please remove all cables and chargers before changing the Fleet Location !");
const QString frmLocation::kRefusedText =
    QStringLiteral("The destination folder is the current fleet folder or lies inside it.");

QPointer<frmLocation> frmLocation::open_;

void frmLocation::ShowModal(QWidget* owner, Hooks hooks) {
  if (open_) {
    open_->raise();
    return;
  }
  frmLocation dialog(std::move(hooks), owner);
  dialog.Form_Load();
  dialog.exec();
}

void frmLocation::CloseIfOpen() {
  if (open_) open_->reject();
}

frmLocation::frmLocation(Hooks hooks, QWidget* owner) : QDialog(owner), hooks_(std::move(hooks)) {
  InitLocationResources();
  open_ = this;
  setObjectName(QStringLiteral("frmLocation"));
  setWindowTitle(QStringLiteral("Fleet Location"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  setFixedSize(kWidthPx, kHeightPx);
  BuildControls();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

frmLocation::~frmLocation() = default;

void frmLocation::BuildControls() {
  const auto label = [this](const char* name, const QString& text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QLatin1String(name));
    return l;
  };
  Label2 = label("Label2", QStringLiteral("Select the fleet installation option"));
  Label2->setFont(FormFont(QStringLiteral("Arial Narrow"), 11.25, true));
  SetTextColour(Label2, kTitleColour);
  Label2->adjustSize();
  SetLeftTw(Label2, 360);
  SetTopTw(Label2, 240);

  // Drawn with their captions; greyed without them while disabled.
  const std::array<QString, 2> pictures = {QStringLiteral(":/fleet/location_local.png"),
                                           QStringLiteral(":/fleet/location_server.png")};
  const std::array<QString, 2> greyed = {QStringLiteral(":/fleet/location_local_off.png"),
                                         QStringLiteral(":/fleet/location_server_off.png")};
  const std::array<QString, 2> captions = {QStringLiteral("Local installation"),
                                           QStringLiteral("Server installation")};
  const std::array<double, 2> lefts = {360, 5160};
  for (size_t i = 0; i < 2; ++i) {
    // The marker lies under its button, 120 twips around it.
    auto* shape = new QFrame(this);
    shape->setObjectName(QStringLiteral("shpActual_%1").arg(i));
    shape->setStyleSheet(QStringLiteral("QFrame { border: 3px solid rgb(255,255,0); background: transparent; }"));
    SetGeometryTw(shape, lefts[i] - 120, 720, 4575, 3375);
    shpActual[i] = shape;

    auto* button = new fleet::OptionPictureButton(QPixmap(pictures[i]), QPixmap(greyed[i]), this);
    button->setObjectName(i == 0 ? QStringLiteral("cmdLocal") : QStringLiteral("cmdServer"));
    SetGeometryTw(button, lefts[i], 840, 4335, 3135);
    button->setToolTip(captions[i]);
    (i == 0 ? cmdLocal : cmdServer) = button;

    auto* actual = label(i == 0 ? "lblActual_0" : "lblActual_1", QStringLiteral("Actual"));
    actual->setFont(FormFont(QStringLiteral("Arial Narrow"), 14.25, true));
    SetTextColour(actual, kYellow);
    actual->adjustSize();
    SetLeftTw(actual, lefts[i] + 1920);
    SetTopTw(actual, 4200);
    lblActual[i] = actual;
  }
  connect(cmdLocal, &QToolButton::clicked, this, &frmLocation::cmdLocal_Click);
  connect(cmdServer, &QToolButton::clicked, this, &frmLocation::cmdServer_Click);

  chkDelete = new QCheckBox(this);
  chkDelete->setObjectName(QStringLiteral("chkDelete"));
  chkDelete->setChecked(true);
  SetLeftTw(chkDelete, 360);
  SetTopTw(chkDelete, 4920);
  chkDelete->adjustSize();
  Label1 = label("Label1", QStringLiteral("Delete the fleet DB after moving to the new location "
                                          "(do not keep a copy)"));
  Label1->adjustSize();
  SetLeftTw(Label1, 600);
  SetTopTw(Label1, 4920);
  Label1->setBuddy(chkDelete);

  lblActivity = label("lblActivity", QString());
  SetTextColour(lblActivity, kWhite);
  SetGeometryTw(lblActivity, 360, 5280, 9375, 255);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  SetGeometryTw(ProgressBar1, 360, 5640, 9375, 375);
  ProgressBar1->setVisible(false);
}

void frmLocation::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  mLibrary::PaintGradient(this, mLibrary::kGradientTop, mLibrary::kGradientBottom);
}

void frmLocation::Form_Load() {
  mLibrary::PaintGradient(this, mLibrary::kGradientTop, mLibrary::kGradientBottom);
  ShowCurrentLocation();
}

void frmLocation::ShowCurrentLocation() {
  const bool local = mLibrary::FleetIsLocal;
  lblActual[0]->setVisible(local);
  shpActual[0]->setVisible(local);
  lblActual[1]->setVisible(!local);
  shpActual[1]->setVisible(!local);
  cmdLocal->setEnabled(!local);
  cmdServer->setEnabled(local);
  if (hooks_.IsOneMonitorRunning && hooks_.IsOneMonitorRunning()) {
    mUi::MsgBox(kRunningText, mUi::Buttons::OK, mUi::Icon::Critical, std::nullopt, QString(), this);
    cmdLocal->setEnabled(false);
    cmdServer->setEnabled(false);
  }
}

bool frmLocation::RefuseWhileRunning() {
  if (!hooks_.IsOneMonitorRunning || !hooks_.IsOneMonitorRunning()) return false;
  mUi::MsgBox(kRunningText, mUi::Buttons::OK, mUi::Icon::Critical, std::nullopt, QString(), this);
  cmdLocal->setEnabled(false);
  cmdServer->setEnabled(false);
  return true;
}

void frmLocation::cmdLocal_Click() {
  if (!mUi::AskYesNo(QStringLiteral("Are you sure you want to restore the fleet in the local PC ?"),
                     mUi::Icon::Question, mUi::Answer::No, QString(), this))
    return;
  Transfer(mLibrary::LocalDataFolder, true);
}

void frmLocation::cmdServer_Click() {
  QString folder = mLibrary::BrowseForFolder(this);
  if (folder.isEmpty()) return;
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  Transfer(folder, false);
}

void frmLocation::Transfer(const QString& dst, bool local) {
  const bool ok = TransferFleet(mLibrary::FleetFolder, dst);
  if (ok) {
    mLibrary::FleetIsLocal = local;
    ShowCurrentLocation();
    if (hooks_.SetBackEndStatus) hooks_.SetBackEndStatus();
  }
  const QString text = local ? (ok ? QStringLiteral("FleetDB restored successfully")
                                   : QStringLiteral("FleetDB not restored"))
                             : (ok ? QStringLiteral("FleetDB moved successfully")
                                   : QStringLiteral("FleetDB not moved"));
  mUi::MsgBox(text, mUi::Buttons::OK, ok ? mUi::Icon::Exclamation : mUi::Icon::Critical,
              std::nullopt, QString(), this);
}

bool frmLocation::TransferFleet(const QString& source, const QString& destination) {
  // Copies: the caller's text may be FleetFolder itself, which changes on the way.
  const QString src = source, dst = destination;
  // A back-end may have started since the dialog opened.
  if (RefuseWhileRunning()) return false;
  // An open fleet window keeps the old file open.
  if (hooks_.CloseFleetWindows) hooks_.CloseFleetWindows();
  mDBOperations::CloseFleetDB();

  if ((IsSameOrInside(dst, src) && IsSameOrInside(src, dst)) || IsSameOrInside(dst, src + kLog)) {
    mUi::MsgBox(kRefusedText, mUi::Buttons::OK, mUi::Icon::Critical, std::nullopt, QString(), this);
    return false;
  }
  made_.clear();
  return QFileInfo::exists(dst + kDbName) ? Merge(src, dst) : CopyOrMove(src, dst);
}

bool frmLocation::CopyOrMove(const QString& src, const QString& dst) {
  const auto failed = [this](const char* what, int code) {
    RemoveMade();
    mUi::MsgBox(QStringLiteral("Operation Failed (%1), (Err:%2)").arg(QLatin1String(what)).arg(code),
                mUi::Buttons::OK, mUi::Icon::None, std::nullopt, QString(), this);
    return false;
  };
  // Folders are made one level at a time, so that each one made can go again.
  const auto makeFolder = [this](const QString& folder) {
    QStringList missing;
    for (QString f = QDir::cleanPath(folder); !QFileInfo::exists(f);) {
      missing.prepend(f);
      const QString parent = QFileInfo(f).path();
      if (parent == f) break;
      f = parent;
    }
    for (const QString& f : missing) {
      if (!QDir().mkdir(f)) return false;
      made_.append(f);
    }
    return true;
  };

  if (!makeFolder(dst)) return failed("Fleet", EACCES);
  made_.append(dst + kDbName);
  if (const int r = CopyChecked(src + kDbName, dst + kDbName)) return failed("Fleet", r);

  // The log folder with everything in it, as it lies.
  const QString srcLog = src + kLog, dstLog = dst + kLog;
  QStringList copied;
  if (!makeFolder(dstLog)) return failed("Logs", EACCES);
  QDirIterator it(srcLog, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString from = it.next();
    const QString to = dstLog + QDir(srcLog).relativeFilePath(from);
    if (it.fileInfo().isDir()) {
      if (!makeFolder(to)) return failed("Logs", EACCES);
      continue;
    }
    if (!QFileInfo::exists(to)) made_.append(to);
    if (const int r = CopyChecked(from, to)) return failed("Logs", r);
    copied.append(from);
  }

  if (!SaveLocation(dst)) {
    RemoveMade();
    return false;
  }
  if (!chkDelete->isChecked()) return true;

  QStringList left;
  if (!localdb::RemoveDatabaseFile(src + kDbName)) left.append(src + kDbName);
  for (const QString& file : copied)
    if (!QFile::remove(file)) left.append(file);
  // The emptied folders, deepest first; a folder with something left stays.
  QStringList folders;
  QDirIterator dirs(srcLog, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
  while (dirs.hasNext()) folders.append(dirs.next());
  std::sort(folders.begin(), folders.end(),
            [](const QString& a, const QString& b) { return a.size() > b.size(); });
  folders.append(QDir::cleanPath(srcLog));
  for (const QString& folder : folders)
    if (QFileInfo::exists(folder) && !QDir().rmdir(folder)) left.append(folder);
  if (!left.isEmpty()) ReportNotRemoved(left);
  return true;
}

bool frmLocation::Merge(const QString& src, const QString& dst) {
  const localdb::TableDef table = mDBOperations::DatalogTableDef();
  QStringList names;  // every column but the ID, which each file numbers itself
  for (qsizetype i = 1; i < table.columns.size(); ++i) names.append(localdb::QuoteName(table.columns[i].name));
  const QString tableName = localdb::QuoteName(table.name);
  const QString find = QStringLiteral(
                           "SELECT ID FROM %1 WHERE Model IS ? AND Serno IS ? AND ChDate IS ? "
                           "ORDER BY ID LIMIT 1")
                           .arg(tableName);
  QStringList sets, marks;
  for (const QString& n : names) {
    sets.append(n + QStringLiteral(" = ?"));
    marks.append(QStringLiteral("?"));
  }
  const QString update = QStringLiteral("UPDATE %1 SET %2 WHERE ID = ?").arg(tableName, sets.join(u','));
  const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                             .arg(tableName, names.join(u','), marks.join(u','));
  // Rows in table order, a window at a time: the source may hold years of charges.
  const QString next = QStringLiteral("SELECT ID, %1 FROM %2 WHERE ID > ? ORDER BY ID LIMIT 500")
                           .arg(names.join(u','), tableName);

  localdb::Connection source, target;
  if (!source.Open(src + kDbName, localdb::Journal::Shared) ||
      !target.Open(dst + kDbName, localdb::Journal::Shared))
    return false;
  QList<QVariantList> rows;
  if (!source.Execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tableName), {}, &rows) ||
      rows.isEmpty())
    return false;
  const qint64 n = rows.first().value(0).toLongLong();

  bool ok = true, allCopied = true;
  QStringList copiedLogs;
  if (n > 0) {
    ProgressBar1->setRange(0, static_cast<int>(n));
    ProgressBar1->setVisible(true);
    qint64 i = 0;
    QVariant lastId = 0;
    while (ok) {
      if (!source.Execute(next, {lastId}, &rows)) {
        ok = false;
        break;
      }
      if (rows.isEmpty()) break;
      for (const QVariantList& row : std::as_const(rows)) {
        lastId = row.value(0);
        ProgressBar1->setValue(static_cast<int>(std::min<qint64>(++i, n)));
        const QVariant model = row.value(1), serno = row.value(2);
        const QDateTime when = localdb::DateFromStored(row.value(3));
        const QVariant date = when.isValid() ? QVariant(localdb::DateToStored(when)) : row.value(3);
        lblActivity->setText(QStringLiteral("Transferring: ") + model.toString() +
                             QStringLiteral(" #") + serno.toString() +
                             QStringLiteral(" logged on ") +
                             when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));

        QList<QVariantList> found;
        if (!target.Execute(find, {model, serno, date}, &found)) {
          ok = false;
          break;
        }
        QVariantList values = row.mid(1);
        values[2] = date;
        qint64 targetId = 0;
        if (found.isEmpty()) {
          if (!target.Execute(insert, values)) {
            ok = false;
            break;
          }
          targetId = target.LastInsertId().toLongLong();
        } else {
          targetId = found.first().value(0).toLongLong();
          values.append(targetId);
          if (!target.Execute(update, values)) {
            ok = false;
            break;
          }
        }

        // A charge without its log is passed over; a log that cannot be
        // copied whole keeps the source from being removed.
        const QString fromLog = src + kLog + LogName(static_cast<qint32>(lastId.toLongLong()));
        if (targetId > 0 && QFileInfo::exists(fromLog)) {
          const QString toLog = dst + kLog + LogName(static_cast<qint32>(targetId));
          if (QDir().mkpath(dst + kLog) && mLibrary::ReplaceFileWithCopy(fromLog, toLog) &&
              SameContents(fromLog, toLog))
            copiedLogs.append(fromLog);
          else
            allCopied = false;
        }
        QCoreApplication::processEvents();
      }
    }
    lblActivity->clear();
    ProgressBar1->setVisible(false);
  }
  source.Close();
  target.Close();
  if (!ok || !allCopied || !SaveLocation(dst)) return false;

  if (chkDelete->isChecked()) {
    QStringList left;
    if (!localdb::RemoveDatabaseFile(src + kDbName)) left.append(src + kDbName);
    for (const QString& log : std::as_const(copiedLogs))
      if (!QFile::remove(log)) left.append(log);
    if (!left.isEmpty()) ReportNotRemoved(left);
  }
  return true;
}

bool frmLocation::SaveLocation(const QString& dst) {
  if (!mLibrary::SaveSetting(QLatin1String(settingskeys::kAppOrvane),
                             QLatin1String(settingskeys::kSectionStartup),
                             QLatin1String(settingskeys::kKeyBackend), dst))
    return false;
  mLibrary::FleetFolder = dst;
  return true;
}

void frmLocation::RemoveMade() {
  for (auto it = made_.crbegin(); it != made_.crend(); ++it) {
    if (QFileInfo(*it).isDir())
      QDir().rmdir(*it);
    else
      QFile::remove(*it);
  }
  made_.clear();
}

void frmLocation::ReportNotRemoved(const QStringList& paths) {
  mUi::MsgBox(QStringLiteral("The fleet now lies in the new location, but the old copy could "
                             "not be removed completely:\n") +
                  paths.join(u'\n'),
              mUi::Buttons::OK, mUi::Icon::Exclamation, std::nullopt, QString(), this);
}
