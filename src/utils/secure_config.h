#pragma once
// Store of the ordering-service settings (URL, API key, account number).

namespace secure_config {

// True when the stored settings hold both an API key and an API URL.
bool is_configured();

}  // namespace secure_config
