list(APPEND VYRN_LOGIC_SOURCES
    src/logic/ast_interne.cpp
    src/logic/eye_data_validator.cpp
    src/logic/fitting_session.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/logic/lens_labels.cpp
    src/logic/result_text.cpp
)
