// The lowest layer of the charger protocol: the link record, the frame rule
// and the transaction (send, collect the reply, resend on a resend notice).
//
// Wire format of a frame, in both directions:
//   "$" payload "*" two upper-case hex digits CR LF
// where the two digits are the XOR of the payload's character codes.
// Texts hold one character per byte (Latin-1), so a QString round-trips the
// bytes of the wire unchanged.
#pragma once

#include <QString>
#include <cstdint>

namespace mQXProtocol {

// 16-bit Booleans of the link record: 0 false, -1 true; any non-zero value
// reads as true.
constexpr int16_t kTrue = -1;
constexpr int16_t kFalse = 0;

// The state of one back-end's link to its charger; one record per back-end,
// handed by reference to every protocol call.
struct ChargerLink {
  int32_t Handle = 0;           // driver handle of the open adapter
  QString TxFrame;              // complete frame of the current command, CR LF included
  QString RxText;               // everything the last read collected, CR LF and trailing bytes included
  int16_t Silent = kFalse;      // true: link failures show no message box
  int16_t TimeoutErr = kFalse;  // the last read saw no CR before its time-out
  int16_t MaxRetryErr = kFalse; // the attempts of a transaction or command were used up
  int16_t CommErr = kFalse;     // the driver failed a write or a read
  int16_t ChecksumErr = kFalse; // a command got three replies with a wrong checksum
  int16_t WrongCmdErr = kFalse; // the charger refused a command
  int16_t NoBattComm = kFalse;  // the charger could not reach the battery on the channel
  QString ErrMsg;               // last command failure, parts joined by " - "
  int32_t RespTimeMs = 0;       // ms from the start of the last successful read to its CR
  int32_t Mode = 0;             // 0 no charger, 1 board answers directly, 2 control unit
  int16_t TimeoutMs = 0;        // time-out of the next read, ms
  int16_t TimeoutOverrideMs = 0;// > 0: replaces the time-out of parameter reads
  int16_t GatewayOn = kFalse;   // the control unit passes frames straight to one board
};

// Longest frame that is written and longest chunk taken by one read.
constexpr int kLinkBufferSize = 1024;

// Text strictly between the first "$" and the last "*"; empty when either is
// missing or the "*" does not stand after the "$".
QString FramePayload(const QString& text);
// XOR of the character codes of the payload, 0..255; 0 for an empty payload.
int16_t FrameChecksum(const QString& text);
// Value of a hexadecimal text, optionally prefixed "0x"; empty reads as 0.
// A text that is not a hex number of at most 8 digits yields 0 and sets *ok
// to false (when given), so that a checksum field that cannot be read fails.
int32_t HexToLong(const QString& text, bool* ok = nullptr);
// Completes a command text such as "$STATUS*" into its frame: the checksum as
// two upper-case hex digits, then CR LF.
QString BuildFrame(const QString& commandText);
// The checksum field of RxText matches the reply's payload.
bool CheckReplyChecksum(const ChargerLink& link);

// One transaction with TxFrame: at most three writes, one read each; true when
// a usable reply (one that starts with "$" and is no resend notice) is in RxText.
bool USB_SendOut(ChargerLink& link);
// Collects one reply into RxText; used by USB_SendOut only. Waits on the
// adapter's descriptor while the event loop runs, so timers and windows live on.
bool USB_ReadIn(ChargerLink& link);
// Clears the failure flags, ErrMsg, RxText and RespTimeMs before a transaction.
void ClearTransferState(ChargerLink& link);
// Adds a part to ErrMsg, joined to what is there by " - ".
void AppendErrMsg(ChargerLink& link, const QString& text);

// How long USB_ReadIn waits for the LF after a CR that arrived alone: a real
// adapter may hand the two over in separate USB transfers, the second one
// after its latency timer (16 ms unless the port's low-latency flag is set).
// At 9600 baud the LF itself is 1.04 ms behind the CR.
constexpr int kLfAfterCrWaitMs = 20;

// Waits until the descriptor has bytes or waitMs have passed. With an
// application object the wait runs in a local event loop, so window and timer
// events go on; without one (a plain command-line caller) it is a poll().
// A descriptor of -1 means there is nothing to wait on: the wait is then a
// short timer step, so the caller looks at the queue again soon.
// True when the descriptor, not the clock, ended the wait.
bool WaitForBytes(int fd, int waitMs);

// The waits of one reply on the adapter of a handle. A hung-up descriptor (the
// device went away) reads as ready for ever without bringing bytes; after two
// such wake-ups in a row the waits fall back to timer steps instead of spinning.
class ReplyWait {
 public:
  explicit ReplyWait(int32_t handle);
  // Tells the result code of the FTReadIn that followed the last wait.
  void NoteRead(int16_t readCode);
  // WaitForBytes on the descriptor while it is still trusted.
  void Wait(int waitMs);

 private:
  int fd_;
  bool useFd_;
  int emptyWakes_ = 0;
  bool woke_ = false;
};

}  // namespace mQXProtocol
