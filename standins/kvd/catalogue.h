// The catalogue of the stand-in content library: a folder named by
// ZERIN_KVD_CATALOGUE holding "catalogue.txt", one directive a line (blank
// lines and lines starting with "#" are skipped):
//
//   client-id TEXT                      the client identifier
//   services N                          the services flag (default 1)
//   refuse library|manager|services     refuse that export or call
//   item CATEGORY live|withdrawn ID VERSION NAME
//                                       an item; NAME is the rest of the line
//   fail ID                             downloads of ID fail
//   delay ID MILLISECONDS               downloads of ID take that long
//
// A download writes NAME.swf and NAME.metadata.xml into the folder it is
// given, and copies the files of <catalogue>/files/ID/ there too. An unknown
// or malformed line makes the whole catalogue unusable.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kvdstandin {

struct Item {
  uint32_t category = 0;
  bool live = true;
  std::string id;
  std::string version;
  std::string name;
};

struct Catalogue {
  std::string folder;
  std::string clientId;
  int32_t services = 1;
  bool refuseLibrary = false;
  bool refuseManager = false;
  bool refuseServices = false;
  std::vector<Item> items;
  std::set<std::string> failing;
  std::map<std::string, int> delays;
};

// The catalogue read afresh; null without the setting or when it does not
// read or parse.
std::shared_ptr<const Catalogue> loadCatalogue();

// Appends a line to the call log named by ZERIN_KVD_LOG, when set.
void logCall(const std::string& line);

}  // namespace kvdstandin
