// Movie-to-host calls: any bytes the movie may hand the host as a call
// document. Every document the parser accepts must yield at most nine
// arguments of the four known types; with MIRLA_FUZZ_DISPATCH the document
// also goes the whole way through a player widget to registered slots.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shared/mirla/qt_mirla_parser.h"

#ifdef MIRLA_FUZZ_DISPATCH
#include <QApplication>

#include "fuzz/mirla/movie_call_receiver.h"
#include "shared/mirla/qt_mirla_player.h"
#endif

namespace {

void checkArguments(const QtMirlaParser& parser) {
  if (parser.argumentCount() > QtMirlaParser::MaxArguments) std::abort();
  if (parser.arguments().size() != parser.argumentCount()) std::abort();
  volatile size_t touched = 0;
  for (const QGenericArgument& argument : parser.arguments()) {
    const char* type = argument.name();
    if (std::strcmp(type, "int") == 0) touched = touched + size_t(*static_cast<const int*>(argument.data()));
    else if (std::strcmp(type, "qreal") == 0) touched = touched + (*static_cast<const double*>(argument.data()) > 0);
    else if (std::strcmp(type, "bool") == 0) touched = touched + *static_cast<const bool*>(argument.data());
    else if (std::strcmp(type, "QString") == 0) touched = touched + size_t(static_cast<const QString*>(argument.data())->size());
    else std::abort();
  }
  if (parser.argument(parser.argumentCount()).name() != nullptr) std::abort();
}

#ifdef MIRLA_FUZZ_DISPATCH
void dispatch(const uint8_t* data, size_t size) {
  static int argc = 1;
  static char name[] = "mirla_movie_call";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  (void)app;
  static MovieCallReceiver* receiver = new MovieCallReceiver;
  static QtMirlaPlayer* player = [] {
    auto* p = new QtMirlaPlayer;
    for (const char* slot : {"none", "f", "text", "flags", "unregister"}) p->registerCallback(slot, receiver, slot);
    p->registerCallback("answer", receiver, "answer", QVariant(0));
    p->registerCallback("answer", receiver, "words", QVariant(QString()));
    receiver->player = p;
    return p;
  }();
  // The player hands the host a NUL-terminated text.
  QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  char* reply = nullptr;
  player->CallAppFunction(text.constData(), &reply);
  std::free(reply);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QtMirlaParser parser;
  if (parser.parse(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)))) {
    checkArguments(parser);
  }
#ifdef MIRLA_FUZZ_DISPATCH
  dispatch(data, size);
#endif
  return 0;
}
