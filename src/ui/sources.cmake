list(APPEND VYRN_WIDGET_SOURCES
    src/ui/dialog_seam.cpp
    src/ui/busy_progress.cpp
    src/ui/theme.cpp
    src/ui/setup_wizard.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/ui/setup_wizard_i18n.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/ui/widgets/flexible_double_spin_box.cpp
    src/ui/settings_dialog.cpp
    src/ui/update_dialog.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/ui/widgets/result_card.cpp
    src/ui/widgets/modern_menu_button.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/ui/actions/pdf_action.cpp
    src/ui/setup_ui.cpp
    src/ui/modal_porteur.cpp
    src/ui/modal_porteur_pictures.cpp
    src/ui/wearers_details.cpp
    src/ui/auto_import_dialog.cpp
    src/ui/actions/action_handler.cpp
    src/ui/actions/save_action.cpp
    src/ui/actions/send_action.cpp
    src/ui/actions/copy_action.cpp
    src/ui/api_config_dialog.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/ui/topography_details_dialog.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/ui/chat_widget.cpp
    src/ui/chat_widget_service.cpp
    src/ui/chat_button.cpp
    src/ui/new_lenses.cpp
    src/ui/new_lenses_save.cpp
)
# Baseline / follow-up flows of the add-lens dialog.
list(APPEND VYRN_WIDGET_SOURCES
    src/ui/differential_topography_core_flows.cpp
)
# Lens comparison and lens-pair documentation dialogs of the wearer browser.
list(APPEND VYRN_WIDGET_SOURCES
    src/ui/comparison_modal.cpp
    src/ui/lens_documentation.cpp
)
