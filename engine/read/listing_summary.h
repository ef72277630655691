#pragma once
// The summary of a technical listing: what the archive is, gathered from its own records (the
// blocks above the members' rule) and, where those don't say, from all of its members.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tdr {

class ListingSummary {
 public:
  // One name-and-value line of a record; member says whether the record stands below the rule
  // that opens the members.
  void field(bool member, std::string_view name, std::string_view value);
  // The end of a record (a blank line, a rule, the end of the text); nothing when no field
  // came since the last one.
  void endRecord();

  // The type the archive's records name, empty before it is read.
  const std::string& type() const { return type_; }
  // Its keys in a fixed order: path, type, method, encrypted, encryption, physical_size and
  // physical_size_h, each only when the listing says it. With path or type given, those are
  // said instead of the listing's (a tarball is the stream file, not the tar inside).
  void appendJson(std::string& out, const std::string* path = nullptr,
                  const std::string* type = nullptr) const;
  ojson toJson() const;
  // The archive's method, or its members' methods joined by ", ", as the summary says it.
  std::optional<std::string> method() const { return said().method; }

 private:
  // What the summary says, before it is written one way or the other.
  struct Said {
    const std::string* path = nullptr;
    const std::string* type = nullptr;
    std::optional<std::string> method;
    std::optional<bool> encrypted;
    const char* encryption = nullptr;  // "all", "some" or "none", with encrypted
    std::optional<int64_t> physical;
  };
  Said said() const;

  // Up to this many members' methods are named; more stand as "…".
  static constexpr size_t kMethodsNamed = 4;
  struct Tally {
    size_t encrypted = 0, plain = 0;
    std::vector<std::string> methods;  // distinct, in the order first seen
    bool moreMethods = false;
  };
  std::optional<std::string> path_, method_;
  std::string type_;
  bool haveType_ = false;
  std::optional<bool> encrypted_;  // the archive's own records
  std::optional<int64_t> physical_;
  Tally files_, folders_;
  // The member record being read.
  bool inRecord_ = false, member_ = false;
  std::optional<bool> folder_;  // its "Folder"
  bool attributesFolder_ = false;
  std::optional<std::string> memberEncrypted_, memberMethod_;
};

}  // namespace tdr
