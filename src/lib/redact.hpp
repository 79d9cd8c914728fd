#pragma once
// Redaction of diagnostic texts: credentials, addresses, user names inside paths, computer names,
// identifiers, IP addresses and long numbers are replaced by short Turkish tags before a text is
// logged or handed to the user for sending. It sits in the foundation because the panic writer
// redacts its own line with it, from the first log line on.
#include <string>
#include <string_view>

namespace va {

// Applies the sixteen redaction rules in their order, pass after pass until a pass changes nothing,
// and returns the new text: redacting the result again changes nothing. Never fails, never trims or
// shortens; safe from any thread, the panic handler among them.
std::string redact_text(std::string_view text);

inline std::string redact(std::string_view text) { return redact_text(text); }

}  // namespace va
