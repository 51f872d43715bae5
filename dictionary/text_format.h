// The text dictionary format: lines of UTF-16 (with a byte-order mark) or of
// code-page bytes, one entry a line, with caret and backslash escapes and
// "#{...}" character references in the values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/byte_run_value.h"

namespace vandrel_private {

// Reads an input stream to its end (or its first failure) through the
// stream's buffer.
std::vector<uint8_t> ReadWholeStream(std::istream& in);

// Produces the lines of a text dictionary from bytes in memory.
class DictionaryReader {
 public:
  virtual ~DictionaryReader() = default;
  DictionaryReader(const DictionaryReader&) = delete;
  DictionaryReader& operator=(const DictionaryReader&) = delete;

  // The next line, NUL-terminated and without its terminator, or null at the
  // end of the input. Valid until the next call.
  virtual const char16_t* readLine() = 0;
  size_t lineLength() const { return lineLength_; }
  // Moves past a byte-order mark.
  void skipBytes(size_t n) { pos_ = n < size_ ? n : size_; }

 protected:
  DictionaryReader(const uint8_t* data, size_t size, std::vector<uint8_t> owned);

  bool readByte(uint8_t& byte) {
    if (pos_ >= size_) return false;
    byte = data_[pos_++];
    return true;
  }
  size_t remaining() const { return size_ - pos_; }
  const char16_t* finishLine(size_t length);

  std::u16string line_;  // grows only; its size is the line capacity
  size_t lineLength_ = 0;

 private:
  std::vector<uint8_t> owned_;  // the bytes, when the reader holds them itself
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// UTF-16 little-endian units (the file began FF FE).
class UnicodeReader : public DictionaryReader {
 public:
  UnicodeReader(const uint8_t* data, size_t size, std::vector<uint8_t> owned = {})
      : DictionaryReader(data, size, std::move(owned)) {}
  const char16_t* readLine() override;

 protected:
  // False at the end of the input (no whole unit left) or at a unit 0.
  virtual bool readUnit(char16_t& unit);
};

// UTF-16 big-endian units (the file began FE FF).
class ByteSwapUnicodeReader : public UnicodeReader {
 public:
  using UnicodeReader::UnicodeReader;

 protected:
  bool readUnit(char16_t& unit) override;
};

// Code-page bytes, each line converted with the default conversion options,
// or as UTF-8 when the file began with the UTF-8 byte-order mark.
class MultibyteReader : public DictionaryReader {
 public:
  MultibyteReader(const uint8_t* data, size_t size, std::vector<uint8_t> owned = {}, bool utf8 = false);
  const char16_t* readLine() override;

 private:
  std::string bytes_;
  UnitBuffer units_;
  const int utf8Word_ = 1;
  const bool utf8_;
};

// A reader chosen by the first bytes: FF FE and FE FF select UTF-16 (the
// mark is skipped), EF BB BF selects UTF-8 bytes (the mark is skipped),
// anything else code-page bytes from the first byte. Null when the range
// holds fewer than 2 bytes.
std::unique_ptr<DictionaryReader> CreateDictionaryReader(const void* start, const void* end);
// The same for a whole stream; never null.
std::unique_ptr<DictionaryReader> CreateDictionaryReader(std::istream& in);
// The same for bytes the reader keeps; also for fewer than 2 bytes.
std::unique_ptr<DictionaryReader> CreateDictionaryReader(std::vector<uint8_t> bytes);
// The same over bytes in memory, also for fewer than 2 bytes (a stream of 0
// or 1 bytes is still read as code-page text).
std::unique_ptr<DictionaryReader> CreateReaderForAnySize(const uint8_t* data, size_t size);

// The first double quote not directly preceded by a backslash, or npos.
size_t FindUnescapedQuote(std::u16string_view text);
// The part of a line that holds the entry: between the first two unescaped
// double quotes, or up to the end of the line, or the whole line.
std::u16string_view EntryText(std::u16string_view line);

// Caret and backslash escapes, then character references.
std::u16string ProcessEscapes(const char16_t* units, size_t count);
std::u16string ExpandCharacterReferences(const char16_t* units, size_t count);

// One text line for an entry, in the form that reads back as the same key
// and value: '"', key, '=', escaped value, '"', CR, LF.
void AppendTextEntry(std::u16string& out, std::string_view key, std::u16string_view value);
// The value with everything escaped that reading would change.
std::u16string EscapeForText(std::u16string_view value);

}  // namespace vandrel_private
