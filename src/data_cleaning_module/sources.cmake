list(APPEND VYRN_LOGIC_SOURCES
    src/data_cleaning_module/parametres.cpp
    src/data_cleaning_module/eccentricity.cpp
    src/data_cleaning_module/schemaJson.cpp
    src/data_cleaning_module/nettoyageDonnees.cpp
)
