// A program that uses the messaging library only through its start and a
// send, linked statically as every program of the suite links it. A static
// link leaves out each object file of the archive that nothing it needs
// refers to, so a hook that such a file installed by itself (a static
// initialiser) would be missing here although a larger program, linking more
// of the library, has it. After VortelTalk::init every hook by which a lower
// layer reaches a higher one must be in place, and a send that the message
// log follows must reach the log.
//
// Exits 0 when all is in place; otherwise names what is missing and exits 1.
#include <cstdio>
#include <memory>

#include "support/temp_world.h"
#include "vorteltalk/endpoint/endpoint_services.h"
#include "vorteltalk/endpoint/message_events.h"
#include "vorteltalk/endpoint/message_queue.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/specifier/specifier_services.h"
#include "vorteltalk/system/launch.h"

namespace {

using QvObjects::VortelTalk;

constexpr const char* kOwn = "tqllauncher-7.0";

struct Hook {
  const char* name;
  bool installed;
};

// Reads the hook slots only: the slots sit in files that the start and the
// send need anyway, while the functions that fill them sit in the files a
// static link could leave out.
int countMissingHooks() {
  const QvObjects::SpecifierServices& specifiers = QvObjects::specifierServices();
  const QvObjects::EndpointServices& endpoints = QvObjects::endpointServices();
  namespace data = QvObjects::VortelTalkData;
  const Hook hooks[] = {
      {"message check settings (connectors)", data::messageCheckSettings() != nullptr},
      {"timeout notice (endpoint)", data::timeoutNoticeSender() != nullptr},
      {"launch sender source (endpoint)", QvObjects::launchSenderSource() != nullptr},
      {"message logger (utils)", data::messageLogger() != nullptr},
      {"message forwarder (utils)", data::messageForwarder() != nullptr},
      {"specifier: installed applications (connectors)", specifiers.installedApps.load() != nullptr},
      {"specifier: own name (endpoint)", specifiers.ownName.load() != nullptr},
      {"specifier: probe sender (endpoint)", specifiers.probeSender.load() != nullptr},
      {"specifier: probe (transport)", specifiers.probe.load() != nullptr},
      {"specifier: ping (endpoint)", specifiers.ping.load() != nullptr},
      {"specifier: busy query (utils)", specifiers.isBusy.load() != nullptr},
      {"endpoint: connector (connectors)", endpoints.connector.load() != nullptr},
      {"endpoint: connector diagnostics (connectors)", endpoints.connectorDiagnostics.load() != nullptr},
      {"endpoint: echo request (utils)", endpoints.echoRequest.load() != nullptr},
      {"endpoint: launch (library)", endpoints.launch.load() != nullptr},
      {"endpoint: pump (library)", endpoints.pump.load() != nullptr},
  };
  int missing = 0;
  for (const Hook& hook : hooks) {
    if (hook.installed) continue;
    std::fprintf(stderr, "missing hook: %s\n", hook.name);
    ++missing;
  }
  return missing;
}

// A message from the main endpoint to itself, with the message log on: the
// send delivers it inside the process, and the log writes a "Log" message
// about it to the main endpoint's mailslot.
bool sendIsLogged() {
  auto* endpoint = new VortelTalk(kOwn, nullptr, true);
  VortelTalk::currentContext()->setLogging(true);
  VortelTalk::Message message;
  message.target = kOwn;
  message.body = "hello";
  bool ok = endpoint->send(&message, false, 0, nullptr);
  if (!ok) std::fprintf(stderr, "the send was not delivered\n");
  endpoint->processIncoming(-1, false);
  bool logged = false;
  QvObjects::VortelTalkData::MessageQueue* incoming = endpoint->incomingQueue();
  for (int i = 0; i < incoming->count(); ++i) {
    const std::unique_ptr<VortelTalk::Message> queued(incoming->copyAt(i));
    if (queued != nullptr && queued->type == "Log") logged = true;
  }
  if (!logged) std::fprintf(stderr, "the send did not reach the message log\n");
  delete endpoint;
  return ok && logged;
}

}  // namespace

int main() {
  const testsupport::TempWorld world;
  if (!VortelTalk::init(kOwn, true)) {
    std::fprintf(stderr, "the library did not start\n");
    return 1;
  }
  const int missing = countMissingHooks();
  const bool sent = sendIsLogged();
  VortelTalk::term();
  return missing == 0 && sent ? 0 : 1;
}
