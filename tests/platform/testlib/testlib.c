/* A library with one exported function and one hidden one. */
__attribute__((visibility("default"))) int zerin_testlib_answer(void) { return 42; }

int zerin_testlib_hidden(void) { return 7; }
