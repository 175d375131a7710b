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
