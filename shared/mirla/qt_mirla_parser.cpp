/*
 * Parses an invoke document with QXmlStreamReader and feeds its start, end and character events to
 * handlers. The handlers keep a stack of recognised tags and collect each element's text. At the
 * end of a number, string, true or false element, the value goes into a fixed slot and a generic
 * argument pointing at it is appended. Because the arguments point into slots_, a fixed array, and
 * only append advances argumentCount_, argument i always refers to slot i.
 */
#include "shared/mirla/qt_mirla_parser.h"

#include <QXmlStreamReader>

// The stack starts with one unknown entry so that last() is always valid; endElement never pops
// below it.
QtMirlaParser::QtMirlaParser() { elementStack_.append(UnknownTag); }

bool QtMirlaParser::parse(const QByteArray& document) {
  QXmlStreamReader reader(document);
  // Resets the parse state, so the result reflects only this document.
  bool reading = startDocument();
  while (reading && !reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement:
        reading = startElement(reader.qualifiedName().toString(), reader.attributes());
        break;
      case QXmlStreamReader::EndElement: reading = endElement(reader.qualifiedName().toString()); break;
      case QXmlStreamReader::Characters: reading = characters(reader.text().toString()); break;
      default: break;
    }
  }
  // A truncated or malformed document is never dispatched, whatever it held
  // before the fault.
  return reading && !reader.hasError() && valid_;
}

bool QtMirlaParser::startDocument() {
  valid_ = true;
  functionName_.clear();
  arguments_.clear();
  argumentCount_ = 0;
  elementStack_ = {UnknownTag};
  text_.clear();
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
  elementStack_.append(id);
  // Each element reads its own text only.
  text_.clear();
  // A missing name attribute leaves the function name empty.
  if (id == InvokeTag) functionName_ = attributes.value(QLatin1String("name")).toString();
  return true;
}

bool QtMirlaParser::characters(const QString& text) {
  // The reader may report one element's text in several pieces (entities,
  // CDATA sections); they belong together.
  text_ += text;
  return true;
}

bool QtMirlaParser::endElement(const QString& qualifiedName) {
  const int id = tagId(qualifiedName);
  // A known end tag must match the innermost open element. Unknown end tags skip this check and
  // still pop the top entry.
  if (id != UnknownTag && id != elementStack_.last()) {
    valid_ = false;
    return false;
  }
  switch (id) {
    case NumberTag:
      // Once nine arguments are held, further values are dropped without failing the parse.
      if (!isFull()) takeNumber();
      break;
    case StringTag:
      if (!isFull()) {
        slots_[argumentCount_].string = text_;
        append("QString", &slots_[argumentCount_].string);
      }
      break;
    case TrueTag:
    case FalseTag:
      if (!isFull()) {
        slots_[argumentCount_].boolean = id == TrueTag;
        append("bool", &slots_[argumentCount_].boolean);
      }
      break;
    default: break;
  }
  if (elementStack_.size() > 1) elementStack_.removeLast();
  text_.clear();
  return true;
}

void QtMirlaParser::takeNumber() {
  ArgumentSlot& slot = slots_[argumentCount_];
  bool ok = false;
  // The base-10 int is tried first: "42" becomes int, "4.5" and "1e3" fail it and become qreal,
  // and text that is neither, such as "abc", adds nothing.
  const int integer = text_.toInt(&ok, 10);
  if (ok) {
    slot.integer = integer;
    append("int", &slot.integer);
    return;
  }
  const double real = text_.toDouble(&ok);
  if (ok) {
    slot.real = real;
    append("qreal", &slot.real);
  }
}

void QtMirlaParser::append(const char* typeName, const void* value) {
  arguments_.append(QGenericArgument(typeName, value));
  ++argumentCount_;
}

QGenericArgument QtMirlaParser::argument(int index) const {
  // An out-of-range index gives an empty generic argument, which invokeMethod ignores, so a caller
  // can pass all ten positions.
  if (index < 0 || index >= arguments_.size()) return QGenericArgument();
  return arguments_.at(index);
}
