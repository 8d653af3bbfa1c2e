# The stand-in mod loader (StandInModLoader.cpp): plain C++ on top of
# platform/, so the Windows build of the platform tests includes this file too.
# Tests install it as pml/palewireModLoader.exe in a program folder of their own.
add_executable(zem-standin-modloader ${CMAKE_CURRENT_LIST_DIR}/StandInModLoader.cpp)
target_link_libraries(zem-standin-modloader PRIVATE zem_platform zem_options)

# Linking this gives a test ZEM_STANDIN_LOADER, the stand-in's path as the
# test program can open it.
add_library(zem_standin_modloader INTERFACE)
target_compile_definitions(zem_standin_modloader INTERFACE
    ZEM_STANDIN_LOADER="${ZEM_PROGRAM_PATH_PREFIX}$<TARGET_FILE:zem-standin-modloader>")
add_dependencies(zem_standin_modloader zem-standin-modloader)
