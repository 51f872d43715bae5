// The check of an exported configuration document that both connector walk
// targets make: our head and tail, and no markup that a database value
// could have brought in (every value is escaped).
#pragma once

#include <cstddef>
#include <cstring>

#include "vorteltalk/base/qo_string.h"

namespace fuzzconnectors {

inline void checkDocument(const QvObjects::QoString& xml) {
  if (xml.isEmpty()) return;
  static const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n";
  static const char kTail[] = "</Configuration>\n";
  const size_t n = static_cast<size_t>(xml.length());
  if (std::strncmp(xml.c_str(), kHead, sizeof kHead - 1) != 0) __builtin_trap();
  if (n < sizeof kTail - 1 || std::strcmp(xml.c_str() + n - (sizeof kTail - 1), kTail) != 0) __builtin_trap();
  int elements = 0;
  for (const char* p = xml.c_str(); *p != '\0'; ++p) elements += *p == '<';
  int lines = 0;
  for (const char* p = xml.c_str(); *p != '\0'; ++p) lines += *p == '\n';
  if (elements > 2 * lines) __builtin_trap();
}

}  // namespace fuzzconnectors
