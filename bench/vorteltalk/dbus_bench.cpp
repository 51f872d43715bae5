// The peers of the round trip: a D-Bus method call through a private
// dbus-daemon, with sd-bus and with QtDBus on both ends.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#if ZERIN_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif
#if ZERIN_HAVE_QTDBUS
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#endif

#include "bench/vorteltalk/bench_runtime.h"
#include "bench/vorteltalk/private_bus.h"
#include "bench/vorteltalk/round_trips.h"

namespace vtbench {

namespace {

[[maybe_unused]] constexpr const char* kService = "org.zerin.BenchAnswer";
[[maybe_unused]] constexpr const char* kObject = "/org/zerin/BenchAnswer";
[[maybe_unused]] constexpr const char* kInterface = "org.zerin.BenchAnswer";

// The bus address the forked processes connect to, and the body the QtDBus
// caller sends; set before they fork.
[[maybe_unused]] std::string busAddress;
[[maybe_unused]] size_t qtBodySize = 0;

// A folder name of its own for each bus of the run. (Unused, like the
// names above, when the bench is built without either library.)
[[maybe_unused]] std::string busTag(const char* library, size_t bodySize) {
  return std::to_string(getpid()) + "-" + library + "-" + std::to_string(bodySize);
}

}  // namespace

#if ZERIN_HAVE_SDBUS

namespace {

// A connection to the private bus; null when it cannot be made.
sd_bus* connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

int echo(sd_bus_message* call, void*, sd_bus_error*) {
  const char* text = nullptr;
  const int read = sd_bus_message_read(call, "s", &text);
  if (read < 0) return read;
  return sd_bus_reply_method_return(call, "s", text);
}

const sd_bus_vtable kAnswerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "s", "s", echo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The answering process: owns the service name and answers Echo with its
// argument, waiting for the bus between calls.
[[noreturn]] void runAnsweringService(int readyFd) {
  sd_bus* bus = connect(busAddress);
  const bool ok = bus != nullptr &&
                  sd_bus_add_object_vtable(bus, nullptr, kObject, kInterface, kAnswerTable, nullptr) >= 0 &&
                  sd_bus_request_name(bus, kService, 0) >= 0;
  const char ready = ok ? 'y' : 'n';
  (void)!write(readyFd, &ready, 1);
  close(readyFd);
  while (ok) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) break;
    if (processed == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) break;
  }
  _exit(0);
}

}  // namespace

DBusRoundTrip::DBusRoundTrip(size_t bodySize)
    : bus_(std::make_unique<PrivateBus>(busTag("sd", bodySize))), body_(bodySize, 'd') {
  if (bus_->failure() != nullptr) {
    failure_ = bus_->failure();
    return;
  }
  busAddress = bus_->address();
  char answer = 'n';
  child_ = forkReady(&runAnsweringService, answer);
  if (child_ < 0 || answer != 'y') {
    failure_ = "the answering process could not take its name on the bus";
    return;
  }
  connection_ = connect(busAddress);
  if (connection_ == nullptr) failure_ = "cannot connect to the private dbus-daemon";
}

DBusRoundTrip::~DBusRoundTrip() {
  if (connection_ != nullptr) sd_bus_flush_close_unref(connection_);
  stopChild(child_);
}

long DBusRoundTrip::once() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  long length = 0;
  if (sd_bus_call_method(connection_, kService, kObject, kInterface, "Echo", &error, &reply, "s", body_.c_str()) >= 0) {
    const char* text = nullptr;
    if (sd_bus_message_read(reply, "s", &text) >= 0) length = static_cast<long>(std::strlen(text));
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return length;
}

#else

DBusRoundTrip::DBusRoundTrip(size_t bodySize) : body_(bodySize, 'd') {
  failure_ = "built without sd-bus (Debian: libsystemd-dev)";
}
DBusRoundTrip::~DBusRoundTrip() = default;
long DBusRoundTrip::once() { return 0; }

#endif

#if ZERIN_HAVE_QTDBUS

namespace {

// Answers every call with its own arguments.
class EchoObject : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    return connection.send(message.createReply(message.arguments()));
  }
};

// A Qt program connected to the private bus under a connection name.
struct QtProgram {
  explicit QtProgram(const char* name)
      : app(argc, argv), bus(QDBusConnection::connectToBus(QString::fromStdString(busAddress), name)) {}
  int argc = 1;
  char program[8] = "bench";
  char* argv[2] = {program, nullptr};
  QCoreApplication app;
  QDBusConnection bus;
};

// The answering Qt program: owns the service name and answers from its
// event loop.
[[noreturn]] void runQtAnsweringService(int readyFd) {
  QtProgram qt("answer");
  EchoObject echo;
  const bool ok =
      qt.bus.isConnected() && qt.bus.registerVirtualObject(kObject, &echo) && qt.bus.registerService(kService);
  const char ready = ok ? 'y' : 'n';
  (void)!write(readyFd, &ready, 1);
  close(readyFd);
  if (ok) qt.app.exec();
  _exit(0);
}

// The calling Qt program, timing the calls it is asked for: each a method
// call with the body and a blocking wait for its reply.
[[noreturn]] void runQtCaller(int channel, int readyFd) {
  QtProgram qt("call");
  const QString body(static_cast<qsizetype>(qtBodySize), QLatin1Char('q'));
  const auto once = [&] {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kInterface, QStringLiteral("Echo"));
    call << body;
    const QDBusMessage reply = qt.bus.call(call);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toString().size() == body.size();
  };
  const bool ok = qt.bus.isConnected() && once();
  const char ready = ok ? 'y' : 'n';
  (void)!write(readyFd, &ready, 1);
  close(readyFd);
  if (ok) serveBatches(channel, once);
  _exit(0);
}

}  // namespace

QtDBusRoundTrip::QtDBusRoundTrip(size_t bodySize) : bus_(std::make_unique<PrivateBus>(busTag("qt", bodySize))) {
  if (bus_->failure() != nullptr) {
    failure_ = bus_->failure();
    return;
  }
  busAddress = bus_->address();
  qtBodySize = bodySize;
  char answer = 'n';
  answerer_ = forkReady(&runQtAnsweringService, answer);
  if (answerer_ < 0 || answer != 'y') {
    failure_ = "the answering Qt program could not take its name on the bus";
    return;
  }
  if (!caller_.start(&runQtCaller)) failure_ = "the calling Qt program could not reach the answering one";
}

#else

QtDBusRoundTrip::QtDBusRoundTrip(size_t) { failure_ = "built without QtDBus (Debian: qt6-base-dev)"; }

#endif

QtDBusRoundTrip::~QtDBusRoundTrip() { stopChild(answerer_); }

double QtDBusRoundTrip::timeBatch(int count) { return caller_.timeBatch(count); }

namespace {

// The same body as a D-Bus method call through a private dbus-daemon and
// its reply back, with sd-bus and with QtDBus.
void BM_DBusRoundTrip(benchmark::State& state) { timeRoundTrips<DBusRoundTrip>(state); }
BENCHMARK(BM_DBusRoundTrip)->Arg(64)->Arg(4096)->Arg(61440)->UseRealTime();

void BM_QtDBusRoundTrip(benchmark::State& state) { timeRoundTripBatches<QtDBusRoundTrip>(state); }
BENCHMARK(BM_QtDBusRoundTrip)->Arg(64)->Arg(4096)->Arg(61440)->UseManualTime();

}  // namespace

}  // namespace vtbench
