#pragma once
// Weighing names read in a code page: how plausible the characters that the page reads out of
// the bytes are in names. The detector of name_encoding.h decides with these weights on every
// platform alike.
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// The pages weighed: "UTF-8", "GBK", "Big5", "Shift_JIS", "EUC-JP", "EUC-KR", "CP866",
// "CP1251", "KOI8-R", "CP437", "Windows-1252". The mean weight of the names' characters that
// aren't ASCII, from 0 (never seen in names) to 1; 0 for names of ASCII only. The bytes'
// layout in the page gives a weight by itself; for the pages of Chinese, Japanese and Korean,
// the characters read are also looked up among the commonest of their language.
double weighNames(std::string_view page, const std::vector<std::string>& names);

// An archiver that takes "\" for the separator of a Windows format (cab, lzh) turns the second
// byte 0x5C of a double-byte character (the 表 of Shift_JIS is 95 5C) into "/". The path with
// each "/" that stands where page (GBK, Big5, Shift_JIS) reads the second byte of a character
// given back as "\"; as it is for any other page. Where no such "/" is, path is unchanged: a
// lead byte before a "/" reads as nothing otherwise.
std::string restoreBackslashes(std::string_view path, std::string_view page);

}  // namespace tdr
