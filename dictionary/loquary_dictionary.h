// A localisation dictionary: maps key paths such as "/LauncherUtils/OK" to
// UTF-16 texts, loaded from a text or binary dictionary file.
//
// Requests are byte strings made of "$$$", the key, "=" and a default text
// ("$$$/LauncherUtils/OK=OK"); Translate answers with the stored text, else
// the current dictionary's, else the default text (escapes processed).
//
// The library takes no locks: callers serialise every use of a dictionary,
// lookups included, and must not destroy the current dictionary while
// another thread translates. It reports failures through results and the
// loaded-ok flag and throws only KlErrException (and std::bad_alloc).
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>

#include "dictionary/kl_err_exception.h"
#include "dictionary/loquary_string.h"

namespace vandrel_private {
class DictionaryImpl;
}

namespace vandrel {

class LoquaryDictionary {
 public:
  // An empty dictionary in hash form; it translates every request to its
  // default text and counts as loaded.
  LoquaryDictionary();
  // With byteRun true, an empty dictionary in byte-run form (editable).
  explicit LoquaryDictionary(bool byteRun);
  // A copy of a byte-run dictionary shares the original's table: an entry
  // added, changed or removed through one is seen through the other, and
  // both walk one iterator. The table lives until its last copy goes; that
  // count is atomic, so copies may be made and destroyed on different
  // threads. Using the shared table (lookups too, which keep scratch state
  // in it) is not safe from two threads at once: copies that share a table
  // stay on one thread or under the caller's lock. A copy of a hash-form
  // dictionary is whole and independent of the original.
  LoquaryDictionary(const LoquaryDictionary& other);
  LoquaryDictionary& operator=(const LoquaryDictionary& other);
  // Clears the current dictionary when it is this one.
  ~LoquaryDictionary();

  // Loads a text or binary dictionary from the stream's current position to
  // its end, adding to what the dictionary holds. Damaged input clears the
  // loaded-ok flag; a damaged binary layout changes nothing else. Throws
  // KlErrException only when a code-page conversion hook fails.
  void Load(std::istream& in);
  // The same from memory; the bytes are copied where kept. A null or empty
  // buffer, or one of a single byte, clears the loaded-ok flag.
  void LoadFromBuffer(const void* data, size_t size);
  // The same from a regular file, which is mapped rather than read: a
  // binary dictionary's entries are then read where they
  // lie, until the dictionary is first changed or loaded into again. The
  // dictionary answers what the file held when it was loaded as long as the
  // file is replaced the usual way, by renaming a new file over it. A file
  // rewritten or cut short in place while loaded never ends the process:
  // lookups then give what is left of it, wrong or empty texts at worst. A
  // file that cannot be opened, or anything but a regular file (a named
  // pipe or device is never waited on), clears the loaded-ok flag.
  void LoadFile(const char* path);
  bool IsLoaded() const;

  // The translation of a NUL-terminated request. A null, empty or malformed
  // request gives the empty string; so does a key stored with an empty text.
  // Options, when given with a word other than 0, convert the default text
  // from that code page.
  LoquaryString Translate(const char* request, const int* options) const;
  // This dictionary becomes the one every lookup falls back to.
  void MakeCurrent();
  bool Contains(const char* request) const;
  // Hash form: entries held; byte-run form: live items.
  int Count() const;

  // Iteration. Next is false when it ran off the end (the next call starts
  // over). Rewind works in byte-run form only.
  bool Next();
  bool Rewind();
  // Copies the current key and a NUL. Without a current entry (or for a
  // deleted item) the key is empty. When it does not fit: 'BUFF' when
  // throwIfTooSmall, else false (an empty string is left when capacity >= 1).
  bool CurrentKey(char* buffer, unsigned capacity, bool throwIfTooSmall) const;
  // Byte-run form: a new[] copy of the current key (the caller deletes it);
  // null otherwise or when the item is not live.
  char* CurrentKeyBytes() const;

  // Byte-run form: items by number, counted from 0 in the order of addition.
  int FindItem(const char* request) const;
  char* ItemKey(int item) const;            // new[] copy; empty for a deleted item; null outside the table
  LoquaryString ItemValue(int item) const;  // falls back to the current dictionary
  bool IsItemLive(int item) const;
  // Adds or replaces the key's entry; the item number, or -1 (hash form, a
  // malformed request, an empty key, more than 65,535 bytes in a part).
  int SetEntry(const char* request, const char16_t* value, int valueUnits, const char16_t* extra, int extraUnits);
  int RemoveEntry(const char* request);
  int RemoveItem(int item);
  LoquaryString EntryExtra(const char* request) const;
  LoquaryString ItemExtra(int item) const;

  void SetLocale(const char* name);  // byte-run form, non-empty names only
  LoquaryString Locale() const;

  // Writes the dictionary: binary (format 2.1, little-endian) or text (UTF-16
  // with byte-order mark). Returns the bytes written, or 0 when the
  // dictionary cannot be written in that form or the stream failed; nothing
  // is written then.
  int Write(std::ostream& out, bool binary, const int* options) const;
  // mode 0 binary, 3 binary without keys, 1 nothing but the text mark, any
  // other text; byteOrder 0 big-endian, else little-endian; base is the
  // first item number the written block claims.
  int Write(std::ostream& out, int mode, const int* options, int byteOrder, int base) const;

 private:
  vandrel_private::DictionaryImpl* impl_;
};

// Dictionaries by integer id: an id not yet seen gets a new empty hash-form
// dictionary, kept until the process ends.
void MakeCurrentById(int id);
void LoadById(std::istream& in, int id);
LoquaryString TranslateById(const char* request, int id, const int* options);
LoquaryString ItemValueById(int item, int id);

}  // namespace vandrel
