list(APPEND VYRN_LOGIC_SOURCES
    src/core/calculation_engine.cpp
    src/core/translation_manager.cpp
    src/core/startup.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/core/calculator.cpp
    src/core/ui_helpers.cpp
    src/core/widget_registry.cpp
    src/core/startup_window.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/core/event_handlers.cpp
    src/core/file_handlers.cpp
)
