# Generates BuildInfo.h with the version of project() and the git commit.
# The header is rewritten at every build, but only touched when its text changes,
# so a new commit reaches the informational version without a reconfigure.
set(ZEM_BUILDINFO_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_target(zem_buildinfo_gen
    COMMAND ${CMAKE_COMMAND}
        -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
        -DOUTPUT=${ZEM_BUILDINFO_DIR}/BuildInfo.h
        -DTEMPLATE=${CMAKE_SOURCE_DIR}/cmake/BuildInfo.h.in
        -DVERSION=${PROJECT_VERSION}
        -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
    BYPRODUCTS ${ZEM_BUILDINFO_DIR}/BuildInfo.h
    COMMENT "Writing build information"
    VERBATIM)
add_library(zem_buildinfo INTERFACE)
target_include_directories(zem_buildinfo INTERFACE ${ZEM_BUILDINFO_DIR})
add_dependencies(zem_buildinfo zem_buildinfo_gen)
