# Fails when a file of the GUI-free library includes a Qt widget header or a
# header of the widgets library: vyrn_logic must build and run without a
# display.
#   cmake -DLAYERS=<file written at configure time> [-DFILES=<a;b>] -P check_layers.cmake
# LAYERS holds "logic <path>" and "widget-header <include name>" lines; FILES,
# when given, replaces the logic files (the check's own self-test).

file(STRINGS "${LAYERS}" entries)
set(logic_files)
foreach(entry IN LISTS entries)
    if(entry MATCHES "^widget-header (.+)$")
        set("forbidden_${CMAKE_MATCH_1}" 1)
    elseif(entry MATCHES "^logic (.+)$")
        list(APPEND logic_files "${CMAKE_MATCH_1}")
    endif()
endforeach()
if(DEFINED FILES)
    set(logic_files ${FILES})
endif()

set(faults 0)
foreach(path IN LISTS logic_files)
    file(STRINGS "${path}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
        if(NOT line MATCHES "include[ \t]*[<\"]([^>\"]+)[>\"]")
            continue()
        endif()
        set(name "${CMAKE_MATCH_1}")
        string(REGEX REPLACE "^QtWidgets/" "" bare "${name}")
        if(DEFINED "forbidden_${bare}" OR name STREQUAL "QtWidgets")
            message(SEND_ERROR "${path}: includes the widget header ${name}")
            math(EXPR faults "${faults} + 1")
        endif()
    endforeach()
endforeach()
if(faults EQUAL 0)
    list(LENGTH logic_files checked)
    message(STATUS "${checked} files of the GUI-free library include no widget header")
endif()
