#pragma once
// The Windows window: the page shown by an installed Chromium-family browser (Microsoft Edge,
// which every Windows 10/11 machine has, or Chrome) as an app window of its own. Windows-only.
#include <expected>
#include <string>
#include <vector>

namespace tdr::win {

// Where to look for the browser, in order: the registry's App Paths entries (per user, then per
// machine) for msedge.exe and chrome.exe, then their usual install folders below the given
// roots (%ProgramFiles(x86)%, %ProgramFiles%, %LOCALAPPDATA%). The first file that exists wins;
// empty when there is none.
std::string findAppBrowser(const std::vector<std::string>& installRoots);
// The same with the roots from this process's environment.
std::string findAppBrowser();

// A browser profile folder below `base` that no other running instance of the program uses:
// profile-0, profile-1, ... each claimed by a marker file held open without sharing for as long
// as the returned claim lives. Two windows never share a profile: a browser started on a profile
// already open hands its window to the running browser and exits, which would end the second
// window at once.
class ProfileClaim {
 public:
  static std::expected<ProfileClaim, std::string> claim(const std::string& base);
  ProfileClaim(ProfileClaim&& other) noexcept;
  ProfileClaim& operator=(ProfileClaim&&) = delete;
  ~ProfileClaim();
  const std::string& folder() const { return folder_; }

 private:
  ProfileClaim(std::string folder, void* marker) : folder_(std::move(folder)), marker_(marker) {}
  std::string folder_;
  void* marker_ = nullptr;
};

// The browser's command line for the page at `url` as an app window.
std::vector<std::string> appWindowArgs(const std::string& browser, const std::string& url,
                                       const std::string& profile, int width, int height);

// Starts the browser (argv from appWindowArgs) inside a job object of its own and returns when
// every process in that job has ended: the process started may hand over to helpers and exit at
// once, so its own end says nothing. The job ends the browser with this process
// (kill-on-close).
std::expected<void, std::string> runAppWindow(const std::vector<std::string>& argv);

}  // namespace tdr::win
