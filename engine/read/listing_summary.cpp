#include "engine/read/listing_summary.h"

#include <algorithm>

#include "engine/read/list_stream.h"
#include "engine/read/text.h"

namespace tdr {

void ListingSummary::field(bool member, std::string_view name, std::string_view value) {
  inRecord_ = true;
  member_ = member;
  if (member) {
    // A name given twice in a record takes the later value, as the record itself does.
    if (name == "Folder")
      folder_ = value == "+";
    else if (name == "Attributes")
      attributesFolder_ = value.starts_with('D');
    else if (name == "Encrypted")
      memberEncrypted_.emplace(value);
    else if (name == "Method")
      memberMethod_.emplace(value);
    return;
  }
  // The archive's own records: the last value of each key.
  if (name == "Path") {
    path_.emplace(value);
  } else if (name == "Type") {
    type_.assign(value);
    haveType_ = true;
  } else if (name == "Method") {
    method_.emplace(value);
  } else if (name == "Encrypted") {
    encrypted_ = value == "+";
  } else if (name == "Physical Size") {
    if (auto n = parseInt64(value)) physical_ = *n;
  }
}

void ListingSummary::endRecord() {
  if (!inRecord_) return;
  inRecord_ = false;
  if (!member_) return;
  // A 7z names a folder by its attributes only.
  Tally& t = folder_.value_or(attributesFolder_) ? folders_ : files_;
  // A member without data (an empty file or a folder of a 7z) has no method and nothing to
  // encrypt.
  if (memberEncrypted_ && memberMethod_) ++(*memberEncrypted_ == "+" ? t.encrypted : t.plain);
  if (memberMethod_ &&
      std::find(t.methods.begin(), t.methods.end(), *memberMethod_) == t.methods.end()) {
    if (t.methods.size() < kMethodsNamed)
      t.methods.push_back(*memberMethod_);
    else
      t.moreMethods = true;
  }
  folder_.reset();
  attributesFolder_ = false;
  memberEncrypted_.reset();
  memberMethod_.reset();
}

ListingSummary::Said ListingSummary::said() const {
  Said s;
  if (path_) s.path = &*path_;
  if (haveType_) s.type = &type_;
  // The archive's method when its records name one (a 7z's); else its members' (a zip's),
  // the files' before the folders'.
  const Tally& named = files_.methods.empty() ? folders_ : files_;
  if (method_) {
    s.method = *method_;
  } else if (!named.methods.empty()) {
    s.method.emplace();
    for (const auto& m : named.methods) *s.method += (s.method->empty() ? "" : ", ") + m;
    if (named.moreMethods) *s.method += ", …";
  }
  // Encrypted when the archive's records say so or any member is; the files tell whether all
  // of it is, the folders only where no file says.
  const Tally& told = files_.encrypted + files_.plain ? files_ : folders_;
  if (encrypted_ || told.encrypted + told.plain > 0) {
    const bool whole = encrypted_.value_or(false) || (told.encrypted > 0 && told.plain == 0);
    s.encrypted = whole || files_.encrypted + folders_.encrypted > 0;
    s.encryption = whole ? "all" : *s.encrypted ? "some" : "none";
  }
  s.physical = physical_;
  return s;
}

void ListingSummary::appendJson(std::string& out, const std::string* path,
                                const std::string* type) const {
  Said s = said();
  if (path) s.path = path;
  if (type) s.type = type;
  bool first = true;
  auto key = [&](const char* k) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += k;
    out += "\":";
  };
  if (s.path) {
    key("path");
    appendJsonString(out, *s.path);
  }
  if (s.type) {
    key("type");
    appendJsonString(out, *s.type);
  }
  if (s.method) {
    key("method");
    appendJsonString(out, *s.method);
  }
  if (s.encrypted) {
    key("encrypted");
    out += *s.encrypted ? "true" : "false";
    key("encryption");
    appendJsonString(out, s.encryption);
  }
  if (s.physical) {
    key("physical_size");
    out += std::to_string(*s.physical);
    key("physical_size_h");
    appendJsonString(out, fmtBytes(*s.physical));
  }
}

ojson ListingSummary::toJson() const {
  const Said s = said();
  ojson o = ojson::object();
  if (s.path) o["path"] = *s.path;
  if (s.type) o["type"] = *s.type;
  if (s.method) o["method"] = *s.method;
  if (s.encrypted) {
    o["encrypted"] = *s.encrypted;
    o["encryption"] = s.encryption;
  }
  if (s.physical) {
    o["physical_size"] = *s.physical;
    o["physical_size_h"] = fmtBytes(*s.physical);
  }
  return o;
}

}  // namespace tdr
