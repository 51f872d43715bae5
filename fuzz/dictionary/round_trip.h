// The work both dictionary fuzz targets do with one input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/dictionary_impl.h"
#include "dictionary/kl_err_exception.h"

namespace dictfuzz {

using vandrel_private::DictionaryImpl;

// Aborting makes the fuzzer report a failed check as a crash.
inline void check(bool ok) {
  if (!ok) std::abort();
}

// Copies count UTF-16 units out of the string's buffer into an owned string.
inline std::u16string text(const vandrel::LoquaryString& s) {
  const char16_t* units = nullptr;
  unsigned count = 0;
  s.GetData(&units, &count);
  return std::u16string(units, count);
}

// What lookups reach in the hash form.
inline std::map<std::string, std::u16string> hashEntries(const DictionaryImpl& d) {
  std::map<std::string, std::u16string> entries;
  const vandrel_private::HashChains& chains = d.Chains();
  // Walks each bucket's chain and keeps only entries Reachable reports. If a key appears twice,
  // emplace keeps the first one met.
  for (uint32_t b = 0; b < vandrel_private::kBucketCount; ++b) {
    for (const vandrel_private::DictionaryEntry* e = chains.Head(b); e != nullptr; e = e->next) {
      if (chains.Reachable(e)) entries.emplace(e->key, std::u16string(e->value.View()));
    }
  }
  return entries;
}

// One table item. An item without a key stores "" as key, and the defaulted equality compares all
// five fields.
struct Item {
  bool live;
  bool hasKey;
  std::string key;
  std::u16string value;
  std::u16string extra;
  bool operator==(const Item&) const = default;
};

inline std::vector<Item> tableItems(const DictionaryImpl& d) {
  std::vector<Item> items;
  const vandrel_private::FastArray& t = d.Table();
  for (uint32_t i = 0; i < t.Total(); ++i) {
    const auto key = t.ItemKey(i);
    items.push_back({t.IsLive(i), key.has_value(), key.value_or(""), text(t.ItemValue(i)), text(t.ItemExtra(i))});
  }
  return items;
}

// Lookups, iteration and key copies, for the sanitizers' sake.
inline void exercise(DictionaryImpl& d) {
  for (const auto& [key, value] : hashEntries(d)) {
    const std::string request = "$$$" + key;
    d.Translate(request.c_str(), nullptr);
  }
  int steps = 0;
  // Stops after 255 steps even if Next keeps succeeding: steps reaches 256 on the 256th success.
  while (d.Next() && ++steps < 256) {
    char key[32];
    d.CurrentKey(key, sizeof key, false);
    // CurrentKeyBytes hands back an array the caller frees with delete[].
    delete[] d.CurrentKeyBytes();
  }
  const int one = 1;
  d.Translate("$$$/A/B=d^Q#{amp}\xC3\xA9", &one);
}

inline std::unique_ptr<DictionaryImpl> reload(const std::string& bytes) {
  auto d = std::make_unique<DictionaryImpl>();
  std::istringstream in(bytes);
  d->Load(in);
  return d;
}

inline std::string write(const DictionaryImpl& d, int mode, int byteOrder, int* result) {
  std::ostringstream out;
  *result = d.Write(out, mode, nullptr, byteOrder, 0);
  return out.str();
}

// Writes the dictionary in every form and checks what reads back.
inline void checkRoundTrips(const DictionaryImpl& d) {
  int result = 0;
  // Hash form: the text write must read back to the same reachable entries, then binary writes are
  // checked in both byte orders.
  if (!d.ByteRunForm()) {
    const auto entries = hashEntries(d);
    const std::string asText = write(d, 2, 1, &result);
    check(result > 0);
    auto fromText = reload(asText);
    check(fromText->loadedOk && hashEntries(*fromText) == entries);

    bool fitsBinary = true;
    for (const auto& [key, value] : entries) {
      // An entry fits binary when its key is 1 to 65535 bytes and its value at most 65535 bytes as
      // UTF-16. A 32768-unit value is 65536 bytes, so it does not fit, and the binary write must
      // fail exactly then.
      fitsBinary = fitsBinary && !key.empty() && key.size() <= 65535 && value.size() * 2 <= 65535;
    }
    for (const int byteOrder : {0, 1}) {
      const std::string asBinary = write(d, 0, byteOrder, &result);
      check((result > 0) == fitsBinary);
      // A refused write leaves nothing worth reloading.
      if (result == 0) continue;
      auto fromBinary = reload(asBinary);
      check(fromBinary->loadedOk && fromBinary->Count() == static_cast<int>(entries.size()));
      for (const auto& [key, value] : entries) {
        // Every entry must be found by key in the reloaded table with the same value.
        const int item = fromBinary->Table().Find(key.data(), key.size());
        check(item >= 0 && text(fromBinary->Table().ItemValue(static_cast<uint32_t>(item))) == value);
      }
    }
    return;
  }

  // Byte-run form: binary writes must reproduce every table item, dead ones included, in both byte
  // orders.
  const auto items = tableItems(d);
  for (const int byteOrder : {0, 1}) {
    const std::string asBinary = write(d, 0, byteOrder, &result);
    check(result > 0);
    auto fromBinary = reload(asBinary);
    check(fromBinary->loadedOk && tableItems(*fromBinary) == items);
  }
  // Mode 3 is only required to succeed; its output is not read back.
  write(d, 3, 1, &result);
  check(result > 0);

  // As text, each key's last live item wins.
  std::map<std::string, std::u16string> expected;
  for (const Item& item : items) {
    if (item.live && item.hasKey) expected[item.key] = item.value;
  }
  const std::string asText = write(d, 2, 1, &result);
  check(result > 0);
  auto fromText = reload(asText);
  check(fromText->loadedOk && hashEntries(*fromText) == expected);
}

inline void run(const std::string& bytes) {
  try {
    DictionaryImpl fromStream;
    std::istringstream in(bytes);
    fromStream.Load(in);

    // The buffer loader keeps nothing of the caller's bytes.
    DictionaryImpl fromBuffer;
    {
      // One extra byte so an empty input still allocates.
      auto copy = std::make_unique<char[]>(bytes.size() + 1);
      std::memcpy(copy.get(), bytes.data(), bytes.size());
      fromBuffer.LoadFromBuffer(copy.get(), bytes.size());
      // Overwritten inside the block, before the comparisons below, so any bytes the buffer loader
      // still read from the copy would make the two loads differ.
      std::memset(copy.get(), 0xA5, bytes.size());
    }
    // Inputs shorter than two bytes skip the comparison of the two loads.
    if (bytes.size() >= 2) {
      check(fromStream.ByteRunForm() == fromBuffer.ByteRunForm());
      check(hashEntries(fromStream) == hashEntries(fromBuffer));
      check(tableItems(fromStream) == tableItems(fromBuffer));
    }
    // Lookups run on the buffer load, while the round trips start from the stream load.
    exercise(fromBuffer);
    checkRoundTrips(fromStream);
  } catch (const vandrel::KlErrException&) {
    // Only a conversion hook throws, and the built-in ones do not.
    std::abort();
  }
}

}  // namespace dictfuzz
