// How the launcher's endpoint runs the messages it receives in the
// launcher's script engine, and the registration of the messaging
// library's script classes that goes with it.
#pragma once

#include <string>

#include "vorteltalk/endpoint/msg_handler.h"

namespace QvScript {
class Engine;
}

// Starts the messaging library for the specifier, its set-up in the
// background, and registers the script classes where they exist.
void registerLauncherScriptClasses(const std::string& specifier);
// Whether scripts can use the class "VortelTalk".
bool scriptClassesRegistered();
// The handler of the launcher's endpoint: every request that reaches the
// endpoint is evaluated in the engine, and the evaluation's result (or its
// error) is the reply.
QvObjects::VortelTalk::MsgHandler* makeScriptMessageHandler(QvScript::Engine* engine);
