# A folder missing from the layer list is refused rather than skipped.
set(LIBRARY lib)
set(LAYERS low)
set(KNOWN_EXCEPTIONS)
