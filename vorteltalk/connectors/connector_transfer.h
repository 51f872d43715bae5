// Pieces of the registry's XML export that its users may want on their own.
#pragma once

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// One data line of the export: two tabs and a Data element with the key as
// its attribute and the value as its content, both escaped for XML. Without
// the line feed.
QoString makeXmlDataLine(const char* key, const char* value);

}  // namespace QvObjects
