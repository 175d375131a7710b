list(APPEND VYRN_WIDGET_SOURCES
    src/ui/dialog_seam.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/ui/widgets/tr_text.cpp
    src/ui/widgets/result_card.cpp
    src/ui/widgets/modern_menu_button.cpp
)
