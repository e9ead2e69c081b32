/*
 * Downloads one file at a time from an FTP server through libcurl's multi interface, in the order
 * Fetch keeps: log in, change directory, ask the file's size, download, disconnect. Session owns
 * the curl handles for one Fetch and drives each request to its end. When this thread runs the
 * application's event loop, it steps curl from socket notifiers and a timer; otherwise it steps
 * curl with curl_multi_poll. WriteCallback checks each byte against the size learned beforehand,
 * and FtpGetFile writes into a temporary file that is renamed over the target only when complete.
 * session_ exists only inside Fetch, so a Fetch started from a progress handler during a download
 * fails at once.
 */
#include "common/clsswupdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QCursor>
#include <QGuiApplication>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <curl/curl.h>
#include <sys/select.h>

#include "common/mdboperations_fwdef.h"
#include "common/mlibrary.h"
#include "common/settings_keys.h"
#include "common/text_blanks.h"

namespace {

using textblanks::TrimBlanks;

// Progress step and size of the blocks. Example: with a size of 1000 there are 3 full blocks, so
// 255, 510 and 765 are reported during the transfer and 1000 only at the end.
constexpr qint64 kBlockSize = 255;
constexpr int kDefaultFtpPort = 21;
// Limits the Windows Internet functions have of their own: a server that
// stops answering ends the download instead of holding it forever.
constexpr long kConnectTimeoutS = 30;
constexpr long kResponseTimeoutS = 60;
constexpr long kAcceptTimeoutMs = 30000;
// With the low-speed limit of 1 byte per second, a transfer that stays below it this many seconds
// is aborted.
constexpr long kStallSeconds = 60;

// Both the remote name and the local base name of the tag file.
const QLatin1String kTagFileName("swutag.ini");
const QLatin1String kTagSection("GENERAL");
const QLatin1String kTmpFolderName("tmp/");

// curl_global_init must run once per process before any handle is made; call_once also covers
// objects built on several threads.
void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "host", "host:port", "[v6]", "[v6]:port" -> host for a URL and port.
bool ParseServer(const QString& server, QString& host, int& port) {
  // Example: "[::1]:2121" gives host "[::1]", brackets kept for the URL, and port 2121. "host:"
  // gives an empty port text, but the trailing colon still forces the number check, which fails.
  const QString text = server.trimmed();
  QString portText;
  if (text.startsWith(QLatin1Char('['))) {
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (close < 0) return false;
    host = text.left(close + 1);
    const QString rest = text.mid(close + 1);
    if (!rest.isEmpty()) {
      if (!rest.startsWith(QLatin1Char(':'))) return false;
      portText = rest.mid(1);
    }
    // Inside the brackets only hex digits, ':' and '.' pass, so nothing but an address reaches the
    // URL.
    for (QChar c : host.mid(1, host.size() - 2))
      if (!(c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')) ||
            c == QLatin1Char(':') || c == QLatin1Char('.')))
        return false;
    // "[]" has size 2 and is rejected as an empty address.
    if (host.size() < 3) return false;
  } else {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    host = colon < 0 ? text : text.left(colon);
    if (colon >= 0) portText = text.mid(colon + 1);
    if (host.isEmpty()) return false;
    // A plain host may hold only ASCII letters and digits, '.', '-' and '_', so no URL syntax can
    // come from it.
    for (QChar c : host)
      if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') &&
          c != QLatin1Char('-') && c != QLatin1Char('_'))
        return false;
  }
  // Example: "host" keeps 21; "host:0", "host:70000" or "host:x" fail.
  port = kDefaultFtpPort;
  if (!portText.isEmpty() || text.endsWith(QLatin1Char(':'))) {
    bool ok = false;
    port = portText.toInt(&ok);
    if (!ok || port < 1 || port > 65535) return false;
  }
  return true;
}

// Percent-encodes the UTF-8 of one path segment, so a space or '/' inside a name cannot change the
// URL's path. A NULL from curl becomes an empty segment.
QByteArray EscapeSegment(CURL* easy, const QString& segment) {
  const QByteArray raw = segment.toUtf8();
  char* escaped = curl_easy_escape(easy, raw.constData(), static_cast<int>(raw.size()));
  const QByteArray result(escaped ? escaped : "");
  curl_free(escaped);
  return result;
}

// A value of a private-profile file: section and key names ignore case, the
// value is trimmed and loses one pair of enclosing quotes.
QString ReadIniValue(const QString& path, const QString& section, const QString& key) {
  // Reads the whole file as Latin-1 lines split on '\n' (trimming drops a '\r'). The first
  // matching key of a matching section wins; lines starting with ';' are skipped. Example: "[
  // general ]" matches "GENERAL". A file that cannot be opened yields "".
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  bool inSection = false;
  const QList<QByteArray> lines = file.readAll().split('\n');
  for (const QByteArray& raw : lines) {
    const QString line = QString::fromLatin1(raw).trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      const qsizetype close = line.indexOf(QLatin1Char(']'));
      inSection = close > 0 && line.mid(1, close - 1).trimmed().compare(section, Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!inSection || line.startsWith(QLatin1Char(';'))) continue;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0 || line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) != 0) continue;
    QString value = line.mid(eq + 1).trimmed();
    // Example: "\"1.2\"" becomes 1.2; "'a\"" stays as it is, since its ends differ.
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')))
      value = value.mid(1, value.size() - 2);
    // Values are cut to 254 characters.
    return value.left(254);
  }
  return QString();
}

// Uses the cached data folder when one is set, else asks for it, and appends "tmp/".
QString LocalTmpFolder() {
  const QString data = mLibrary::LocalDataFolder.isEmpty() ? mLibrary::GetLocalDataFolder()
                                                           : mLibrary::LocalDataFolder;
  return data + kTmpFolderName;
}

}  // namespace

// One connection to the server, driven from the caller's event loop: after
// each step of curl the sockets it waits on are watched by socket notifiers and
// its next time-out by a timer, so the program's windows and timers go on
// while a transfer waits. (Asking curl for its sockets after every step, rather
// than taking its socket callbacks, also catches the data connection of a
// reused FTP connection, which this curl does not announce.)
struct clsSwUpdate::Session {
  explicit Session(clsSwUpdate* owner) : owner(owner) {}
  // The notifiers go first; the easy handle is taken out of the multi handle before it is cleaned
  // up.
  ~Session() {
    for (auto& [fd, watch] : watches) {
      delete watch.read;
      delete watch.write;
    }
    watches.clear();
    if (easy && multi) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    // Closing the multi handle closes the connection it keeps (QUIT).
    if (multi) curl_multi_cleanup(multi);
  }

  struct Watch {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
  };

  clsSwUpdate* owner;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  QByteArray server;       // "ftp://host:port/"
  QByteArray directory;    // escaped segments, each with its "/"
  // The last non-blank line HeaderCallback received; SetCurlError shows it when a login is
  // refused.
  QByteArray lastResponse;
  QFile* out = nullptr;    // the file a download writes to
  bool overflow = false;   // more bytes than the size said

  // True only on the thread of the application object, where notifiers and the timer can fire.
  bool eventDriven = false;
  // Receiver of the notifier and timer connections. It is destroyed with the Session, which breaks
  // those connections, so no lambda can run on a Session that is gone.
  QObject context;
  QTimer timer;
  // One pair of notifiers per socket curl has reported; they stay, disabled when unneeded, and are
  // reused.
  std::map<int, Watch> watches;
  // The nested loop Perform waits in; CheckDone quits it.
  QEventLoop* loop = nullptr;
  bool done = false;
  CURLcode result = CURLE_OK;

  // Each call carries one header line. Returning the full byte count lets curl go on.
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* userp) {
    auto* self = static_cast<Session*>(userp);
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
    if (!line.isEmpty()) self->lastResponse = line;
    return size * count;
  }

  // Returning less than size * count makes curl end the transfer with CURLE_WRITE_ERROR, and
  // overflow tells a too-long file from a failed write. Example: with a size of 1000 and 900
  // received, a chunk of 200 sets overflow. Without out (login, directory and size requests) data
  // is discarded.
  static size_t WriteCallback(char* data, size_t size, size_t count, void* userp) {
    auto* self = static_cast<Session*>(userp);
    const qint64 bytes = static_cast<qint64>(size * count);
    if (!self->out) return size * count;
    clsSwUpdate* owner = self->owner;
    if (owner->received_ + bytes > owner->size_) {
      self->overflow = true;
      return 0;
    }
    if (self->out->write(data, bytes) != bytes) return 0;
    owner->received_ += bytes;
    return size * count;
  }

  // A notifier is made only when first wanted; after that it is only enabled or disabled. Its
  // activation runs Step.
  void Arm(QSocketNotifier*& notifier, int fd, QSocketNotifier::Type type, bool want) {
    if (!notifier) {
      if (!want) return;
      notifier = new QSocketNotifier(static_cast<qintptr>(fd), type);
      QObject::connect(notifier, &QSocketNotifier::activated, &context, [this]() { Step(); });
    }
    notifier->setEnabled(want);
  }

  // Lets curl do what it can now, then waits for what it waits on next.
  void Step() {
    // A notifier or timer that fires after the end does nothing.
    if (done) return;
    int running = 0;
    curl_multi_perform(multi, &running);
    CheckDone();
    // Reporting after every step lets blocks appear as the data arrives.
    owner->EmitBlockProgress();
    if (done || !eventDriven) return;

    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    int maxFd = -1;
    // Fills the sets with the sockets curl waits on now; maxFd stays -1 when there are none.
    curl_multi_fdset(multi, &readSet, &writeSet, &errorSet, &maxFd);
    for (int fd = 0; fd <= maxFd; ++fd) {
      const bool wantRead = FD_ISSET(fd, &readSet);
      const bool wantWrite = FD_ISSET(fd, &writeSet);
      // Sockets neither wanted nor watched are skipped; a watched socket no longer wanted is
      // disabled by Arm.
      if (!wantRead && !wantWrite && !watches.count(fd)) continue;
      Watch& watch = watches[fd];
      Arm(watch.read, fd, QSocketNotifier::Read, wantRead);
      Arm(watch.write, fd, QSocketNotifier::Write, wantWrite);
    }
    // Sockets above maxFd are ones curl no longer reports, so their notifiers are switched off.
    for (auto& [fd, watch] : watches) {
      if (fd <= maxFd) continue;
      if (watch.read) watch.read->setEnabled(false);
      if (watch.write) watch.write->setEnabled(false);
    }
    long timeoutMs = -1;
    curl_multi_timeout(multi, &timeoutMs);
    // No time-out and nothing to watch yet: curl asks to look again shortly.
    if (timeoutMs < 0) timeoutMs = maxFd < 0 ? 100 : 1000;
    // Capped at one second, so curl is revisited at least that often. Example: 30000 ms becomes
    // 1000, and 0 fires at once.
    timer.start(static_cast<int>(std::min<long>(timeoutMs, 1000)));
  }

  void CheckDone() {
    int left = 0;
    // Drains every message; only the DONE of this easy handle ends the wait.
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        result = msg->data.result;
        done = true;
        if (loop) loop->quit();
      }
    }
  }

  bool Init() {
    multi = curl_multi_init();
    easy = curl_easy_init();
    if (!multi || !easy) return false;
    // Notifiers and timers belong to the thread's event loop; without one the
    // transfer waits on curl's own poll.
    eventDriven = QCoreApplication::instance() &&
                  QThread::currentThread() == QCoreApplication::instance()->thread();
    if (eventDriven) {
      timer.setSingleShot(true);
      QObject::connect(&timer, &QTimer::timeout, &context, [this]() { Step(); });
    }
    return true;
  }

  // Runs the easy handle's request to its end.
  CURLcode Perform(const QByteArray& url, bool body) {
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    // NOBODY=1 serves the login, directory and size requests, which must fetch no file data.
    curl_easy_setopt(easy, CURLOPT_NOBODY, body ? 0L : 1L);
    // Reset before adding, so the result of an earlier request cannot end this one.
    done = false;
    result = CURLE_OK;
    // The handle must not already be in the multi handle; each Perform removes it at the end.
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
    if (eventDriven) {
      QEventLoop wait;
      loop = &wait;
      Step();
      // Only the transfer's end quits this loop; a quit of the program meanwhile
      // is taken up again by the outer loop.
      while (!done) wait.exec();
      loop = nullptr;
      // Once done, the timer is stopped and the notifiers are disabled, so nothing steps the idle
      // handle between requests.
      timer.stop();
      for (auto& [fd, watch] : watches) {
        if (watch.read) watch.read->setEnabled(false);
        if (watch.write) watch.write->setEnabled(false);
      }
    } else {
      // Waits up to one second on curl's sockets between steps.
      for (Step(); !done; Step()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // The connection stays in the multi handle's cache, so the next Perform reuses the logged-in
    // control connection.
    curl_multi_remove_handle(multi, easy);
    return result;
  }
};

clsSwUpdate::clsSwUpdate(QObject* parent) : QObject(parent) { CurlGlobalInit(); }

// Ends a session that is still open.
clsSwUpdate::~clsSwUpdate() { FtpDisconnect(); }

void clsSwUpdate::SetFoldername(const QString& folder) {
  FolderName = folder;
  // An empty folder stays unset rather than becoming the root folder.
  if (!FolderName.isEmpty() && !FolderName.endsWith(QLatin1Char('/'))) FolderName += QLatin1Char('/');
}

QString clsSwUpdate::FwDefFileName() { return mDBOperations::kFwDefDbName; }

bool clsSwUpdate::GetRemoteTagFile() {
  // FtpGetFile later reduces the local path to its base name and puts FolderName before it again.
  TagFileName = FolderName + kTagFileName;
  QString local = TagFileName;
  QString remote = kTagFileName;
  return Fetch(local, remote);
}

QString clsSwUpdate::GetAvailVersion() const {
  // Reads TagFileName, which GetRemoteTagFile sets; before that the path is empty, the open fails
  // and the result is "".
  return ReadIniValue(TagFileName, kTagSection, QStringLiteral("ver"));
}

QString clsSwUpdate::GetAvailUpdFileName() const {
  return ReadIniValue(TagFileName, kTagSection, QStringLiteral("file"));
}

bool clsSwUpdate::GetRemoteFile(QString& slocal, QString& sremote) { return Fetch(slocal, sremote); }

// The steps run only while each one succeeds. The disconnect always follows, after a failure too,
// and the wait cursor is shown only in a GUI application.
bool clsSwUpdate::Fetch(QString& slocal, QString& sremote) {
  if (session_) {
    LastErrorMessage = QStringLiteral("FtpGetFile error: a download is already running");
    return false;
  }
  const bool hourglass = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
  if (hourglass) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  bool ok = FtpConnect(ServerName, UserName, Password);
  if (ok) ok = FtpChangeDir(ProjectName);
  if (ok) ok = FtpGetFile(slocal, sremote);
  if (hourglass) QGuiApplication::restoreOverrideCursor();
  FtpDisconnect();
  return ok;
}

bool clsSwUpdate::FtpConnect(const QString& server, const QString& user, const QString& password) {
  // The server text is checked before any handle is made, and the progress counters start at zero.
  FtpDisconnect();
  QString host;
  int port = kDefaultFtpPort;
  if (!ParseServer(server, host, port)) {
    SetCurlError(CURLE_URL_MALFORMAT, QStringLiteral("InternetConnect"));
    return false;
  }
  size_ = received_ = blocksReported_ = 0;
  session_ = new Session(this);
  if (!session_->Init()) {
    SetCurlError(CURLE_FAILED_INIT, QStringLiteral("InternetOpen"));
    FtpDisconnect();
    return false;
  }
  CURL* easy = session_->easy;
  session_->server = "ftp://" + host.toLatin1() + ":" + QByteArray::number(port) + "/";
  const QByteArray userBytes = user.toUtf8();
  const QByteArray passwordBytes = password.toUtf8();
  // curl copies string options, so the local byte arrays may go out of scope.
  curl_easy_setopt(easy, CURLOPT_USERNAME, userBytes.constData());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, passwordBytes.constData());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
  // Keeps curl's time-outs from using signals.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutS);
  curl_easy_setopt(easy, CURLOPT_ACCEPTTIMEOUT_MS, kAcceptTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // Active: the server connects back to the address of our control connection.
  curl_easy_setopt(easy, CURLOPT_FTPPORT, (ConnectFlags & kInternetFlagPassive) ? nullptr : "-");
  // Selects ASCII or binary transfer mode; binary is the default.
  curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, TransferType == kTransferAscii ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Session::HeaderCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, session_);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Session::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, session_);

  // Connects and logs in, staying in the login directory.
  const CURLcode code = session_->Perform(session_->server, false);
  // The session stays open here; Fetch disconnects.
  if (code != CURLE_OK) {
    SetCurlError(code, QStringLiteral("InternetConnect"));
    return false;
  }
  return true;
}

void clsSwUpdate::FtpDisconnect() {
  // session_ may be null; deleting a null pointer does nothing.
  delete session_;
  session_ = nullptr;
}

bool clsSwUpdate::FtpChangeDir(const QString& directory) {
  QByteArray path;
  // Example: "fw//v2/" gives "fw/v2/". An empty name sends no request and stays in the login
  // directory. Later URLs are server + directory + file.
  for (const QString& segment : directory.split(QLatin1Char('/'), Qt::SkipEmptyParts))
    path += EscapeSegment(session_->easy, segment) + "/";
  session_->directory = path;
  if (path.isEmpty()) return true;
  const CURLcode code = session_->Perform(session_->server + path, false);
  if (code != CURLE_OK) {
    SetCurlError(code, QStringLiteral("FtpSetCurrentDirectory"));
    return false;
  }
  return true;
}

// Returns the size, -1 when the file is missing and -2 when the size cannot be learned, with
// LastErrorMessage set in both failure cases.
qint64 clsSwUpdate::FtpRemoteFileSize(const QString& remoteName) {
  const QByteArray url = session_->server + session_->directory + EscapeSegment(session_->easy, remoteName);
  const CURLcode code = session_->Perform(url, false);
  if (code == CURLE_REMOTE_FILE_NOT_FOUND) {
    SetCurlError(code, QStringLiteral("FtpFindFirstFile"));
    return -1;
  }
  curl_off_t size = -1;
  if (code == CURLE_OK) curl_easy_getinfo(session_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  if (code != CURLE_OK || size < 0) {
    // A server without the SIZE command cannot tell the size.
    SetCurlError(code != CURLE_OK ? code : CURLE_FTP_COULDNT_RETR_FILE, QStringLiteral("FtpFindFirstFile"));
    return -2;
  }
  return static_cast<qint64>(size);
}

bool clsSwUpdate::FtpGetFile(QString& localPath, QString& remoteName) {
  localPath = TrimBlanks(localPath);
  remoteName = TrimBlanks(remoteName);
  if (localPath.isEmpty() || remoteName.isEmpty()) {
    LastErrorMessage = QStringLiteral("FtpGetFile error: no file name given");
    return false;
  }
  // Example: "../x.bin" becomes "x.bin"; "a/." becomes "" and fails.
  const QString remote = mSwUpdate::SafeBaseName(remoteName);
  const QString localName = mSwUpdate::SafeBaseName(localPath);
  if (remote.isEmpty() || localName.isEmpty()) {
    LastErrorMessage = QStringLiteral("FtpGetFile error: not a file name: ") +
                       (remote.isEmpty() ? remoteName : localPath);
    return false;
  }
  remoteName = remote;
  // The local folder is FolderName, else the folder of the given local path.
  const QString folder = FolderName.isEmpty() ? mLibrary::ExtractFolder(localPath) : FolderName;
  localPath = folder + localName;

  const qint64 size = FtpRemoteFileSize(remoteName);
  // For -1 and -2 FtpRemoteFileSize has already set the message; only 0 needs its own.
  if (size <= 0) {
    if (size == 0)
      LastErrorMessage = QStringLiteral("FtpGetFile error: the remote file ") + remoteName +
                         QStringLiteral(" is empty");
    return false;
  }

  // The download is written aside and moved into place once complete.
  const QString tmpFolder = LocalTmpFolder();
  QDir().mkpath(tmpFolder);
  // QTemporaryFile fills in the XXXXXX and removes the file when part goes out of scope, unless
  // auto-remove is turned off.
  QTemporaryFile part(tmpFolder + QStringLiteral("~ftp-XXXXXX.part"));
  if (!part.open()) {
    LastErrorMessage = QStringLiteral("FtpOpenFile:GetFile error: cannot write to ") + tmpFolder +
                       QStringLiteral(": ") + part.errorString();
    return false;
  }

  size_ = size;
  received_ = 0;
  blocksReported_ = 0;
  session_->out = &part;
  session_->overflow = false;
  const QByteArray url = session_->server + session_->directory + EscapeSegment(session_->easy, remoteName);
  CURLcode code = session_->Perform(url, true);
  session_->out = nullptr;
  EmitBlockProgress();
  // A transfer that ended without error but short of the size counts as partial.
  if (code == CURLE_OK && received_ != size_) code = CURLE_PARTIAL_FILE;
  // An abort caused by overflow is reported as partial rather than as a write error.
  if (code == CURLE_WRITE_ERROR && session_->overflow) code = CURLE_PARTIAL_FILE;
  // Flushing before the rename surfaces write failures held in the buffer.
  if (code == CURLE_OK && !part.flush()) code = CURLE_WRITE_ERROR;
  if (code != CURLE_OK) {
    // The operation name tells how far the transfer got. Example: with a size of 1000 (765 in full
    // blocks), 0 bytes give FtpOpenFile:GetFile, 500 give InternetReadFile and 800 give
    // InternetReadFile2.
    const qint64 fullBlocks = size_ / kBlockSize;
    const QString operation = received_ == 0                        ? QStringLiteral("FtpOpenFile:GetFile")
                              : received_ < fullBlocks * kBlockSize ? QStringLiteral("InternetReadFile")
                                                                    : QStringLiteral("InternetReadFile2");
    SetCurlError(code, operation);
    return false;
  }
  // Closed so all data is on disk before the file is moved.
  part.close();

  // rename() replaces the old file in one step; across file systems the copy
  // goes through a file of its own next to the target first.
  const QByteArray from = QFile::encodeName(part.fileName());
  const QByteArray to = QFile::encodeName(localPath);
  if (std::rename(from.constData(), to.constData()) == 0) {
    // The file now lives at localPath, so the temporary file must not delete it.
    part.setAutoRemove(false);
  } else {
    const int renameError = errno;
    bool copied = false;
    // Copying is tried only for EXDEV. On any other failure part is removed and an existing target
    // is left as it was; the message shows the rename's error even when the copy failed.
    if (renameError == EXDEV && part.open()) {
      QSaveFile target(localPath);
      copied = target.open(QIODevice::WriteOnly) && target.write(part.readAll()) == size_ && target.commit();
    }
    if (!copied) {
      LastErrorMessage = QStringLiteral("FtpGetFile error: cannot write ") + localPath +
                         QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(renameError));
      return false;
    }
  }
  // The exact size is reported even when it is not a whole number of blocks, such as 1000.
  emit FileTransferProgress(static_cast<qint32>(size_), static_cast<qint32>(size_));
  return true;
}

void clsSwUpdate::EmitBlockProgress() {
  // Events already on their way keep their order when a handler lets the
  // transfer go on inside it.
  if (reporting_) return;
  // A handler that steps the transfer re-enters here and returns at once, while the outer loop
  // reports the new blocks in order.
  reporting_ = true;
  const qint64 fullBlocks = size_ / kBlockSize;
  // Only full blocks are reported; the final partial one is left to FtpGetFile. Example: with a
  // size of 1000 and 600 received, min(2, 3) = 2, so 255 and 510 are emitted.
  while (blocksReported_ < std::min(received_ / kBlockSize, fullBlocks)) {
    ++blocksReported_;
    emit FileTransferProgress(static_cast<qint32>(blocksReported_ * kBlockSize), static_cast<qint32>(size_));
  }
  reporting_ = false;
}

// Other failures read as operation, the curl code and curl's text for it.
void clsSwUpdate::SetCurlError(int code, const QString& operation) {
  // A refused login is told in the server's own words.
  if (code == CURLE_LOGIN_DENIED && session_ && !session_->lastResponse.isEmpty()) {
    LastErrorMessage = QString::fromLatin1(session_->lastResponse);
    return;
  }
  LastErrorMessage = operation + QStringLiteral(" error code: ") + QString::number(code) +
                     QStringLiteral(" Message: ") +
                     QString::fromLatin1(curl_easy_strerror(static_cast<CURLcode>(code)));
}

namespace mSwUpdate {

// Server, user and password from the startup section of the application's settings, each read with
// its default.
FtpAccount ReadFtpAccount() {
  using namespace settingskeys;
  const QString app = QLatin1String(kAppOrvane);
  const QString section = QLatin1String(kSectionStartup);
  return FtpAccount{
      mLibrary::GetSetting(app, section, QLatin1String(kKeyFtpServer), QLatin1String(kDefaultFtpServer)),
      mLibrary::GetSetting(app, section, QLatin1String(kKeyFtpUser), QLatin1String(kDefaultFtpUser)),
      mLibrary::GetSetting(app, section, QLatin1String(kKeyFtpPassword), QLatin1String(kDefaultFtpPassword)),
  };
}

QString SafeBaseName(const QString& name) {
  // The later of the two separators wins. Example: "C:\\fw\\x.bin" gives "x.bin"; without any
  // separator the cut is -1 and the whole name is kept.
  const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  const QString base = TrimBlanks(name.mid(cut + 1));
  if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) return QString();
  for (QChar c : base)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return QString();
  return base;
}

}  // namespace mSwUpdate
