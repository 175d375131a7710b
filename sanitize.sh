#!/usr/bin/env bash
# Builds the suites that feed hostile input to the system (the topographer
# reader robustness suites, the LAN codec and the LAN server) with
# AddressSanitizer and UBSan in a build folder of their own, and runs them.
# Only those suites and what they link are built (JOBS sets how many
# compilers run at once). The first report of either sanitizer stops the run
# with a failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts_common.sh"

SANITIZE_DIR=${SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}
SUITES=(
    test_reader_robustness
    test_reader_robustness_bounds
    test_reader_robustness_mk
    test_reader_robustness_myah
    test_reader_robustness_pp
    test_reader_refusals
    test_lan_protocol
    test_lan_server
)

install_missing_packages
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
if [ ! -f "$SANITIZE_DIR/CMakeCache.txt" ]; then
    # -O1 with line tables only: half the compile time of -O2 -g, and the
    # reports still name the function and line.
    cmake -S "$ROOT" -B "$SANITIZE_DIR" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DVYRN_SANITIZE=ON -DVYRN_BUILD_BENCH=OFF
fi
cmake --build "$SANITIZE_DIR" --parallel "${JOBS:-$(nproc)}" --target "${SUITES[@]}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for suite in "${SUITES[@]}"; do
    echo "== $suite (AddressSanitizer + UBSan)"
    "$SANITIZE_DIR/tests/$suite" --gtest_brief=1
done
echo "== sanitizer stage passed: ${#SUITES[@]} suites, no report"
