// Texts trimmed the way the system trims them: blanks (spaces) only, so a tab
// or a line break at either end stays part of the text.
#pragma once

#include <QString>

namespace textblanks {

inline QString TrimBlanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text.at(begin) == QLatin1Char(' ')) ++begin;
  while (end > begin && text.at(end - 1) == QLatin1Char(' ')) --end;
  return text.mid(begin, end - begin);
}

}  // namespace textblanks
