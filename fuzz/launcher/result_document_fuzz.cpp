// The welcome movie's sign-in and account result documents. An input that
// starts with "<" is a document as the movie may send it: each field the
// launcher reads must be found without fault, and a text that an XML reader
// refuses gives no field. Any other input describes a document (see
// documentOf), written by Qt's stream writer: each field reads back as the
// first element of its name holds it.
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/welcome/result_document.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The elements the launcher's slots read, and one it never does.
const char* const kFields[] = {"signin",           "user_name",         "first_name", "user_id",
                               "ticket_vector",    "download_pref",     "session_id", "yorv_server_url",
                               "orvek_server_url", "account_type_info", "myAccount",  "other"};
constexpr int kFieldCount = sizeof kFields / sizeof kFields[0];

using Reader = fuzzsupport::ByteReader;

// Text an element can hold as it is: a carriage return would read back as a
// line feed, control characters and non-characters cannot be written, and a
// text of blanks alone is dropped by the document reader as formatting.
QString textOf(Reader& in) {
  QString text;
  for (int n = in.byte() % 24; n > 0; --n) {
    const uint8_t b = in.byte();
    if (b == 0xFF) {
      const char16_t u = static_cast<char16_t>(in.byte() << 8 | in.byte());
      if (u >= 0x20 && (u < 0xD800 || u > 0xDFFF) && u != 0xFFFE && u != 0xFFFF) text.append(QChar(u));
    } else if (b >= 0x20 || b == '\t' || b == '\n') {
      text.append(QChar(b));
    }
  }
  if (text.trimmed().isEmpty()) text.clear();
  return text;
}

// A root element ("result" unless the first byte is odd) holding fields in
// input order, each as escaped text or CDATA; the first of a name counts.
QString documentOf(Reader& in, std::map<std::string, QString>& expected) {
  QString document;
  QXmlStreamWriter xml(&document);
  xml.writeStartDocument();
  const bool result = in.byte() % 2 == 0;
  xml.writeStartElement(result ? QStringLiteral("result") : QStringLiteral("answer"));
  while (in.more()) {
    const uint8_t tag = in.byte();
    const char* name = kFields[tag % kFieldCount];
    const QString text = textOf(in);
    xml.writeStartElement(QString::fromLatin1(name));
    if (tag & 0x80) xml.writeCDATA(text);
    else xml.writeCharacters(text);
    xml.writeEndElement();
    if (result) expected.emplace(name, text);
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  require(!xml.hasError());
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == '<') {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ResultDocument document(text);
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) reader.readNext();
    for (const char* field : kFields) {
      const QString value = document.text(field);
      if (reader.hasError()) require(value.isEmpty());
    }
    return 0;
  }
  Reader in{data, size};
  std::map<std::string, QString> expected;
  const ResultDocument document(documentOf(in, expected));
  for (const char* field : kFields) {
    const auto found = expected.find(field);
    require(document.text(field) == (found == expected.end() ? QString() : found->second));
  }
  return 0;
}
