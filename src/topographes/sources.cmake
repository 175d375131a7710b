list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/standard_pivot.cpp
    src/topographes/reader_result.cpp
    src/topographes/improved_topography_generator.cpp
)

# Keratron and Medmont text grid readers, and the jet contour thumbnails
list(APPEND VYRN_LOGIC_SOURCES
    src/topographes/jet_contour_map.cpp
    src/topographes/keratron_pivot.cpp
    src/topographes/medmont_pivot.cpp
)
