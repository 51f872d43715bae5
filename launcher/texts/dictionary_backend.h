// The launcher's view of the localisation dictionary: load the locale's file
// once, then translate localisable literals ("$$$/Group/Key=default text").
//
// makeProcessDictionary() is the one place where the dictionary library plugs
// in; tests put their own backends in its place.
#pragma once

#include <istream>
#include <memory>
#include <string>

class DictionaryBackend {
 public:
  virtual ~DictionaryBackend() = default;
  // Fills the dictionary from an open dictionary file. False when the file
  // was damaged; may also throw, and the caller catches everything.
  virtual bool load(std::istream& in) = 0;
  // The same from the file at path; by default through a stream of it.
  virtual bool loadFile(const std::string& path);
  // The stored text of the literal, or its default text (after the first
  // "="). The literal holds an "=".
  virtual std::u16string translate(const std::string& literal) = 0;
};

// Creates the process's dictionary.
std::unique_ptr<DictionaryBackend> makeProcessDictionary();

// The default text of a literal: everything after its first "=", as UTF-16.
std::u16string literalDefaultText(const std::string& literal);
