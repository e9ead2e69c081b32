/*
 * Plays one charger on a pseudo-terminal. Plug opens the pty pair, writes the adapter file and
 * watches the master side. OnReadable cuts the incoming bytes into lines, and HandleLine checks
 * each frame and asks the ChargerModel for the answer, or passes lines meant for a boot loader to
 * HandleBootBlock. Schedule delivers each reply by single-shot timers after its time on a
 * 9600-baud wire. faults_ alters or holds back replies and counters_ records what happened.
 * generation_ rises at every Unplug, so timers set before it write nothing. XON/XOFF from the port
 * is obeyed only while a boot loader runs, and held_ keeps the bytes it holds back.
 */
#include "tools/chargersim/sim_charger.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <utility>
#include <unistd.h>

#include "charger_comm/qx_link.h"

namespace chargersim {

namespace {

constexpr int kBaud = 9600;
constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
// Only the unterminated tail left after all complete lines are cut off is measured against this
// limit.
constexpr int kInboxLimit = 4096; // a line longer than this is noise, not a frame
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
// How long a boot loader holds the line with XOFF while it writes its flash.
constexpr int kFlashWriteMs = 20;

QString Errno(const char* what) { return QStringLiteral("%1: %2").arg(what, strerror(errno)); }

// Lower-case hex digits make the checksum field invalid, which is answered with $CKS_ERROR.
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// For example, 10 gives "0A" and 300 gives "2C" (300 & 0xFF = 44).
QByteArray HexByte(int value) { return QByteArray::number(value & 0xFF, 16).toUpper().rightJustified(2, '0'); }

}  // namespace

// Rounded to the nearest millisecond: 1 byte takes (10000 + 4800) / 9600 = 1 ms, and 12 bytes take
// (120000 + 4800) / 9600 = 13 ms.
int WireTimeMs(int bytes) { return (bytes * kBitsPerByte * 1000 + kBaud / 2) / kBaud; }

SimCharger::SimCharger(const QString& serial, const QString& dir, QObject* parent)
    : QObject(parent), serial_(serial), dir_(dir) {}

// Unplugging here closes the pty and deletes the adapter file when the object goes away.
SimCharger::~SimCharger() { Unplug(); }

QString SimCharger::adapterFilePath() const { return dir_ + "/" + serial_ + ".adapter"; }

bool SimCharger::Plug(QString* why) {
  // A charger that is already plugged keeps its pty and file unchanged.
  if (plugged()) return true;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    *why = Errno("posix_openpt");
    return false;
  }
  char name[128] = {};
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    *why = Errno("pty set-up");
    ::close(master);
    return false;
  }
  // The simulator keeps its own descriptor to the slave, so it stays open whether or not the
  // program under test has the port open.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    *why = Errno("open pty slave");
    ::close(master);
    return false;
  }
  // Raw on the slave side: no echo, no CR/LF translation, 8 data bits.
  termios tio{};
  if (tcgetattr(slave, &tio) == 0) {
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(slave, TCSANOW, &tio);
  }
  // Non-blocking, so that the read loop in OnReadable ends on EAGAIN instead of waiting.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  // Written under another name and renamed, so that whoever watches the
  // folder never reads a half-written adapter file.
  QSaveFile file(adapterFilePath());
  // A failed open or write shows up in commit(), which then leaves no adapter file behind.
  file.open(QIODevice::WriteOnly);
  QString lines = QStringLiteral("tty=%1\ntype=%2\nlocation=%3\npeer=%4\n")
                      .arg(QString::fromLocal8Bit(name))
                      .arg(type_)
                      .arg(location_)
                      .arg(::getpid());
  if (hasUsbSerial_) lines += QStringLiteral("serial=%1\n").arg(usbSerial_);
  if (!control_.isEmpty()) lines += QStringLiteral("control=%1\n").arg(control_);
  file.write(lines.toLocal8Bit());
  // On failure both descriptors are closed, and no member has been changed yet.
  if (!file.commit()) {
    *why = QStringLiteral("cannot write %1: %2").arg(adapterFilePath(), file.errorString());
    ::close(slave);
    ::close(master);
    return false;
  }

  // Members are set only once the file exists, so a failed Plug leaves the charger unplugged.
  masterFd_ = master;
  slaveFd_ = slave;
  // An XOFF and held bytes from an earlier plug must not carry over.
  heldByPort_ = false;
  held_.clear();
  ttyPath_ = QString::fromLocal8Bit(name);
  inbox_.clear();
  notifier_ = new QSocketNotifier(masterFd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
  Log(QStringLiteral("plugged in on %1").arg(ttyPath_));
  return true;
}

void SimCharger::Unplug() {
  if (!plugged()) return;
  // Pending reply and boot-loader timers compare this value and drop their writes.
  ++generation_;
  delete notifier_;
  notifier_ = nullptr;
  ::close(masterFd_);
  ::close(slaveFd_);
  masterFd_ = slaveFd_ = -1;
  // The pty is closed before the file is deleted, the order the help text promises.
  QFile::remove(adapterFilePath());
  Log(QStringLiteral("unplugged (was %1)").arg(ttyPath_));
  ttyPath_.clear();
}

bool SimCharger::Release(QString* why) {
  if (!plugged()) {
    *why = QStringLiteral("%1 is unplugged").arg(serial_);
    return false;
  }
  // Clears exclusive mode on the slave, so that another open of the tty can succeed.
  if (::ioctl(slaveFd_, TIOCNXCL) != 0) {
    *why = Errno("TIOCNXCL");
    return false;
  }
  return true;
}

bool SimCharger::Inject(const QByteArray& bytes, QString* why) {
  if (!plugged()) {
    *why = QStringLiteral("%1 is unplugged").arg(serial_);
    return false;
  }
  // Written at once, with no wire delay, no faults and no flow control.
  WriteAll(bytes);
  return true;
}

void SimCharger::OnReadable() {
  char buf[1024];
  for (;;) {
    // Drains the master until EAGAIN. EINTR also stops the loop, and the notifier fires again
    // later.
    const ssize_t n = ::read(masterFd_, buf, sizeof buf);
    if (n > 0) {
      QByteArray bytes(buf, n);
      // XON and XOFF bytes are flow control only while a boot loader runs. Otherwise they stay in
      // the line as data.
      if (model_.AnyBootLoader()) TakeFlowControl(bytes);
      inbox_.append(bytes);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    // EIO or end of file: nobody can talk to this pty any more.
    notifier_->setEnabled(false);
    break;
  }
  for (;;) {
    // A line ends at whichever comes first, CR or LF. "$A*41\r\n" yields "$A*41", then an empty
    // line between CR and LF, which is skipped.
    const qsizetype end = inbox_.indexOf('\r');
    const qsizetype lf = inbox_.indexOf('\n');
    qsizetype cut = end;
    if (lf >= 0 && (cut < 0 || lf < cut)) cut = lf;
    if (cut < 0) break;
    const QByteArray line = inbox_.left(cut);
    inbox_.remove(0, cut + 1);
    if (!line.isEmpty()) HandleLine(line);
  }
  if (inbox_.size() > kInboxLimit) inbox_.clear();
}

void SimCharger::HandleLine(const QByteArray& raw) {
  Log(QStringLiteral("<- %1").arg(Escape(raw)));
  // Boot-loader lines are taken before any frame check, so they never get $CKS_ERROR.
  if (model_.BootLoaderTakes(raw)) {
    HandleBootBlock(raw);
    return;
  }
  // Noise before the frame's "$" is skipped, as the charger hunts for it.
  const qsizetype dollar = raw.indexOf('$');
  const QByteArray line = dollar >= 0 ? raw.mid(dollar) : raw;
  const qsizetype star = line.lastIndexOf('*');
  // lastIndexOf lets the payload contain "*". The line must end exactly two characters after the
  // star: "$STATUS*4F" has its star at 7 and a size of 10.
  bool good = dollar >= 0 && star > 0 && line.size() == star + 3 && IsUpperHex(line[star + 1]) &&
              IsUpperHex(line[star + 2]);
  if (good) {
    const int sent = line.mid(star + 1, 2).toInt(nullptr, 16);
    // The same FrameChecksum, over the text from "$" through "*", that Schedule uses for replies.
    good = sent == mQXProtocol::FrameChecksum(QString::fromLatin1(line.left(star + 1)));
  }
  // A silent charger still counts good and bad frames but answers neither.
  if (faults_.silent) {
    good ? ++counters_.frames : ++counters_.badFrames;
    return;
  }
  if (!good) {
    ++counters_.badFrames;
    Schedule(Reply{"$CKS_ERROR", false});
    return;
  }
  ++counters_.frames;
  // Only good frames use up resend notices. Each one is answered with $CKS_ERROR instead of the
  // model's reply.
  if (faults_.resendNotices > 0) {
    --faults_.resendNotices;
    Schedule(Reply{"$CKS_ERROR", false});
    return;
  }
  if (!faults_.scripted.isEmpty()) {
    // Scripted text is sent raw: no checksum and no CR LF. The model never sees the frame.
    Schedule(Reply{faults_.scripted.takeFirst(), false, true});
    return;
  }
  // The payload is the text between "$" and "*".
  const std::optional<Reply> reply = model_.Answer(line.mid(1, star - 1));
  if (reply) Schedule(*reply);
}

void SimCharger::HandleBootBlock(const QByteArray& line) {
  ++counters_.hexBlocks;
  // tcgetattr on a pty master reads the slave's settings: the port's own.
  termios tio{};
  // Records, at every block, whether the port has XON/XOFF on with the standard characters. It is
  // a counter value only and does not change any answer.
  if (tcgetattr(masterFd_, &tio) == 0)
    counters_.xonXoff = (tio.c_iflag & IXON) && (tio.c_iflag & IXOFF) && tio.c_cc[VSTART] == kXon &&
                        tio.c_cc[VSTOP] == kXoff;
  // A count of 0 means no more answers. A negative count is never decremented, so it never runs
  // out.
  if (faults_.silent || faults_.bootAnswersLeft == 0) return;
  if (faults_.bootAnswersLeft > 0) --faults_.bootAnswersLeft;
  BootAnswer answer;
  // A forced NAK bypasses BootLoaderBlock, so the block's records are not kept.
  if (faults_.bootNaks > 0) {
    --faults_.bootNaks;
    answer = BootAnswer::Nak;
  } else {
    answer = model_.BootLoaderBlock(line);
  }
  // None is the end-of-file block, which gets no answer.
  if (answer == BootAnswer::None) return;
  ++(answer == BootAnswer::Ack ? counters_.acks : counters_.naks);
  // After one byte time (1 ms) an XOFF goes out, and 20 ms later XON plus ACK or NAK, as a boot
  // loader holds the line while it writes flash.
  const QByteArray last = QByteArray(1, kXon) + (answer == BootAnswer::Ack ? kAck : kNak);
  const quint64 generation = generation_;
  QTimer::singleShot(WireTimeMs(1), Qt::PreciseTimer, this, [this, generation] {
    // Goes through WriteFlow, so an XOFF from the port delays this until the port's XON.
    if (generation == generation_ && plugged()) WriteFlow(QByteArray(1, kXoff));
  });
  QTimer::singleShot(WireTimeMs(1) + kFlashWriteMs, Qt::PreciseTimer, this, [this, generation, last] {
    if (generation == generation_ && plugged()) WriteFlow(last);
  });
}

// Strips XON and XOFF from bytes in place and updates heldByPort_. An XON sends the held bytes at
// once, and exchange empties held_ before the write.
void SimCharger::TakeFlowControl(QByteArray& bytes) {
  QByteArray kept;
  for (const char c : bytes) {
    if (c == kXoff) {
      heldByPort_ = true;
    } else if (c == kXon) {
      heldByPort_ = false;
      if (!held_.isEmpty()) WriteAll(std::exchange(held_, QByteArray()));
    } else {
      kept += c;
    }
  }
  bytes = kept;
}

void SimCharger::WriteFlow(const QByteArray& bytes) {
  // Bytes wait in held_ until an XON arrives. Unplug leaves held_ as it is, and Plug clears it.
  if (heldByPort_) held_ += bytes;
  else WriteAll(bytes);
}

void SimCharger::Schedule(const Reply& reply) {
  QByteArray bytes = reply.text;
  if (reply.framed) {
    int sum = mQXProtocol::FrameChecksum(QString::fromLatin1(bytes));
    // A wrong checksum is the right one plus 1, wrapping at 256: 0xFF becomes 0x00.
    if (faults_.badChecksum) sum = (sum + 1) & 0xFF;
    bytes += HexByte(sum);
  }
  if (!reply.raw) bytes += "\r\n";

  QList<QByteArray> writes{bytes};
  const qsizetype cr = bytes.indexOf("\r\n");
  // The split is at the first CR LF only. The first write ends with CR and the second starts with
  // LF.
  if (faults_.splitCrLf && cr >= 0) writes = {bytes.left(cr + 1), bytes.mid(cr + 1)};

  const quint64 generation = generation_;
  // The first write is due after the delay plus the wire time of that first part. "$CKS_ERROR\r"
  // (11 bytes) leaves at 11 ms, and the LF follows splitGapMs later, at 16 ms by default.
  int at = faults_.delayMs + WireTimeMs(writes[0].size());
  for (int i = 0; i < writes.size(); ++i) {
    if (i > 0) at += faults_.splitGapMs;
    const QByteArray part = writes[i];
    const bool first = i == 0;
    QTimer::singleShot(at, Qt::PreciseTimer, this, [this, part, generation, first] {
      if (generation != generation_ || !plugged()) return;
      // A reply is counted once, when its first part goes out.
      if (first) ++counters_.replies;
      WriteAll(part);
    });
  }
}

void SimCharger::WriteAll(const QByteArray& bytes) {
  Log(QStringLiteral("-> %1").arg(Escape(bytes)));
  // One write, with no retry. On the non-blocking master a short write is only logged.
  const ssize_t n = ::write(masterFd_, bytes.constData(), bytes.size());
  if (n != bytes.size()) Log(QStringLiteral("short write (%1 of %2 bytes)").arg(n).arg(bytes.size()));
}

void SimCharger::Log(const QString& text) const {
  // Frame and reply lines appear only with --verbose. Other messages are always logged.
  if (!verbose_ && (text.startsWith("<- ") || text.startsWith("-> "))) return;
  std::fprintf(stderr, "chargersim: %s: %s\n", qPrintable(serial_), qPrintable(text));
  std::fflush(stderr);
}

// Turns "a\x41\r" into "aA" followed by CR. A trailing backslash, an unknown escape or a bad \x
// makes ok false and returns the bytes decoded so far.
QByteArray Unescape(const QString& text, bool* ok) {
  const QByteArray in = text.toLatin1();
  QByteArray out;
  *ok = true;
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (++i >= in.size()) {
      *ok = false;
      break;
    }
    switch (in[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        bool hexOk = false;
        const int v = in.mid(i + 1, 2).toInt(&hexOk, 16);
        // The escape needs both hex digits present: for "\x4" at the end, i + 2 is past the end,
        // so it fails.
        if (!hexOk || i + 2 >= in.size()) {
          *ok = false;
          return out;
        }
        out += char(v);
        i += 2;
        break;
      }
      default: *ok = false; return out;
    }
  }
  return out;
}

// Not the exact inverse of Unescape: a tab prints as "\x09", and other control or non-ASCII bytes
// print as lower-case "\xHH".
QString Escape(const QByteArray& bytes) {
  QString out;
  for (const char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (uchar(c) < 0x20 || uchar(c) >= 0x7F) out += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    else out += QLatin1Char(c);
  }
  return out;
}

}  // namespace chargersim
