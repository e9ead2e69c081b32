// Index terms by what they mean. Other tools write an index of the same
// columns in many ways: names bare or quoted as "x", [x] or `x`, blanks,
// comments, letter case, an explicit ASC, a COLLATE that repeats the
// column's own. The missing-index step compares each term by its column (or
// expression), its collation and its order, so that an index another tool
// made is found whatever its spelling, one that sorts otherwise is not, and
// nothing is added twice.
#include "common/index_terms.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

#include "common/text_case.h"

namespace localdb {

namespace {

// A piece of SQL text, blanks and comments left out.
struct Token {
  enum Kind { Name, String, Other } kind = Other;
  QString text;        // a name unquoted, its ASCII letters small; a string's contents
  bool quoted = false;  // a quoted name is never a keyword
  bool Is(const char* keyword) const { return kind == Name && !quoted && text == QLatin1String(keyword); }
  bool Is(QChar c) const { return kind == Other && text == c; }
};

bool IsNameChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c.unicode() >= 0x80;
}

QList<Token> Tokens(const QString& sql) {
  QList<Token> out;
  const qsizetype n = sql.size();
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
    const QChar next = i + 1 < n ? sql.at(i + 1) : QChar();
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
    } else if (IsNameChar(c)) {
      const qsizetype from = i;
      while (i + 1 < n && IsNameChar(sql.at(i + 1))) ++i;
      out.append(Token{Token::Name, textcase::LowerAscii(sql.mid(from, i - from + 1)), false});
    } else {
      out.append(Token{Token::Other, QString(c), false});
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

// One index term: a column, or an expression as its tokens made alike;
// its collation in capitals, and its order.
struct Term {
  QString column;
  QString expression;
  QString collation;
  bool descending = false;
  bool operator==(const Term& o) const = default;
};

// A term as written: its ASC or DESC and its last COLLATE taken off the end.
// The collation stays empty where none is written.
Term WrittenTerm(QList<Token> tokens) {
  Term term;
  if (!tokens.isEmpty() && (tokens.last().Is("asc") || tokens.last().Is("desc"))) {
    term.descending = tokens.last().Is("desc");
    tokens.removeLast();
  }
  if (tokens.size() >= 3 && tokens.at(tokens.size() - 2).Is("collate") &&
      tokens.last().kind != Token::Other) {
    term.collation = textcase::UpperAscii(tokens.last().text);
    tokens.resize(tokens.size() - 2);
  }
  // "(x)" is the column x, as the engine takes it.
  while (tokens.size() >= 3 && tokens.first().Is(QLatin1Char('(')) && tokens.last().Is(QLatin1Char(')')) &&
         BracketedList(tokens).size() == 1 && BracketedList(tokens).first().size() == tokens.size() - 2) {
    tokens = tokens.mid(1, tokens.size() - 2);
  }
  if (tokens.size() == 1 && tokens.first().kind == Token::Name && !tokens.first().text.isEmpty() &&
      !tokens.first().text.at(0).isDigit()) {
    term.column = tokens.first().text;
    return term;
  }
  for (const Token& t : tokens) {
    if (t.kind == Token::Name) term.expression += QLatin1Char('"') + t.text + QStringLiteral("\" ");
    else if (t.kind == Token::String) term.expression += QLatin1Char('\'') + t.text + QStringLiteral("' ");
    else term.expression += t.text + QLatin1Char(' ');
  }
  return term;
}

// The table's columns as this file has them, each with its own collation.
QHash<QString, QString> ColumnCollations(Connection& conn, const QString& table) {
  QHash<QString, QString> out;
  QList<QVariantList> info, sql;
  conn.Execute(QStringLiteral("PRAGMA table_info(%1)").arg(QuoteName(table)), {}, &info);
  for (const QVariantList& c : info) out.insert(textcase::LowerAscii(c.value(1).toString()), QStringLiteral("BINARY"));
  conn.Execute(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"),
               {table}, &sql);
  for (const QList<Token>& definition : BracketedList(Tokens(sql.value(0).value(0).toString()))) {
    if (definition.isEmpty() || !out.contains(definition.first().text)) continue;
    const Token& name = definition.first();
    if (!name.quoted && (name.Is("constraint") || name.Is("primary") || name.Is("unique") ||
                         name.Is("check") || name.Is("foreign")))
      continue;
    // A COLLATE of the column itself, not one inside a CHECK or DEFAULT.
    int depth = 0;
    for (qsizetype i = 1; i + 1 < definition.size(); ++i) {
      const Token& t = definition.at(i);
      if (t.Is(QLatin1Char('('))) ++depth;
      if (t.Is(QLatin1Char(')'))) --depth;
      if (depth == 0 && t.Is("collate") && definition.at(i + 1).kind != Token::Other)
        out[name.text] = textcase::UpperAscii(definition.at(i + 1).text);
    }
  }
  return out;
}

struct PresentIndex {
  QString name;
  bool unique = false;
  QList<Term> terms;  // none for a partial index, which holds only some rows
};

// The indexes of the table as the file has them: columns, collations and
// orders as the engine reports them, expressions from the text they were
// made with.
QList<PresentIndex> PresentIndexes(Connection& conn, const QString& table) {
  QList<PresentIndex> out;
  QList<QVariantList> list;
  if (!conn.Execute(QStringLiteral("PRAGMA index_list(%1)").arg(QuoteName(table)), {}, &list)) return out;
  for (const QVariantList& ix : list) {
    out.append(PresentIndex{ix.value(1).toString(), ix.value(2).toInt() != 0, {}});
    PresentIndex& present = out.last();
    QList<QVariantList> cols, sql;
    if (ix.value(4).toInt() != 0 ||
        !conn.Execute(QStringLiteral("PRAGMA index_xinfo(%1)").arg(QuoteName(present.name)), {}, &cols))
      continue;
    conn.Execute(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?"),
                 {present.name}, &sql);
    const QList<QList<Token>> written = BracketedList(Tokens(sql.value(0).value(0).toString()));
    for (const QVariantList& c : cols) {
      if (c.value(5).toInt() == 0) continue;  // the row number after the key terms
      Term term;
      const int column = c.value(1).toInt();
      if (column == -2) {
        term.expression = WrittenTerm(written.value(c.value(0).toInt())).expression;
        if (term.expression.isEmpty()) term.expression = QStringLiteral("?");
      } else {
        term.column = column == -1 ? QStringLiteral("rowid") : textcase::LowerAscii(c.value(2).toString());
      }
      term.collation = textcase::UpperAscii(c.value(4).toString());
      term.descending = c.value(3).toInt() != 0;
      present.terms.append(term);
    }
  }
  return out;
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

void AddMissingIndexes(Connection& conn, const TableDef& table) {
  if (table.indexes.isEmpty()) return;
  // Read first: a CREATE INDEX IF NOT EXISTS that would only find the index
  // there would still wait for a file another program is writing.
  const QList<PresentIndex> present = PresentIndexes(conn, table.name);
  const QHash<QString, QString> columns = ColumnCollations(conn, table.name);
  // Indexes and tables share one set of names in a file.
  QList<QVariantList> names;
  conn.Execute(QStringLiteral("SELECT name FROM sqlite_master"), {}, &names);
  for (const IndexDef& ix : table.indexes) {
    QList<Term> wanted;
    bool makeable = true;
    for (const QString& c : ix.columns) {
      Term term = WrittenTerm(Tokens(c));
      if (!term.column.isEmpty()) {
        // An older table without the column gets no index over it.
        makeable = makeable && columns.contains(term.column);
        if (term.collation.isEmpty()) term.collation = columns.value(term.column);
      } else if (term.collation.isEmpty()) {
        term.collation = QStringLiteral("BINARY");  // an expression's, as the engine gives it
      }
      wanted.append(term);
    }
    if (!makeable) continue;
    const auto serves = [&](const PresentIndex& p) {
      return !p.terms.isEmpty() && p.terms == wanted && (p.unique || !ix.unique);
    };
    if (std::any_of(present.begin(), present.end(), serves)) continue;
    const auto taken = [&names](const QString& name) {
      return std::any_of(names.begin(), names.end(), [&name](const QVariantList& n) {
        return n.value(0).toString().compare(name, Qt::CaseInsensitive) == 0;
      });
    };
    QString name = ix.name;
    for (int n = 2; taken(name); ++n) name = ix.name + QStringLiteral("_") + QString::number(n);
    conn.Execute(CreateIndexSql(table, ix, name));
  }
}

}  // namespace localdb
