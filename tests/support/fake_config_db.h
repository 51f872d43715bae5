// The data files of the stand-in configuration databases for one test world.
// Each file is written aside and moved into place, so that a reader sees the
// old text or the new one whole, and the setting the stand-in reads names it.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "support/temp_world.h"

namespace testsupport {

// Writes text to path, replacing the file in one step; gives the path.
inline std::string replaceFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(temporary.c_str(), path.c_str());
  return path;
}

class FakeConfigDb {
 public:
  explicit FakeConfigDb(TempWorld& world) : world_(world) {}

  // The configuration database ("pxr_cdb.dll"): ZERIN_CDB_DATA.
  void configurationDatabase(const std::string& text) {
    world_.set("ZERIN_CDB_DATA", replaceFile(world_.path("cdb.txt"), text));
  }
  // The product-configuration database ("zerin_vexa.dll"): ZERIN_VEXA_DATA.
  void productDatabase(const std::string& text) {
    world_.set("ZERIN_VEXA_DATA", replaceFile(world_.path("vexa.txt"), text));
  }
  // Without its setting a stand-in database cannot be read.
  void removeConfigurationDatabase() { world_.unset("ZERIN_CDB_DATA"); }
  void removeProductDatabase() { world_.unset("ZERIN_VEXA_DATA"); }

 private:
  TempWorld& world_;
};

}  // namespace testsupport
