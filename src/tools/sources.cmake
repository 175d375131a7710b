list(APPEND VYRN_WIDGET_SOURCES
    src/tools/resultats_calculs.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/tools/figure_painting.cpp
    src/tools/tms4_viewer_window.cpp
    src/tools/tms4_static_figure.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/tools/menicon_views.cpp
)
