list(APPEND VYRN_LOGIC_SOURCES
    src/core/calculation_engine.cpp
    src/core/translation_manager.cpp
    src/core/startup.cpp
)
