list(APPEND VYRN_WIDGET_SOURCES
    src/ui/dialog_seam.cpp
    src/ui/busy_progress.cpp
    src/ui/theme.cpp
    src/ui/setup_wizard.cpp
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
    src/ui/main_window/setup_ui.cpp
    src/ui/modal_porteur.cpp
    src/ui/modal_porteur_pictures.cpp
    src/ui/wearers_details.cpp
    src/ui/topography/auto_import_dialog.cpp
    src/ui/actions/action_handler.cpp
    src/ui/actions/save_action.cpp
    src/ui/actions/send_action.cpp
    src/ui/actions/copy_action.cpp
    src/ui/api_config_dialog.cpp
)
list(APPEND VYRN_WIDGET_SOURCES
    src/ui/topography/topography_details_dialog.cpp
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
    src/ui/topography/differential_topography_core_flows.cpp
)
# Lens comparison and lens-pair documentation dialogs of the wearer browser.
list(APPEND VYRN_WIDGET_SOURCES
    src/ui/comparison_modal.cpp
    src/ui/lens_documentation.cpp
)

list(APPEND VYRN_WIDGET_SOURCES
    src/ui/actions/send_order.cpp
    src/ui/first_run_setup.cpp
    src/ui/history/history.cpp
    src/ui/history/history_send.cpp
    src/ui/history/history_widgets.cpp
    src/ui/main_window/calcul_handler.cpp
    src/ui/main_window/calculator.cpp
    src/ui/main_window/event_handlers.cpp
    src/ui/main_window/file_handlers.cpp
    src/ui/main_window/fluo_display.cpp
    src/ui/main_window/startup_window.cpp
    src/ui/main_window/translation_handler.cpp
    src/ui/main_window/ui_helpers.cpp
    src/ui/main_window/widget_registry.cpp
    src/ui/network/network_adapter.cpp
    src/ui/network/network_config_dialog.cpp
    src/ui/network/network_integration.cpp
    src/ui/network/network_reconfigure.cpp
    src/ui/network/network_status_widget.cpp
    src/ui/ordrix_config_dialog.cpp
    src/ui/topography/differential_topography_core_window.cpp
    src/ui/topography/topography_controller.cpp
)
