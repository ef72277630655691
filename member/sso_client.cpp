// PLACEHOLDER: replaced by the member work.
#include "member/sso_client.h"

namespace tdr {
namespace {
ojson notBuilt() {
  ojson o = ojson::object();
  o["code"] = -1;
  o["msg"] = "会员服务尚未接入";
  return o;
}
}  // namespace

void SsoClient::bootstrap() {}
ojson SsoClient::TdrMemberRegister(const std::string&, const std::string&) { return notBuilt(); }
ojson SsoClient::TdrMemberLogin(const std::string&, const std::string&) { return notBuilt(); }
ojson SsoClient::TdrMemberMe() { return notBuilt(); }
ojson SsoClient::TdrMemberStatus() { return notBuilt(); }
ojson SsoClient::TdrMemberLogout() { return notBuilt(); }
ojson SsoClient::TdrSsoLoginUrl() { return notBuilt(); }
ojson SsoClient::TdrSsoOpenLogin() { return notBuilt(); }
ojson SsoClient::TdrSsoExchange(const std::string&) { return notBuilt(); }

}  // namespace tdr
