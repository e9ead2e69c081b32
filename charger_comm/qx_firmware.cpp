// The firmware upload: boot-load command, Intel HEX blocks with their
// acknowledgements, and the port set-up around the transfer.
#include "charger_comm/qx_firmware.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "common/md2xx.h"
#include "common/mlibrary.h"
#include "common/ui_services.h"
#include "platform/d2xx.h"

namespace mQXProtocol {

namespace {

constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr uint8_t kXon = 17;
constexpr uint8_t kXoff = 19;
constexpr d2xx::DWORD kFastBaud = 115200;

constexpr int kMaxWrites = 3;  // write attempts of one frame
constexpr int kMaxNaks = 3;    // a block is written at most this often

constexpr int16_t kBoardAckTimeoutMs = 2000;
constexpr int16_t kUnitAckTimeoutMs = 1000;
constexpr float kBootLoaderPause = 2.0f;
constexpr float kFastBootLoaderPause = 1.0f;
constexpr float kFastBlockPause = 0.05f;
// The target restarts with its new firmware before anyone talks to it again.
constexpr float kRestartPause = 6.0f;

// Case-sensitive: ":00000001ff" is an ordinary line.
const QLatin1String kEndOfFileRecord(":00000001FF");

int g_uploads = 0;    // FirmwareUploadGuard objects alive
bool g_transfer = false;  // ExecQXBootload or SendQXFirmware is running

std::vector<std::function<void()>>& Deferred() {
  static std::vector<std::function<void()>> actions;
  return actions;
}

void Critical(const ChargerLink& link, const QString& text) {
  if (!link.Silent) mUi::MsgBox(text, mUi::Buttons::OK, mUi::Icon::Critical);
}

void ProcessEventsOnce() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

// FTSendOut with up to three attempts, window events processed after each
// failed one.
bool WriteWithRetries(const ChargerLink& link, const QString& text) {
  for (int attempt = 0; attempt < kMaxWrites; ++attempt) {
    if (mD2XX::FTSendOut(link.Handle, text)) return true;
    ProcessEventsOnce();
  }
  return false;
}

int32_t ElapsedMs(const QElapsedTimer& clock) {
  return static_cast<int32_t>(qRound64(clock.nsecsElapsed() / 1e6));
}

// The lines of a text file without their line ends. CR LF is the file's own
// line end; a lone CR or LF ends a line too, so that a file saved elsewhere
// is not sent as one giant line.
class LineReader {
 public:
  explicit LineReader(QByteArray bytes) : bytes_(std::move(bytes)) {}
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  QString Next() {
    qsizetype end = pos_;
    while (end < bytes_.size() && bytes_[end] != '\r' && bytes_[end] != '\n') ++end;
    const QString line = QString::fromLatin1(bytes_.mid(pos_, end - pos_));
    pos_ = end;
    if (pos_ < bytes_.size() && bytes_[pos_] == '\r') ++pos_;
    if (pos_ < bytes_.size() && bytes_[pos_] == '\n') ++pos_;
    return line;
  }

 private:
  QByteArray bytes_;
  qsizetype pos_ = 0;
};

// Marks the link as taken by a transfer; the guard keeps the flag up.
class TransferScope {
 public:
  TransferScope() { g_transfer = true; }
  ~TransferScope() { g_transfer = false; }
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;

 private:
  FirmwareUploadGuard busy_;
};

bool SendFile(ChargerLink& link, const QString& fwFile, ProgressIndicator& progress, bool fastMode,
              int16_t linesPerBlock);

}  // namespace

FirmwareUploadGuard::FirmwareUploadGuard() { ++g_uploads; }

FirmwareUploadGuard::~FirmwareUploadGuard() {
  if (--g_uploads > 0 || Deferred().empty()) return;
  // Run from the event loop, not from inside the caller that is unwinding.
  auto actions = std::move(Deferred());
  Deferred().clear();
  for (auto& action : actions) {
    if (QCoreApplication::instance())
      QTimer::singleShot(0, QCoreApplication::instance(), std::move(action));
    else
      action();
  }
}

bool FirmwareUploadInProgress() { return g_uploads > 0; }

void AfterFirmwareUpload(std::function<void()> action) {
  if (!action) return;
  if (!FirmwareUploadInProgress()) {
    action();
    return;
  }
  Deferred().push_back(std::move(action));
}

QString FirmwareFilePath(const QString& folder, const QString& fileName) {
  // The definitions are written on another system: either slash separates.
  const qsizetype cut = std::max(fileName.lastIndexOf(QLatin1Char('/')),
                                 fileName.lastIndexOf(QLatin1Char('\\')));
  const QString base = fileName.mid(cut + 1);
  if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) return {};
  QString path = folder;
  if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path + base;
}

bool ExecQXBootload(ChargerLink& link, const QString& fwFile, ProgressIndicator& progress,
                    int16_t boardNo, bool fastMode, int16_t linesPerBlock) {
  // One upload at a time: a second one started from an event inside the first
  // one's waits would mix its frames into the boot loader's stream.
  if (g_transfer) return false;

  QString command;
  if (link.Mode == 1 || (link.Mode == 2 && link.GatewayOn)) {
    command = QStringLiteral("$BOOTLO*");
    link.TimeoutMs = kBoardAckTimeoutMs;
  } else if (link.Mode == 2 && boardNo == kControlUnit) {
    command = QStringLiteral("$HMI_BOOTLO*");
    link.TimeoutMs = kUnitAckTimeoutMs;
  } else if (link.Mode == 2) {
    mUi::MsgBox(QStringLiteral("NOT ALLOWED: use a GWAY_START session to programme the firmware of "
                               "charger boards"),
                mUi::Buttons::OK, mUi::Icon::None);
    return false;
  } else {
    return false;
  }

  TransferScope transfer;
  link.WrongCmdErr = kFalse;
  link.TxFrame = BuildFrame(command);
  ClearTransferState(link);
  if (!WriteWithRetries(link, link.TxFrame)) {
    link.MaxRetryErr = kTrue;
    Critical(link, QStringLiteral("ExecQXBootload - Maximum retry exceeded sending the BOOTLO command!\n") +
                       link.ErrMsg);
    return false;
  }
  mLibrary::WaitSeconds(fastMode ? kFastBootLoaderPause : kBootLoaderPause);
  return SendFile(link, fwFile, progress, fastMode, linesPerBlock);
}

bool SendQXFirmware(ChargerLink& link, const QString& fwFile, ProgressIndicator& progress,
                    bool fastMode, int16_t linesPerBlock) {
  if (g_transfer) return false;
  TransferScope transfer;
  return SendFile(link, fwFile, progress, fastMode, linesPerBlock);
}

namespace {

bool SendFile(ChargerLink& link, const QString& fwFile, ProgressIndicator& progress, bool fastMode,
              int16_t linesPerBlock) {
  const int16_t perBlock = std::max<int16_t>(linesPerBlock, 1);

  QFile file(fwFile);
  if (!file.open(QIODevice::ReadOnly)) {
    if (!link.Silent)
      mUi::MsgBox(QStringLiteral("Error in SendQXFirmware when opening: ") + fwFile, mUi::Buttons::OK,
                  mUi::Icon::None);
    return false;
  }
  const qint64 length = file.size();
  LineReader reader(file.readAll());
  file.close();

  // These two boxes come whether the link is silent or not: the upload goes on
  // with a port set up differently from what the target expects.
  if (fastMode) {
    const d2xx::FT_STATUS status = d2xx::Driver().FT_SetBaudRate(link.Handle, kFastBaud);
    if (status != d2xx::FT_OK)
      mUi::MsgBox(QStringLiteral("Set baud speed error #") + QString::number(status), mUi::Buttons::OK,
                  mUi::Icon::None);
  } else {
    const d2xx::FT_STATUS status =
        d2xx::Driver().FT_SetFlowControl(link.Handle, d2xx::FT_FLOW_XON_XOFF, kXon, kXoff);
    if (status != d2xx::FT_OK)
      mUi::MsgBox(QStringLiteral("Flow control error #") + QString::number(status), mUi::Buttons::OK,
                  mUi::Icon::None);
  }

  progress.SetValue(0);
  progress.SetMax(static_cast<double>(length));
  double sent = 0;

  while (!reader.AtEnd()) {
    link.TxFrame.clear();
    int lines = 0;
    bool lastBlock = false;
    while (!reader.AtEnd()) {
      const QString line = reader.Next();
      link.TxFrame += line;
      ++lines;
      lastBlock = line.startsWith(kEndOfFileRecord);
      if (lastBlock || lines == perBlock) break;
    }
    link.TxFrame += QStringLiteral("\r\n");

    if (!FWSendOut(link, lastBlock)) {
      mD2XX::SetFTDevicePort(link.Handle);
      if (!link.Silent)
        mUi::MsgBox(QStringLiteral("Error uploading the firmware: the charger does not work until the "
                                   "operation is completed!"),
                    mUi::Buttons::OK, mUi::Icon::None);
      return false;
    }
    // Counted as if every block had perBlock lines with their CR LF; the
    // indicator is capped at its Max.
    sent += link.TxFrame.size() + (perBlock - 1) * 2;
    progress.SetValue(std::min(progress.Max(), sent));
    if (lastBlock) break;
    if (fastMode && perBlock > 1) mLibrary::WaitSeconds(kFastBlockPause);
  }

  mLibrary::WaitSeconds(kRestartPause);
  mD2XX::SetFTDevicePort(link.Handle);
  return true;
}

}  // namespace

bool FWSendOut(ChargerLink& link, bool isLastBlock) {
  ClearTransferState(link);
  QElapsedTimer t0;
  t0.start();
  int naks = 0;

  for (;;) {
    if (!WriteWithRetries(link, link.TxFrame)) {
      link.MaxRetryErr = kTrue;
      Critical(link, QStringLiteral("FWSendOut - USB Write maximum retry exceeded!\n") + link.ErrMsg);
      return false;
    }
    if (isLastBlock) {
      link.RespTimeMs = ElapsedMs(t0);
      return true;
    }

    link.RxText.clear();
    QElapsedTimer t1;  // monotonic: a wait across midnight still ends
    t1.start();
    ReplyWait wait(link.Handle);
    bool resend = false;
    while (!resend) {
      int32_t count = 0;
      QString text;
      const int16_t code = mD2XX::FTReadIn(link.Handle, count, text);
      if (code == 1) {
        link.CommErr = kTrue;
        Critical(link, QStringLiteral("FWSendOut - USB Read error\n") + link.ErrMsg);
        return false;
      }
      if (code == 0) link.RxText += text.left(count);
      wait.NoteRead(code);

      // Only the first byte decides; anything else leaves the wait to time out.
      const QChar first = link.RxText.isEmpty() ? QChar() : link.RxText.at(0);
      if (first == QLatin1Char(kAck)) {
        link.RespTimeMs = ElapsedMs(t0);
        return true;
      }
      if (first == QLatin1Char(kNak)) {
        if (++naks >= kMaxNaks) {
          link.ErrMsg = QStringLiteral("FWSendOut - FW line nack, maximum retry exceeded!");
          link.MaxRetryErr = kTrue;
          Critical(link, link.ErrMsg);
          return false;
        }
        resend = true;
        continue;
      }
      const qint64 elapsed = t1.elapsed();
      if (elapsed > link.TimeoutMs) {
        link.ErrMsg = QStringLiteral("FWSendOut - Device not responding, timeout error!");
        link.TimeoutErr = kTrue;
        Critical(link, link.ErrMsg);
        return false;
      }
      wait.Wait(static_cast<int>(link.TimeoutMs - elapsed + 1));
    }
  }
}

}  // namespace mQXProtocol
