list(APPEND VYRN_LOGIC_SOURCES
    src/network/network_integration.cpp
    src/network/socket_layer.cpp
    src/network/protocol.cpp
    src/network/network_discovery.cpp
    src/network/network_database.cpp
    src/network/network_server.cpp
)
