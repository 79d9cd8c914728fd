#pragma once
// The credential store of this operating system: the desktop's Secret Service (GNOME Keyring,
// KWallet and others) on the session bus, reached through libsecret. There is deliberately no
// plain-file fallback: without a Secret Service the account keeps no secret at all.
#include <memory>
#include <string>

#include "account/secret_store.hpp"

namespace va::platform {

// Entries are items of the store carrying the attributes `service` = `service_name` and `entry` =
// the entry name. The calls block (they talk to the desktop over the session bus and may wait for
// its unlock prompt); callers run them on a thread that may wait.
std::shared_ptr<SecretStore> make_secret_service_store(std::string service_name);

}  // namespace va::platform
