list(APPEND VYRN_LOGIC_SOURCES
    src/network/socket_layer.cpp
    src/network/protocol.cpp
    src/network/network_discovery.cpp
    src/network/network_database.cpp
    src/network/network_server.cpp
    src/network/network_client.cpp
    src/network/pull_merge.cpp
    src/network/network_texts.cpp
)
# The adapter belongs to the main window and parents the LAN widgets.
