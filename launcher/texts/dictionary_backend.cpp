/*
 * Plugs the dictionary library into the DictionaryBackend interface and gives the interface a
 * default file load that reads the whole file into memory and hands it to load() as a stream.
 */
#include "launcher/texts/dictionary_backend.h"

#include <sstream>
#include <string>

#include "dictionary/loquary_dictionary.h"
#include "dictionary/loquary_string.h"
#include "launcher/texts/unicode.h"
#include "platform/files.h"

namespace {

class LoquaryBackend : public DictionaryBackend {
 public:
  bool load(std::istream& in) override {
    dictionary_.Load(in);
    return dictionary_.IsLoaded();
  }

  // Mapped, a binary dictionary is read where it lies instead of copied.
  bool loadFile(const std::string& path) override {
    dictionary_.LoadFile(path.c_str());
    return dictionary_.IsLoaded();
  }

  // The library's buffer may be longer than the text. The copy is therefore cut at the first zero
  // unit, so a buffer "Ok\0\0" gives "Ok".
  std::u16string translate(const std::string& literal) override {
    const vandrel::LoquaryString text = dictionary_.Translate(literal.c_str(), nullptr);
    const unsigned length = text.BufferLength();
    std::u16string units(length, u'\0');
    if (length != 0) text.CopyTo(units.data(), length, false);
    const size_t nul = units.find(u'\0');
    if (nul != std::u16string::npos) units.resize(nul);
    return units;
  }

 private:
  vandrel::LoquaryDictionary dictionary_;
};

}  // namespace

bool DictionaryBackend::loadFile(const std::string& path) {
  std::string bytes;
  // Anything other than a readable regular file, after links are followed, gives false before
  // load() is called.
  if (!platform::files::readRegularFile(path, platform::files::Links::Follow, bytes)) return false;
  std::istringstream in(std::move(bytes));
  return load(in);
}

std::unique_ptr<DictionaryBackend> makeProcessDictionary() { return std::make_unique<LoquaryBackend>(); }

// Splits at the first "=" only: "$$$/A/B=x=y" gives "x=y". A literal without "=" comes back whole.
std::u16string literalDefaultText(const std::string& literal) {
  const size_t equals = literal.find('=');
  return ToUtf16(equals == std::string::npos ? literal : literal.substr(equals + 1));
}
