#include "standins/mirplay/movie_script.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace mirplay {
namespace {

// The first word of a text and the rest after the blanks that follow it.
bool splitWord(const QString& text, QString* word, QString* rest) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return false;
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
    QString colour;
    bool ok = takeInts(&rest, 5, &values) && splitWord(rest, &colour, &rest) && !rest.isEmpty();
    const quint32 rgb = ok ? colour.toUInt(&ok, 16) : 0;
    if (!ok || colour.size() != 6 || values[2] <= 0 || values[3] <= 0) {
      return QStringLiteral("button X Y W H CURSOR RRGGBB CALL");
    }
    script->buttons.append({QRect(values[0], values[1], values[2], values[3]), values[4], rgb, rest.toUtf8()});
    return {};
  }
  return QStringLiteral("unknown command ") + command;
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
        text.clear();
        if (reader.name() == QLatin1String("invoke")) {
          call.function = reader.attributes().value(QLatin1String("name")).toString();
        }
        break;
      case QXmlStreamReader::Characters:
        text += reader.text();
        break;
      case QXmlStreamReader::EndElement:
        if (reader.name() == QLatin1String("number")) {
          call.arguments.append("<number>" + text.toHtmlEscaped().toUtf8() + "</number>");
        } else if (reader.name() == QLatin1String("string")) {
          call.arguments.append(stringElement(text));
        } else if (reader.name() == QLatin1String("true")) {
          call.arguments.append("<true/>");
        } else if (reader.name() == QLatin1String("false")) {
          call.arguments.append("<false/>");
        }
        text.clear();
        break;
      default:
        break;
    }
  }
  call.valid = !reader.hasError();
  return call;
}

QByteArray substituteArguments(const QByteArray& text, const QList<QByteArray>& arguments) {
  QByteArray out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const int index = text[i + 1] - '1';
      if (index < arguments.size()) out += arguments[index];
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace mirplay
