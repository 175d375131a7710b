#!/usr/bin/env bash
# Installs what is missing, builds, and starts the calculator.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts_common.sh"
install_missing_packages
configure_and_build
cd "$ROOT"
exec "$BUILD_DIR/vyrn_calculator" "$@"
