#include "charger_comm/qx_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <poll.h>

#include "common/md2xx.h"
#include "common/mnumberconversion.h"
#include "common/ui_services.h"
#include "platform/d2xx.h"

namespace mQXProtocol {

namespace {

// Attempts of one transaction: the frame is written at most this often.
constexpr int kMaxAttempts = 3;
// Poll step when the driver offers no descriptor to wait on.
constexpr int kFallbackPollMs = 2;

// Failures of the link are shown only when the link is not silent; the
// back-end keeps it silent in normal operation.
void ReportFailure(const ChargerLink& link, const QString& message) {
  if (!link.Silent) mUi::MsgBox(message + "\n" + link.ErrMsg, mUi::Buttons::OK, mUi::Icon::Critical);
}

int HexDigitValue(QChar c) {
  if (c >= '0' && c <= '9') return c.unicode() - '0';
  if (c >= 'A' && c <= 'F') return c.unicode() - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c.unicode() - 'a' + 10;
  return -1;
}

}  // namespace

bool WaitForBytes(int fd, int waitMs) {
  if (waitMs <= 0) return false;
  if (fd < 0) waitMs = qMin(waitMs, kFallbackPollMs);
  if (!QCoreApplication::instance()) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(fd >= 0 ? &p : nullptr, fd >= 0 ? 1 : 0, waitMs) > 0;
  }
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(waitMs);
  bool signalled = false;
  std::unique_ptr<QSocketNotifier> notifier;
  if (fd >= 0) {
    notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, [&] {
      signalled = true;
      notifier->setEnabled(false);
      loop.quit();
    });
  }
  loop.exec();
  return signalled;
}

ReplyWait::ReplyWait(int32_t handle)
    : fd_(d2xx::Driver().ReadableFd(handle)), useFd_(fd_ >= 0) {}

void ReplyWait::NoteRead(int16_t readCode) {
  if (readCode == 0) emptyWakes_ = 0;
  else if (woke_ && ++emptyWakes_ >= 2) useFd_ = false;
}

void ReplyWait::Wait(int waitMs) { woke_ = WaitForBytes(useFd_ ? fd_ : -1, waitMs); }

QString FramePayload(const QString& text) {
  const qsizetype dollar = text.indexOf(QLatin1Char('$'));
  const qsizetype star = text.lastIndexOf(QLatin1Char('*'));
  if (dollar < 0 || star < 0 || star <= dollar) return {};
  return text.mid(dollar + 1, star - dollar - 1);
}

int16_t FrameChecksum(const QString& text) {
  int sum = 0;
  // One byte per character: Latin-1 keeps the wire's bytes as they are.
  for (const char c : FramePayload(text).toLatin1()) sum ^= static_cast<unsigned char>(c);
  return static_cast<int16_t>(sum);
}

int32_t HexToLong(const QString& text, bool* ok) {
  QString digits = text;
  if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) digits = digits.mid(2);
  bool good = digits.size() <= 8;
  uint32_t value = 0;
  for (const QChar c : digits) {
    const int d = HexDigitValue(c);
    if (d < 0) {
      good = false;
      break;
    }
    value = value * 16 + static_cast<uint32_t>(d);
  }
  if (ok) *ok = good;
  // Eight digits with the top bit set read as a negative 32-bit value.
  return good ? static_cast<int32_t>(value) : 0;
}

QString BuildFrame(const QString& commandText) {
  const QString hex = mNumberConversion::ToHex(FrameChecksum(commandText));
  return commandText + hex + QStringLiteral("\r\n");
}

bool CheckReplyChecksum(const ChargerLink& link) {
  const int16_t sum = FrameChecksum(link.RxText);
  const qsizetype star = link.RxText.lastIndexOf(QLatin1Char('*'));
  if (star < 0) return false;
  QString field = link.RxText.mid(star + 1);
  // The field's last two characters are taken to be the reply's CR LF.
  if (field.size() > 2) field.chop(2);
  QString digits;
  for (const QChar c : field) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) digits += c;
  }
  bool readable = true;
  const int32_t value = HexToLong(digits, &readable);
  return readable && value == sum;
}

bool USB_ReadIn(ChargerLink& link) {
  link.RxText.clear();
  QElapsedTimer clock;
  clock.start();
  ReplyWait wait(link.Handle);
  qint64 crAtMs = -1;

  for (;;) {
    int32_t count = 0;
    QString text;
    const int16_t code = mD2XX::FTReadIn(link.Handle, count, text);
    if (code == 1) {
      link.CommErr = kTrue;
      ReportFailure(link, QStringLiteral("USB_ReadIn - USB Read error"));
      return false;
    }
    if (code == 0) link.RxText += text.left(count);
    wait.NoteRead(code);
    const qint64 elapsedMs = clock.elapsed();

    if (crAtMs < 0 && link.RxText.contains(QLatin1Char('\r'))) {
      crAtMs = elapsedMs;
      link.RespTimeMs = static_cast<int32_t>(qRound64(clock.nsecsElapsed() / 1e6));
    }
    if (crAtMs >= 0) {
      // A CR that came alone may have its LF in the adapter's next transfer:
      // without it the checksum field would lose a digit. Wait for it a few
      // character times, never past the time-out.
      const bool lfPending = link.RxText.indexOf(QLatin1Char('\r')) == link.RxText.size() - 1;
      const qint64 lfDeadline = qMin<qint64>(crAtMs + kLfAfterCrWaitMs, link.TimeoutMs);
      if (!lfPending || elapsedMs >= lfDeadline) return true;
      wait.Wait(static_cast<int>(lfDeadline - elapsedMs));
      continue;
    }
    // The time-out needs strictly more than TimeoutMs.
    if (elapsedMs > link.TimeoutMs) {
      link.TimeoutErr = kTrue;
      ReportFailure(link, QStringLiteral("USB_ReadIn - USB Timeout error"));
      return false;
    }
    wait.Wait(static_cast<int>(link.TimeoutMs - elapsedMs + 1));
  }
}

void ClearTransferState(ChargerLink& link) {
  link.TimeoutErr = kFalse;
  link.MaxRetryErr = kFalse;
  link.CommErr = kFalse;
  link.ChecksumErr = kFalse;
  link.ErrMsg.clear();
  link.RxText.clear();
  link.RespTimeMs = 0;
}

void AppendErrMsg(ChargerLink& link, const QString& text) {
  if (!link.ErrMsg.isEmpty()) link.ErrMsg += QStringLiteral(" - ");
  link.ErrMsg += text;
}

bool USB_SendOut(ChargerLink& link) {
  ClearTransferState(link);
  int attempts = 0;
  for (;;) {
    if (!mD2XX::FTSendOut(link.Handle, link.TxFrame)) {
      link.CommErr = kTrue;
      ReportFailure(link, QStringLiteral("USB_SendOut - USB Write error"));
      return false;
    }
    if (USB_ReadIn(link)) {
      // "$CKS_ERROR" and "Chech..." are the charger's resend notices.
      const bool usable = !link.RxText.startsWith(QLatin1String("$CKS_ERROR")) &&
                          !link.RxText.startsWith(QLatin1String("Chech")) &&
                          link.RxText.startsWith(QLatin1Char('$'));
      if (usable) return true;
    }
    if (link.CommErr || link.TimeoutErr) return false;
    if (++attempts >= kMaxAttempts) {
      link.MaxRetryErr = kTrue;
      ReportFailure(link, QStringLiteral("USB_SendOut - Maximum retry exceeded!"));
      return false;
    }
  }
}

}  // namespace mQXProtocol
