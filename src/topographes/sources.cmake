list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/standard_pivot.cpp
    src/topographes/reader_result.cpp
    src/topographes/improved_topography_generator.cpp
)

list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/eye_from_name.cpp
    src/topographes/reader_io.cpp
    src/topographes/reader_refusal.cpp
    src/topographes/reader_refusal_texts.cpp
    src/topographes/reader_publish.cpp
    src/topographes/tms4_pivot.cpp
    src/topographes/tms4.cpp
    src/topographes/jet_colormap.cpp
)

# Keratron and Medmont text grid readers
list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/thumbnail_file.cpp
    src/topographes/keratron_pivot.cpp
    src/topographes/medmont_pivot.cpp
)

list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/pentacam_pivot.cpp
    src/topographes/phoenix_pivot.cpp
)

# Per-pixel drawing of every thumbnail: full optimisation, as for the numeric core.
set_source_files_properties(src/topographes/improved_topography_generator.cpp PROPERTIES COMPILE_OPTIONS "-O3")

list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/xml_tree.cpp
    src/topographes/myah_pivot.cpp
    src/topographes/topographie.cpp
)

# Analysis behind the TMS-4 viewing tool.
list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/tms4_viewer_analysis.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/topographie_diagnostics.cpp
)

# Baseline / follow-up differential analysis.
list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/differential_topography_core_calculator.cpp
    src/topographes/differential_topography_core_manager.cpp
    src/topographes/differential_topography_core_texts.cpp
    src/topographes/differential_topography_core_history.cpp
)

# Figures and report of the differential analysis, drawn off screen.
list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/figure_basics.cpp
    src/topographes/figure_canvas.cpp
    src/topographes/differential_topography_core_figures.cpp
    src/topographes/differential_topography_core_report.cpp
)

# The importer's shared pieces below the readers: file-name reading for the
# scan, the plain thumbnail, and the readers of TMS binary and MXF exams.
list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/scan_names.cpp
    src/topographes/simple_thumbnail.cpp
    src/topographes/tms_binary_reader.cpp
    src/topographes/medmont_mxf_reader.cpp
    src/topographes/tms4_import.cpp
)

# Every topographer in one table, read by the importer, the scan, the
# preview menu, the wearer browser and the differential analysis.
list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/topographer_registry.cpp
)

list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/medmont_mxf.cpp
    src/topographes/medmont_mxf_pivot.cpp
    src/topographes/tms_binary.cpp
    src/topographes/tms_binary_pivot.cpp
)
