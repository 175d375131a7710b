list(APPEND VYRN_LOGIC_SOURCES
    src/logic/lens_labels.cpp
    src/logic/result_text.cpp
)
