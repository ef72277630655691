#pragma once
// The member client: the stored login session and the member web service.
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "member/service_bases.h"
#include "member/session.h"

namespace tdr {

// What the member client reads from the application, handed to it at construction.
struct MemberSettings {
  std::string runDir;                   // where the session file lives
  std::function<ServiceBases()> bases;  // read afresh for every request
};

class SsoClient {
 public:
  explicit SsoClient(MemberSettings settings) : settings(std::move(settings)) {}

  // Start-up step: restores a saved session.
  void bootstrap();

  ojson TdrMemberRegister(const std::string& username, const std::string& password);
  ojson TdrMemberLogin(const std::string& username, const std::string& password);
  ojson TdrMemberMe();
  ojson TdrMemberStatus();
  ojson TdrMemberLogout();
  ojson TdrSsoLoginUrl();
  ojson TdrSsoOpenLogin();
  ojson TdrSsoExchange(const std::string& ticket);

 private:
  // The session while it is valid; an expired one is dropped and its file deleted.
  std::optional<SsoSession> validSession();
  std::string token();
  // One request to the member service: the answer when it is a JSON object, nothing when a
  // status-200 answer isn't one, or the failure text.
  std::expected<std::optional<ojson>, std::string> backendDo(const std::string& method,
                                                             const std::string& path,
                                                             const ojson* body, bool authorised);

  MemberSettings settings;
  // Serialises every write and delete of the session file together with the matching change of
  // sess, so the file and the memory never end up telling different stories within this process.
  // Held across file and protection work, never across a request.
  std::mutex fileMu;
  std::mutex sessMu;  // guards sess; held only to read or replace it
  std::optional<SsoSession> sess;
};

}  // namespace tdr
