# `make package`: one Debian package that is the whole installation on a fresh Debian 12.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvando-ruvoze-bridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Ruvoze)
set(CPACK_PACKAGE_CONTACT "Ruvoze <bridge@ruvoze.studio>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge between a show's media server and a stage previsualisation app")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The bridge runs on the show computer between the Orvando media server and
the Orvando Derera Studio. It serves the offline Studio's pages and a JSON API
over HTTP, streams video sources and a built-in test pattern as MJPEG and JPEG,
relays OSC show control both ways, and shows its state in one control window.
A systemd user service runs it unattended, headless when there is no display.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Library links are found by dpkg-shlibdeps; what is loaded only at run time is listed here: the QML modules of
# the windows, WebEngine's QML module for the output window, and the GStreamer elements of the video pipelines.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(bridge_runtime_packages
    qml6-module-qtquick
    qml6-module-qtquick-controls
    qml6-module-qtquick-layouts
    qml6-module-qtquick-window
    qml6-module-qtquick-templates
    qml6-module-qtquick-dialogs
    qml6-module-qtquick-shapes
    qml6-module-qtqml-workerscript
    qml6-module-qtwebengine
    gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good)
list(JOIN bridge_runtime_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# xdg-open opens the Studio in the default browser when no app-mode browser is installed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS chromium)

include(CPack)
