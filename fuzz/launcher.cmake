# The welcome movie's sign-in and account result documents. The reader's
# file needs only Qt's XML module, so both builds compile it into the target
# when Qt's development files can be found.
if(TARGET Qt6::Xml)
  zerin_add_fuzzer(launcher_result_document
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher/result_document_fuzz.cpp ${CMAKE_SOURCE_DIR}/launcher/welcome/result_document.cpp
    LIBS Qt6::Core Qt6::Xml)
endif()
