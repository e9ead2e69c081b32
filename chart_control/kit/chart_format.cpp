// Label and tooltip formats, and the fonts that font file names stand for.
#include <QFileInfo>

#include <cmath>

#include "chart_control/kit/chart_kit.h"

namespace chartkit {

// The lowercased base name without its extension picks the font, so "ArialBD.TTF" matches
// "arialbd". The arialn test must come first: the arial branch below would take "arialnb" too and
// read "nb" as no style. Example: "arialnbi" gives Liberation Sans Narrow, bold (ends "bi") and
// italic (ends "i").
QFont FontFromFile(const QString& fileName, double pointSize) {
  const QString base = QFileInfo(fileName).completeBaseName().toLower();
  QFont font(QStringLiteral("Liberation Sans"));
  if (base == "impact") {
    font.setFamily(QStringLiteral("Liberation Sans Narrow"));
    font.setBold(true);
  } else if (base.startsWith("arialn")) {
    font.setFamily(QStringLiteral("Liberation Sans Narrow"));
    font.setBold(base.endsWith("b") || base.endsWith("bd") || base.endsWith("bi"));
    font.setItalic(base.endsWith("i") && base != "arialn");
  } else {
    QString rest = base;
    if (base.startsWith("times")) {
      font.setFamily(QStringLiteral("Liberation Serif"));
      rest = base.mid(5);
    } else if (base.startsWith("cour")) {
      font.setFamily(QStringLiteral("Liberation Mono"));
      rest = base.mid(4);
    } else if (base.startsWith("arial")) {
      rest = base.mid(5);
    } else {
      // Any other name keeps Liberation Sans, neither bold nor italic.
      rest.clear();
    }
    // Windows' suffixes: bd bold, i italic, bi bold italic.
    font.setBold(rest == "bd" || rest == "bi");
    font.setItalic(rest == "i" || rest == "bi");
  }
  // A size of zero, a negative size or NaN (the comparison fails) becomes 8 points.
  font.setPointSizeF(pointSize > 0 ? pointSize : 8);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

// A null value gives an empty string. Example: 1.25 with 1 decimal scales to 12.5, std::round
// makes 13, giving "1.3"; -1.25 gives "-1.3".
QString FormatNumber(double value, int decimals) {
  if (IsNoValue(value)) return {};
  decimals = std::clamp(decimals, 0, 15);
  const double scale = std::pow(10.0, decimals);
  double rounded = std::round(value * scale) / scale;  // halves away from zero
  // Example: -0.04 with 1 decimal rounds to -0.0, which compares equal to 0 and is replaced by +0,
  // so the text is "0.0".
  if (rounded == 0) rounded = 0;  // no "-0"
  return QString::number(rounded, 'f', decimals);
}

namespace {

// As many decimals as the value needs, up to 10.
QString FormatGeneral(double value) {
  // Example: 2.5 gives "2.5000000000", the zeros are chopped, giving "2.5"; 3 becomes "3." and
  // then "3".
  QString s = FormatNumber(value, 10);
  if (s.contains('.')) {
    while (s.endsWith('0')) s.chop(1);
    if (s.endsWith('.')) s.chop(1);
  }
  return s == "-0" ? QStringLiteral("0") : s;
}

// Arithmetic over numbers: + - * / and brackets, unary minus.
class Expression {
 public:
  explicit Expression(const QString& text) : s_(text) {}
  // Recursive descent: sum handles + and -, product handles * and /, and unary handles signs,
  // brackets and numbers, so "2+3*4" is 14. Text left over, as in "2 3", gives NoValue.
  double parse() {
    const double v = sum();
    skip();
    return pos_ == s_.size() ? v : NoValue;
  }

 private:
  void skip() {
    while (pos_ < s_.size() && s_[pos_].isSpace()) ++pos_;
  }
  double sum() {
    double v = product();
    for (;;) {
      skip();
      if (pos_ < s_.size() && s_[pos_] == '+') { ++pos_; v += product(); }
      else if (pos_ < s_.size() && s_[pos_] == '-') { ++pos_; v -= product(); }
      else return v;
    }
  }
  double product() {
    double v = unary();
    for (;;) {
      skip();
      if (pos_ < s_.size() && s_[pos_] == '*') { ++pos_; v *= unary(); }
      else if (pos_ < s_.size() && s_[pos_] == '/') {
        ++pos_;
        const double d = unary();
        // NaN from a zero divisor carries through all later arithmetic to the result.
        v = d == 0 ? NoValue : v / d;
      } else return v;
    }
  }
  double unary() {
    skip();
    if (pos_ < s_.size() && s_[pos_] == '-') { ++pos_; return -unary(); }
    if (pos_ < s_.size() && s_[pos_] == '+') { ++pos_; return unary(); }
    if (pos_ < s_.size() && s_[pos_] == '(') {
      ++pos_;
      const double v = sum();
      skip();
      if (pos_ < s_.size() && s_[pos_] == ')') ++pos_;
      else return NoValue;
      return v;
    }
    const qsizetype start = pos_;
    // A sign belongs to a number only right after e or E, so "1e-3" is one number, while in "2-1"
    // the minus ends the number and is left for sum.
    while (pos_ < s_.size() && (s_[pos_].isDigit() || s_[pos_] == '.' || s_[pos_] == 'e' ||
                                s_[pos_] == 'E' ||
                                ((s_[pos_] == '-' || s_[pos_] == '+') && pos_ > start &&
                                 (s_[pos_ - 1] == 'e' || s_[pos_ - 1] == 'E'))))
      ++pos_;
    bool ok = false;
    const double v = s_.mid(start, pos_ - start).toDouble(&ok);
    return ok ? v : NoValue;
  }

  QString s_;
  qsizetype pos_ = 0;
};

QString FillField(const QString& field, double value, double x);

// Replaces each {..} in `text` (nested braces allowed) through FillField.
QString FillAll(const QString& text, double value, double x) {
  QString out;
  qsizetype i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      out += text[i++];
      continue;
    }
    // Depth counting finds the matching close, so "{={x}/60|1}" is one field with "{x}" inside it.
    // A '}' outside any field is copied like any other character.
    int depth = 0;
    qsizetype j = i;
    for (; j < text.size(); ++j) {
      if (text[j] == '{') ++depth;
      else if (text[j] == '}' && --depth == 0) break;
    }
    if (j >= text.size()) {  // unclosed: written as it stands
      out += text.mid(i);
      break;
    }
    out += FillField(text.mid(i + 1, j - i - 1), value, x);
    i = j + 1;
  }
  return out;
}

QString FillField(const QString& field, double value, double x) {
  // The decimals follow the last '|' outside nested braces.
  qsizetype bar = -1;
  int depth = 0;
  // Only a bar at depth 0 counts: in "={value|2}*2|1" the "|2" belongs to the nested field.
  for (qsizetype k = 0; k < field.size(); ++k) {
    if (field[k] == '{') ++depth;
    else if (field[k] == '}') --depth;
    else if (field[k] == '|' && depth == 0) bar = k;
  }
  const QString expr = bar < 0 ? field : field.left(bar);
  double v = NoValue;
  if (expr.startsWith('=')) {
    // Nested fields are filled first and the text is then parsed. Example: with x 120, "={x}/60"
    // becomes "120/60", which is 2, and spec "1." prints "2.0". A null nested field fills as empty
    // text, so the expression fails.
    v = Expression(FillAll(expr.mid(1), value, x)).parse();
  } else if (expr.trimmed() == "value") {
    v = value;
  } else if (expr.trimmed() == "x") {
    v = x;
  } else {
    return '{' + field + '}';  // a field the kit does not know stays as written
  }
  // A null value, a failed expression or a division by zero writes nothing.
  if (IsNoValue(v)) return {};
  if (bar < 0) return FormatGeneral(v);
  QString spec = field.mid(bar + 1).trimmed();
  if (spec.endsWith('.')) spec.chop(1);
  bool ok = false;
  // A spec that is not an integer, such as "abc", falls back to the general form; FormatNumber
  // clamps a negative count to 0.
  const int decimals = spec.toInt(&ok);
  return ok ? FormatNumber(v, decimals) : FormatGeneral(v);
}

}  // namespace

// The format is scanned once: text that a field produces is not searched again for braces.
QString FormatFields(const QString& format, double value, double x) {
  return FillAll(format, value, x);
}

}  // namespace chartkit
