# mvl_add_test(<name> TIER unit|gui|e2e SOURCES ... LIBS <libraries under test> [TIMEOUT s]
#              [SCREEN_TESTS <regex>])
# Registers a GoogleTest executable with CTest, labelled with its tier. GUI and end-to-end binaries
# list their tests only when CTest runs them, under the test command's display.
# SCREEN_TESTS names the tests (Suite.Name) that read the display's pixels back from the X server or
# send it real input: they run alone, so no other test's window can lie over the window they read
# or take the input meant for theirs.
include(GoogleTest)
find_package(GTest REQUIRED)

function(mvl_add_test name)
    cmake_parse_arguments(T "" "TIER;TIMEOUT;SCREEN_TESTS" "SOURCES;LIBS" ${ARGN})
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
        TEST_LIST ${name}_TESTS
        PROPERTIES LABELS ${T_TIER} TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${_serial})
    # A list-valued property does not survive gtest_discover_tests' PROPERTIES (only its first
    # element arrives), so the environment and the screen tests' RUN_SERIAL are set by a script
    # CTest reads after the discovered tests.
    set(_props "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
    file(WRITE "${_props}"
         "if(${name}_TESTS)\n"
         "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${_env}]==])\n")
    if(T_SCREEN_TESTS)
        file(APPEND "${_props}"
             "  foreach(_test IN LISTS ${name}_TESTS)\n"
             "    if(_test MATCHES [==[${T_SCREEN_TESTS}]==])\n"
             "      set_tests_properties(\${_test} PROPERTIES RUN_SERIAL TRUE)\n"
             "    endif()\n"
             "  endforeach()\n")
    endif()
    file(APPEND "${_props}" "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_props}")
endfunction()
