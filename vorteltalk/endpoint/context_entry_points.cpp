// The process-wide entry points that need only the context and its
// background thread. Those that start and end the library, launch, pump and
// work on the connector live in the library layer (library/entry_points.cpp).
#include "vorteltalk/base/diagnostics_tree.h"
#include "vorteltalk/endpoint/endpoint_services.h"
#include "vorteltalk/endpoint/private_data.h"
#include "vorteltalk/endpoint/setup.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/specifier/specifier.h"

namespace QvObjects {
namespace {

using VortelTalkData::CoreRef;

// Returns the given context, or else the one VortelTalkContext::get returns; that can still be
// null, so each caller here checks the result before using it.
VortelTalkContext* contextOrCurrent(VortelTalkContext* context) {
  return context != nullptr ? context : VortelTalkContext::get();
}

}  // namespace

VortelTalkContext* VortelTalk::currentContext() { return VortelTalkContext::get(); }

bool VortelTalk::setContext(VortelTalkContext* context) { return setCurrentContext(context); }

VortelTalk* VortelTalk::getMain(VortelTalkContext* context) {
  VortelTalkContext* c = contextOrCurrent(context);
  return c != nullptr ? c->getMain() : nullptr;
}

VortelTalk* VortelTalk::findEndpoint(const char* specifier, VortelTalkContext* context) {
  VortelTalkContext* c = contextOrCurrent(context);
  return c != nullptr ? c->findEndpoint(specifier) : nullptr;
}

QoString VortelTalk::getLaunchParams() {
  VortelTalkThread* thread = currentThreadObject();
  if (thread == nullptr) return QoString();
  // Waits on waitForSetup before reading the "LAUNCHPARAMS" ping data of the thread object; with
  // no thread object it returns an empty string without waiting.
  waitForSetup();
  return thread->getPingData("LAUNCHPARAMS");
}

QoString VortelTalk::ping(const char* target, const char* key, int64_t seconds, const char* body) {
  // The target text goes through Specifier before the echo request; with no thread object nothing
  // is sent and the answer is an empty string.
  const Specifier specifier(target, true);
  VortelTalkThread* thread = currentThreadObject();
  if (thread == nullptr) return QoString();
  return thread->sendEchoRequest(specifier.c_str(), key, seconds, body);
}

QoString VortelTalk::getOwnSpecifier() {
  VortelTalkContext* c = VortelTalkContext::get();
  return c != nullptr ? c->getName() : QoString();
}

void VortelTalk::getDiagnosticsReport(QoString& out, bool formatted) {
  // Cleared first, so a call made without a current context leaves out empty.
  out = "";
  VortelTalkContext* c = VortelTalkContext::get();
  if (c == nullptr) return;
  // The tree is rooted at "/" plus the context name, e.g. context "app" gives "/app", and its
  // instances sit under "/app/instances".
  QoString base("/");
  base.append(c->getName());
  QoString tree;
  c->getDiagnostics(tree, base.c_str());
  if (VortelTalkThread* thread = c->getThread()) thread->getDiagnostics(tree, base.c_str());
  QoString instances(base);
  instances.append("/instances");
  // Adds the instances node as path;1;Instances;count, e.g. "/app/instances;1;Instances;3;" for
  // three endpoints.
  tree.append(instances).append(";1;Instances;").appendNumber(static_cast<uint32_t>(c->endpointCount()));
  tree.append(";\n");
  // Walks the endpoint cores by index until retainCoreAt returns null; each CoreRef releases its
  // reference at the end of its pass.
  for (int i = 0;; ++i) {
    CoreRef core(c->retainCoreAt(i));
    if (!core) break;
    core->getDiagnostics(tree, instances.c_str());
  }
  // Connector diagnostics join the tree only when the connector layer has installed its hook.
  if (const auto connectorDiagnostics = endpointServices().connectorDiagnostics.load()) {
    connectorDiagnostics(tree, base.c_str());
  }
  if (formatted) VortelTalkUtils::formatDiagnosticsReport(tree.c_str(), out);
  else out = tree;
}

}  // namespace QvObjects
