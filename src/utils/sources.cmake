list(APPEND VYRN_LOGIC_SOURCES
    src/utils/paths.cpp
    src/utils/helpers.cpp
    src/utils/logger_config.cpp
    src/utils/json_file.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/utils/numeric/delaunay.cpp
    src/utils/numeric/scattered.cpp
    src/utils/numeric/filters.cpp
    src/utils/numeric/stats.cpp
    src/utils/numeric/lstsq.cpp
)
# The gridding and smoothing loops are the hot path of every thumbnail; full
# optimisation vectorises them (no change to the floating-point results).
set_source_files_properties(
    src/utils/numeric/scattered.cpp
    src/utils/numeric/filters.cpp
    src/utils/numeric/delaunay.cpp
    PROPERTIES COMPILE_OPTIONS "-O3")
