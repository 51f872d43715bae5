// Movie-to-host calls, the whole way through a player widget to registered
// slots. An input that starts with "<" is a call document as the movie may
// hand it over; any other input describes a call (see callOf) that the
// host's own call writer turns into a document. Checked:
// - a document the parser accepts yields at most nine arguments of the four
//   known types; what the host writes reads back as the call it wrote;
// - the slot registered for the function gets exactly the parsed arguments
//   when they fit it, and nothing is called for a refused document;
// - a slot's reply reaches the player as a document that reads back as the
//   slot's result, markup in a text included.
#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "fuzz/mirla/movie_call_receiver.h"
#include "shared/mirla/qt_mirla_parser.h"
#include "shared/mirla/qt_mirla_player.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// The parsed arguments as values.
QVariantList valuesOf(const QtMirlaParser& parser) {
  require(parser.argumentCount() <= QtMirlaParser::MaxArguments);
  require(parser.arguments().size() == parser.argumentCount());
  QVariantList values;
  for (const QGenericArgument& argument : parser.arguments()) {
    const char* type = argument.name();
    if (std::strcmp(type, "int") == 0) values.append(*static_cast<const int*>(argument.data()));
    else if (std::strcmp(type, "qreal") == 0) values.append(*static_cast<const double*>(argument.data()));
    else if (std::strcmp(type, "bool") == 0) values.append(*static_cast<const bool*>(argument.data()));
    else if (std::strcmp(type, "QString") == 0) values.append(*static_cast<const QString*>(argument.data()));
    else std::abort();
  }
  require(parser.argument(parser.argumentCount()).name() == nullptr);
  return values;
}

struct Player {
  MovieCallReceiver* receiver;
  QtMirlaPlayer* widget;
};

Player& player() {
  static Player made = [] {
    static int argc = 1;
    static char name[] = "mirla_movie_call";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
    auto* receiver = new MovieCallReceiver;
    auto* widget = new QtMirlaPlayer;
    for (const char* slot : {"none", "f", "text", "flags", "unregister"})
      widget->registerCallback(slot, receiver, slot);
    widget->registerCallback("answer", receiver, "answer", QVariant(0));
    widget->registerCallback("words", receiver, "words", QVariant(QString()));
    receiver->player = widget;
    return Player{receiver, widget};
  }();
  return made;
}

// The slot a function reaches and the argument types it takes.
bool fits(const QString& function, const QVariantList& arguments) {
  const auto types = [&](std::initializer_list<QMetaType::Type> wanted) {
    if (arguments.size() != static_cast<qsizetype>(wanted.size())) return false;
    qsizetype i = 0;
    for (const QMetaType::Type type : wanted) {
      if (arguments[i++].metaType().id() != type) return false;
    }
    return true;
  };
  if (function == "none") return arguments.isEmpty();
  if (function == "f") return types({QMetaType::Int, QMetaType::Double, QMetaType::QString, QMetaType::Bool});
  if (function == "text" || function == "words" || function == "unregister") return types({QMetaType::QString});
  if (function == "answer") return types({QMetaType::Int});
  if (function == "flags") {
    return types({QMetaType::Bool, QMetaType::Bool, QMetaType::Bool, QMetaType::Bool, QMetaType::Bool, QMetaType::Bool,
                  QMetaType::Bool, QMetaType::Bool, QMetaType::Bool});
  }
  return false;
}

// A text as it reaches the other side of a document: without the characters
// XML cannot hold, and with its line ends read as line feeds.
QString asRead(const QString& text) {
  QString kept;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      kept.append(text[i]).append(text[i + 1]);
      ++i;
    } else if (u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && (u < 0xD800 || u > 0xDFFF) && u < 0xFFFE)) {
      kept.append(text[i]);
    }
  }
  kept.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  kept.replace(QChar(u'\r'), QChar(u'\n'));
  return kept;
}

// What the parser gives for a value the host wrote: a number whose text is
// an int reads as that int.
bool sameValue(const QVariant& written, const QVariant& read) {
  if (written.metaType().id() != QMetaType::Double) return written == read;
  const double d = written.toDouble();
  if (read.metaType().id() == QMetaType::Int) return d == read.toInt();
  if (read.metaType().id() != QMetaType::Double) return false;
  return std::isnan(d) ? std::isnan(read.toDouble()) : d == read.toDouble();
}

// The single element of a reply document and its text.
void readReply(const char* reply, QString& element, QString& text) {
  QXmlStreamReader xml{QByteArray(reply)};
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement) {
      require(element.isEmpty());
      element = xml.name().toString();
    } else if (xml.isCharacters()) {
      text += xml.text();
    }
  }
  require(!xml.hasError());
}

void dispatch(const QByteArray& document, bool accepted, const QString& function, const QVariantList& arguments) {
  Player& p = player();
  p.receiver->calls.clear();
  char* reply = nullptr;
  // The player hands the host a NUL-terminated text.
  p.widget->CallAppFunction(document.constData(), &reply);
  const QList<MovieCall> calls = p.receiver->calls;
  if (!accepted || !fits(function, arguments)) {
    require(calls.isEmpty());
    std::free(reply);
    return;
  }
  require(calls.size() == 1 && calls[0].slot == function && calls[0].arguments.size() == arguments.size());
  for (qsizetype i = 0; i < arguments.size(); ++i) require(sameValue(arguments[i], calls[0].arguments[i]));
  if (function == "answer" || function == "words") {
    require(reply != nullptr);
    QString element;
    QString text;
    readReply(reply, element, text);
    if (function == "answer") require(element == "number" && text.toInt() == ~arguments[0].toInt());
    else require(element == "string" && text == asRead(arguments[0].toString() + "]]>"));
  }
  std::free(reply);
}

using Reader = fuzzsupport::ByteReader;

// Any UTF-16 text, lone surrogates included.
QString textOf(Reader& in) {
  QString text;
  for (int n = in.byte() % 32; n > 0; --n) {
    const uint8_t b = in.byte();
    if (b == 0xFE) {
      const char32_t c = (in.byte() << 16 | in.byte() << 8 | in.byte()) % 0x110000;
      if (c >= 0x10000) text.append(QString::fromUcs4(&c, 1));
    } else if (b == 0xFF) {
      text.append(QChar(static_cast<char16_t>(in.byte() << 8 | in.byte())));
    } else {
      text.append(QChar(b));
    }
  }
  return text;
}

// A call described by bytes: the function (one of the registered names or
// another), then up to ten tagged arguments.
QString callOf(Reader& in, QList<QVariant>& arguments) {
  static const char* const kFunctions[] = {"none", "f", "text", "flags", "answer", "words", "unregister", "other"};
  const QString function = QString::fromLatin1(kFunctions[in.byte() % 8]);
  while (in.more() && arguments.size() < 10) {
    switch (in.byte() % 4) {
      case 0:
        arguments.append(static_cast<int>(in.byte() | in.byte() << 8 | in.byte() << 16 | uint32_t(in.byte()) << 24));
        break;
      case 1: {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | in.byte();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        arguments.append(d);
        break;
      }
      case 2: arguments.append(textOf(in)); break;
      default: arguments.append(in.byte() % 2 == 1); break;
    }
  }
  return function;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == '<') {
    // The player hands the host a NUL-terminated text.
    const QByteArray document(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).constData());
    QtMirlaParser parser;
    const bool accepted = parser.parse(document);
    dispatch(document, accepted, parser.functionName(), accepted ? valuesOf(parser) : QVariantList());
    return 0;
  }
  Reader in{data, size};
  QList<QVariant> written;
  const QString function = callOf(in, written);
  const QByteArray document = QtMirlaPlayer::invokeXml(function.toUtf8().constData(), &written).toUtf8();
  QtMirlaParser parser;
  require(parser.parse(document));
  require(parser.functionName() == function);
  const QVariantList read = valuesOf(parser);
  require(read.size() == std::min<qsizetype>(written.size(), QtMirlaParser::MaxArguments));
  for (qsizetype i = 0; i < read.size(); ++i) {
    const bool text = written[i].metaType().id() == QMetaType::QString;
    require(sameValue(text ? QVariant(asRead(written[i].toString())) : written[i], read[i]));
  }
  dispatch(document, true, function, read);
  return 0;
}
