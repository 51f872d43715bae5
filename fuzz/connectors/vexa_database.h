// The product-configuration database that the fuzz target's stand-in library
// ("zerin_vexa.dll", fuzz/connectors/vexa_fake.cpp) serves: one domain kind
// of subdomains with ordered keys, and the payload data of each subdomain.
// The target fills it from its input and hands it to the library through
// the library's fuzzVexaUse entry point before the connector loads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzvexa {

struct Entry {
  std::string name;
  std::string value;
  bool bad = false;  // reading it fails
};

struct Subdomain {
  std::string name;
  std::vector<Entry> keys;
  std::vector<Entry> payloadData;  // when the subdomain's name is a payload's
  bool failKeys = false;
};

struct Database {
  int subdomainsStatus = 0;
  bool failStamps = false;
  uint32_t stamp = 1;
  std::vector<Subdomain> subdomains;
};

using UseFn = void (*)(const Database* database);

}  // namespace fuzzvexa
