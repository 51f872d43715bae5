# An exception for an include that is not there: the list must be mended.
set(LIBRARY lib)
set(LAYERS low high)
set(KNOWN_EXCEPTIONS "lib/low/low.h>lib/high/high.h" "lib/high/high.h>lib/low/gone.h")
