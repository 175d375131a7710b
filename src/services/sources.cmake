list(APPEND VYRN_LOGIC_SOURCES
    src/services/topography/importer_support.cpp
    src/services/topography/simple_topography_importer.cpp
    src/services/topography/topography_scanner.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/services/chat/chat_api.cpp
    src/services/chat/chat_store.cpp
    src/services/chat/chat_texts.cpp
)
list(APPEND VYRN_LOGIC_SOURCES
    src/services/order_format.cpp
    src/services/ordrix_integration.cpp
)
