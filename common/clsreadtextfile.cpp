#include "common/clsreadtextfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <bitset>

namespace {

// Classic file error numbers, so that callers comparing them keep meaning.
constexpr qint16 kErrBadFileName = 52;
constexpr qint16 kErrFileNotFound = 53;
constexpr qint16 kErrTooManyFiles = 67;
constexpr qint16 kErrPermissionDenied = 70;
constexpr qint16 kErrPathFileAccess = 75;
constexpr qint16 kErrPathNotFound = 76;

const QChar kFormFeed(12);

// File numbers 1 to 511 in use by the open readers of this process.
std::bitset<512>& UsedFileNumbers() {
  static std::bitset<512> used;
  return used;
}

qint16 TakeFreeFileNumber() {
  auto& used = UsedFileNumbers();
  for (std::size_t n = 1; n < used.size(); ++n) {
    if (!used.test(n)) {
      used.set(n);
      return static_cast<qint16>(n);
    }
  }
  return 0;
}

void ReleaseFileNumber(qint16 number) {
  if (number > 0 && static_cast<std::size_t>(number) < UsedFileNumbers().size())
    UsedFileNumbers().reset(static_cast<std::size_t>(number));
}

qint16 ErrorNumberOf(const QFile& file) {
  switch (file.error()) {
    case QFileDevice::PermissionsError:
      return kErrPermissionDenied;
    case QFileDevice::NoError:
      return 0;
    default:
      return kErrPathFileAccess;
  }
}

// Blank: nothing left once the blanks at both ends are gone.
bool IsBlank(const QString& line) {
  return std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c == u' '; });
}

void RemoveLeadingBlanks(QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text.at(i) == u' ') ++i;
  text.remove(0, i);
}

void RemoveTrailingBlanks(QString& text) {
  qsizetype n = text.size();
  while (n > 0 && text.at(n - 1) == u' ') --n;
  text.truncate(n);
}

void ProcessPendingEvents() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

}  // namespace

clsReadTextFile::~clsReadTextFile() { cfCloseFile(); }

qint16 clsReadTextFile::cfOpenFile() {
  cfCloseFile();
  ChannelNumber_ = TakeFreeFileNumber();
  if (ChannelNumber_ == 0) return kErrTooManyFiles;

  qint16 error = 0;
  const QFileInfo info(FileName_);
  if (FileName_.isEmpty()) {
    error = kErrBadFileName;
  } else if (!info.exists()) {
    if (!info.absoluteDir().exists()) {
      error = kErrPathNotFound;
    } else {
      QFile create(FileName_);
      if (!create.open(QIODevice::WriteOnly)) error = ErrorNumberOf(create);
    }
  }
  if (error == 0) {
    file_.setFileName(FileName_);
    if (!file_.open(QIODevice::ReadOnly)) {
      error = QFileInfo::exists(FileName_) ? ErrorNumberOf(file_) : kErrFileNotFound;
      if (error == 0) error = kErrPathFileAccess;
    }
  }
  if (error != 0) {
    ReleaseFileNumber(ChannelNumber_);
    return error;
  }
  decoder_.resetState();
  BytesLeft_ = file_.size();
  return 0;
}

void clsReadTextFile::cfCloseFile() {
  if (!file_.isOpen()) return;
  file_.close();
  ReleaseFileNumber(ChannelNumber_);
}

void clsReadTextFile::FillReadBuffer(qint64 minChars) {
  if (!EndOfFile_) {
    const qint64 capacity = std::max<qint64>(BufferSize_, 1);
    const qint64 n = std::min(std::max(capacity - LeftOver_.size(), minChars), BytesLeft_);
    if (n > 0) {
      const QByteArray bytes = file_.isOpen() ? file_.read(n) : QByteArray();
      // A file cut short under us ends the reading instead of looping on it.
      BytesLeft_ = bytes.size() < n ? 0 : BytesLeft_ - n;
      QString chunk = decoder_.decode(bytes);
      if (StripNulls_) RemoveNulls(chunk);
      LeftOver_ += chunk;
    }
  }
  if (BytesLeft_ == 0 && LeftOver_.isEmpty() && NextLine_.isEmpty()) EndOfFile_ = true;
  ProcessPendingEvents();
}

void clsReadTextFile::DetectLineDelimiter() {
  // A CR in the last place may be the first half of a CR LF still in the
  // file; once the file is read to its end nothing can follow it.
  const qsizetype limit = BytesLeft_ == 0 ? LeftOver_.size() : LeftOver_.size() - 1;
  const qsizetype crlf = LeftOver_.indexOf(u"\r\n");
  const qsizetype lf = LeftOver_.indexOf(u'\n');
  const qsizetype cr = LeftOver_.indexOf(u'\r');
  qsizetype best = -1;
  auto consider = [&](qsizetype pos, qsizetype end, const char* delimiter) {
    if (pos >= 0 && pos < end && (best < 0 || pos < best)) {
      best = pos;
      LineDelimiter_ = QString::fromLatin1(delimiter);
    }
  };
  consider(crlf, LeftOver_.size() - 1, "\r\n");
  // An LF cannot be the start of a longer delimiter.
  consider(lf, LeftOver_.size(), "\n");
  consider(cr, limit, "\r");
}

void clsReadTextFile::SplitNextLine() {
  FillReadBuffer();
  bufferAtLineStart_ = true;
  if (FixedWidthLineLength_ > 0) {
    NextLine_ = LeftOver_.left(FixedWidthLineLength_);
    LeftOver_.remove(0, FixedWidthLineLength_);
    nextLineEnd_.clear();
    return;
  }
  // A buffer that ends on a CR may hold the first half of a CR LF: take one
  // more character so the pair is neither split nor mistaken for a lone CR.
  if (LeftOver_.endsWith(u'\r') && BytesLeft_ > 0) FillReadBuffer(1);
  if (LineDelimiter_.isEmpty()) DetectLineDelimiter();
  const qsizetype delimiter = LineDelimiter_.isEmpty() ? -1 : LeftOver_.indexOf(LineDelimiter_);
  const qsizetype formFeed = LeftOver_.indexOf(kFormFeed);
  if (delimiter < 0 && formFeed < 0) {
    NextLine_ = LeftOver_;
    LeftOver_.clear();
    nextLineEnd_.clear();
  } else if (delimiter >= 0 && (formFeed < 0 || delimiter <= formFeed)) {
    NextLine_ = LeftOver_.left(delimiter);
    LeftOver_.remove(0, delimiter + LineDelimiter_.size());
    nextLineEnd_ = LineDelimiter_;
  } else {
    NextLine_ = LeftOver_.left(formFeed);
    LeftOver_.remove(0, formFeed + 1);
    nextLineEnd_ = kFormFeed;
  }
}

void clsReadTextFile::RemoveNulls(QString& text) { text.remove(QChar(0)); }

void clsReadTextFile::KeepAlphaNumerics(QString& text) {
  text.removeIf([](QChar c) { return c.unicode() < 32 || c.unicode() > 126; });
}

void clsReadTextFile::ApplyLineOptions(QString& line) const {
  if (StripLeadingSpaces_) RemoveLeadingBlanks(line);
  if (StripTrailingSpaces_) RemoveTrailingBlanks(line);
  if (OnlyAlphaNumericCharacters_) KeepAlphaNumerics(line);
}

void clsReadTextFile::csGetALine() {
  PreviousLine_ = Text_;
  if (!lookAheadReady_) {
    lookAheadReady_ = true;
    SplitNextLine();
  }
  for (;;) {
    TakeLine(NextLine_);
    if (!(NoBlankLines_ && IsBlank(Text_)) || EndOfFile_) break;
  }
}

void clsReadTextFile::TakeLine(const QString& line) {
  Text_ = line;
  if (!(CountOnlyNonBlankLines_ && IsBlank(Text_))) ++LinesRead_;
  ApplyLineOptions(Text_);
  SplitNextLine();
}

void clsReadTextFile::csFindLine(const QString& strStringToFind, bool bolIgnoreCase) {
  const Qt::CaseSensitivity cs = bolIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
  if (Text_.isEmpty()) csGetALine();
  while (!Text_.contains(strStringToFind, cs) && !EndOfFile_) csGetALine();
}

qsizetype clsReadTextFile::LineBreakEnd(QStringView text) const {
  qsizetype end = text.lastIndexOf(kFormFeed);
  if (end >= 0) ++end;
  if (!LineDelimiter_.isEmpty()) {
    const qsizetype delimiter = text.lastIndexOf(LineDelimiter_);
    if (delimiter >= 0) end = std::max(end, delimiter + LineDelimiter_.size());
  }
  return end;
}

qsizetype clsReadTextFile::LineStartBefore(qsizetype pos) const {
  const qsizetype start = LineBreakEnd(QStringView(LeftOver_).left(pos));
  if (start >= 0) return start;
  return bufferAtLineStart_ ? 0 : pos;
}

void clsReadTextFile::KeepSearchTail(qsizetype needleLength) {
  qsizetype keepFrom = std::max<qsizetype>(0, LeftOver_.size() - needleLength);
  bool atLineStart = false;
  if (FixedWidthLineLength_ <= 0) {
    // The start of the line in progress is kept too while it is short enough
    // to leave room for the refill, so that a match there comes back whole.
    if (LineDelimiter_.isEmpty()) DetectLineDelimiter();
    const qsizetype lineStart = LineBreakEnd(LeftOver_);
    const qint64 capacity = std::max<qint64>(BufferSize_, 1);
    if (lineStart >= 0 && lineStart <= keepFrom && LeftOver_.size() - lineStart <= capacity / 2) {
      keepFrom = lineStart;
      atLineStart = true;
    }
  }
  if (keepFrom > 0) {
    LeftOver_.remove(0, keepFrom);
    bufferAtLineStart_ = atLineStart;
  }
}

void clsReadTextFile::csFindInFile(const QString& strStringToFind, bool bolIgnoreCase) {
  const Qt::CaseSensitivity cs = bolIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
  const QString previous = Text_;
  // The look-ahead line is the first of the rest of the file: it goes back
  // into the buffer so that the search sees it.
  if (lookAheadReady_ && !(NextLine_.isEmpty() && nextLineEnd_.isEmpty()))
    LeftOver_.prepend(NextLine_ + nextLineEnd_);
  NextLine_.clear();
  nextLineEnd_.clear();
  Text_.clear();
  FillReadBuffer();

  qsizetype match = LeftOver_.indexOf(strStringToFind, 0, cs);
  while (match < 0 && BytesLeft_ > 0) {
    // The tail stays so that a match across two buffers is still found.
    KeepSearchTail(strStringToFind.size());
    const qint64 bytesBefore = BytesLeft_;
    FillReadBuffer(1);
    if (BytesLeft_ == bytesBefore) break;  // nothing more can be read (EndOfFile set by hand)
    match = LeftOver_.indexOf(strStringToFind, 0, cs);
  }
  if (match < 0) {
    Text_.clear();
    NextLine_.clear();
    LeftOver_.clear();
    EndOfFile_ = true;
    return;
  }

  QString head;
  if (FixedWidthLineLength_ <= 0) {
    if (LineDelimiter_.isEmpty()) DetectLineDelimiter();
    const qsizetype start = LineStartBefore(match);
    head = LeftOver_.mid(start, match - start);
  }
  LeftOver_.remove(0, match);
  lookAheadReady_ = true;
  SplitNextLine();
  PreviousLine_ = previous;
  TakeLine(head + NextLine_);
}
