# The installed tree: the program, the resources it finds beside it, and what the desktop and systemd look for.
include(GNUInstallDirs)

# The executable finds its resources at ../share/orvando-ruvoze-bridge from its own folder, installed or not.
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_DATADIR STREQUAL "share")
    message(FATAL_ERROR "The bridge finds its resources at ../share from bin/: keep CMAKE_INSTALL_BINDIR=bin "
        "and CMAKE_INSTALL_DATADIR=share")
endif()

set(BRIDGE_APP_ID studio.ruvoze.OrvandoRuvozeBridge)
set(BRIDGE_LINUX_DIR ${PROJECT_SOURCE_DIR}/resources/linux)
set(BRIDGE_GENERATED_DIR ${PROJECT_BINARY_DIR}/packaging)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/orvando-ruvoze-bridge
    PATTERN linux EXCLUDE)
install(FILES ${BRIDGE_LINUX_DIR}/${BRIDGE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${BRIDGE_LINUX_DIR}/${BRIDGE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

file(GLOB bridge_icon_sizes RELATIVE ${BRIDGE_LINUX_DIR}/icons ${BRIDGE_LINUX_DIR}/icons/*.png)
foreach(icon ${bridge_icon_sizes})
    string(REPLACE ".png" "" size ${icon})
    install(FILES ${BRIDGE_LINUX_DIR}/icons/${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
        RENAME ${BRIDGE_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/images/ruvoze-icon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${BRIDGE_APP_ID}.svg)

# Manual page and changelog are shipped compressed, as Debian's policy asks; the doc folder is the package's name.
configure_file(${BRIDGE_LINUX_DIR}/orvando-ruvoze-bridge.1.in ${BRIDGE_GENERATED_DIR}/orvando-ruvoze-bridge.1 @ONLY)
configure_file(${BRIDGE_LINUX_DIR}/changelog ${BRIDGE_GENERATED_DIR}/changelog COPYONLY)
add_custom_command(OUTPUT ${BRIDGE_GENERATED_DIR}/orvando-ruvoze-bridge.1.gz ${BRIDGE_GENERATED_DIR}/changelog.gz
    COMMAND gzip -9 -n -k -f orvando-ruvoze-bridge.1 changelog
    WORKING_DIRECTORY ${BRIDGE_GENERATED_DIR}
    DEPENDS ${BRIDGE_GENERATED_DIR}/orvando-ruvoze-bridge.1 ${BRIDGE_GENERATED_DIR}/changelog VERBATIM)
add_custom_target(bridge_compressed_documents ALL
    DEPENDS ${BRIDGE_GENERATED_DIR}/orvando-ruvoze-bridge.1.gz ${BRIDGE_GENERATED_DIR}/changelog.gz)
install(FILES ${BRIDGE_GENERATED_DIR}/orvando-ruvoze-bridge.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${BRIDGE_GENERATED_DIR}/changelog.gz ${BRIDGE_LINUX_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvando-ruvoze-bridge)

# The unit names the executable by its full path, which is known only when installing: CPack installs with its
# own prefix.
install(CODE "
    set(BRIDGE_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvando-ruvoze-bridge\")
    set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/orvando-ruvoze-bridge.service\")
    message(STATUS \"Installing: \${unit}\")
    configure_file(\"${BRIDGE_LINUX_DIR}/orvando-ruvoze-bridge.service.in\" \"\${unit}\" @ONLY)
    file(CHMOD \"\${unit}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")
