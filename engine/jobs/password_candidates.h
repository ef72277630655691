#pragma once
// The passwords worth trying on an archive given none: what the archive's own name, its
// folder's name and its comment say, then the saved ones; and how a trial tells the right one.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tdr {

// One password to try and where it came from, for the words the page shows.
struct PasswordCandidate {
  enum class From { FileName, FolderName, Comment, Book };
  std::string password;
  std::string note;  // the book's note; empty elsewhere
  From from = From::Book;
};

// The passwords a text announces: "密码", "解压密码", "password" or "pwd" (any case), then ":",
// "：", "=" or spaces, then the password, up to white space, a closing bracket or a
// separating punctuation mark. In the order they stand, each once.
std::vector<std::string> passwordsInText(std::string_view text);

// The candidates an archive's path and comment give: its name without the archive's
// extensions, its folder's name, then its comment (empty: none).
std::vector<PasswordCandidate> candidatesFromArchive(const std::string& archivePath,
                                                     std::string_view comment);

// The candidates in order, each password once; those the archiver couldn't take dropped (a
// line end; for a zip, anything but printable ASCII).
std::vector<PasswordCandidate> distinctCandidates(std::vector<PasswordCandidate> all, bool zip);

// What the page is told about a password found for the user: "已使用密码本中的密码（备注）".
std::string foundPasswordText(const PasswordCandidate& c);

// How a candidate is checked: the listing of an archive whose names are encrypted, or a test
// of one encrypted member (the smallest that starts its block), which reads and checks its
// data, so a password that only passes a zip's one-byte check is not taken.
struct PasswordTrialWay {
  bool namesEncrypted = false;
  std::string member;  // the member tested when the names are readable
  std::string comment;
  bool zip = false;
};

// From a listing run made without a password: how to check candidates, or nothing when the
// archive needs none (or its failure was no want of a password).
std::optional<PasswordTrialWay> trialWayOf(bool listedOk, std::string_view out,
                                           std::string_view err, const std::string& error);

// Tries candidates with `workers` at once: check(i, token) says whether candidate i is right;
// its token fires when another one was found right or the caller's token fires. The index of
// the right one, or nothing. progress(done, total) after each finished check. No candidate is
// checked twice.
std::optional<size_t> tryInParallel(size_t count, size_t workers, std::stop_token token,
                                    const std::function<bool(size_t, std::stop_token)>& check,
                                    const std::function<void(size_t, size_t)>& progress = {});

}  // namespace tdr
