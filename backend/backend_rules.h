// Rules of the back-end that need no window: its command line, the choice of
// the charger picture and the texts of the aux-port grid.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// Quenta <slot> <adapter serial> [DEBUG [DEBUGFW]]
//
// The words are the program's arguments, each whole: an adapter serial with
// blanks inside is one word (a missing word reads ""). The slot is the number
// at the start of the first word, rounded half to even; a word without one
// gives 0. A slot that does not fit 16 bits reads as -1, which is outside 0
// to 3 like any other wrong slot. The serial is taken as it is, not trimmed.
// The third and fourth words switch their mode when, trimmed and in upper
// case, they read "DEBUG" and "DEBUGFW".
struct BackendCommandLine {
  int16_t Slot = 0;
  QString UsbSerial;
  bool DebugMode = false;
  bool DebugFw = false;
};
BackendCommandLine ParseBackendCommandLine(const QStringList& words);

// Quenta [<options>] [--serial=<serial>] [--] <slot> <serial> [DEBUG [DEBUGFW]]
//
// The program's arguments (without its name) as they are taken apart before
// anything reads them as options: every argument after the first "--" is a
// word, and "--serial=<serial>" gives the serial whole, so that a serial
// that begins with "-" (or one Qt would take, "-reverse") is never an
// option. The arguments before "--" other than "--serial=" go to the
// standard options and to QApplication; those they leave are the first
// words.
struct BackendArguments {
  QList<int> options;  // positions in the arguments, in order
  QStringList words;   // after "--"
  bool hasSerial = false;
  QString serial;      // of "--serial="
};
BackendArguments SplitBackendArguments(const QStringList& arguments);
// The words ParseBackendCommandLine reads: those the options left, then the
// words after "--"; the serial of "--serial=" stands second.
QStringList BackendWords(const BackendArguments& split, const QStringList& leftByOptions);

// The number at the start of a text as a reader of typed numbers takes it:
// blanks and tabs skipped, an optional sign, digits, a decimal point and an
// exponent ("E" or "D"); reading stops at the first character that cannot go
// on. 0 when the text does not start with a number.
double LeadingValue(const QString& text);

// Key of the charger's picture in the window's picture list for a model text;
// "" when the model has no picture of its own (the caller then takes "NOIMG").
QString ChargerPictureKey(const QString& modelText);

// Aux-port grid rows "Voltage", "Current" and "Power". A current of 100 mA or
// less either way shows as no current and no power.
struct AuxTexts {
  QString Voltage;
  QString Current;
  QString Power;
};
AuxTexts AuxStatusTexts(int32_t auxVoltageMv, int32_t auxCurrentMa);

// Default window size for a charger of that many channels, twips.
int32_t DefaultWindowWidthTw(int32_t channelCount);
int32_t DefaultWindowHeightTw(int32_t channelCount);
