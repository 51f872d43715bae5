// Reads arbitrary text as a diagnostics tree, line by line and as a report,
// and splits it as a command line is split into tokens.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/utils/vt_utils.h"

namespace utils = QvObjects::VortelTalkUtils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* begin = text.c_str();
  const char* end = begin + std::strlen(begin);
  QvObjects::QoString path, label, value;
  int flag = 0;
  for (const char* p = begin; p != nullptr && *p != '\0';) {
    const char* next = utils::parseDiagnosticsLine(p, path, label, value, flag);
    if (next == nullptr) break;
    // Always forward, never past the text, and the fields as promised.
    if (next <= p || next > end) __builtin_trap();
    if (path.isEmpty() || label.isEmpty() || (flag != 0 && flag != 1)) __builtin_trap();
    if (value.contains(";") || value.contains("\n") || label.contains(";")) __builtin_trap();
    p = next;
  }
  QvObjects::QoString report;
  utils::formatDiagnosticsReport(begin, report);
  if (!report.startsWith("VortelTalk Diagnostics\n")) __builtin_trap();

  std::vector<QvObjects::QoString> tokens;
  const int count = utils::tokenize(begin, tokens);
  if (count != static_cast<int>(tokens.size())) __builtin_trap();
  for (const QvObjects::QoString& token : tokens) {
    if (token.isEmpty() || std::strpbrk(token.c_str(), " =;\"':") != nullptr) __builtin_trap();
  }
  return 0;
}
