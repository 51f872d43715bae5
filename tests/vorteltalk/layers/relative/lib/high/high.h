// The higher layer; a relative include going down is fine.
#pragma once
#include "../low/low.h"
