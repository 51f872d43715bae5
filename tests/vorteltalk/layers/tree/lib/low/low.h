// A lower layer that reaches up: the layer check must refuse it.
#pragma once
#include "lib/high/high.h"
