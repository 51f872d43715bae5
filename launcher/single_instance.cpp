#include "launcher/single_instance.h"

// Not guarded yet in this build: every launcher counts as the only one.
bool checkSingleInstance(const std::string&, const std::string&, bool) { return false; }
