// Making the installed-applications connector the library asks for by name.
#pragma once

namespace QvObjects {

class VortelTalkConnector;

namespace VortelTalkUtils {

// A valid connector of that name for the own specifier, or null: "" and
// "default" stand for "CDB" (the configuration database), which falls back to
// "PCD" (the product configuration) when it is not valid; "PCD" alone; any
// other name gives null, and so does a connector that is not valid.
VortelTalkConnector* createConnector(const char* ownSpecifier, const char* name);

}  // namespace VortelTalkUtils
}  // namespace QvObjects
