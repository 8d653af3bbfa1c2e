# The stand-in programs that process tests start, and the helpers that find and
# read them (ChildPrograms.h). Plain C++ on top of platform/, so the Windows
# build of the platform tests includes this file too.
add_executable(zem-record-args ${CMAKE_CURRENT_LIST_DIR}/RecordArgsMain.cpp)
target_link_libraries(zem-record-args PRIVATE zem_options)
add_executable(zem-idle ${CMAKE_CURRENT_LIST_DIR}/IdleMain.cpp)
target_link_libraries(zem-idle PRIVATE zem_options)
if(WIN32)
    # wmain gives the arguments as the system passed them, in UTF-16.
    target_link_options(zem-record-args PRIVATE -municode)
endif()

# ZEM_PROGRAM_PATH_PREFIX turns the build's own paths into ones the test
# programs can open (Wine reaches the build folder through its Z: drive).
add_library(zem_child_programs STATIC ${CMAKE_CURRENT_LIST_DIR}/ChildPrograms.h ${CMAKE_CURRENT_LIST_DIR}/ChildPrograms.cpp)
target_include_directories(zem_child_programs PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zem_child_programs PUBLIC zem_platform PRIVATE zem_options zem_test_options)
target_compile_definitions(zem_child_programs PRIVATE
    ZEM_RECORDER_PROGRAM="${ZEM_PROGRAM_PATH_PREFIX}$<TARGET_FILE:zem-record-args>"
    ZEM_IDLE_PROGRAM="${ZEM_PROGRAM_PATH_PREFIX}$<TARGET_FILE:zem-idle>")
add_dependencies(zem_child_programs zem-record-args zem-idle)
