list(APPEND VYRN_LOGIC_SOURCES
    src/models/point.cpp
    src/models/topograph_info.cpp
    src/models/pivot.cpp
    src/models/keratometry_record.cpp
)
