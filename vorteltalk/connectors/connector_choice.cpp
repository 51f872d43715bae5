/*
 * Builds the connector named by the caller and returns it only when it is valid, otherwise null;
 * an empty or default name tries the configuration database first and falls back to the product
 * configuration, and the caller owns what is returned.
 */
#include "vorteltalk/connectors/connector_choice.h"

#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/connectors/cdb_connector.h"
#include "vorteltalk/connectors/pcd_connector.h"

namespace QvObjects::VortelTalkUtils {

VortelTalkConnector* createConnector(const char* ownSpecifier, const char* name) {
  const QoString kind(name != nullptr ? name : "");
  VortelTalkConnector* connector = nullptr;
  if (kind.isEmpty() || kind == "default" || kind == "CDB") {
    connector = new CdbConnector(ownSpecifier);
    if (!connector->isValid()) {
      delete connector;
      // The fallback uses the same arguments as an explicit "PCD" request, so both give the same
      // connector.
      connector = new PCDConnector(ownSpecifier, true, 1);
    }
  } else if (kind == "PCD") {
    connector = new PCDConnector(ownSpecifier, true, 1);
  } else {
    return nullptr;
  }
  if (!connector->isValid()) {
    delete connector;
    return nullptr;
  }
  return connector;
}

}  // namespace QvObjects::VortelTalkUtils
