# mvl_add_test(<name> TIER unit|gui|e2e SOURCES ... LIBS <libraries under test> [TIMEOUT s])
# Registers a GoogleTest executable with CTest, labelled with its tier. GUI and end-to-end binaries
# list their tests only when CTest runs them, under the test command's display.
include(GoogleTest)
find_package(GTest REQUIRED)

function(mvl_add_test name)
    cmake_parse_arguments(T "" "TIER;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIER MATCHES "^(unit|gui|e2e)$")
        message(FATAL_ERROR "mvl_add_test(${name}): TIER must be unit, gui or e2e")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    if(T_TIER STREQUAL "unit")
        target_link_libraries(${name} PRIVATE mvl_test_support_unit ${T_LIBS})
        set(_mode POST_BUILD)
    else()
        target_link_libraries(${name} PRIVATE mvl_test_support_gui ${T_LIBS})
        set(_mode PRE_TEST)
    endif()
    # GUI processes would each start an accessibility bus that outlives them and confuses the
    # end-to-end tests that drive the program through it.
    set(_env "MVL_SOURCE_DIR=${PROJECT_SOURCE_DIR};MVL_BINARY_DIR=${PROJECT_BINARY_DIR}")
    if(T_TIER STREQUAL "gui")
        list(APPEND _env "NO_AT_BRIDGE=1")
    endif()
    # End-to-end tests share one JACK server and time-sensitive MIDI links: run them one at a
    # time, without other tests loading the machine.
    set(_serial FALSE)
    if(T_TIER STREQUAL "e2e")
        set(_serial TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE ${_mode}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${T_TIER} TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${_serial}
                   ENVIRONMENT "${_env}")
endfunction()
