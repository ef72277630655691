#pragma once
// Text helpers of the member client.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tdr {

// Removes white space as Unicode defines it (U+3000 included) from both ends of UTF-8 text.
std::string trimSpace(std::string_view text);

// The text form of a member of a service answer: null/absent → empty, a number rounded to a whole
// number (halves to even) written in full, a text unchanged, anything else as compact JSON.
std::string strOf(const ojson* value);

// An HTML form query: keys in ascending order joined with "&", keys and values percent-encoded
// with a space as "+".
std::string formQuery(std::vector<std::pair<std::string, std::string>> pairs);

// The host of an http(s) address, or empty text.
std::string hostOf(std::string_view url);

}  // namespace tdr
