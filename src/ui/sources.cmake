list(APPEND VYRN_WIDGET_SOURCES
    src/ui/dialog_seam.cpp
)
