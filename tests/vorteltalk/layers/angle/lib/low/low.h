// A lower layer that reaches up through the include path in angle brackets:
// the layer check must refuse it as it refuses the quoted form.
#pragma once
#include <lib/high/high.h>
