// Index terms by what they mean. Other tools write an index of the same
// columns in many ways: names bare or quoted as "x", [x], `x` or even 'x',
// blanks, comments, letter case, brackets, an explicit ASC, a COLLATE that
// repeats the column's own. The missing-index step lets the engine itself
// read the column, collation and order of every term: the wanted index is
// made on an empty copy of the table in memory, beside the file's own, and
// PRAGMA index_xinfo of both is compared. Only an expression term needs its
// text, which is read here with the engine's grammar and precedence, so that
// brackets, COLLATEs and spelling that the engine drops are dropped too.
#include "common/index_terms.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "common/text_case.h"

namespace localdb {

namespace {

// A piece of SQL text, blanks and comments left out.
struct Token {
  enum Kind { Name, String, Number, Other } kind = Other;
  QString text;         // a name unquoted, its ASCII letters small; a string's contents; an operator
  bool quoted = false;  // a quoted name is never a keyword
  bool Is(const char* keyword) const { return kind == Name && !quoted && text == QLatin1String(keyword); }
  bool Is(QChar c) const { return kind == Other && text == c; }
  bool IsOperator(const char* op) const { return kind == Other && text == QLatin1String(op); }
};

bool IsNameChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c.unicode() >= 0x80;
}

QList<Token> Tokens(const QString& sql) {
  QList<Token> out;
  const qsizetype n = sql.size();
  const auto at = [&sql, n](qsizetype i) { return i < n ? sql.at(i) : QChar(); };
  // The text up to the closing character, a doubled one standing for itself.
  const auto quoted = [&sql, n](qsizetype& i, QChar close, bool doubled) {
    QString text;
    for (++i; i < n; ++i) {
      if (sql.at(i) == close) {
        if (doubled && i + 1 < n && sql.at(i + 1) == close) {
          text += close;
          ++i;
          continue;
        }
        break;
      }
      text += sql.at(i);
    }
    return text;
  };
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = sql.at(i);
    const QChar next = at(i + 1);
    if (c.isSpace()) continue;
    if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
      while (i < n && sql.at(i) != QLatin1Char('\n')) ++i;
    } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
      const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
      i = end < 0 ? n : end + 1;
    } else if (c == QLatin1Char('\'')) {
      out.append(Token{Token::String, quoted(i, c, true), false});
    } else if (c == QLatin1Char('"') || c == QLatin1Char('`')) {
      out.append(Token{Token::Name, textcase::LowerAscii(quoted(i, c, true)), true});
    } else if (c == QLatin1Char('[')) {
      out.append(Token{Token::Name, textcase::LowerAscii(quoted(i, QLatin1Char(']'), false)), true});
    } else if (c.isDigit() || (c == QLatin1Char('.') && next.isDigit())) {
      // 12, 1.5, .5, 1e-3, 0x1F: one number.
      const qsizetype from = i;
      while (i + 1 < n) {
        const QChar d = sql.at(i + 1);
        const bool sign = (d == QLatin1Char('+') || d == QLatin1Char('-')) &&
                          (sql.at(i) == QLatin1Char('e') || sql.at(i) == QLatin1Char('E')) &&
                          !sql.mid(from, 2).startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
        if (!IsNameChar(d) && d != QLatin1Char('.') && !sign) break;
        ++i;
      }
      out.append(Token{Token::Number, textcase::LowerAscii(sql.mid(from, i - from + 1)), false});
    } else if (IsNameChar(c)) {
      const qsizetype from = i;
      while (i + 1 < n && IsNameChar(sql.at(i + 1))) ++i;
      out.append(Token{Token::Name, textcase::LowerAscii(sql.mid(from, i - from + 1)), false});
    } else {
      // The operators of more than one character, longest first.
      QString op(c);
      for (const char* two : {"->>", "||", "->", "<=", ">=", "<>", "!=", "==", "<<", ">>"}) {
        const QLatin1String candidate(two);
        if (sql.mid(i, candidate.size()) == candidate) {
          op = candidate;
          break;
        }
      }
      i += op.size() - 1;
      out.append(Token{Token::Other, op, false});
    }
  }
  return out;
}

// The token lists between the outermost brackets that follow `from`, split
// at their commas: the terms of an index, the definitions of a table.
QList<QList<Token>> BracketedList(const QList<Token>& tokens, qsizetype from = 0) {
  QList<QList<Token>> items;
  int depth = 0;
  for (qsizetype i = from; i < tokens.size(); ++i) {
    const Token& t = tokens.at(i);
    if (t.Is(QLatin1Char('('))) {
      if (depth++ == 0) {
        items.append(QList<Token>());
        continue;
      }
    } else if (t.Is(QLatin1Char(')'))) {
      if (--depth == 0) break;
    } else if (t.Is(QLatin1Char(',')) && depth == 1) {
      items.append(QList<Token>());
      continue;
    }
    if (depth > 0) items.last().append(t);
  }
  return items;
}

// An expression as the engine's parser builds it, written back with every
// grouping explicit: brackets that group nothing are gone, and the COLLATEs
// that apply to the whole term are told apart from those of an operand.
struct Expression {
  QString text;  // the whole, its COLLATEs included
  QString bare;  // without the COLLATEs applied to the whole (the index term's expression)
};

// Binding strength of the engine's operators, weakest first.
enum Level : int {
  kNone = 0,
  kOr,
  kAnd,
  kNot,
  kEquality,  // = == != <> IS IN LIKE GLOB MATCH REGEXP BETWEEN ISNULL NOTNULL
  kCompare,   // < <= > >=
  kEscape,
  kBits,      // & | << >>
  kAdd,       // + -
  kMultiply,  // * / %
  kConcat,    // || -> ->>
  kCollate,
  kPrefix,    // unary - + ~
};

class ExpressionReader {
 public:
  explicit ExpressionReader(QList<Token> tokens) : tokens_(std::move(tokens)) {}

  // The whole token list as one expression; nothing when it is not one.
  std::optional<Expression> Read() {
    std::optional<Expression> e = Parse(kNone);
    if (!e || pos_ != tokens_.size()) return std::nullopt;
    return e;
  }
  // The names the expression reads as columns, small letters.
  const QStringList& Names() const { return names_; }

 private:
  const Token& Peek(qsizetype ahead = 0) const {
    static const Token end;
    return pos_ + ahead < tokens_.size() ? tokens_.at(pos_ + ahead) : end;
  }
  bool AtEnd() const { return pos_ >= tokens_.size(); }
  bool Take(QChar c) {
    if (!Peek().Is(c)) return false;
    ++pos_;
    return true;
  }
  bool Take(const char* keyword) {
    if (!Peek().Is(keyword)) return false;
    ++pos_;
    return true;
  }
  static Expression Plain(const QString& text) { return Expression{text, text}; }

  // The binary or postfix operator at the present token: its level, or kNone.
  Level LevelHere() const {
    const Token& t = Peek();
    if (t.Is("or")) return kOr;
    if (t.Is("and")) return kAnd;
    if (t.Is("is") || t.Is("in") || t.Is("like") || t.Is("glob") || t.Is("match") || t.Is("regexp") ||
        t.Is("between") || t.Is("isnull") || t.Is("notnull") || t.Is(QLatin1Char('=')) || t.IsOperator("==") ||
        t.IsOperator("!=") || t.IsOperator("<>"))
      return kEquality;
    if (t.Is("not")) {
      const Token& n = Peek(1);
      return n.Is("null") || n.Is("in") || n.Is("like") || n.Is("glob") || n.Is("match") ||
                     n.Is("regexp") || n.Is("between")
                 ? kEquality
                 : kNone;
    }
    if (t.Is(QLatin1Char('<')) || t.Is(QLatin1Char('>')) || t.IsOperator("<=") || t.IsOperator(">="))
      return kCompare;
    if (t.Is(QLatin1Char('&')) || t.Is(QLatin1Char('|')) || t.IsOperator("<<") || t.IsOperator(">>"))
      return kBits;
    if (t.Is(QLatin1Char('+')) || t.Is(QLatin1Char('-'))) return kAdd;
    if (t.Is(QLatin1Char('*')) || t.Is(QLatin1Char('/')) || t.Is(QLatin1Char('%'))) return kMultiply;
    if (t.IsOperator("||") || t.IsOperator("->") || t.IsOperator("->>")) return kConcat;
    if (t.Is("collate")) return kCollate;
    return kNone;
  }

  std::optional<Expression> Parse(Level floor) {
    std::optional<Expression> left = Operand();
    while (left && LevelHere() > floor) left = Operator(*left);
    return left;
  }

  // A list of expressions up to the closing bracket, which is taken.
  std::optional<QStringList> List() {
    QStringList items;
    if (Take(QLatin1Char(')'))) return items;
    do {
      const std::optional<Expression> item = Parse(kNone);
      if (!item) return std::nullopt;
      items << item->text;
    } while (Take(QLatin1Char(',')));
    if (!Take(QLatin1Char(')'))) return std::nullopt;
    return items;
  }

  std::optional<Expression> Operand() {
    if (AtEnd()) return std::nullopt;
    const Token t = tokens_.at(pos_++);
    if (t.kind == Token::Number) return Plain(t.text);
    if (t.kind == Token::String) {
      QString text = t.text;
      return Plain(QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\''));
    }
    if (t.Is(QLatin1Char('('))) {
      // Brackets group and leave nothing of their own, as in the engine.
      std::optional<Expression> inner = Parse(kNone);
      if (!inner || !Take(QLatin1Char(')'))) return std::nullopt;
      return inner;
    }
    if (t.Is(QLatin1Char('-')) || t.Is(QLatin1Char('+')) || t.Is(QLatin1Char('~'))) {
      const std::optional<Expression> operand = Parse(kCollate);
      if (!operand) return std::nullopt;
      return Plain(QLatin1Char('(') + t.text + operand->text + QLatin1Char(')'));
    }
    if (t.kind != Token::Name) return std::nullopt;
    if (t.Is("not")) {
      const std::optional<Expression> operand = Parse(kAnd);
      if (!operand) return std::nullopt;
      return Plain(QStringLiteral("(not ") + operand->text + QLatin1Char(')'));
    }
    if (t.Is("null") || t.Is("true") || t.Is("false") || t.Is("current_time") || t.Is("current_date") ||
        t.Is("current_timestamp"))
      return Plain(t.text);
    if (t.Is("x") && Peek().kind == Token::String)  // a blob, X'0A1B'
      return Plain(QStringLiteral("x'") + tokens_.at(pos_++).text.toLower() + QLatin1Char('\''));
    if (t.Is("cast")) {
      if (!Take(QLatin1Char('('))) return std::nullopt;
      const std::optional<Expression> value = Parse(kNone);
      if (!value || !Take("as")) return std::nullopt;
      QStringList type;
      while (!AtEnd() && !Peek().Is(QLatin1Char(')'))) {
        if (Peek().Is(QLatin1Char('('))) {
          ++pos_;
          const std::optional<QStringList> size = List();
          if (!size) return std::nullopt;
          type << QLatin1Char('(') + size->join(QLatin1Char(',')) + QLatin1Char(')');
        } else {
          type << tokens_.at(pos_++).text;
        }
      }
      if (!Take(QLatin1Char(')'))) return std::nullopt;
      return Plain(QStringLiteral("cast(") + value->text + QStringLiteral(" as ") + type.join(QLatin1Char(' ')) +
                   QLatin1Char(')'));
    }
    if (t.Is("case")) {
      QString text = QStringLiteral("(case");
      if (!Peek().Is("when")) {
        const std::optional<Expression> base = Parse(kNone);
        if (!base) return std::nullopt;
        text += QLatin1Char(' ') + base->text;
      }
      while (Take("when")) {
        const std::optional<Expression> when = Parse(kNone);
        if (!when || !Take("then")) return std::nullopt;
        const std::optional<Expression> then = Parse(kNone);
        if (!then) return std::nullopt;
        text += QStringLiteral(" when ") + when->text + QStringLiteral(" then ") + then->text;
      }
      if (Take("else")) {
        const std::optional<Expression> otherwise = Parse(kNone);
        if (!otherwise) return std::nullopt;
        text += QStringLiteral(" else ") + otherwise->text;
      }
      if (!Take("end")) return std::nullopt;
      return Plain(text + QLatin1Char(')'));
    }
    if (Peek().Is(QLatin1Char('('))) {
      // A function: its name in any case, its arguments.
      ++pos_;
      QString prefix;
      if (Take(QLatin1Char('*'))) {
        if (!Take(QLatin1Char(')'))) return std::nullopt;
        return Plain(t.text + QStringLiteral("(*)"));
      }
      if (Take("distinct")) prefix = QStringLiteral("distinct ");
      const std::optional<QStringList> arguments = List();
      if (!arguments) return std::nullopt;
      return Plain(t.text + QLatin1Char('(') + prefix + arguments->join(QLatin1Char(',')) + QLatin1Char(')'));
    }
    // A name: a column, perhaps after its table's name.
    QString name = t.text;
    while (Peek().Is(QLatin1Char('.')) && Peek(1).kind == Token::Name) {
      pos_ += 2;
      name = tokens_.at(pos_ - 1).text;
    }
    names_ << name;
    return Plain(QLatin1Char('"') + name + QLatin1Char('"'));
  }

  std::optional<Expression> Operator(const Expression& left) {
    const Level level = LevelHere();
    const Token t = tokens_.at(pos_++);
    if (level == kCollate) {
      if (AtEnd() || Peek().kind == Token::Other || Peek().kind == Token::Number) return std::nullopt;
      const QString collation = textcase::UpperAscii(tokens_.at(pos_++).text);
      return Expression{QLatin1Char('(') + left.text + QStringLiteral(" collate ") + collation + QLatin1Char(')'),
                        left.bare};
    }
    QString op = t.text;
    if (op == QLatin1String("==")) op = QStringLiteral("=");
    if (op == QLatin1String("<>")) op = QStringLiteral("!=");
    if (level == kEquality) {
      if (t.Is("isnull") || t.Is("notnull"))
        return Plain(QLatin1Char('(') + left.text + QLatin1Char(' ') + op + QLatin1Char(')'));
      if (t.Is("not") && Take("null")) return Plain(QLatin1Char('(') + left.text + QStringLiteral(" notnull)"));
      if (t.Is("is")) {
        if (Take("not")) op += QStringLiteral(" not");
        if (Take("distinct")) {
          if (!Take("from")) return std::nullopt;
          op += QStringLiteral(" distinct from");
        }
      } else if (t.Is("not")) {
        op = QStringLiteral("not ") + tokens_.at(pos_++).text;
      }
      const QString word = op.section(QLatin1Char(' '), -1);
      if (word == QLatin1String("in")) {
        if (!Take(QLatin1Char('('))) return std::nullopt;
        const std::optional<QStringList> items = List();
        if (!items) return std::nullopt;
        return Plain(QLatin1Char('(') + left.text + QLatin1Char(' ') + op + QStringLiteral(" (") +
                     items->join(QLatin1Char(',')) + QStringLiteral("))"));
      }
      if (word == QLatin1String("between")) {
        const std::optional<Expression> low = Parse(kEquality);
        if (!low || !Take("and")) return std::nullopt;
        const std::optional<Expression> high = Parse(kEquality);
        if (!high) return std::nullopt;
        return Plain(QLatin1Char('(') + left.text + QLatin1Char(' ') + op + QLatin1Char(' ') + low->text +
                     QStringLiteral(" and ") + high->text + QLatin1Char(')'));
      }
      if (word == QLatin1String("like") || word == QLatin1String("glob") || word == QLatin1String("match") ||
          word == QLatin1String("regexp")) {
        const std::optional<Expression> pattern = Parse(kEquality);
        if (!pattern) return std::nullopt;
        QString text = QLatin1Char('(') + left.text + QLatin1Char(' ') + op + QLatin1Char(' ') + pattern->text;
        if (Take("escape")) {
          const std::optional<Expression> escape = Parse(kEscape);
          if (!escape) return std::nullopt;
          text += QStringLiteral(" escape ") + escape->text;
        }
        return Plain(text + QLatin1Char(')'));
      }
    }
    const std::optional<Expression> right = Parse(level);
    if (!right) return std::nullopt;
    return Plain(QLatin1Char('(') + left.text + QLatin1Char(' ') + op + QLatin1Char(' ') + right->text +
                 QLatin1Char(')'));
  }

  QList<Token> tokens_;
  qsizetype pos_ = 0;
  QStringList names_;
};

// One index term as the engine holds it: a column by its number in the
// table (-1 the row number), or an expression (-2) by its text read as
// above; its collation in capitals, and its order.
struct Term {
  int column = -2;
  QString expression;
  QString collation;
  bool descending = false;
  bool operator==(const Term& o) const = default;
};

// What a written term's expression is, and the names it reads as columns;
// its ASC or DESC left out (the engine reports the order).
struct WrittenExpression {
  QString expression;
  QStringList names;
  bool read = false;  // false: not an expression this reader knows; its tokens as they are
};

WrittenExpression ReadWritten(QList<Token> tokens) {
  if (!tokens.isEmpty() && (tokens.last().Is("asc") || tokens.last().Is("desc"))) tokens.removeLast();
  ExpressionReader reader(tokens);
  if (const std::optional<Expression> e = reader.Read()) return {e->bare, reader.Names(), true};
  WrittenExpression out;
  for (const Token& t : tokens) out.expression += t.text + QLatin1Char(' ');
  return out;
}

struct IndexTerms {
  QString name;
  bool unique = false;
  QList<Term> terms;  // none for a partial index, which holds only some rows
};

// The indexes of the table as the engine reports them through conn, for a
// table whose index texts are in the same connection's schema.
std::optional<QList<IndexTerms>> IndexesOf(Connection& conn, const QString& table) {
  QList<IndexTerms> out;
  QList<QVariantList> list;
  if (!conn.Execute(QStringLiteral("PRAGMA index_list(%1)").arg(QuoteName(table)), {}, &list)) return std::nullopt;
  for (const QVariantList& ix : list) {
    out.append(IndexTerms{ix.value(1).toString(), ix.value(2).toInt() != 0, {}});
    IndexTerms& present = out.last();
    if (ix.value(4).toInt() != 0) continue;
    QList<QVariantList> cols, sql;
    if (!conn.Execute(QStringLiteral("PRAGMA index_xinfo(%1)").arg(QuoteName(present.name)), {}, &cols) ||
        !conn.Execute(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?"),
                      {present.name}, &sql))
      return std::nullopt;
    const QList<QList<Token>> written = BracketedList(Tokens(sql.value(0).value(0).toString()));
    for (const QVariantList& c : cols) {
      if (c.value(5).toInt() == 0) continue;  // the row number after the key terms
      Term term;
      term.column = c.value(1).toInt();
      if (term.column == -2) {
        term.expression = ReadWritten(written.value(c.value(0).toInt())).expression;
        if (term.expression.isEmpty()) term.expression = QStringLiteral("?");
      }
      term.collation = textcase::UpperAscii(c.value(4).toString());
      term.descending = c.value(3).toInt() != 0;
      present.terms.append(term);
    }
  }
  return out;
}

// The table's own text in the file; empty when it has no such table.
std::optional<QString> TableText(Connection& conn, const QString& table) {
  QList<QVariantList> rows;
  if (!conn.Execute(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"),
                    {table}, &rows))
    return std::nullopt;
  return rows.value(0).value(0).toString();
}

struct Wanted {
  const IndexDef* index = nullptr;
  QList<Term> terms;
  QString key;  // the index and the table it is made for, for the refusals below
};

// The wanted indexes that the table as the file has it can take, each term
// as the engine reads it there: each is made on an empty copy of the table
// in memory. An index over a column the table lacks is none of them, an
// expression's double-quoted name included (which the engine would take
// for a text constant).
std::optional<QList<Wanted>> WantedIndexes(const QString& tableText, const TableDef& table) {
  QList<Wanted> out;
  if (tableText.isEmpty()) return out;
  Connection copy;
  if (!copy.Open(QStringLiteral(":memory:"), Journal::AsIs, true) || !copy.Execute(tableText)) return std::nullopt;
  QList<QVariantList> info;
  if (!copy.Execute(QStringLiteral("PRAGMA table_info(%1)").arg(QuoteName(table.name)), {}, &info))
    return std::nullopt;
  QSet<QString> columns = {QStringLiteral("rowid"), QStringLiteral("oid"), QStringLiteral("_rowid_")};
  for (const QVariantList& c : info) columns.insert(textcase::LowerAscii(c.value(1).toString()));
  for (qsizetype i = 0; i < table.indexes.size(); ++i) {
    const IndexDef& ix = table.indexes.at(i);
    const QString name = QStringLiteral("wanted_%1").arg(i);
    QStringList expressions;
    bool makeable = true;
    for (const QString& written : ix.columns) {
      const WrittenExpression e = ReadWritten(Tokens(written));
      makeable = makeable && std::all_of(e.names.begin(), e.names.end(),
                                         [&columns](const QString& n) { return columns.contains(n); });
      expressions << e.expression;
    }
    if (!makeable || !copy.Execute(CreateIndexSql(table, ix, name))) continue;
    const std::optional<QList<IndexTerms>> made = IndexesOf(copy, table.name);
    if (!made) return std::nullopt;
    for (const IndexTerms& m : *made) {
      if (m.name != name) continue;
      Wanted w{&ix, m.terms,
               tableText + QLatin1Char('\n') + ix.name + QLatin1Char('\n') + ix.columns.join(QLatin1Char('\n'))};
      for (qsizetype k = 0; k < w.terms.size(); ++k)
        if (w.terms[k].column == -2) w.terms[k].expression = expressions.value(k);
      out.append(w);
    }
  }
  return out;
}

bool Serves(const IndexTerms& present, const Wanted& wanted) {
  return !present.terms.isEmpty() && present.terms == wanted.terms && (present.unique || !wanted.index->unique);
}

// Wanted indexes that this process made once and found still missing after:
// a reading of the terms that differs from the engine's would otherwise add
// one more at every opening. Kept for the life of the process.
QMutex refusedMutex;
QSet<QString>& Refused() {
  static QSet<QString> refused;
  return refused;
}

bool IsRefused(const QString& key) {
  QMutexLocker lock(&refusedMutex);
  return Refused().contains(key);
}

void Refuse(const Wanted& wanted, const QString& path) {
  QMutexLocker lock(&refusedMutex);
  if (Refused().contains(wanted.key)) return;
  Refused().insert(wanted.key);
  std::fprintf(stderr, "index %s of %s was made and not found serving; it was dropped and is not made again\n",
               qPrintable(wanted.index->name), qPrintable(DisplayPath(path)));
}

// What the file lacks of the wanted indexes; nothing when it cannot be read.
std::optional<QList<Wanted>> Missing(Connection& conn, const TableDef& table) {
  const std::optional<QString> text = TableText(conn, table.name);
  if (!text) return std::nullopt;
  const std::optional<QList<Wanted>> wanted = WantedIndexes(*text, table);
  const std::optional<QList<IndexTerms>> present = IndexesOf(conn, table.name);
  if (!wanted || !present) return std::nullopt;
  QList<Wanted> out;
  for (const Wanted& w : *wanted) {
    if (IsRefused(w.key)) continue;
    if (std::none_of(present->begin(), present->end(), [&w](const IndexTerms& p) { return Serves(p, w); }))
      out.append(w);
  }
  return out;
}

// Inside the caller's transaction: makes the missing index under a free
// name and reads the file again; an index that does not then serve is
// dropped again. false when a statement failed.
bool Make(Connection& conn, const TableDef& table, const Wanted& wanted) {
  // Indexes and tables share one set of names in a file.
  QList<QVariantList> names;
  if (!conn.Execute(QStringLiteral("SELECT name FROM sqlite_master"), {}, &names)) return false;
  const auto taken = [&names](const QString& name) {
    return std::any_of(names.begin(), names.end(), [&name](const QVariantList& n) {
      return n.value(0).toString().compare(name, Qt::CaseInsensitive) == 0;
    });
  };
  QString name = wanted.index->name;
  for (int n = 2; taken(name); ++n) name = wanted.index->name + QStringLiteral("_") + QString::number(n);
  if (!conn.Execute(CreateIndexSql(table, *wanted.index, name))) return false;
  const std::optional<QList<IndexTerms>> present = IndexesOf(conn, table.name);
  if (!present) return false;
  if (std::any_of(present->begin(), present->end(), [&wanted](const IndexTerms& p) { return Serves(p, wanted); }))
    return true;
  Refuse(wanted, conn.Path());
  return conn.Execute(QStringLiteral("DROP INDEX %1").arg(QuoteName(name)));
}

// One transaction around work: committed when it succeeds, else rolled back.
bool InTransaction(Connection& conn, const char* begin, const std::function<bool()>& work) {
  if (!conn.Execute(QLatin1String(begin))) return false;
  if (work() && conn.Execute(QStringLiteral("COMMIT"))) return true;
  conn.Execute(QStringLiteral("ROLLBACK"));
  return false;
}

}  // namespace

QString CreateIndexSql(const TableDef& t, const IndexDef& ix, const QString& name) {
  static const QRegularExpression plainName(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*)(?=\\s|$)"));
  QStringList terms;
  for (const QString& c : ix.columns) {
    QString term = c;
    terms.append(term.replace(plainName, QStringLiteral("[\\1]")));
  }
  return QStringLiteral("CREATE %1INDEX IF NOT EXISTS %2 ON %3 (%4)")
      .arg(ix.unique ? QStringLiteral("UNIQUE ") : QString(), QuoteName(name), QuoteName(t.name),
           terms.join(QStringLiteral(", ")));
}

bool AddMissingIndexes(Connection& conn, const TableDef& table, IndexBuild build) {
  if (table.indexes.isEmpty()) return true;
  // Read first, without a transaction: a file that has its indexes is never
  // waited for, nor locked.
  const std::optional<QList<Wanted>> missing = Missing(conn, table);
  if (!missing) return false;
  if (missing->isEmpty()) return true;
  if (build == IndexBuild::AllInOne) {
    // Read again under the lock: another program may have made them meanwhile.
    return InTransaction(conn, "BEGIN EXCLUSIVE", [&] {
      const std::optional<QList<Wanted>> now = Missing(conn, table);
      return now && std::all_of(now->begin(), now->end(), [&](const Wanted& w) { return Make(conn, table, w); });
    });
  }
  bool all = true;
  for (const Wanted& w : *missing) {
    all = InTransaction(conn, "BEGIN IMMEDIATE", [&] {
            const std::optional<QList<Wanted>> now = Missing(conn, table);
            if (!now) return false;
            const auto still = std::find_if(now->begin(), now->end(), [&w](const Wanted& n) { return n.key == w.key; });
            return still == now->end() || Make(conn, table, *still);
          }) && all;
  }
  return all;
}

}  // namespace localdb
