// The leak checker's suppressions for leaks inside system libraries (fonts,
// display), read even when the test runner does not pass LSAN_OPTIONS.
extern "C" const char* __lsan_default_options() {
  return "suppressions=" ZERIN_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0";
}
