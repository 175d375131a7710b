list(APPEND VYRN_LOGIC_SOURCES
    src/logic/ast_interne.cpp
    src/logic/eye_data_validator.cpp
)
