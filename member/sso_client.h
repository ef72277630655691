#pragma once
// The member client: the stored login session and the member web service.
#include <mutex>
#include <string>

#include "app/json.h"

namespace tdr {

class App;

class SsoClient {
 public:
  explicit SsoClient(App& app) : app(app) {}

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
  App& app;  // not owned
};

}  // namespace tdr
