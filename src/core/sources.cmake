list(APPEND VYRN_LOGIC_SOURCES
    src/core/calculation_engine.cpp
)
