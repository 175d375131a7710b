# Fails when a built program or library holds a path of the source tree
# (a compiled-in folder, __FILE__, debug information): the installed
# program must not depend on, or tell about, the checkout it came from.
#   cmake -DSOURCE_DIR=<dir> -DFILES=<a;b> -P check_no_source_path.cmake
# The build tree's own run path (SOURCE_DIR/build...) is allowed: install
# replaces it.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${SOURCE_DIR}")
set(faults 0)
foreach(path IN LISTS FILES)
    # Plain text (__FILE__, debug information) and UTF-16 (Qt string literals).
    foreach(encoding UTF-8 UTF-16LE)
        file(STRINGS "${path}" hits ENCODING ${encoding} REGEX "${pattern}($|/[^b]|/b[^u])")
        foreach(hit IN LISTS hits)
            message(SEND_ERROR "${path} holds a source path (${encoding}): ${hit}")
            math(EXPR faults "${faults} + 1")
            break()
        endforeach()
    endforeach()
endforeach()
if(faults EQUAL 0)
    message(STATUS "no source path in ${FILES}")
endif()
