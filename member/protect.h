#pragma once
// Per-user protection of the stored login session.

namespace tdr {

// How the session is protected on this platform, in the page's words.
const char* tokenStorePhrase();

}  // namespace tdr
