/*
 * Tests clsReadTextFile against small files written into a temporary folder: line-end detection,
 * the reading options, how the buffer size shapes lines and searches, open errors, and the
 * searches csFindInFile and csFindLine. Most tests run a table of cases in a loop, with
 * SCOPED_TRACE naming the case that fails. Each case gets a fresh reader whose options are set
 * before cfOpenFile.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "common/clsreadtextfile.h"

namespace {

class TextReaderTest : public ::testing::Test {
 protected:
  // QFile's WriteOnly truncates, so every case of a table can reuse "fixture.txt" without text
  // left over from the case before.
  QString WriteFixture(const QByteArray& content, const QString& name = "fixture.txt") {
    const QString path = dir_.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
  }

  // Every line up to the end; the call that sets EndOfFile returns no line.
  static QStringList ReadAll(clsReadTextFile& reader) {
    QStringList lines;
    // The guard caps the loop at 100000 lines, so a reader that never sets EndOfFile fails the
    // comparison instead of hanging the test.
    for (int guard = 0; guard < 100000; ++guard) {
      reader.csGetALine();
      if (reader.EndOfFile()) break;
      lines << reader.Text();
    }
    return lines;
  }

  QTemporaryDir dir_;
};

// One table row: the file's bytes, a call that sets reader options before the open, and the lines
// expected in order.
struct LineCase {
  const char* name;
  QByteArray content;
  std::function<void(clsReadTextFile&)> options;
  QStringList expected;
};

TEST_F(TextReaderTest, OptionsAndLineEnds) {
  const auto none = [](clsReadTextFile&) {};
  // The expectations spell out the reader's rules. A form feed also ends a line. Fixed width 10 on
  // 25 characters gives pieces of 10, 10 and 5. A given "|" keeps the empty field between "||".
  // With only printable characters the tabs and control bytes go while the space stays.
  const std::vector<LineCase> cases = {
      {"CR LF detected", "one\r\ntwo\r\nthree\r\n", none, {"one", "two", "three"}},
      {"LF with form feed inside a line", "alpha\nbe\fta\ngamma\n", none,
       {"alpha", "be", "ta", "gamma"}},
      {"CR only, no final break", "a\rb\rc", none, {"a", "b", "c"}},
      {"one line ended by LF", "abc\n", none, {"abc"}},
      {"given delimiter", "a|b||c", [](clsReadTextFile& r) { r.SetLineDelimiter("|"); },
       {"a", "b", "", "c"}},
      {"fixed width 10 on 25 characters", "0123456789abcdefghijKLMNO",
       [](clsReadTextFile& r) { r.SetFixedWidthLineLength(10); },
       {"0123456789", "abcdefghij", "KLMNO"}},
      {"no blank lines", "first\n\n   \n\nsecond\n\n",
       [](clsReadTextFile& r) { r.SetNoBlankLines(true); }, {"first", "second"}},
      {"blank lines kept", "a\n\n  \nb\n", none, {"a", "", "  ", "b"}},
      {"leading and trailing blanks", "  a b  \n\tc \n",
       [](clsReadTextFile& r) {
         r.SetStripLeadingSpaces(true);
         r.SetStripTrailingSpaces(true);
       },
       {"a b", "\tc"}},
      {"only printable characters", QByteArray("\t\tx\x01y\x7f z\n"),
       [](clsReadTextFile& r) { r.SetOnlyAlphaNumericCharacters(true); }, {"xy z"}},
      {"NUL characters stripped", QByteArray("a\0b\nc\0\n", 7),
       [](clsReadTextFile& r) { r.SetStripNulls(true); }, {"ab", "c"}},
      {"lines across buffer boundaries", "abc\ndefg\nhi\njklmn\nop",
       [](clsReadTextFile& r) { r.SetBufferSize(8); }, {"abc", "defg", "hi", "jklmn", "op"}},
      {"CR as the file's last character", "a\rb\r", none, {"a", "b"}},
      {"empty file", "", none, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clsReadTextFile reader;
    reader.SetFileName(WriteFixture(c.content));
    c.options(reader);
    // Zero from cfOpenFile means the file opened; other values are error numbers, such as the 76
    // below.
    ASSERT_EQ(reader.cfOpenFile(), 0);
    EXPECT_EQ(ReadAll(reader), c.expected);
    // Once the end is reached Text is empty, so the last line read is not handed out a second
    // time.
    EXPECT_TRUE(reader.Text().isEmpty());
  }
}

TEST_F(TextReaderTest, DetectedDelimiterAndLineBookkeeping) {
  clsReadTextFile reader;
  reader.SetFileName(WriteFixture("one\r\n\r\ntwo\r\n  \r\nthree"));
  // When only non-blank lines are counted, the five lines read give a count of 3. "one", "two" and
  // "three" count; the empty line and the line of two spaces are read but not counted.
  reader.SetCountOnlyNonBlankLines(true);
  ASSERT_EQ(reader.cfOpenFile(), 0);
  reader.csGetALine();
  EXPECT_EQ(reader.LineDelimiter(), "\r\n");
  // NextLine is the look-ahead: right after "one" it holds the empty line that follows.
  EXPECT_EQ(reader.NextLine(), "");
  reader.csGetALine();
  reader.csGetALine();
  EXPECT_EQ(reader.Text(), "two");
  // PreviousLine is the line read just before Text, here the empty one.
  EXPECT_EQ(reader.PreviousLine(), "");
  EXPECT_EQ(ReadAll(reader), QStringList({"  ", "three"}));
  EXPECT_EQ(reader.LinesRead(), 3);
}

TEST_F(TextReaderTest, OpenErrorsAndMissingFile) {
  clsReadTextFile inMissingFolder;
  inMissingFolder.SetFileName(dir_.filePath("no/such/folder/file.txt"));
  // A file inside a folder that does not exist is not created; the open returns 76.
  EXPECT_EQ(inMissingFolder.cfOpenFile(), 76);

  clsReadTextFile unnamed;
  // Without a file name the open fails with some nonzero number.
  EXPECT_NE(unnamed.cfOpenFile(), 0);

  const QString path = dir_.filePath("new.txt");
  clsReadTextFile missing;
  missing.SetFileName(path);
  // A name not yet present in an existing folder opens and creates an empty file; the first read
  // on it sets EndOfFile.
  ASSERT_EQ(missing.cfOpenFile(), 0);
  EXPECT_TRUE(QFile::exists(path));
  EXPECT_GT(missing.ChannelNumber(), 0);
  missing.csGetALine();
  EXPECT_TRUE(missing.EndOfFile());
  missing.cfCloseFile();
  // The second close runs on a reader that is already closed; the test asks only that the call
  // returns.
  missing.cfCloseFile();
}

TEST_F(TextReaderTest, OpenReadersHoldDistinctFileNumbers) {
  clsReadTextFile a, b;
  a.SetFileName(WriteFixture("x", "a.txt"));
  b.SetFileName(WriteFixture("y", "b.txt"));
  ASSERT_EQ(a.cfOpenFile(), 0);
  ASSERT_EQ(b.cfOpenFile(), 0);
  // Two readers open at the same time get different channel numbers.
  EXPECT_NE(a.ChannelNumber(), b.ChannelNumber());
}

// A numbered file of lines "line 0000 ..." far larger than the buffer.
QByteArray NumberedLines(int count) {
  QByteArray data;
  for (int i = 0; i < count; ++i)
    data += QByteArray("line ") + QByteArray::number(i).rightJustified(4, '0') +
            " some padding text\r\n";
  return data;
}

TEST_F(TextReaderTest, FindInFileSearchesBufferByBuffer) {
  struct FindCase {
    const char* name;
    QString needle;
    bool ignoreCase;
    QString expectedText;
    QString expectedFollowing;
  };
  // A needle that is only part of a line still returns the whole line. The next csGetALine then
  // continues with the line after the match.
  const std::vector<FindCase> cases = {
      {"past the first buffer", "line 0187", false, "line 0187 some padding text",
       "line 0188 some padding text"},
      {"part of a line, whole line back", "0150 some", false, "line 0150 some padding text",
       "line 0151 some padding text"},
      {"ignoring case", "LINE 0042 SOME", true, "line 0042 some padding text",
       "line 0043 some padding text"},
      {"on the first line", "0000", false, "line 0000 some padding text",
       "line 0001 some padding text"},
  };
  const QString path = WriteFixture(NumberedLines(200));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clsReadTextFile reader;
    reader.SetFileName(path);
    reader.SetBufferSize(64);
    ASSERT_EQ(reader.cfOpenFile(), 0);
    reader.csFindInFile(c.needle, c.ignoreCase);
    EXPECT_EQ(reader.Text(), c.expectedText);
    EXPECT_FALSE(reader.EndOfFile());
    reader.csGetALine();
    EXPECT_EQ(reader.Text(), c.expectedFollowing);
  }
}

TEST_F(TextReaderTest, FindInFileAcrossBuffersAndMisses) {
  // With a 16-character buffer the needle straddles the first refill.
  const QString path = WriteFixture("0123456789abcdefNEEDLE tail\nnext\n");
  clsReadTextFile spanning;
  spanning.SetFileName(path);
  spanning.SetBufferSize(16);
  spanning.SetLineDelimiter("\n");
  ASSERT_EQ(spanning.cfOpenFile(), 0);
  // The first 16 bytes are "0123456789abcdef", so "def" lies in the first buffer and "NEED" in the
  // next.
  spanning.csFindInFile("defNEED", false);
  // The buffer was cut before the match, so the line starts at the match.
  EXPECT_EQ(spanning.Text(), "defNEEDLE tail");
  spanning.csGetALine();
  EXPECT_EQ(spanning.Text(), "next");

  clsReadTextFile miss;
  miss.SetFileName(path);
  miss.SetBufferSize(16);
  ASSERT_EQ(miss.cfOpenFile(), 0);
  // The search is case-sensitive, so "needle" misses "NEEDLE". A miss leaves Text, NextLine and
  // LeftOver empty and sets EndOfFile.
  miss.csFindInFile("needle", false);
  EXPECT_EQ(miss.Text(), "");
  EXPECT_EQ(miss.NextLine(), "");
  EXPECT_EQ(miss.LeftOver(), "");
  EXPECT_TRUE(miss.EndOfFile());

  // End of file set by hand stops the search instead of spinning on the rest.
  clsReadTextFile stopped;
  stopped.SetFileName(path);
  ASSERT_EQ(stopped.cfOpenFile(), 0);
  stopped.SetEndOfFile(true);
  stopped.csFindInFile("tail", false);
  EXPECT_EQ(stopped.Text(), "");
}

// The search takes in the look-ahead line already held in NextLine, so the match on the second
// line is found and PreviousLine becomes "first".
TEST_F(TextReaderTest, FindInFileSeesTheLookAheadLine) {
  clsReadTextFile reader;
  reader.SetFileName(WriteFixture("first\nsecond target\nthird\n"));
  ASSERT_EQ(reader.cfOpenFile(), 0);
  reader.csGetALine();
  ASSERT_EQ(reader.NextLine(), "second target");
  reader.csFindInFile("target", false);
  EXPECT_EQ(reader.Text(), "second target");
  EXPECT_EQ(reader.PreviousLine(), "first");
  reader.csGetALine();
  EXPECT_EQ(reader.Text(), "third");
}

TEST_F(TextReaderTest, FindInFileOnFixedWidthRecords) {
  clsReadTextFile reader;
  reader.SetFileName(WriteFixture("AAAAABBBBBCCCCCDDDDD"));
  reader.SetFixedWidthLineLength(5);
  ASSERT_EQ(reader.cfOpenFile(), 0);
  // The match starts at byte 8, inside the second record. The record returned is the five bytes
  // from there, "BBCCC", and the records after it count from that point, so the next one is
  // "CCDDD" rather than "DDDDD".
  reader.csFindInFile("BBCC", false);
  EXPECT_EQ(reader.Text(), "BBCCC");
  reader.csGetALine();
  EXPECT_EQ(reader.Text(), "CCDDD");
}

TEST_F(TextReaderTest, FindLineStopsAtMatchOrEnd) {
  const QString path = WriteFixture("alpha\nBeta one\ngamma\n");
  clsReadTextFile reader;
  reader.SetFileName(path);
  ASSERT_EQ(reader.cfOpenFile(), 0);
  reader.csFindLine("beta", true);
  EXPECT_EQ(reader.Text(), "Beta one");
  // Searching again returns the same line, so csFindLine begins with the line already in Text
  // rather than the one after it.
  reader.csFindLine("Beta", false);
  EXPECT_EQ(reader.Text(), "Beta one");
  // The case-sensitive "beta" matches no line, so the reader runs to the end and leaves Text
  // empty.
  reader.csFindLine("beta", false);
  EXPECT_TRUE(reader.EndOfFile());
  EXPECT_EQ(reader.Text(), "");
}

// 5000 lines of 29 bytes, 145000 bytes in all, are read through a 512-byte buffer. LeftOver never
// grows past the buffer size, and nothing is left unread at the end.
TEST_F(TextReaderTest, BufferStaysBoundedOnALargeFile) {
  clsReadTextFile reader;
  reader.SetFileName(WriteFixture(NumberedLines(5000)));
  reader.SetBufferSize(512);
  ASSERT_EQ(reader.cfOpenFile(), 0);
  qsizetype largest = 0;
  int lines = 0;
  // Each pass reads first and tests EndOfFile after, because the call that sets EndOfFile returns
  // no line.
  for (reader.csGetALine(); !reader.EndOfFile(); reader.csGetALine()) {
    largest = std::max(largest, reader.LeftOver().size());
    ++lines;
  }
  EXPECT_EQ(lines, 5000);
  EXPECT_LE(largest, 512);
  EXPECT_EQ(reader.BytesLeft(), 0);
}

// Lines longer than the buffer come back in pieces of at most a buffer each;
// no text is lost or repeated and the reading ends.
TEST_F(TextReaderTest, LinesLongerThanTheBufferComeBackInPieces) {
  struct LongCase {
    const char* name;
    QByteArray content;
    QString delimiter;  // given; empty: found in the data
    QString joined;     // every line read, run together
  };
  const std::vector<LongCase> cases = {
      {"first line longer than the buffer, delimiter not yet known", "abcdefghijk\nlm\nn\n", "",
       "abcdefghijklmn"},
      {"a later line longer than the buffer", "ab\ncdefghijklmnop\nq\n", "", "abcdefghijklmnopq"},
      {"no line break at all", "abcdefghijklmnopqrstuvwxyz", "", "abcdefghijklmnopqrstuvwxyz"},
      {"given delimiter never in the data", "abcdefghijklmnop", "\r\n", "abcdefghijklmnop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clsReadTextFile reader;
    reader.SetFileName(WriteFixture(c.content));
    reader.SetBufferSize(4);
    reader.SetLineDelimiter(c.delimiter);
    ASSERT_EQ(reader.cfOpenFile(), 0);
    const QStringList lines = ReadAll(reader);
    EXPECT_EQ(lines.join(QString()), c.joined);
    // Allowing at most one line per content byte bounds the count, so a reader that kept returning
    // empty pieces fails here.
    EXPECT_LT(lines.size(), c.content.size() + 1);
    for (const QString& line : lines) EXPECT_LE(line.size(), 4);
  }
}

// A CR LF that the buffer's end cuts in two still ends one line.
TEST_F(TextReaderTest, CrLfSplitByTheBufferEndsOneLine) {
  struct SplitCase {
    const char* name;
    QString delimiter;  // given; empty: found in the data
  };
  for (const SplitCase& c : {SplitCase{"found in the data", ""}, SplitCase{"given", "\r\n"}}) {
    SCOPED_TRACE(c.name);
    clsReadTextFile reader;
    // With an 8-byte buffer the first buffer ends with "1234567\r" and the "\n" arrives only with
    // the refill. The CR LF must be put together across the refill whether it was detected or
    // given.
    reader.SetFileName(WriteFixture("1234567\r\nnext\r\n1234567\r\nlast\r\n"));
    reader.SetBufferSize(8);
    reader.SetLineDelimiter(c.delimiter);
    ASSERT_EQ(reader.cfOpenFile(), 0);
    // Four lines with no empty line between them show that the split pair was not taken as a CR
    // line end followed by an LF one.
    EXPECT_EQ(ReadAll(reader), QStringList({"1234567", "next", "1234567", "last"}));
  }
}

}  // namespace
