#include "member/protect.h"

namespace tdr {

const char* tokenStorePhrase() { return "本机用户密钥加密"; }

}  // namespace tdr
