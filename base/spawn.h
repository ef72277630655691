#pragma once
// Starting a helper program (file browser, web browser) that the program doesn't wait for.
#include <expected>
#include <string>
#include <vector>

namespace tdr {

// Starts argv[0] (looked up on the search path) with the given arguments and returns at once.
// A failed start, including a program that can't be executed, is reported; the child is reaped
// in the background so no zombie is left.
std::expected<void, std::string> startDetached(const std::vector<std::string>& argv);

// The program that opens a folder or an address with the desktop's default handler.
std::vector<std::string> openerCommand(const std::string& target);

}  // namespace tdr
