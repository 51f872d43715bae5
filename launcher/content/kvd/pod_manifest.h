// The manifest of the pods folder: which version of each item it holds, kept
// as "manifest.txt", one "id version" line per item in the order of the ids,
// each ended by CR LF.
#pragma once

#include <map>
#include <string>
#include <string_view>

// Item id to version, compared byte by byte.
using PodManifest = std::map<std::string, std::string>;

// Whitespace-separated pairs of tokens (id, then version) until the text
// ends; a last unpaired token is dropped. An id already in the map keeps its
// version, so the first pair of an id wins.
void parseManifest(std::string_view text, PodManifest& manifest);
std::string formatManifest(const PodManifest& manifest);

// The longest id, name or version taken from the content library.
constexpr size_t kMaxItemTextLength = 200;

// Whether a text from the content library may become part of a file name in
// the pods folder: not empty, at most kMaxItemTextLength bytes, not "." or
// "..", and without "..", a separator ("/" or "\"), a NUL or another control
// character. Ids and versions are manifest tokens as well and so must not
// hold blanks either.
bool isSafeItemName(std::string_view name);
bool isSafeItemToken(std::string_view token);
