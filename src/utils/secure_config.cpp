#include "utils/secure_config.h"

namespace secure_config {

// The encrypted settings store is not part of this build: nothing is stored.
bool is_configured() { return false; }

}  // namespace secure_config
