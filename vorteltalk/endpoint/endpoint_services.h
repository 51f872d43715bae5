// What the endpoints, the context and its background thread ask of the
// layers above them: the current connector and its diagnostics
// (connectors), the asking side of a probe (utils), and starting an
// application and pumping (library). Each of those layers fills its part
// from its installXxxHooks(), which the library's start calls; a part not
// filled answers as if there were nothing there: no connector, no answer, no
// launch, no pump.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

class VortelTalkConnector;
class VortelTalkContext;

struct EndpointServices {
  // The current connector (VortelTalkContext::getConnector); null when there
  // is none.
  std::atomic<std::shared_ptr<VortelTalkConnector> (*)()> connector{nullptr};
  // Appends the current connector's diagnostics tree below base; nothing
  // when there is no connector.
  std::atomic<void (*)(QoString& out, const char* base)> connectorDiagnostics{nullptr};
  // Asks a target's background thread for a key and waits for the answer
  // (VortelTalkThread::sendEchoRequest; VortelTalkUtils::echoRequest).
  std::atomic<void (*)(QoString& out, const char* target, bool request, const char* key, uint32_t serial,
                       int64_t seconds, const char* body, int* count)>
      echoRequest{nullptr};
  // Starts the application of a target that a send finds not running
  // (VortelTalk::launch).
  std::atomic<bool (*)(const char* target, const char* params, bool background, VortelTalkContext* context)> launch{
      nullptr};
  // One pump of a context (VortelTalk::pump), run while a send waits for its
  // reply.
  std::atomic<bool (*)(int flags, VortelTalkContext* context)> pump{nullptr};
};

// The process-wide set, filled once when the library starts.
EndpointServices& endpointServices();

// Fills what the layers below ask of the endpoints and the context: a
// specifier's own name, probe sender and ping (specifier_services.h), a
// queue's timeout notice (message.h) and the sender of a started web address
// (launch.h). Called by the library's start.
void installEndpointHooks();

}  // namespace QvObjects
