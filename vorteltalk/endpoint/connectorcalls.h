// Calls of connector operations that the entry points pass through. Not every
// connector class offers all of them; where the class lacks one, the call
// gives the answer of a connector that has nothing to do.
#pragma once

#include "vorteltalk/base/qostring.h"
#include "vorteltalk/connectors/vorteltalkconnector.h"

namespace QvObjects::connectorcalls {

template <class C>
constexpr bool kHasCacheOperations = requires(C* c) {
  c->clearCache();
  c->removeAll();
};

template <class C>
constexpr bool kHasWindowOperations = requires(C* c, VortelTalkContext* context) {
  c->displayName("", "", "");
  c->bringToFront("", context);
};

// Empties the connector's cache so that the next query loads again.
template <class C = VortelTalkConnector>
void clearCache(C* connector) {
  if constexpr (kHasCacheOperations<C>) connector->clearCache();
  else (void)connector;
}

// Asks the store to remove every record; false without such an operation.
template <class C = VortelTalkConnector>
bool removeAll(C* connector) {
  if constexpr (kHasCacheOperations<C>) {
    return connector->removeAll();
  } else {
    (void)connector;
    return false;
  }
}

template <class C = VortelTalkConnector>
QoString displayName(C* connector, const char* name, const char* version, const char* locale) {
  if constexpr (kHasWindowOperations<C>) {
    return QoString(connector->displayName(name, version, locale));
  } else {
    (void)connector, (void)name, (void)version, (void)locale;
    return QoString();
  }
}

template <class C = VortelTalkConnector>
void bringToFront(C* connector, const char* specifier, VortelTalkContext* context) {
  if constexpr (kHasWindowOperations<C>) {
    connector->bringToFront(specifier, context);
  } else {
    (void)connector, (void)specifier, (void)context;
  }
}

}  // namespace QvObjects::connectorcalls
