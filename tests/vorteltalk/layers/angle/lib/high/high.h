// The higher layer; including the lower one is fine.
#pragma once
#include <lib/low/low.h>
