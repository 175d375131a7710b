list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/standard_pivot.cpp
    src/topographes/reader_result.cpp
    src/topographes/improved_topography_generator.cpp
)
# Per-pixel drawing of every thumbnail: full optimisation, as for the numeric core.
set_source_files_properties(src/topographes/improved_topography_generator.cpp PROPERTIES COMPILE_OPTIONS "-O3")
