// The round trips the messaging benchmarks time, each ready to run once per
// call, so that the Google Benchmark functions and the --summary mode time
// the same work: a message through the mailslots to an echo process and
// back, the bare datagram ping-pong beside it, a request between two
// endpoints, a D-Bus method call, and a message whose body another
// process's endpoint runs as a script.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/vorteltalk/bench_runtime.h"
#include "platform/mailslot.h"
#include "vorteltalk/message/message.h"

struct sd_bus;

namespace vtbench {

// A client mailslot of its own and a request to a process forked to answer
// it, in a temporary runtime folder. Each side's writer keeps its socket
// connected to the other's reader, as an endpoint's stream does.
class ClientRoundTrip {
 public:
  ClientRoundTrip(const ClientRoundTrip&) = delete;
  ClientRoundTrip& operator=(const ClientRoundTrip&) = delete;

  // Null when ready, else why not.
  const char* failure() const { return failure_; }

 protected:
  // Opens clientName, starts serve (which says 'y' when it reads
  // targetName) and prepares a request to it with body.
  ClientRoundTrip(const char* clientName, const char* targetName, void (*serve)(int readyFd), const std::string& body);
  ~ClientRoundTrip();

  // Writes the request, signed, with the next serial number; returns it.
  uint32_t sendRequest();
  // Waits for the next datagram and reads it into reply.
  void receiveReply(QvObjects::Message& reply);

 private:
  [[maybe_unused]] bool runtime_;  // the runtime folder, made before the mailslots
  platform::mailslot::Reader client_;
  platform::mailslot::Writer writer_;
  QvObjects::Message request_;
  std::string datagram_;
  uint32_t serial_ = 0;
  pid_t child_ = -1;
  const char* failure_ = nullptr;
};

// A message written, signed, sent to an echo process, read and verified
// there, answered with a "Result" message of the same body, and that answer
// read and verified here.
class MessageRoundTrip : public ClientRoundTrip {
 public:
  explicit MessageRoundTrip(size_t bodySize);
  // One round trip; the answer's serial number.
  uint32_t once();
};

// A request whose body is a script, from here into another process's
// endpoint, run there, and its Result back: the same bytes each way as the
// message round trip (the body is a string literal that evaluates to itself
// less its quotes).
class ScriptedRoundTrip : public ClientRoundTrip {
 public:
  explicit ScriptedRoundTrip(size_t bodySize);
  // One round trip; the length of the value that came back.
  int once();
};

// One body run as a script in this process, three ways on the same text
// (a string literal of bodySize bytes): the floor, QJSEngine's own evaluate
// in an engine of its own; our engine's evaluate; and a received message
// handed to the script handler, which runs the body through
// VortelTalk.onReceive and takes the value as text. Each call gives the
// length of the value.
class InProcessScript {
 public:
  explicit InProcessScript(size_t bodySize);
  ~InProcessScript();
  InProcessScript(const InProcessScript&) = delete;
  InProcessScript& operator=(const InProcessScript&) = delete;

  int bareEvaluate();
  int engineEvaluate();
  int handlerRun();

 private:
  struct Sides;
  Sides* sides_;
};

// The floor: the same number of bytes bounced over a connected pair of
// datagram sockets, with nothing written or parsed.
class BareRoundTrip {
 public:
  explicit BareRoundTrip(size_t bodySize);
  ~BareRoundTrip();
  BareRoundTrip(const BareRoundTrip&) = delete;
  BareRoundTrip& operator=(const BareRoundTrip&) = delete;

  const char* failure() const { return failure_; }
  // One round trip; the bytes that came back.
  long once();

 private:
  int socket_ = -1;
  pid_t child_ = -1;
  std::string message_;
  std::string buffer_;
  const char* failure_ = nullptr;
};

// A request from one application's endpoint to another's, as applications
// exchange them, between two processes forked to play the applications:
// sent with a reply handler for its serial, read from the mailslot into the
// other endpoint's incoming queue by a pump, handed to its handler, answered
// with a Result of the same body (and the Processed notice the library
// sends after it), and the Result read into the caller's queue and handed
// to its reply handler. Both block on their endpoint's descriptor between
// pumps, as an event loop waits. The calling process times the round trips
// it is asked for, so that this process never starts the messaging library
// (the processes of the other round trips, forked from it, must not inherit
// it).
class EndpointRoundTrip {
 public:
  explicit EndpointRoundTrip(size_t bodySize);
  ~EndpointRoundTrip();
  EndpointRoundTrip(const EndpointRoundTrip&) = delete;
  EndpointRoundTrip& operator=(const EndpointRoundTrip&) = delete;

  const char* failure() const { return failure_; }
  // Microseconds per round trip over count round trips in a row; negative
  // when one of them got no answer within ten seconds.
  double timeBatch(int count);

 private:
  pid_t answerer_ = -1;
  BatchTimer caller_;
  const char* failure_ = nullptr;
};

class PrivateBus;

// The peer a Linux user would pick: the same body sent as a D-Bus method
// call through a private dbus-daemon to a process forked to answer it with
// the same text, sd-bus on both ends, each blocking in its own wait. When
// the bench was built without sd-bus or no dbus-daemon is installed,
// failure() says so.
class DBusRoundTrip {
 public:
  explicit DBusRoundTrip(size_t bodySize);
  ~DBusRoundTrip();
  DBusRoundTrip(const DBusRoundTrip&) = delete;
  DBusRoundTrip& operator=(const DBusRoundTrip&) = delete;

  const char* failure() const { return failure_; }
  // One round trip; the length of the text that came back (0 on an error).
  long once();

 private:
  std::unique_ptr<PrivateBus> bus_;
  sd_bus* connection_ = nullptr;
  pid_t child_ = -1;
  std::string body_;
  const char* failure_ = nullptr;
};

// The same call with QtDBus on both ends: two Qt programs forked to call
// and to answer from their event loop, through a private dbus-daemon of
// their own. The calling program times the calls it is asked for, so that
// this process starts no Qt application.
class QtDBusRoundTrip {
 public:
  explicit QtDBusRoundTrip(size_t bodySize);
  ~QtDBusRoundTrip();
  QtDBusRoundTrip(const QtDBusRoundTrip&) = delete;
  QtDBusRoundTrip& operator=(const QtDBusRoundTrip&) = delete;

  const char* failure() const { return failure_; }
  // Microseconds per round trip over count round trips in a row; negative
  // when one failed.
  double timeBatch(int count);

 private:
  std::unique_ptr<PrivateBus> bus_;
  pid_t answerer_ = -1;
  BatchTimer caller_;
  const char* failure_ = nullptr;
};

// A Google Benchmark function body: one round trip of Trip per iteration,
// with the body size the benchmark's argument.
template <class Trip>
void timeRoundTrips(benchmark::State& state) {
  Trip trip(static_cast<size_t>(state.range(0)));
  if (trip.failure() != nullptr) {
    state.SkipWithError(trip.failure());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(trip.once());
  state.SetItemsProcessed(state.iterations());
}

// The same for a trip whose round trips another process times: an
// iteration is a batch of a hundred round trips, and the items per second
// are round trips.
template <class Trip>
void timeRoundTripBatches(benchmark::State& state) {
  constexpr int kBatch = 100;
  Trip trip(static_cast<size_t>(state.range(0)));
  if (trip.failure() != nullptr) {
    state.SkipWithError(trip.failure());
    return;
  }
  for (auto _ : state) {
    const double perTrip = trip.timeBatch(kBatch);
    if (perTrip < 0) {
      state.SkipWithError("a round trip got no answer");
      break;
    }
    state.SetIterationTime(perTrip * kBatch / 1e6);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The message the write and parse benchmarks use, with a body of bodySize.
QvObjects::Message sampleMessage(size_t bodySize);

}  // namespace vtbench
