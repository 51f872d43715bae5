# The same include, listed as a known exception: accepted.
set(LIBRARY lib)
set(LAYERS low high)
set(KNOWN_EXCEPTIONS "lib/low/low.h>lib/high/high.h")
