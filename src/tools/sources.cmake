list(APPEND VYRN_WIDGET_SOURCES
    src/tools/resultats_calculs.cpp
)
