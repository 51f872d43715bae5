/*
 * Turns a movie's line-based script into frame calls, reactions, replies, buttons, boxes and text
 * items, and handles the host's XML calls against it. parseScript hands each non-blank, non-# line
 * to parseLine, which either appends to the script or returns a usage text that becomes a numbered
 * error. parseHostCall splits an invoke document into the function name, its arguments re-encoded
 * as XML elements and their plain values. substituteArguments puts the encoded arguments into
 * reaction and reply texts, while applyHostCall uses the plain values to rewrite the texts whose
 * sources name the called function. Because "label", "from" and "each" attach to the last button
 * or text, their order in a script matters.
 */
#include "standins/mirplay/movie_script.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <optional>

namespace mirplay {
namespace {

// Upper bounds for a text line's pixel size and for the number of rows one each source shows.
constexpr int kMaxTextSize = 200;
constexpr int kMaxRows = 100;

// The first word of a text and the rest after the blanks that follow it.
bool splitWord(const QString& text, QString* word, QString* rest) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return false;
  // Any whitespace, not only a space, ends the word, so tabs between fields work.
  const qsizetype space = trimmed.indexOf(QRegularExpression(QStringLiteral("\\s")));
  if (space < 0) {
    *word = trimmed;
    rest->clear();
  } else {
    *word = trimmed.left(space);
    *rest = trimmed.mid(space).trimmed();
  }
  return true;
}

// Consumes count integers from rest and appends them to values, stopping at the first missing or
// non-numeric word.
bool takeInts(QString* rest, int count, QList<int>* values) {
  for (int i = 0; i < count; ++i) {
    QString word;
    if (!splitWord(*rest, &word, rest)) return false;
    bool ok = false;
    values->append(word.toInt(&ok));
    if (!ok) return false;
  }
  return true;
}

// Six hexadecimal digits, RRGGBB.
bool takeColour(QString* rest, quint32* rgb) {
  QString word;
  if (!splitWord(*rest, &word, rest) || word.size() != 6) return false;
  bool ok = false;
  *rgb = word.toUInt(&ok, 16);
  return ok;
}

QString parseLine(const QString& line, MovieScript* script) {
  QString command, rest;
  if (!splitWord(line, &command, &rest)) return {};
  if (command == QLatin1String("frame")) {
    QList<int> values;
    if (!takeInts(&rest, 1, &values) || values[0] < 1 || rest.isEmpty()) return QStringLiteral("frame N CALL");
    script->frameCalls.append({values[0], rest.toUtf8()});
    return {};
  }
  if (command == QLatin1String("on") || command == QLatin1String("reply")) {
    QString function;
    if (!splitWord(rest, &function, &rest) || rest.isEmpty()) return command + QStringLiteral(" NAME TEXT");
    (command == QLatin1String("on") ? script->calls : script->replies).append({function, rest.toUtf8()});
    return {};
  }
  if (command == QLatin1String("button")) {
    QList<int> values;
    quint32 rgb = 0;
    // Short-circuits, so the colour is read only after all five integers, and a call text must
    // follow the colour.
    const bool ok = takeInts(&rest, 5, &values) && takeColour(&rest, &rgb) && !rest.isEmpty();
    if (!ok || values[2] <= 0 || values[3] <= 0) {
      return QStringLiteral("button X Y W H CURSOR RRGGBB CALL");
    }
    script->buttons.append({QRect(values[0], values[1], values[2], values[3]), values[4], rgb, rest.toUtf8()});
    return {};
  }
  if (command == QLatin1String("box")) {
    QList<int> values;
    quint32 rgb = 0;
    if (!takeInts(&rest, 4, &values) || !takeColour(&rest, &rgb) || !rest.isEmpty() || values[2] <= 0 ||
        values[3] <= 0) {
      return QStringLiteral("box X Y W H RRGGBB");
    }
    script->boxes.append({QRect(values[0], values[1], values[2], values[3]), rgb});
    return {};
  }
  if (command == QLatin1String("label")) {
    // A label always belongs to the most recent button, so a label before any button is an error.
    if (script->buttons.isEmpty() || rest.isEmpty()) return QStringLiteral("label TEXT after a button");
    TextItem label;
    label.button = static_cast<int>(script->buttons.size()) - 1;
    label.text = rest;
    script->texts.append(label);
    return {};
  }
  if (command == QLatin1String("text")) {
    QList<int> values;
    TextItem line;
    if (!takeInts(&rest, 3, &values) || !takeColour(&rest, &line.colour) || rest.isEmpty() || values[2] < 1 ||
        values[2] > kMaxTextSize) {
      return QStringLiteral("text X Y SIZE RRGGBB TEXT");
    }
    line.at = QPoint(values[0], values[1]);
    line.size = values[2];
    line.text = rest;
    script->texts.append(line);
    return {};
  }
  if (command == QLatin1String("from")) {
    QString function;
    // The source attaches to the last text item, whether it is a label or a text line.
    if (script->texts.isEmpty() || !splitWord(rest, &function, &rest) || rest.isEmpty()) {
      return QStringLiteral("from NAME TEXT after a label or text");
    }
    TextSource source;
    source.function = function;
    source.pattern = rest;
    script->texts.last().sources.append(source);
    return {};
  }
  if (command == QLatin1String("each")) {
    const QString usage = QStringLiteral("each NAME N ELEMENT MATCH ROWS TEXT after a text line");
    // An each source is refused on a button's label; only a plain text line takes one.
    if (script->texts.isEmpty() || script->texts.last().button >= 0) return usage;
    TextSource source;
    QString match;
    QList<int> argument, rows;
    const bool ok = splitWord(rest, &source.function, &rest) && takeInts(&rest, 1, &argument) &&
                    splitWord(rest, &source.element, &rest) && splitWord(rest, &match, &rest) &&
                    takeInts(&rest, 1, &rows) && !rest.isEmpty();
    // The argument selects $1..$9 and rows runs 1..kMaxRows. The match needs exactly one *, and
    // the element may not contain <, > or / because it is spliced into the tags searched for. For
    // example, match "id=*;" splits into "id=" before the name and ";" after it.
    if (!ok || argument[0] < 1 || argument[0] > 9 || rows[0] < 1 || rows[0] > kMaxRows || match.count(u'*') != 1 ||
        source.element.contains(QRegularExpression(QStringLiteral("[<>/]")))) {
      return usage;
    }
    source.argument = argument[0];
    source.rows = rows[0];
    source.matchBefore = match.section(u'*', 0, 0);
    source.matchAfter = match.section(u'*', 1);
    source.pattern = rest;
    script->texts.last().sources.append(source);
    return {};
  }
  return QStringLiteral("unknown command ") + command;
}

// Lets substitute compare a QByteArray's char and a QString's QChar alike, as one UTF-16 unit.
char16_t unit(char c) { return static_cast<unsigned char>(c); }
char16_t unit(QChar c) { return c.unicode(); }

// Replaces $1..$9 in a text by the items (nothing for a missing one).
template <typename Text, typename Items>
Text substitute(const Text& text, const Items& items) {
  Text out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // 0 past the end, so a trailing $ is copied as written.
    const char16_t next = i + 1 < text.size() ? unit(text[i + 1]) : 0;
    if (unit(text[i]) == u'$' && next >= u'1' && next <= u'9') {
      const qsizetype index = next - u'1';
      // "$2" with only one item adds nothing; "$0" or "$x" fails the test above and is copied
      // unchanged.
      if (index < items.size()) out += items[index];
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// A text as one line: a line break or other control character in it shows
// as a replacement character.
QString oneLine(QString text) {
  for (QChar& c : text) {
    if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
  }
  return text;
}

// The texts between each <element> and the next </element>, as written.
QStringList elementTexts(const QString& document, const QString& element) {
  // A plain text search, not an XML parse: attributes on the open tag and nesting are not
  // recognised. An open tag without a close ends the search.
  const QString open = u'<' + element + u'>', close = QStringLiteral("</") + element + u'>';
  QStringList texts;
  qsizetype from = 0;
  for (;;) {
    const qsizetype start = document.indexOf(open, from);
    if (start < 0) break;
    const qsizetype begin = start + open.size();
    const qsizetype end = document.indexOf(close, begin);
    if (end < 0) break;
    texts.append(document.mid(begin, end - begin));
    from = end + close.size();
  }
  return texts;
}

// A row's text: $@, $# and $* from the row, $1..$9 from the call's values,
// in one pass, so that a name holding "$1" stays as it is.
QString fillRow(const QString& pattern, const QString& name, int place, int count, const QStringList& values) {
  QString out;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar next = i + 1 < pattern.size() ? pattern[i + 1] : QChar();
    if (pattern[i] != u'$') {
      out += pattern[i];
      continue;
    }
    if (next == u'@') {
      out += name;
    } else if (next == u'#') {
      out += QString::number(place);
    } else if (next == u'*') {
      out += QString::number(count);
    } else if (next >= u'1' && next <= u'9') {
      const qsizetype index = next.unicode() - u'1';
      if (index < values.size()) out += values[index];
    } else {
      // Any other $ is copied, and the character after it is handled in the next round as usual.
      out += pattern[i];
      continue;
    }
    // Skips the character after a replaced $.
    ++i;
  }
  return out;
}

}  // namespace

MovieScript parseScript(const QString& text) {
  MovieScript script;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QString error = parseLine(line, &script);
    if (!error.isEmpty()) script.errors.append(QStringLiteral("line %1: %2").arg(i + 1).arg(error));
  }
  return script;
}

QByteArray stringElement(const QString& text) {
  QString escaped = text;
  // A "]]>" inside the text would close the CDATA section early; splitting it across two sections
  // keeps it as plain text.
  escaped.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
  return "<string><![CDATA[" + escaped.toUtf8() + "]]></string>";
}

HostCall parseHostCall(const QByteArray& xml) {
  HostCall call;
  QXmlStreamReader reader(xml);
  QString text;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        // The text is cleared at every start and end tag, so an element's value is only the
        // characters since the last tag.
        text.clear();
        if (reader.name() == QLatin1String("invoke")) {
          call.function = reader.attributes().value(QLatin1String("name")).toString();
        }
        break;
      case QXmlStreamReader::Characters: text += reader.text(); break;
      case QXmlStreamReader::EndElement:
        if (reader.name() == QLatin1String("number")) {
          // Numbers are re-escaped, strings are put back in CDATA and booleans become empty
          // elements, so that a $N in a reaction can drop the argument into another XML call.
          call.arguments.append("<number>" + text.toHtmlEscaped().toUtf8() + "</number>");
          call.values.append(text);
        } else if (reader.name() == QLatin1String("string")) {
          call.arguments.append(stringElement(text));
          call.values.append(text);
        } else if (reader.name() == QLatin1String("true") || reader.name() == QLatin1String("false")) {
          call.arguments.append("<" + reader.name().toUtf8() + "/>");
          call.values.append(reader.name().toString());
        }
        text.clear();
        break;
      default: break;
    }
  }
  // A document that fails to parse leaves valid false, and callFunction then refuses the call.
  call.valid = !reader.hasError();
  return call;
}

QByteArray substituteArguments(const QByteArray& text, const QList<QByteArray>& arguments) {
  return substitute(text, arguments);
}

QString substituteValues(const QString& text, const QStringList& values) { return substitute(text, values); }

QStringList rowsOf(const TextSource& source, const QStringList& values) {
  // The argument is 1-based, so an argument past the call's values gives no rows.
  if (source.argument < 1 || source.argument > values.size()) return {};
  QStringList names;
  for (QString text : elementTexts(values[source.argument - 1], source.element)) {
    // A text must be strictly longer than the match around it, so an empty name is skipped. With
    // "id=" and ";", the text "id=bob;" yields "bob".
    if (text.size() <= source.matchBefore.size() + source.matchAfter.size() || !text.startsWith(source.matchBefore) ||
        !text.endsWith(source.matchAfter)) {
      continue;
    }
    QString name =
        text.mid(source.matchBefore.size(), text.size() - source.matchBefore.size() - source.matchAfter.size());
    names.append(oneLine(name));
  }
  QStringList rows;
  const int count = static_cast<int>(names.size());
  // $* counts every name found, even beyond the shown rows: with 5 names and rows 3, three rows
  // are shown and each has $* as 5.
  for (int i = 0; i < count && i < source.rows; ++i)
    rows.append(fillRow(source.pattern, names[i], i + 1, count, values));
  return rows;
}

QList<int> applyHostCall(MovieScript* script, const HostCall& call) {
  QList<int> changed;
  for (qsizetype i = 0; i < script->texts.size(); ++i) {
    TextItem& item = script->texts[i];
    std::optional<QString> text;
    for (const TextSource& source : item.sources) {
      if (source.function != call.function) continue;
      // Parsing never sets an argument for a from source, so 0 marks one here. Its pattern takes
      // $1..$9 from the plain values and is forced onto one line.
      if (source.argument == 0) {
        text = oneLine(substituteValues(source.pattern, call.values));
        continue;
      }
      const QStringList rows = rowsOf(source, call.values);
      // A later matching source overrides an earlier one, but an each source that finds no rows
      // keeps the earlier result.
      if (!rows.isEmpty()) text = rows.join(u'\n');
    }
    // An unchanged text is not reported, so only real changes are listed.
    if (!text || *text == item.text) continue;
    item.text = *text;
    changed.append(static_cast<int>(i));
  }
  return changed;
}

}  // namespace mirplay
