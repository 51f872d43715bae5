/*
 * Reads text dictionaries from bytes in memory or from a stream, and converts entry text in both
 * directions. A factory picks a reader subclass from the leading byte-order mark. Every reader
 * advances one shared byte position and returns each line in the same reusable NUL-terminated
 * UTF-16 buffer, which the next call overwrites. To read an entry, EntryText cuts the quoted part
 * from a line, then ProcessEscapes resolves caret and backslash escapes and hands the result to
 * ExpandCharacterReferences for "#{name}" and "#{hex}" references. EscapeForText and
 * AppendTextEntry build lines in the opposite direction, meant to read back through that same
 * path.
 */
#include "dictionary/text_format.h"

#include <cstring>
#include <ios>

namespace vandrel_private {
namespace {

// Character reference names, searched in this order; the first name the
// text begins with is taken.
struct Entity {
  std::u16string_view name;
  std::u16string_view value;
};

// The lookup takes the first entry whose name the text begins with, so order matters wherever one
// name is a prefix of a later one. The count check below breaks the build when entries are added
// or removed.
constexpr Entity kEntities[] = {
    {u"endl", u"\r\n"},
    {u"tab", u"\t"},
    {u"cr", u"\r"},
    {u"lf", u"\n"},
    // Latin-1, U+00A0 to U+00FF.
    {u"nbsp", u"\u00A0"},
    {u"iexcl", u"\u00A1"},
    {u"cent", u"\u00A2"},
    {u"pound", u"\u00A3"},
    {u"curren", u"\u00A4"},
    {u"yen", u"\u00A5"},
    {u"brvbar", u"\u00A6"},
    {u"sect", u"\u00A7"},
    {u"uml", u"\u00A8"},
    {u"copy", u"\u00A9"},
    {u"ordf", u"\u00AA"},
    {u"laquo", u"\u00AB"},
    {u"not", u"\u00AC"},
    {u"shy", u"\u00AD"},
    {u"reg", u"\u00AE"},
    {u"macr", u"\u00AF"},
    {u"deg", u"\u00B0"},
    {u"plusmn", u"\u00B1"},
    {u"sup2", u"\u00B2"},
    {u"sup3", u"\u00B3"},
    {u"acute", u"\u00B4"},
    {u"micro", u"\u00B5"},
    {u"para", u"\u00B6"},
    {u"middot", u"\u00B7"},
    {u"cedil", u"\u00B8"},
    {u"sup1", u"\u00B9"},
    {u"ordm", u"\u00BA"},
    {u"raquo", u"\u00BB"},
    {u"frac14", u"\u00BC"},
    {u"frac12", u"\u00BD"},
    {u"frac34", u"\u00BE"},
    {u"iquest", u"\u00BF"},
    {u"Agrave", u"\u00C0"},
    {u"Aacute", u"\u00C1"},
    {u"Acirc", u"\u00C2"},
    {u"Atilde", u"\u00C3"},
    {u"Auml", u"\u00C4"},
    {u"Aring", u"\u00C5"},
    {u"AElig", u"\u00C6"},
    {u"Ccedil", u"\u00C7"},
    {u"Egrave", u"\u00C8"},
    {u"Eacute", u"\u00C9"},
    {u"Ecirc", u"\u00CA"},
    {u"Euml", u"\u00CB"},
    {u"Igrave", u"\u00CC"},
    {u"Iacute", u"\u00CD"},
    {u"Icirc", u"\u00CE"},
    {u"Iuml", u"\u00CF"},
    {u"ETH", u"\u00D0"},
    {u"Ntilde", u"\u00D1"},
    {u"Ograve", u"\u00D2"},
    {u"Oacute", u"\u00D3"},
    {u"Ocirc", u"\u00D4"},
    {u"Otilde", u"\u00D5"},
    {u"Ouml", u"\u00D6"},
    {u"times", u"\u00D7"},
    {u"Oslash", u"\u00D8"},
    {u"Ugrave", u"\u00D9"},
    {u"Uacute", u"\u00DA"},
    {u"Ucirc", u"\u00DB"},
    {u"Uuml", u"\u00DC"},
    {u"Yacute", u"\u00DD"},
    {u"THORN", u"\u00DE"},
    {u"szlig", u"\u00DF"},
    {u"agrave", u"\u00E0"},
    {u"aacute", u"\u00E1"},
    {u"acirc", u"\u00E2"},
    {u"atilde", u"\u00E3"},
    {u"auml", u"\u00E4"},
    {u"aring", u"\u00E5"},
    {u"aelig", u"\u00E6"},
    {u"ccedil", u"\u00E7"},
    {u"egrave", u"\u00E8"},
    {u"eacute", u"\u00E9"},
    {u"ecirc", u"\u00EA"},
    {u"euml", u"\u00EB"},
    {u"igrave", u"\u00EC"},
    {u"iacute", u"\u00ED"},
    {u"icirc", u"\u00EE"},
    {u"iuml", u"\u00EF"},
    {u"eth", u"\u00F0"},
    {u"ntilde", u"\u00F1"},
    {u"ograve", u"\u00F2"},
    {u"oacute", u"\u00F3"},
    {u"ocirc", u"\u00F4"},
    {u"otilde", u"\u00F5"},
    {u"ouml", u"\u00F6"},
    {u"divide", u"\u00F7"},
    {u"oslash", u"\u00F8"},
    {u"ugrave", u"\u00F9"},
    {u"uacute", u"\u00FA"},
    {u"ucirc", u"\u00FB"},
    {u"uuml", u"\u00FC"},
    {u"yacute", u"\u00FD"},
    {u"thorn", u"\u00FE"},
    {u"yuml", u"\u00FF"},
    // Special characters.
    {u"quot", u"\u0022"},
    {u"amp", u"\u0026"},
    {u"lt", u"\u003C"},
    {u"gt", u"\u003E"},
    {u"OElig", u"\u0152"},
    {u"oelig", u"\u0153"},
    {u"Scaron", u"\u0160"},
    {u"scaron", u"\u0161"},
    {u"Yuml", u"\u0178"},
    {u"circ", u"\u02C6"},
    {u"tilde", u"\u02DC"},
    {u"ensp", u"\u2002"},
    {u"emsp", u"\u2003"},
    {u"thinsp", u"\u2009"},
    {u"zwnj", u"\u200C"},
    {u"zwj", u"\u200D"},
    {u"lrm", u"\u200E"},
    {u"rlm", u"\u200F"},
    {u"ndash", u"\u2013"},
    {u"mdash", u"\u2014"},
    {u"lsquo", u"\u2018"},
    {u"rsquo", u"\u2019"},
    {u"sbquo", u"\u201A"},
    {u"ldquo", u"\u201C"},
    {u"rdquo", u"\u201D"},
    {u"bdquo", u"\u201E"},
    {u"dagger", u"\u2020"},
    {u"Dagger", u"\u2021"},
    {u"permil", u"\u2030"},
    {u"lsaquo", u"\u2039"},
    {u"rsaquo", u"\u203A"},
    {u"euro", u"\u20AC"},
};
static_assert(std::size(kEntities) == 132);

// The replacement of a caret escape ("^" + unit), or 0 for none.
char16_t caretEscape(char16_t unit) {
  // Case-sensitive: only the units listed map to a replacement. A 0 result makes ProcessEscapes
  // keep the caret and the unit as written.
  switch (unit) {
    case u'Q': return 0x0022;
    case u'[': return 0x201C;
    case u']': return 0x201D;
    case u'{': return 0x2018;
    case u'}': return 0x2019;
    case u'C': return 0x00A9;
    case u'R': return 0x00AE;
    case u'T': return 0x2122;
    case u'D': return 0x00B0;
    case u'B': return 0x2022;
    case u'#': return 0x2318;
    case u'!': return 0x00AC;
    case u'I': return 0x2206;
    case u'S': return 0x2211;
    case u'n': return 0x000A;
    case u'r': return 0x000D;
    default: return 0;
  }
}

// The replacement of a backslash escape, or 0 for none.
char16_t backslashEscape(char16_t unit) {
  switch (unit) {
    case u'"': return 0x0022;
    case u'n': return 0x000A;
    case u'r': return 0x000D;
    case u't': return 0x0009;
    case u'b': return 0x0008;
    default: return 0;
  }
}

// -1 marks a non-hex unit, and parseHexReference stops at the first one.
int hexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  return -1;
}

// Reads a number of 1 to 4 hex digits after an optional "U+" or "u" at the
// start of text. Returns the units taken, 0 when there is no digit.
size_t parseHexReference(std::u16string_view text, char16_t& value) {
  // Example: "U+20AC}" skips two prefix units, reads 20AC and returns 6 with value 0x20AC. "u}"
  // and "U+}" return 0 because no digit follows the prefix.
  size_t i = 0;
  if (text.substr(0, 2) == u"U+") {
    i = 2;
  } else if (!text.empty() && text[0] == u'u') {
    i = 1;
  }
  const size_t digitsStart = i;
  uint32_t v = 0;
  // At most four digits are read, so the value never exceeds 0xFFFF. In "12345}" reading stops
  // before the 5; the caller then finds no closing brace and keeps the text literal.
  while (i < text.size() && i - digitsStart < 4 && hexValue(text[i]) >= 0) {
    v = v * 16 + static_cast<uint32_t>(hexValue(text[i]));
    ++i;
  }
  if (i == digitsStart) return 0;
  value = static_cast<char16_t>(v);
  return i;
}

// Matches only the front of text, leaving the check for the closing brace to the caller.
const Entity* lookupEntityName(std::u16string_view text) {
  for (const Entity& e : kEntities) {
    if (text.substr(0, e.name.size()) == e.name) return &e;
  }
  return nullptr;
}

// The four units at which both UTF-16 readers end a line; the code-page reader looks only at CR
// and LF bytes.
bool isLineEnd(char16_t unit) { return unit == 0x000A || unit == 0x000D || unit == 0x2028 || unit == 0x2029; }

}  // namespace

std::vector<uint8_t> ReadWholeStream(std::istream& in) {
  std::vector<uint8_t> bytes;
  char chunk[16384];
  bool more = true;
  while (more && in) {
    try {
      in.read(chunk, sizeof chunk);
    } catch (const std::ios_base::failure&) {
      // A stream set to throw ends the input where it failed, like any other.
      more = false;
    }
    // A short last read sets the stream's failure state, but gcount still reports the bytes it
    // delivered. They are appended before the loop condition ends the reading.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  return bytes;
}

// When owned is non-empty the reader reads from its own vector and ignores the passed data and
// size. That vector is never resized afterwards, so data_ stays valid for the reader's life.
DictionaryReader::DictionaryReader(const uint8_t* data, size_t size, std::vector<uint8_t> owned)
    : owned_(std::move(owned)), data_(data), size_(size) {
  if (!owned_.empty()) {
    data_ = owned_.data();
    size_ = owned_.size();
  }
  // The line capacity starts at 256 units, and the readers grow it as longer lines arrive.
  line_.resize(256);
}

const char16_t* DictionaryReader::finishLine(size_t length) {
  // Grows only when the NUL would not fit: a line as long as the capacity needs length + 1 units.
  if (line_.size() <= length) line_.resize(length + 1);
  line_[length] = u'\0';
  lineLength_ = length;
  return line_.data();
}

bool UnicodeReader::readUnit(char16_t& unit) {
  uint8_t low = 0;
  uint8_t high = 0;
  // With one stray byte left, that byte is never read and the input counts as ended.
  if (remaining() < 2) return false;
  readByte(low);
  readByte(high);
  // Little-endian: bytes 41 00 give 0x0041.
  unit = static_cast<char16_t>(high << 8 | low);
  // A 0 unit is consumed yet reported like the end of the input. As the first unit of a line it
  // makes readLine return null; later in a line it ends that line.
  return unit != 0;
}

bool ByteSwapUnicodeReader::readUnit(char16_t& unit) {
  uint8_t high = 0;
  uint8_t low = 0;
  if (remaining() < 2) return false;
  readByte(high);
  readByte(low);
  // Big-endian: bytes 00 41 give 0x0041 here.
  unit = static_cast<char16_t>(high << 8 | low);
  return unit != 0;
}

const char16_t* UnicodeReader::readLine() {
  char16_t unit;
  if (!readUnit(unit)) return nullptr;
  size_t length = 0;
  // The terminator is consumed and not stored. So CR LF ends one line, and the LF comes back as an
  // empty line on the next call.
  while (!isLineEnd(unit)) {
    // Keeps at least one free unit past the text for the NUL that finishLine writes; a 256-unit
    // buffer grows to 385.
    if (length + 1 >= line_.size()) line_.resize(line_.size() + line_.size() / 2 + 1);
    line_[length++] = unit;
    if (!readUnit(unit)) break;
  }
  return finishLine(length);
}

MultibyteReader::MultibyteReader(const uint8_t* data, size_t size, std::vector<uint8_t> owned, bool utf8)
    : DictionaryReader(data, size, std::move(owned)), utf8_(utf8) {
  bytes_.reserve(256);
  units_.units.resize(256);
}

const char16_t* MultibyteReader::readLine() {
  bytes_.clear();
  uint8_t byte = 0;
  bool stoppedAtLineEnd = false;
  while (readByte(byte)) {
    if (byte == '\n' || byte == '\r') {
      stoppedAtLineEnd = true;
      break;
    }
    if (byte == 0) break;
    bytes_.push_back(static_cast<char>(byte));
  }
  // An empty line is returned, not null, when a CR or LF byte ended it, so the LF of a CR LF pair
  // yields an extra empty line. The input counts as ended only when nothing was collected and the
  // bytes ran out or a 0 byte came.
  if (bytes_.empty() && !stoppedAtLineEnd) return nullptr;
  // utf8Word_ holds option word 1, which selects UTF-8. A null pointer leaves the choice to the
  // process-wide default options.
  ConvertMultibyte(bytes_.data(), bytes_.size(), units_, utf8_ ? &utf8Word_ : nullptr);
  // The converted units are copied into line_, so every reader returns its lines from the same
  // buffer through finishLine.
  if (line_.size() <= units_.count) line_.resize(units_.count + 1);
  std::copy(units_.units.begin(), units_.units.begin() + static_cast<std::ptrdiff_t>(units_.count), line_.begin());
  return finishLine(units_.count);
}

namespace {

std::unique_ptr<DictionaryReader> makeReader(const uint8_t* data, size_t size, std::vector<uint8_t> owned) {
  // The owned bytes are examined here because data and size are empty when only a vector is
  // passed. The reader constructor later points at its moved-in copy of those bytes.
  if (!owned.empty()) {
    data = owned.data();
    size = owned.size();
  }
  std::unique_ptr<DictionaryReader> reader;
  size_t mark = 0;
  // FF FE is tested before FE FF, and the UTF-8 mark needs three bytes. Without a mark nothing is
  // skipped, and the bytes go through the default conversion options.
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    reader = std::make_unique<UnicodeReader>(data, size, std::move(owned));
    mark = 2;
  } else if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
    reader = std::make_unique<ByteSwapUnicodeReader>(data, size, std::move(owned));
    mark = 2;
  } else if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    reader = std::make_unique<MultibyteReader>(data, size, std::move(owned), true);
    mark = 3;
  } else {
    reader = std::make_unique<MultibyteReader>(data, size, std::move(owned));
  }
  // Puts the position past the mark, so the first readLine starts at the text.
  reader->skipBytes(mark);
  return reader;
}

}  // namespace

std::unique_ptr<DictionaryReader> CreateReaderForAnySize(const uint8_t* data, size_t size) {
  return makeReader(data, size, {});
}

std::unique_ptr<DictionaryReader> CreateDictionaryReader(const void* start, const void* end) {
  const auto* first = static_cast<const uint8_t*>(start);
  const auto* last = static_cast<const uint8_t*>(end);
  // Null ends, a reversed range and ranges under 2 bytes are rejected before any byte is read.
  if (first == nullptr || last == nullptr || last < first || last - first < 2) return nullptr;
  return makeReader(first, static_cast<size_t>(last - first), {});
}

std::unique_ptr<DictionaryReader> CreateDictionaryReader(std::vector<uint8_t> bytes) {
  // makeReader replaces the null data and size 0 with the vector's bytes. An empty vector gives a
  // reader whose first readLine returns null.
  return makeReader(nullptr, 0, std::move(bytes));
}

std::unique_ptr<DictionaryReader> CreateDictionaryReader(std::istream& in) {
  return CreateDictionaryReader(ReadWholeStream(in));
}

size_t FindUnescapedQuote(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the single unit before the quote is checked, so a quote after a doubled backslash also
    // counts as escaped.
    if (text[i] == u'"' && (i == 0 || text[i - 1] != u'\\')) return i;
  }
  return std::u16string_view::npos;
}

std::u16string_view EntryText(std::u16string_view line) {
  // Example: the line x "k=v" y yields k=v. With a single quote the text after it runs to the end
  // of the line; with none, the whole line is returned.
  const size_t open = FindUnescapedQuote(line);
  if (open == std::u16string_view::npos) return line;
  const std::u16string_view rest = line.substr(open + 1);
  const size_t close = FindUnescapedQuote(rest);
  return close == std::u16string_view::npos ? rest : rest.substr(0, close);
}

std::u16string ProcessEscapes(const char16_t* units, size_t count) {
  std::u16string out;
  out.reserve(count);
  // pending holds a caret or backslash waiting for its next unit. Each unit serves as the second
  // half of at most one escape, so in "\^Q" the caret is output literally rather than starting an
  // escape.
  char16_t pending = 0;
  for (size_t i = 0; i < count; ++i) {
    const char16_t unit = units[i];
    if (pending != 0) {
      const char16_t replacement = pending == u'^' ? caretEscape(unit) : backslashEscape(unit);
      // A doubled escape unit gives one copy of it: "^^" becomes "^". A pair with no known
      // replacement keeps both units.
      if (unit == pending) {
        out.push_back(pending);
      } else if (replacement != 0) {
        out.push_back(replacement);
      } else {
        out.push_back(pending);
        out.push_back(unit);
      }
      pending = 0;
    } else if (unit == u'^' || unit == u'\\') {
      pending = unit;
    } else {
      out.push_back(unit);
    }
  }
  // A caret or backslash at the very end is kept as written.
  if (pending != 0) out.push_back(pending);
  // References are resolved on the already escaped result, so a reference's output is never read
  // as an escape: "#{5C}n" ends up as a backslash followed by n.
  return ExpandCharacterReferences(out.data(), out.size());
}

std::u16string ExpandCharacterReferences(const char16_t* units, size_t count) {
  const std::u16string_view text(units, count);
  std::u16string out;
  out.reserve(count);
  size_t i = 0;
  while (i < count) {
    const size_t hash = text.find(u'#', i);
    if (hash == std::u16string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, hash - i));
    i = hash + 1;
    // A reference needs at least "#{", one unit and "}", which is four units from the hash.
    // Otherwise, as for a hash without "{", only the hash is output and scanning resumes right
    // after it, so "#{}" stays as written.
    if (count - hash < 4 || text[hash + 1] != u'{') {
      out.push_back(u'#');
      continue;
    }
    const std::u16string_view body = text.substr(hash + 2);
    if (const Entity* e = lookupEntityName(body)) {
      // A name without its closing brace is not tried as a number.
      if (e->name.size() < body.size() && body[e->name.size()] == u'}') {
        out.append(e->value);
        // For "#{copy}" this skips 2 + 4 + 1 = 7 units and appends U+00A9.
        i = hash + 2 + e->name.size() + 1;
      } else {
        out.push_back(u'#');
      }
      continue;
    }
    char16_t value = 0;
    const size_t taken = parseHexReference(body, value);
    // The number must be followed directly by "}". "#{U+20AC}" gives U+20AC, while "#{20AC" with
    // no brace leaves the hash literal.
    if (taken > 0 && taken < body.size() && body[taken] == u'}') {
      out.push_back(value);
      i = hash + 2 + taken + 1;
      continue;
    }
    out.push_back(u'#');
  }
  return out;
}

// Each output form is one that ProcessEscapes and ExpandCharacterReferences turn back into the
// original unit.
std::u16string EscapeForText(std::u16string_view value) {
  std::u16string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t unit = value[i];
    const bool last = i + 1 == value.size();
    switch (unit) {
      case u'\n': out.append(u"\\n"); break;
      case u'\r': out.append(u"\\r"); break;
      case u'"': out.append(u"\\\""); break;
      // Doubled because ProcessEscapes reads "^^" as one caret; a single caret could combine with
      // the unit after it.
      case u'^': out.append(u"^^"); break;
      // A doubled backslash just before the closing quote would hide it.
      case u'\\': out.append(last ? u"#{5C}" : u"\\\\"); break;
      // Units that end a line when read, as references.
      case 0x0000: out.append(u"#{0}"); break;
      // U+2028 and U+2029 end a UTF-16 line when read, so they travel as hex references. "#{0}"
      // likewise reads back as a NUL through the one-digit hex form.
      case 0x2028: out.append(u"#{2028}"); break;
      case 0x2029: out.append(u"#{2029}"); break;
      // A hash becomes "#{23}" only where a "{" follows and could start a reference. Elsewhere it
      // stays plain, since the reader keeps a lone hash.
      case u'#': out.append(!last && value[i + 1] == u'{' ? u"#{23}" : u"#"); break;
      default: out.push_back(unit);
    }
  }
  return out;
}

// Each key byte becomes one UTF-16 unit as it stands; the bytes are not decoded from any code
// page.
void AppendTextEntry(std::u16string& out, std::string_view key, std::u16string_view value) {
  out.push_back(u'"');
  for (size_t i = 0; i < key.size(); ++i) {
    const auto byte = static_cast<uint8_t>(key[i]);
    // Bytes that would end the line, the entry or the key, and a leading "$",
    // go out with a high byte set: the reader keeps only the low byte.
    const bool marked =
        byte == 0x00 || byte == '\n' || byte == '\r' || byte == '"' || byte == '=' || (i == 0 && byte == '$');
    // Example: '=' (0x3D) becomes 0x013D, which a search for "=" passes over, while a plain byte
    // such as 'a' stays 0x0061.
    out.push_back(static_cast<char16_t>(marked ? 0x0100 | byte : byte));
  }
  out.push_back(u'=');
  out.append(EscapeForText(value));
  // CR LF ends the entry, and the readers return the LF as a further, empty line.
  out.append(u"\"\r\n");
}

}  // namespace vandrel_private
