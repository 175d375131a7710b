list(APPEND VYRN_LOGIC_SOURCES
    src/utils/paths.cpp
    src/utils/helpers.cpp
    src/utils/logger_config.cpp
    src/utils/json_file.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/utils/secure_config.cpp
    src/utils/updater.cpp
)
