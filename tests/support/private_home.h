#pragma once
// A private home folder for a whole test program: the protection key of the login session and
// the password book is made there, not in the real user's data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/support/temp_dir.h"

namespace tdr::test {

// Points HOME at a fresh folder for the whole test program (set before any test thread starts).
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempDir>();
    ::setenv("HOME", home_->str().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override { home_.reset(); }
  static std::filesystem::path keyDir() {
    return std::filesystem::path(std::getenv("HOME")) / ".local/share/tandro-zip";
  }

 private:
  std::unique_ptr<TempDir> home_;
};

}  // namespace tdr::test
