list(APPEND VYRN_WIDGET_SOURCES
    src/ui/dialog_seam.cpp
    src/ui/setup_wizard.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/ui/setup_wizard_i18n.cpp
)
