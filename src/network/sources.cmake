list(APPEND VYRN_LOGIC_SOURCES
    src/network/network_integration.cpp
)
