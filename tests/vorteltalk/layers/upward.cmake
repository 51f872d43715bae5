# lib/low includes lib/high and nothing allows it.
set(LIBRARY lib)
set(LAYERS low high)
set(KNOWN_EXCEPTIONS)
