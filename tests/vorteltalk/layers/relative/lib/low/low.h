// A lower layer that reaches up by a path relative to itself: the layer
// check must refuse it as it refuses the same include written from the root.
#pragma once
#include "../high/high.h"
