/*
 * Keeps a dictionary in one of two forms, hash chains of entries or a FastArray table of byte
 * runs, and answers requests whose key is parsed out of the request text. Loading reads a stream,
 * a buffer or a mapped file: binary data goes to LoadBinary, and text is read line by line into
 * AddLine, which stores each entry in whichever form is in use. Translate looks in this
 * dictionary, then in the process-wide current one, then falls back to the default text carried in
 * the request. The item-number calls work on the table only. The hash form keeps its own iterator,
 * which must be reset whenever the entry it points at goes away.
 */
#include "dictionary/dictionary_impl.h"

#include <climits>
#include <cstring>

#include "dictionary/binary_format.h"
#include "dictionary/request_key.h"
#include "dictionary/text_format.h"
#include "platform/codepage.h"
#include "platform/mapped_file.h"

namespace vandrel_private {
namespace {

// Process-wide current dictionary, set by MakeCurrent. Translate and ItemValue fall back to it,
// and the destructor clears it so it never names a destroyed object.
DictionaryImpl* g_current = nullptr;

// The key of a NUL-terminated request, or nullopt when it is absent or
// malformed.
std::optional<std::string_view> requestKey(const char* request) {
  // A null or empty request has no key. The returned view points into the caller's request, so it
  // is only good while that text lives.
  if (request == nullptr || *request == '\0') return std::nullopt;
  const size_t length = std::strlen(request);
  const RequestParts parts = ParseLoquaryKey(request, length);
  if (!parts.ok) return std::nullopt;
  return std::string_view(request + parts.keyStart, parts.keyEnd - parts.keyStart);
}

// Returns a new[] array holding the text and a closing NUL, so the caller owns it and must release
// it with delete[]. An empty view still gives a one-byte array holding just the NUL.
char* newCString(std::string_view text) {
  char* copy = new char[text.size() + 1];
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// A default text's units. Without options (or with an option word of 0)
// 7-bit bytes become units of the same value; the system's literals are
// UTF-8, so a default holding other bytes is read as UTF-8.
std::u16string defaultUnits(std::string_view bytes, const int* options) {
  // A non-zero option word chooses the conversion and is handed on to ConvertMultibyte.
  if (options != nullptr && *options != 0) {
    const int word = *options;
    return ConvertMultibyte(bytes, &word);
  }
  bool sevenBit = true;
  // When every byte is below 0x80, each one widens to the unit of the same value, so "abc" becomes
  // u"abc" without a codepage call.
  for (const char c : bytes) sevenBit = sevenBit && static_cast<unsigned char>(c) < 0x80;
  if (sevenBit) return std::u16string(bytes.begin(), bytes.end());
  // Otherwise the size is asked for first, and the units are written into a string of exactly that
  // many.
  const auto size = platform::codepage::multiByteToWideSize(platform::codepage::kUtf8, bytes);
  std::u16string units(static_cast<size_t>(size.count), u'\0');
  platform::codepage::multiByteToWide(platform::codepage::kUtf8, bytes, units.data(), size.count);
  return units;
}

// Checks an int item number before it is used as an index. A negative one gives -1 and leaves out
// untouched: -1 is refused, while 5 is stored as 5u.
int toItem(int item, uint32_t* out) {
  if (item < 0) return -1;
  *out = static_cast<uint32_t>(item);
  return 0;
}

}  // namespace

DictionaryImpl::DictionaryImpl(bool byteRun) : byteRun_(byteRun) {}

// Starts as an empty hash-form dictionary and lets the assignment pick the form and contents of
// other.
DictionaryImpl::DictionaryImpl(const DictionaryImpl& other) : DictionaryImpl(false) { *this = other; }

DictionaryImpl& DictionaryImpl::operator=(const DictionaryImpl& other) {
  if (this == &other) return *this;
  if (other.byteRun_) {
    // Copies of a byte-run dictionary share its table (and with it the
    // table's iterator): what one adds, the other finds. The chains are not
    // used in that form and stay as they were.
    table_ = other.table_;
    byteRun_ = true;
  } else {
    // A hash-form copy takes its entries along, independent of the source.
    HashChains chains(other.chains_);
    auto table = std::make_shared<FastArray>(*other.table_);
    // Both copies are made before this object changes, so a copy that throws leaves it as it was.
    // The swap then hands the old chains to the local, which frees them on return.
    chains_.Swap(chains);
    table_ = std::move(table);
    byteRun_ = false;
  }
  // The flag goes with the entries it describes.
  loadedOk = other.loadedOk;
  locale_ = other.locale_;
  // The old iterator position may point into chains that were just replaced, so iteration starts
  // over.
  iteratorAtStart_ = true;
  iteratorBucket_ = 0;
  iteratorEntry_ = nullptr;
  return *this;
}

DictionaryImpl::~DictionaryImpl() {
  if (g_current == this) g_current = nullptr;
}

void DictionaryImpl::ResetIterator() {
  iteratorAtStart_ = true;
  iteratorBucket_ = 0;
  iteratorEntry_ = nullptr;
  table_->Rewind();
}

void DictionaryImpl::Load(std::istream& in) {
  // The whole stream is read into a shared vector that also serves as keeper, so a binary table
  // may read it in place after this returns.
  const auto bytes = std::make_shared<const std::vector<uint8_t>>(ReadWholeStream(in));
  LoadBytes(bytes->data(), bytes->size(), false, bytes);
}

void DictionaryImpl::LoadFromBuffer(const void* data, size_t size) {
  // A null or empty buffer is a failed load, and nothing held before is touched.
  if (data == nullptr || size == 0) {
    loadedOk = false;
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!HasBinaryMagic(bytes, size)) {
    // Text is turned into entries during the call, so the caller's bytes need not be kept.
    LoadBytes(bytes, size, true, nullptr);
    return;
  }
  // The caller's buffer may go once this returns: a binary one is kept as
  // one private copy that the table reads in place.
  const auto copy = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + size);
  LoadBytes(copy->data(), copy->size(), true, copy);
}

void DictionaryImpl::LoadFile(const char* path) {
  // The mapping is held by shared ownership so it can be passed on as keeper. A null path gives no
  // mapping and fails like a missing file.
  std::shared_ptr<const platform::MappedFile> file =
      path != nullptr ? platform::MappedFile::open(path) : std::unique_ptr<platform::MappedFile>();
  if (file == nullptr) {
    // Missing, unreadable or no regular file: a named pipe or device is
    // never read, since it could keep the load waiting for ever.
    loadedOk = false;
    return;
  }
  LoadBytes(file->data(), file->size(), false, file);
}

void DictionaryImpl::LoadBytes(const uint8_t* data, size_t size, bool fromMemory,
                               const std::shared_ptr<const void>& keeper) {
  // The magic decides the format; anything else is taken as text.
  if (HasBinaryMagic(data, size)) {
    LoadBinary(data, size, fromMemory, keeper);
    return;
  }
  std::unique_ptr<DictionaryReader> reader =
      fromMemory ? CreateDictionaryReader(data, data + size) : CreateReaderForAnySize(data, size);
  if (!reader) {
    loadedOk = false;
    return;
  }
  while (const char16_t* line = reader->readLine()) {
    // Empty lines are skipped. Every other line adds or replaces one entry, so a later line with
    // the same key wins.
    if (reader->lineLength() > 0) AddLine(line, reader->lineLength());
  }
}

void DictionaryImpl::AddLine(const char16_t* line, size_t length) {
  const std::u16string_view entry = EntryText({line, length});
  const RequestParts parts = ParseLoquaryKey(entry.data(), entry.size());
  if (!parts.ok) {
    loadedOk = false;
    return;
  }
  std::string key;
  key.reserve(parts.keyEnd - parts.keyStart);
  // Each key byte is the low eight bits of its unit, so a unit above 0xFF loses its high byte.
  for (size_t i = parts.keyStart; i < parts.keyEnd; ++i) key.push_back(static_cast<char>(entry[i] & 0xFF));
  std::u16string value = ProcessEscapes(entry.data() + parts.valueStart, entry.size() - parts.valueStart);

  // In the byte-run form the value is stored as the bytes of its UTF-16 units, two per unit.
  if (byteRun_) {
    // Refused (an empty key, a key or value too long for the table): the
    // line is not stored.
    if (table_->Add(key.data(), key.size(), value.data(), value.size() * 2, nullptr, 0) < 0) loadedOk = false;
    return;
  }
  // An entry with the same key is unlinked first, so each key has one entry. When the iterator
  // stands on that entry, it is reset before the unlinked entry is freed at the end of this block,
  // so Next never follows a freed entry.
  if (std::unique_ptr<DictionaryEntry> old = chains_.Unlink(key)) {
    if (old.get() == iteratorEntry_) ResetIterator();
  }
  chains_.Insert(std::make_unique<DictionaryEntry>(std::move(key), StringImpl(ByteRunValue::Make(std::move(value)))));
}

std::optional<vandrel::LoquaryString> DictionaryImpl::Lookup(std::string_view key) const {
  if (!byteRun_) {
    if (const DictionaryEntry* e = chains_.Find(key)) return StringAccess::Wrap(e->value.get());
    return std::nullopt;
  }
  // The table gives an item number, or a negative one when the key is absent.
  const int item = table_->Find(key.data(), key.size());
  if (item < 0) return std::nullopt;
  return table_->ItemValue(static_cast<uint32_t>(item));
}

vandrel::LoquaryString DictionaryImpl::Translate(const char* request, const int* options) const {
  if (request == nullptr || *request == '\0') return {};
  const size_t length = std::strlen(request);
  const RequestParts parts = ParseLoquaryKey(request, length);
  if (!parts.ok) return {};
  const std::string_view key(request + parts.keyStart, parts.keyEnd - parts.keyStart);
  if (auto found = Lookup(key)) return *found;
  // Falls back to the current dictionary only when it is another object, since this one has just
  // been searched.
  if (g_current != nullptr && g_current != this) {
    if (auto found = g_current->Lookup(key)) return *found;
  }
  // The default text is whatever follows the key part, up to the terminating NUL. An empty one
  // gives an empty result.
  const std::string_view defaultText(request + parts.valueStart, length - parts.valueStart);
  if (defaultText.empty()) return {};
  // Defaults get the same escape processing as loaded values.
  const std::u16string units = defaultUnits(defaultText, options);
  return StringAccess::FromUnits(ProcessEscapes(units.data(), units.size()));
}

bool DictionaryImpl::Contains(const char* request) const {
  const auto key = requestKey(request);
  // False for a null, empty or malformed request, as well as for an absent key.
  return key && Lookup(*key).has_value();
}

int DictionaryImpl::Count() const {
  const size_t n = byteRun_ ? table_->Count() : chains_.Count();
  // Clamped, so a count above INT_MAX reads as INT_MAX instead of turning negative.
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

bool DictionaryImpl::Next() {
  // The byte-run form steps the table's own position.
  if (byteRun_) return table_->Next();
  uint32_t bucket = 0;
  DictionaryEntry* next = nullptr;
  // After a successful step, the next entry is the chain successor. When that is null, the search
  // goes on from the bucket after the current one.
  if (!iteratorAtStart_ && iteratorEntry_ != nullptr) {
    next = iteratorEntry_->next;
    bucket = iteratorBucket_ + 1;
  }
  // Scans buckets in ascending order for the first non-empty chain. With entries only in buckets 3
  // and 9, a call from the start lands on the head of bucket 3; once that chain ends, the scan
  // resumes at 4 and stops at 9.
  for (; next == nullptr && bucket < kBucketCount; ++bucket) {
    if (chains_.Head(bucket) != nullptr) {
      next = chains_.Head(bucket);
      iteratorBucket_ = bucket;
    }
  }
  if (next == nullptr) {
    // Past the last entry the iterator goes back to the start and false is returned, so the next
    // call begins again at the first entry.
    ResetIterator();
    return false;
  }
  iteratorAtStart_ = false;
  iteratorEntry_ = next;
  return true;
}

bool DictionaryImpl::Rewind() {
  // The hash form has nothing to rewind here and reports false.
  if (!byteRun_) return false;
  table_->Rewind();
  return true;
}

bool DictionaryImpl::CurrentKey(char* buffer, unsigned capacity, bool throwIfTooSmall) const {
  // Without a current entry, and for a deleted item or one without a key,
  // the key is empty.
  std::string key;
  if (!byteRun_) {
    if (!iteratorAtStart_ && iteratorEntry_ != nullptr) key = iteratorEntry_->key;
  } else if (!table_->AtStart()) {
    key = table_->ItemKey(table_->Current()).value_or(std::string());
  }
  // The key fits only with room for its NUL: "ab" needs a capacity of at least 3.
  if (buffer != nullptr && capacity >= key.size() + 1) {
    if (!key.empty()) std::memcpy(buffer, key.data(), key.size());
    buffer[key.size()] = '\0';
    return true;
  }
  // A buffer that is too small still gets an empty string when it has any room.
  if (buffer != nullptr && capacity >= 1) buffer[0] = '\0';
  if (throwIfTooSmall) throw vandrel::KlErrException(vandrel::KlErrException::kBufferTooSmall);
  return false;
}

char* DictionaryImpl::CurrentKeyBytes() const {
  // Only a live current item of the byte-run table yields a key. The result is a new[] copy owned
  // by the caller.
  if (!byteRun_ || table_->AtStart() || !table_->IsLive(table_->Current())) return nullptr;
  const auto key = table_->ItemKey(table_->Current());
  return key ? newCString(*key) : nullptr;
}

int DictionaryImpl::FindItem(const char* request) const {
  // Item numbers exist only in the byte-run form, so the hash form always answers -1.
  if (!byteRun_) return -1;
  const auto key = requestKey(request);
  return key ? table_->Find(key->data(), key->size()) : -1;
}

char* DictionaryImpl::ItemKey(int item) const {
  uint32_t i;
  if (!byteRun_ || toItem(item, &i) < 0) return nullptr;
  const auto key = table_->ItemKey(i);
  return key ? newCString(*key) : nullptr;
}

vandrel::LoquaryString DictionaryImpl::ItemValue(int item) const {
  uint32_t i;
  if (toItem(item, &i) < 0) return {};
  if (byteRun_ && table_->IsLive(i)) return table_->ItemValue(i);
  // An item that is not live here, or any item of a hash-form dictionary, is looked up by the same
  // number in the current dictionary's table, when that one is another byte-run dictionary.
  const DictionaryImpl* current = g_current;
  if (current != nullptr && current != this && current->byteRun_ && current->table_->IsLive(i)) {
    return current->table_->ItemValue(i);
  }
  return {};
}

bool DictionaryImpl::IsItemLive(int item) const {
  uint32_t i;
  return byteRun_ && toItem(item, &i) == 0 && table_->IsLive(i);
}

int DictionaryImpl::SetEntry(const char* request, const char16_t* value, int valueUnits, const char16_t* extra,
                             int extraUnits) {
  if (!byteRun_) return -1;
  const auto key = requestKey(request);
  if (!key) return -1;
  // Unit counts become byte counts. A null pointer, or a count of zero or less, stores an empty
  // run.
  const size_t valueBytes = (value != nullptr && valueUnits > 0) ? size_t(valueUnits) * 2 : 0;
  const size_t extraBytes = (extra != nullptr && extraUnits > 0) ? size_t(extraUnits) * 2 : 0;
  // Add returns the item number, new or existing, or -1 when it refuses.
  return table_->Add(key->data(), key->size(), value, valueBytes, extra, extraBytes);
}

int DictionaryImpl::RemoveEntry(const char* request) {
  const int item = FindItem(request);
  // FindItem gives -1 in the hash form, so the table is only touched for byte-run dictionaries.
  return item < 0 ? -1 : table_->Remove(static_cast<uint32_t>(item));
}

int DictionaryImpl::RemoveItem(int item) {
  uint32_t i;
  if (!byteRun_ || toItem(item, &i) < 0) return -1;
  return table_->Remove(i);
}

vandrel::LoquaryString DictionaryImpl::EntryExtra(const char* request) const {
  const int item = FindItem(request);
  return item < 0 ? vandrel::LoquaryString() : table_->ItemExtra(static_cast<uint32_t>(item));
}

vandrel::LoquaryString DictionaryImpl::ItemExtra(int item) const {
  uint32_t i;
  if (!byteRun_ || toItem(item, &i) < 0) return {};
  return table_->ItemExtra(i);
}

void DictionaryImpl::SetLocale(const char* name) {
  // Ignored in the hash form and for a null or empty name, leaving any locale as it was.
  if (!byteRun_ || name == nullptr || *name == '\0') return;
  locale_ = std::string(name);
}

vandrel::LoquaryString DictionaryImpl::Locale() const {
  if (!locale_) return {};
  vandrel::LoquaryString s;
  s.AssignMultibyte(locale_->c_str(), nullptr);
  return s;
}

int DictionaryImpl::Write(std::ostream& out, int mode, const int* /*options*/, int byteOrder, int base) const {
  // Values are always written as UTF-16 units, which is how every reader
  // takes a 2.x block, so the encoding byte is 0 whatever the options say.
  const bool binary = mode == 0 || mode == 3;
  std::string bytes;
  // Modes 0 and 3 write the binary header and the locale field. Any other mode writes the text
  // form's fixed two-byte lead instead.
  if (binary) {
    WriteBinaryHeader(bytes, 2, 1, 0, byteOrder);
    WriteLocaleField(bytes, locale_, byteOrder);
  } else {
    bytes.append("\xFF\xFE");
  }
  // Byte-run tables go through Serialize2 with the given base, and hash chains go through
  // WriteHashTable.
  const bool written = byteRun_ ? Serialize2(bytes, *table_, mode, byteOrder, static_cast<uint32_t>(base))
                                : WriteHashTable(bytes, chains_, binary, byteOrder);
  // Everything is built in memory first, so a failed serialization writes nothing. The byte count
  // is returned as an int, and 0 stands for any failure.
  if (!written || bytes.size() > static_cast<size_t>(INT_MAX)) return 0;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) return 0;
  return static_cast<int>(bytes.size());
}

void DictionaryImpl::MakeCurrent() { g_current = this; }

DictionaryImpl* DictionaryImpl::Current() { return g_current; }

DictionaryImpl* DictionaryRegistry::Get(int id) {
  // Registry dictionaries live until the process ends.
  static std::vector<std::pair<int, std::unique_ptr<DictionaryImpl>>> registry;
  // Searched from the newest entry. An unknown id gets a new empty hash-form dictionary, whose
  // address stays valid as the vector grows because only the owning pointers move.
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
    if (it->first == id) return it->second.get();
  }
  registry.emplace_back(id, std::make_unique<DictionaryImpl>());
  return registry.back().second.get();
}

}  // namespace vandrel_private
