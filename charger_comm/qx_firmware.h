// Gateway sessions through a control unit and the firmware upload of a
// charger board or of the control unit itself.
//
// A gateway session makes the control unit pass every frame straight to one
// of its boards (and every reply straight back) until "$HMI_GWAY_STOP*"; a
// board behind a control unit is programmed only through one.
//
// The upload, on the wire:
//   1. the boot-load frame, "$BOOTLO*15" CR LF for a board (direct or through
//      a gateway) or "$HMI_BOOTLO*06" CR LF for the control unit; no reply;
//   2. the Intel HEX file, line by line in blocks of LinesPerBlock lines run
//      together without separators, each block followed by CR LF. The target
//      answers every block with one byte, 0x06 (ACK: next block) or 0x15 (NAK:
//      the same block again, at most three writes of a block). The block that
//      holds the end-of-file record ":00000001FF" is the last and gets no answer.
//   At 9600 baud the port runs with XON/XOFF flow control (XON 0x11, XOFF 0x13):
//   the target holds the line while it writes its flash. Afterwards the port
//   gets its usual set-up back (9600 8N1, no flow control).
//
// While an upload runs, the target is in its boot loader and works only once
// the upload has ended. FirmwareUploadInProgress() tells the rest of the
// back-end so: closing the firmware window or a stop request must wait for it
// (AfterFirmwareUpload), never break the upload off half-way.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "charger_comm/qx_link.h"

namespace mQXProtocol {

// ---- Gateway sessions (qx_gateway.cpp) -------------------------------------

// Opens a gateway session to board 0 or 1 of a control unit and proves that it
// reaches that board: its parameter 1, read the ordinary way, must read the
// same through the gateway (three tries, each after 0.2 s with the quick check,
// else after 8 s; the waits keep the event loop running). False at once, with
// nothing sent, unless the link's Mode is 2. On failure no session is left
// open and ErrMsg ends with "Gateway session not initiated (...)". An open
// session is the caller's to close (HMIGatewayStop).
bool StartGatewaySession(ChargerLink& link, int16_t board, bool quickCheck);

// ---- Firmware upload (qx_firmware.cpp) -------------------------------------

// Where the upload shows how far it is: Max is the file's length in bytes,
// Value the bytes sent so far (never above Max).
class ProgressIndicator {
 public:
  virtual ~ProgressIndicator() = default;
  virtual void SetMax(double max) = 0;
  virtual double Max() const = 0;
  virtual void SetValue(double value) = 0;
};

// A progress indicator that only keeps its two numbers.
class ProgressValues : public ProgressIndicator {
 public:
  void SetMax(double max) override { max_ = max; }
  double Max() const override { return max_; }
  void SetValue(double value) override { value_ = value; }
  double Value() const { return value_; }

 private:
  double max_ = 0;
  double value_ = 0;
};

// Board number of ExecQXBootload that means the control unit itself.
constexpr int16_t kControlUnit = -1;

// Sends the boot-load command that fits the link (a board: Mode 1, or Mode 2
// with a gateway session open; the control unit: Mode 2 without one and
// boardNo kControlUnit), waits for the boot loader (2 s, 1 s in fast mode) and
// uploads fwFile with SendQXFirmware. A board behind a control unit without a
// gateway session is refused with a message box and nothing sent. Also false,
// with nothing sent, while another upload is in progress.
// fastMode: 115200 baud, no flow control, 0.05 s between blocks of several
// lines. The firmware window uses boardNo kControlUnit, no fast mode, one line
// per block.
bool ExecQXBootload(ChargerLink& link, const QString& fwFile, ProgressIndicator& progress,
                    int16_t boardNo, bool fastMode, int16_t linesPerBlock);
// Sets the port up for the transfer, sends fwFile block by block, waits 6 s
// for the target to restart and restores the port. Lines after the end-of-file
// record are never sent. On a failed block the port is restored at once and
// the result is false; the target then stays in its boot loader. False, with
// nothing sent, while another upload runs.
bool SendQXFirmware(ChargerLink& link, const QString& fwFile, ProgressIndicator& progress,
                    bool fastMode, int16_t linesPerBlock);
// Writes the block in TxFrame and waits up to TimeoutMs for its ACK; a NAK
// sends it again. The last block is only written.
bool FWSendOut(ChargerLink& link, bool isLastBlock);

// True from the moment an upload starts (before the boot-load frame is written)
// until it has ended, the target's restart pause and the port's restore
// included.
bool FirmwareUploadInProgress();
// Runs the action at once when no upload is in progress; otherwise once the
// upload has ended, from the event loop (never inside the upload's own waits).
// For the firmware window's close and the back-end's stop request.
void AfterFirmwareUpload(std::function<void()> action);

// Holds FirmwareUploadInProgress() true for its lifetime. The uploads hold
// one; the firmware window may hold one across a whole unit (gateway session,
// upload, gateway stop) so that nothing ends the back-end in between.
class FirmwareUploadGuard {
 public:
  FirmwareUploadGuard();
  ~FirmwareUploadGuard();
  FirmwareUploadGuard(const FirmwareUploadGuard&) = delete;
  FirmwareUploadGuard& operator=(const FirmwareUploadGuard&) = delete;
};

// The full path of a firmware file named in the firmware definitions: the
// name's last path component inside folder (which ends with "/"). "" when the
// name holds no usable file name ("", ".", ".."), so a name from outside can
// never point elsewhere.
QString FirmwareFilePath(const QString& folder, const QString& fileName);

}  // namespace mQXProtocol
