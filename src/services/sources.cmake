list(APPEND VYRN_WIDGET_SOURCES
    src/services/topography/topography_controller.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/services/topography/importer_support.cpp
)
