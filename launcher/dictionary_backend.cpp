/*
 * Supplies the process dictionary, which ignores loaded data and translates each literal to its
 * default text.
 */
#include "launcher/dictionary_backend.h"

#include "launcher/unicode.h"

namespace {

class DefaultTextsDictionary : public DictionaryBackend {
 public:
  void load(std::istream&) override {}
  std::u16string translate(const std::string& literal) override { return literalDefaultText(literal); }
};

}  // namespace

std::unique_ptr<DictionaryBackend> makeProcessDictionary() { return std::make_unique<DefaultTextsDictionary>(); }

std::u16string literalDefaultText(const std::string& literal) {
  const size_t equals = literal.find('=');
  // Example: "$$$/KsLoquary/Yes=Yes" gives "Yes", "a=b=c" gives "b=c", and a literal without "="
  // is returned whole.
  return ToUtf16(equals == std::string::npos ? literal : literal.substr(equals + 1));
}
