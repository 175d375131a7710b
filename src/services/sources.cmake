list(APPEND VYRN_WIDGET_SOURCES
    src/services/topography/topography_controller.cpp
)
