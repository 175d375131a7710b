list(APPEND VYRN_LOGIC_SOURCES
    src/utils/paths.cpp
    src/utils/helpers.cpp
    src/utils/logger_config.cpp
    src/utils/json_file.cpp
    src/utils/sqlite_db.cpp
    src/utils/database.cpp
    src/utils/db_manager.cpp
    src/utils/history_columns.cpp
    src/utils/record_store.cpp
    src/utils/history_entries.cpp
    src/utils/wearer_records.cpp
    src/utils/entry_images.cpp
)

list(APPEND VYRN_LOGIC_SOURCES
    src/utils/number_format.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/utils/translations.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/utils/smart_updater.cpp
    src/utils/update_texts.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/utils/http_client.cpp
    src/utils/fernet.cpp
    src/utils/secure_config.cpp
    src/utils/embedded_config.cpp
    src/utils/secure_api_client.cpp
    src/utils/background_task.cpp
    src/utils/parallel_rows.cpp
    src/utils/progress_lines.cpp
    src/utils/temporary_files.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/utils/numeric/delaunay.cpp
    src/utils/numeric/scattered.cpp
    src/utils/numeric/filters.cpp
    src/utils/numeric/stats.cpp
    src/utils/numeric/lstsq.cpp
)

# The gridding and smoothing loops are the hot path of every thumbnail; full
# optimisation vectorises them (no change to the floating-point results).
set_source_files_properties(
    src/utils/numeric/scattered.cpp
    src/utils/numeric/filters.cpp
    src/utils/numeric/delaunay.cpp
    PROPERTIES COMPILE_OPTIONS "-O3")
list(APPEND VYRN_LOGIC_SOURCES
    src/utils/pivot_manager.cpp
    src/utils/folder_watcher.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/utils/vyr_night_geometry.cpp
    src/utils/fluo_generator_cadrelle.cpp
    src/utils/fluo_from_pivot.cpp
    src/utils/png_writer.cpp
)
set_source_files_properties(src/utils/fluo_generator_cadrelle.cpp src/utils/png_writer.cpp PROPERTIES COMPILE_OPTIONS "-O3")

# Shows message boxes, so it goes with the widgets.

list(APPEND VYRN_LOGIC_SOURCES
    src/utils/setup_wizard_i18n.cpp
)
