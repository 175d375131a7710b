list(APPEND VYRN_LOGIC_SOURCES
    src/topograph/tms_binary.cpp
    src/topograph/medmont_mxf.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/topograph/tms_binary_pivot.cpp
    src/topograph/medmont_mxf_pivot.cpp
)
