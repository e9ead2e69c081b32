// Line-by-line reader of a text file of any size through a buffer of fixed
// size: fixed-width records or delimited lines (the delimiter found in the
// data when none is given), with blank, NUL and control-character filtering
// and searches by line or through the rest of the file.
//
// Text is decoded in the locale's encoding as it is read; BufferSize and
// FixedWidthLineLength count decoded characters, BytesLeft counts bytes of
// the file not yet read. The reader keeps one line of look-ahead (NextLine),
// so an instance serves one file.
#pragma once

#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <QtGlobal>

class clsReadTextFile {
 public:
  clsReadTextFile() = default;
  ~clsReadTextFile();
  clsReadTextFile(const clsReadTextFile&) = delete;
  clsReadTextFile& operator=(const clsReadTextFile&) = delete;

  // Options and state; each setter only stores, each getter only returns.
  void SetStripNulls(bool value) { StripNulls_ = value; }
  bool StripNulls() const { return StripNulls_; }
  // Keep only codes 32 to 126 in each line.
  void SetOnlyAlphaNumericCharacters(bool value) { OnlyAlphaNumericCharacters_ = value; }
  bool OnlyAlphaNumericCharacters() const { return OnlyAlphaNumericCharacters_; }
  // > 0: lines are records of this many characters; 0: delimited lines.
  void SetFixedWidthLineLength(qint16 value) { FixedWidthLineLength_ = value; }
  qint16 FixedWidthLineLength() const { return FixedWidthLineLength_; }
  // Empty: found in the data (CR LF, LF or CR, whichever comes first).
  void SetLineDelimiter(const QString& value) { LineDelimiter_ = value; }
  QString LineDelimiter() const { return LineDelimiter_; }
  void SetPreviousLine(const QString& value) { PreviousLine_ = value; }
  QString PreviousLine() const { return PreviousLine_; }
  void SetNextLine(const QString& value) { NextLine_ = value; }
  QString NextLine() const { return NextLine_; }
  void SetCountOnlyNonBlankLines(bool value) { CountOnlyNonBlankLines_ = value; }
  bool CountOnlyNonBlankLines() const { return CountOnlyNonBlankLines_; }
  void SetLinesRead(qint64 value) { LinesRead_ = value; }
  qint64 LinesRead() const { return LinesRead_; }
  void SetStripTrailingSpaces(bool value) { StripTrailingSpaces_ = value; }
  bool StripTrailingSpaces() const { return StripTrailingSpaces_; }
  void SetStripLeadingSpaces(bool value) { StripLeadingSpaces_ = value; }
  bool StripLeadingSpaces() const { return StripLeadingSpaces_; }
  // Skip lines that are blank after the stripping options.
  void SetNoBlankLines(bool value) { NoBlankLines_ = value; }
  bool NoBlankLines() const { return NoBlankLines_; }
  void SetFileName(const QString& value) { FileName_ = value; }
  QString FileName() const { return FileName_; }
  void SetBufferSize(qint32 value) { BufferSize_ = value; }
  qint32 BufferSize() const { return BufferSize_; }
  void SetChannelNumber(qint16 value) { ChannelNumber_ = value; }
  qint16 ChannelNumber() const { return ChannelNumber_; }
  void SetEndOfFile(bool value) { EndOfFile_ = value; }
  bool EndOfFile() const { return EndOfFile_; }
  // The buffer: text read from the file and not yet split into lines.
  void SetLeftOver(const QString& value) { LeftOver_ = value; }
  QString LeftOver() const { return LeftOver_; }
  // The current line.
  void SetText(const QString& value) { Text_ = value; }
  QString Text() const { return Text_; }
  void SetBytesLeft(qint64 value) { BytesLeft_ = value; }
  qint64 BytesLeft() const { return BytesLeft_; }

  // Opens FileName (a missing file is created empty). 0 on success, else a
  // classic file error number: 52 bad file name, 53 not found, 70 permission
  // denied, 75 path/file access error, 76 path not found.
  qint16 cfOpenFile();
  void cfCloseFile();
  // Makes the next line the current one (Text). At the end EndOfFile is set
  // and Text is empty.
  void csGetALine();
  // Reads on from the current line until one contains the text; without a
  // match the reader ends with EndOfFile set.
  void csFindLine(const QString& strStringToFind, bool bolIgnoreCase);
  // Searches the rest of the file buffer by buffer. On a match the whole line
  // holding it becomes Text and reading goes on after it; without one Text,
  // NextLine and LeftOver are empty and EndOfFile is set.
  void csFindInFile(const QString& strStringToFind, bool bolIgnoreCase);

 private:
  void SplitNextLine();
  void FillReadBuffer(qint64 minChars = 0);
  void DetectLineDelimiter();
  static void RemoveNulls(QString& text);
  static void KeepAlphaNumerics(QString& text);
  void ApplyLineOptions(QString& line) const;
  // Makes line the current one: counts it, applies the line options and
  // splits off the next look-ahead line.
  void TakeLine(const QString& line);
  // Index just after the last line break (delimiter or form feed) in text; -1 if none.
  qsizetype LineBreakEnd(QStringView text) const;
  // Start of the line that holds position pos of the buffer, when a line
  // break or the start of a line precedes it there; else pos.
  qsizetype LineStartBefore(qsizetype pos) const;
  // Drops the searched part of the buffer, keeping its last needleLength
  // characters (or the whole line in progress, when short).
  void KeepSearchTail(qsizetype needleLength);

  bool StripNulls_ = false;
  bool OnlyAlphaNumericCharacters_ = false;
  qint16 FixedWidthLineLength_ = 0;
  QString LineDelimiter_;
  QString PreviousLine_;
  QString NextLine_;
  bool CountOnlyNonBlankLines_ = false;
  qint64 LinesRead_ = 0;
  bool StripTrailingSpaces_ = false;
  bool StripLeadingSpaces_ = false;
  bool NoBlankLines_ = false;
  QString FileName_;
  qint32 BufferSize_ = 4096;
  qint16 ChannelNumber_ = 0;
  bool EndOfFile_ = false;
  QString LeftOver_;
  QString Text_;
  qint64 BytesLeft_ = 0;

  // Set on the first line request and never cleared.
  bool lookAheadReady_ = false;
  // What ended NextLine in the file (delimiter, form feed or nothing), so a
  // search can put the look-ahead line back in front of the buffer.
  QString nextLineEnd_;
  // The buffer starts at the start of a line (false once a search has cut it).
  bool bufferAtLineStart_ = true;
  QFile file_;
  QStringDecoder decoder_{QStringDecoder::System};
};
