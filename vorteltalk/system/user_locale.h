// The user's language and country, as the messages carry them.
#pragma once

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// Language and country of the user, lower case, joined by "_" ("en_us").
QoString getUserLocale();

}  // namespace QvObjects
