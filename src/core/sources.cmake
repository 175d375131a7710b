list(APPEND VYRN_LOGIC_SOURCES
    src/core/translation_manager.cpp
)
