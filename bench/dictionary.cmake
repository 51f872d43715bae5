# Dictionary load and lookup speed, beside gettext and QTranslator:
#   build/release/bench/dictionary_bench
# msgfmt (package gettext) and lrelease (package qt6-l10n-tools) make the
# comparison catalogues at start; without them those rows are skipped.
add_executable(dictionary_bench ${CMAKE_CURRENT_LIST_DIR}/dictionary/dictionary_bench.cpp)
target_link_libraries(dictionary_bench PRIVATE dictionary benchmark::benchmark Qt6::Core)
