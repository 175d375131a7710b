list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/standard_pivot.cpp
    src/topographes/reader_result.cpp
    src/topographes/improved_topography_generator.cpp
)
