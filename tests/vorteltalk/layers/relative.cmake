# lib/low includes "../high/high.h" and nothing allows it.
set(LIBRARY lib)
set(LAYERS low high)
set(KNOWN_EXCEPTIONS)
