#include <cstdio>

#include "platform/ticks.h"

// Asks the clock, never getenv.
int main() { return ticks::now() > 0 ? 0 : 1; }
