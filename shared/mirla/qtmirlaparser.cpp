/*
 * Turns a host-call XML document into a function name and a list of typed Qt arguments for a
 * meta-call. parse drives a QXmlStreamReader and feeds its start, end and text events to the
 * handlers below, stopping at the first handler that returns false. Known tags are tracked on an
 * element stack. Each closing number, string, true or false element stores its value in the next
 * m_slots entry and appends a QGenericArgument that points at that entry, so the arguments stay
 * usable only while this parser lives and until the next parse.
 */
#include "shared/mirla/qtmirlaparser.h"

#include <QXmlStreamReader>

// The base entry keeps last() valid even with no element open; endElement never pops it.
QtMirlaParser::QtMirlaParser() { m_elementStack.append(UnknownTag); }

bool QtMirlaParser::parse(const QByteArray& document) {
  QXmlStreamReader reader(document);
  bool reading = startDocument();
  while (reading && !reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        reading = startElement(reader.qualifiedName().toString(), reader.attributes());
        break;
      case QXmlStreamReader::EndElement:
        reading = endElement(reader.qualifiedName().toString());
        break;
      case QXmlStreamReader::Characters:
        reading = characters(reader.text().toString());
        break;
      default:
        break;
    }
  }
  // A truncated or malformed document is never dispatched, whatever it held
  // before the fault.
  return reading && !reader.hasError() && m_valid;
}

// Resets every field so one parser can read several documents in turn.
bool QtMirlaParser::startDocument() {
  m_valid = true;
  m_functionName.clear();
  m_arguments.clear();
  m_argumentCount = 0;
  m_elementStack = {UnknownTag};
  m_text.clear();
  return true;
}

int QtMirlaParser::tagId(const QString& qualifiedName) {
  if (qualifiedName == QLatin1String("invoke")) return InvokeTag;
  if (qualifiedName == QLatin1String("arguments")) return ArgumentsTag;
  if (qualifiedName == QLatin1String("number")) return NumberTag;
  if (qualifiedName == QLatin1String("string")) return StringTag;
  if (qualifiedName == QLatin1String("false")) return FalseTag;
  if (qualifiedName == QLatin1String("true")) return TrueTag;
  return UnknownTag;
}

bool QtMirlaParser::startElement(const QString& qualifiedName, const QXmlStreamAttributes& attributes) {
  const int id = tagId(qualifiedName);
  m_elementStack.append(id);
  // Each element reads its own text only.
  m_text.clear();
  if (id == InvokeTag) m_functionName = attributes.value(QLatin1String("name")).toString();
  return true;
}

bool QtMirlaParser::characters(const QString& text) {
  // The reader may report one element's text in several pieces (entities,
  // CDATA sections); they belong together.
  m_text += text;
  return true;
}

bool QtMirlaParser::endElement(const QString& qualifiedName) {
  const int id = tagId(qualifiedName);
  // A known closing tag must match the innermost open one; unknown tags skip this check but are
  // still popped below.
  if (id != UnknownTag && id != m_elementStack.last()) {
    m_valid = false;
    return false;
  }
  switch (id) {
    case NumberTag:
      // Only while isFull() is false; values past that point are dropped without making the
      // document invalid.
      if (!isFull()) takeNumber();
      break;
    case StringTag:
      if (!isFull()) {
        m_slots[m_argumentCount].string = m_text;
        append("QString", &m_slots[m_argumentCount].string);
      }
      break;
    case TrueTag:
    case FalseTag:
      if (!isFull()) {
        m_slots[m_argumentCount].boolean = id == TrueTag;
        append("bool", &m_slots[m_argumentCount].boolean);
      }
      break;
    default:
      break;
  }
  if (m_elementStack.size() > 1) m_elementStack.removeLast();
  m_text.clear();
  return true;
}

// Tries a base-10 int first, then a double: "42" becomes int 42, "4.5" fails toInt and becomes
// qreal 4.5, and "abc" or "0x10" fails both and adds no argument.
void QtMirlaParser::takeNumber() {
  ArgumentSlot& slot = m_slots[m_argumentCount];
  bool ok = false;
  const int integer = m_text.toInt(&ok, 10);
  if (ok) {
    slot.integer = integer;
    append("int", &slot.integer);
    return;
  }
  const double real = m_text.toDouble(&ok);
  if (ok) {
    slot.real = real;
    append("qreal", &slot.real);
  }
}

// QGenericArgument keeps the pointer, not a copy, so value must point into m_slots, which outlives
// this call.
void QtMirlaParser::append(const char* typeName, const void* value) {
  m_arguments.append(QGenericArgument(typeName, value));
  ++m_argumentCount;
}

QGenericArgument QtMirlaParser::argument(int index) const {
  if (index < 0 || index >= m_arguments.size()) return QGenericArgument();
  return m_arguments.at(index);
}
