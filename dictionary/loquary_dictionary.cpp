/*
 * Forwards every public dictionary call to the DictionaryImpl that each LoquaryDictionary owns
 * through impl_, which each constructor creates and the destructor deletes. Copy construction and
 * assignment go through DictionaryImpl's own copy operations, so any sharing of tables between
 * copies is decided there. The id-based free functions look a dictionary up through
 * DictionaryRegistry::Get and act on the one it returns. Two LoquaryString constructors are
 * defined here so that a string can be built straight from a request or an item number of a
 * dictionary known by id.
 */
#include "dictionary/loquary_dictionary.h"

#include "dictionary/dictionary_impl.h"

namespace vandrel {

using vandrel_private::DictionaryImpl;
using vandrel_private::DictionaryRegistry;

// The default constructor gives the hash form, the same as passing false.
LoquaryDictionary::LoquaryDictionary() : impl_(new DictionaryImpl(false)) {}

LoquaryDictionary::LoquaryDictionary(bool byteRun) : impl_(new DictionaryImpl(byteRun)) {}

// The other's state is copied by DictionaryImpl's copy constructor; whether the byte-run table is
// shared is settled there, not in this wrapper.
LoquaryDictionary::LoquaryDictionary(const LoquaryDictionary& other) : impl_(new DictionaryImpl(*other.impl_)) {}

LoquaryDictionary& LoquaryDictionary::operator=(const LoquaryDictionary& other) {
  // The state is replaced in place, so a current dictionary stays current.
  *impl_ = *other.impl_;
  return *this;
}

// Deleting impl_ is all the wrapper does, so clearing the current dictionary when it is this one
// falls to DictionaryImpl's destructor.
LoquaryDictionary::~LoquaryDictionary() { delete impl_; }

void LoquaryDictionary::Load(std::istream& in) { impl_->Load(in); }
void LoquaryDictionary::LoadFromBuffer(const void* data, size_t size) { impl_->LoadFromBuffer(data, size); }
void LoquaryDictionary::LoadFile(const char* path) { impl_->LoadFile(path); }
bool LoquaryDictionary::IsLoaded() const { return impl_->loadedOk; }

LoquaryString LoquaryDictionary::Translate(const char* request, const int* options) const {
  return impl_->Translate(request, options);
}
void LoquaryDictionary::MakeCurrent() { impl_->MakeCurrent(); }
bool LoquaryDictionary::Contains(const char* request) const { return impl_->Contains(request); }
int LoquaryDictionary::Count() const { return impl_->Count(); }

bool LoquaryDictionary::Next() { return impl_->Next(); }
bool LoquaryDictionary::Rewind() { return impl_->Rewind(); }
bool LoquaryDictionary::CurrentKey(char* buffer, unsigned capacity, bool throwIfTooSmall) const {
  return impl_->CurrentKey(buffer, capacity, throwIfTooSmall);
}
char* LoquaryDictionary::CurrentKeyBytes() const { return impl_->CurrentKeyBytes(); }

int LoquaryDictionary::FindItem(const char* request) const { return impl_->FindItem(request); }
char* LoquaryDictionary::ItemKey(int item) const { return impl_->ItemKey(item); }
LoquaryString LoquaryDictionary::ItemValue(int item) const { return impl_->ItemValue(item); }
bool LoquaryDictionary::IsItemLive(int item) const { return impl_->IsItemLive(item); }
int LoquaryDictionary::SetEntry(const char* request, const char16_t* value, int valueUnits, const char16_t* extra,
                                int extraUnits) {
  return impl_->SetEntry(request, value, valueUnits, extra, extraUnits);
}
int LoquaryDictionary::RemoveEntry(const char* request) { return impl_->RemoveEntry(request); }
int LoquaryDictionary::RemoveItem(int item) { return impl_->RemoveItem(item); }
LoquaryString LoquaryDictionary::EntryExtra(const char* request) const { return impl_->EntryExtra(request); }
LoquaryString LoquaryDictionary::ItemExtra(int item) const { return impl_->ItemExtra(item); }

void LoquaryDictionary::SetLocale(const char* name) { impl_->SetLocale(name); }
LoquaryString LoquaryDictionary::Locale() const { return impl_->Locale(); }

// The boolean form maps binary to mode 0 and text to mode 2, which is the "any other" text case,
// always little-endian (byteOrder 1) and with base 0.
int LoquaryDictionary::Write(std::ostream& out, bool binary, const int* options) const {
  return impl_->Write(out, binary ? 0 : 2, options, 1, 0);
}

int LoquaryDictionary::Write(std::ostream& out, int mode, const int* options, int byteOrder, int base) const {
  return impl_->Write(out, mode, options, byteOrder, base);
}

// Get creates an empty hash-form dictionary for an id not yet seen, so each of these calls acts on
// a dictionary even for a fresh id.
void MakeCurrentById(int id) { DictionaryRegistry::Get(id)->MakeCurrent(); }

void LoadById(std::istream& in, int id) { DictionaryRegistry::Get(id)->Load(in); }

LoquaryString TranslateById(const char* request, int id, const int* options) {
  return DictionaryRegistry::Get(id)->Translate(request, options);
}

LoquaryString ItemValueById(int item, int id) { return DictionaryRegistry::Get(id)->ItemValue(item); }

// The temporary from TranslateById is moved into this string, so its buffer is taken over rather
// than copied.
LoquaryString::LoquaryString(const char* request, int dictionaryId, const int* options)
    : LoquaryString(TranslateById(request, dictionaryId, options)) {}

// Same as above with ItemValueById: the item's value, falling back to the current dictionary, is
// moved in.
LoquaryString::LoquaryString(int item, int dictionaryId) : LoquaryString(ItemValueById(item, dictionaryId)) {}

}  // namespace vandrel
