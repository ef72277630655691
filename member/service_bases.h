#pragma once
// The member service's addresses: the defaults a fresh settings file starts with, and the pair
// the member client reads for every request.
#include <string>

namespace tdr {

// No production address of the single-sign-on service exists yet; a reserved example domain
// keeps the default well-formed without pointing at anybody's real host.
inline constexpr const char* kDefaultSoftBase = "http://127.0.0.1:3100";
inline constexpr const char* kDefaultSsoBase = "https://sso.tandro.example";

struct ServiceBases {
  std::string apiSoft;
  std::string apiSso;
};

}  // namespace tdr
