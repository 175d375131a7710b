#!/bin/sh
# Pictures of every screen, to show that a change left the look alone.
#
#   bench/grab_screens.sh grab BUILD_DIR OUT_DIR
#       Saves into OUT_DIR every window and dialog that the language walks
#       open (in English and Chinese), the calculated main window and the
#       screens of tests/test_screen_grabs.cpp, each as NAME.png beside
#       NAME.css (the style sheets of its widgets); then, under OUT_DIR/files,
#       the PNG figures and PDF reports that the figure and report tests
#       write (PDFs as PNG pages; time stamps taken out of the names).
#   bench/grab_screens.sh compare BEFORE_DIR AFTER_DIR
#       Lists each picture or style dump that differs (pixel by pixel, or
#       byte by byte) or exists on one side only; exit status 1 when any does.
#
# Dates, times and temporary paths that a screen shows differ from one run to
# the next: look at a listed picture before taking it for a change.
set -eu

grab_all() {
    build=$(cd "$1" && pwd)
    out=$2
    rm -rf "$out"
    mkdir -p "$out/files"
    out=$(cd "$out" && pwd)
    export QT_QPA_PLATFORM=offscreen VYRN_GRAB_DIR="$out"
    for t in test_language_walk test_language_walk_records test_screen_grabs \
        "test_window_layout --gtest_filter=MainWindowScreens.*"; do
        # shellcheck disable=SC2086
        "$build/tests/"$t >/dev/null 2>&1 || echo "$t failed" >&2
    done
    unset VYRN_GRAB_DIR
    keep=$(mktemp -d)
    for t in test_differential_figures test_differential_topography_core test_differential_flows \
        test_topography_thumbnail test_pdf_action test_fluo_display test_tms4_viewer; do
        TMPDIR="$keep" VYRN_KEEP_TEST_DIRS=1 "$build/tests/$t" >/dev/null 2>&1 || echo "$t failed" >&2
    done
    find "$keep" -type f \( -name '*.png' -o -name '*.pdf' \) | sort | while read -r f; do
        name=$(echo "${f#"$keep"/}" | sed -e 's|^vyrn-test-[^/]*/||' -e 's|_[0-9]\{8\}_[0-9]\{6\}||g' -e 's|/|__|g')
        case $f in
        *.pdf) pdftoppm -r 60 -png "$f" "$out/files/$name" ;;
        *) cp "$f" "$out/files/$name" ;;
        esac
    done
    rm -rf "$keep"
    echo "$(find "$out" -type f | wc -l) files in $out"
}

compare_all() {
    status=0
    for f in $( (cd "$1" && find . -type f; cd "$2" && find . -type f) | sort -u); do
        if [ ! -f "$1/$f" ] || [ ! -f "$2/$f" ]; then
            echo "only one side: $f"
            status=1
        elif ! cmp -s "$1/$f" "$2/$f"; then
            case $f in
            *.png)
                pixels=$(compare -metric AE "$1/$f" "$2/$f" null: 2>&1 || true)
                [ "$pixels" = 0 ] && continue
                echo "differs ($pixels pixels): $f" ;;
            *) echo "differs: $f" ;;
            esac
            status=1
        fi
    done
    return $status
}

case ${1:-} in
grab) grab_all "$2" "$3" ;;
compare) compare_all "$2" "$3" ;;
*) sed -n '2,16p' "$0" >&2; exit 2 ;;
esac
