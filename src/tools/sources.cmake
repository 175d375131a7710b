list(APPEND VYRN_WIDGET_SOURCES
    src/tools/resultats_calculs.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/tools/tms4_viewer_window.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/tools/menicon_views.cpp
)
