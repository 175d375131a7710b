list(APPEND VYRN_LOGIC_SOURCES
    src/core/language_manager.cpp
)
