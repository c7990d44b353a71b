# Installation of everything beside the executables (each executable's rule sits with its target)
# and the Debian package.
#
#   bin/                                       MVLMidiBreathCtrl, mvlctl, mvl-virtual-controller
#   share/man/man1/                            the three programs' manual pages
#   share/doc/mvlmidibreathctrl/               copyright (the repository's COPYING), changelog.gz
#   share/applications/                        the desktop entry
#   share/metainfo/                            AppStream metainfo
#   share/icons/hicolor/<size>/apps/           the icon at 16, 32, 48, 256 pixels and scalable
#   share/mime/packages/                       the preset file type (*.mvl)
#   share/MVLMidiBreathCtrl/presets/           the starter presets (kept from the player's saves
#                                              by their folder, which belongs to root)
#   lib/udev/rules.d/                          seat access to the controller's hidraw node
#   lib/systemd/user/                          mvlctl-follow@.service: a set list followed from
#                                              login on
#
# The package: scripts/package.sh, or `cpack -G DEB` in a build configured for it.
include(GNUInstallDirs)

set(MVL_APP_ID com.morvaline.MVLMidiBreathCtrl)
# Relative to the prefix: udev reads rules from /usr/lib/udev/rules.d and from
# /usr/local/lib/udev/rules.d, so both the package and a local install are picked up.
set(MVL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule is installed, relative to the install prefix or absolute")

set(_mvl_data ${PROJECT_SOURCE_DIR}/data)
install(FILES ${_mvl_data}/${MVL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_mvl_data}/${MVL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_mvl_data}/mime/${MVL_APP_ID}.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
foreach(size 16 32 48 256)
    install(FILES ${_mvl_data}/icons/${size}x${size}/${MVL_APP_ID}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${_mvl_data}/icons/scalable/${MVL_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_mvl_data}/udev/70-mvl-breath-controller.rules DESTINATION ${MVL_UDEV_RULES_DIR})
# systemd looks for user units in /usr/lib/systemd/user and /usr/local/lib/systemd/user.
install(FILES ${_mvl_data}/systemd/mvlctl-follow@.service DESTINATION lib/systemd/user)
# Written by the build (tools/starter-presets); the program finds them beside its bin/ folder.
install(DIRECTORY ${MVL_STARTER_BUILD_DIR}/ DESTINATION ${MVL_STARTER_SUBDIR}
        FILES_MATCHING PATTERN "*.mvl"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Manual pages, each beside its program's sources, with the version filled in and compressed as
# Debian keeps them (mvlctl's is made by its own directory).
set(_mvl_manuals)
foreach(page app/MVLMidiBreathCtrl.1 tools/virtual-controller/mvl-virtual-controller.1)
    configure_file(${PROJECT_SOURCE_DIR}/${page}.in ${PROJECT_BINARY_DIR}/${page} @ONLY)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${page}.gz
        COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/${page} > ${PROJECT_BINARY_DIR}/${page}.gz
        DEPENDS ${PROJECT_BINARY_DIR}/${page}
        VERBATIM)
    list(APPEND _mvl_manuals ${PROJECT_BINARY_DIR}/${page}.gz)
endforeach()
add_custom_target(mvl_manuals ALL DEPENDS ${_mvl_manuals})
install(FILES ${_mvl_manuals} ${PROJECT_BINARY_DIR}/tools/mvlctl/mvlctl.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's documentation folder: the licence terms of the programs and of the code of other
# projects compiled into them, and the changelog (a native package: no changelog.Debian).
set(MVL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/mvlmidibreathctrl)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND gzip -9 -n -c ${_mvl_data}/debian/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${_mvl_data}/debian/changelog
    VERBATIM)
add_custom_target(mvl_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/COPYING DESTINATION ${MVL_DOC_DIR} RENAME copyright)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${MVL_DOC_DIR})

# The installed layout is checked by a test that installs into a staging directory.
if(MVL_BUILD_TESTS)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()

# ---- Debian package ----------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mvlmidibreathctrl)
set(CPACK_PACKAGE_VENDOR Morvaline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Morvaline <${MVL_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration utility for Morvaline USB MIDI breath controllers")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds a Morvaline breath controller among the MIDI devices, shapes the
response curves of its breath and bite sensors, chooses the MIDI channel,
message type and controller number each sensor sends, shows the
controller's live readings on the curves, and keeps the settings in the
controller or in preset files.
.
Also installs mvlctl, which does the same from a terminal without a
display, a virtual controller for trying the utility without
hardware, and a udev rule that gives the logged-in user access to the
controller's HID interface.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The runtime libraries, read from the executables by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# hidapi is loaded when a HID device is first opened (link/HidApi.cpp), which dpkg-shlibdeps
# cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libhidapi-hidraw0)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS jackd2)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_mvl_data}/debian/postinst ${_mvl_data}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
