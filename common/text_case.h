// Letter case as the database engine folds it (NOCASE, upper()): the ASCII
// letters only, so "Ä" and "ä", or "ß" and "SS", stay different texts.
// Whatever compares names beside the engine (the fleet window's tree, the
// layer's own mask matching) folds them this way, so that it finds the rows
// the engine finds.
#pragma once

#include <QString>

namespace textcase {

inline QChar UpperAscii(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ? QChar(c.unicode() - 32) : c;
}

inline QString UpperAscii(const QString& text) {
  QString out = text;
  for (QChar& c : out) c = UpperAscii(c);
  return out;
}

// Names of the engine (tables, columns, collations) compare this way too.
inline QString LowerAscii(const QString& text) {
  QString out = text;
  for (QChar& c : out)
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
  return out;
}

}  // namespace textcase
