# What `cmake --install` puts where (and so what the Debian package holds):
#   bin/viduza-cli                      the headless front end
#   bin/viduza                          the window, once its target exists
#   lib/libviduza_usbdiskapi.a          the disk API component, with the core
#   lib/libviduza_core.a                library it is built on
#   lib/cmake/viduza/                   find_package(viduza): viduza::usbdiskapi
#   include/viduza/usbdiskapi/usb_disk_api.h and the headers it includes
#   share/doc/viduza/                   README and the documents of docs/
#   share/applications/viduza.desktop   the window's desktop entry and its
#   share/icons/hicolor/scalable/apps/viduza.svg   icon
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/HeaderClosure.cmake)

install(TARGETS viduza-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The window (src/app/window/, target `viduza`) installs here, with the
# desktop entry and the icon that start it from the desktop's menu. The rule
# lives here rather than beside the window so that a build without the window
# still installs everything else; a menu entry is only installed with the
# program it starts.
if(TARGET viduza)
  install(TARGETS viduza RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/viduza.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/viduza.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The disk API component for applications: its static library with the core
# it is built on, its public header with what that header includes, and a
# CMake package: find_package(viduza) gives the target viduza::usbdiskapi.
set(VIDUZA_INCLUDE_DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/viduza)
target_include_directories(viduza_core PUBLIC $<INSTALL_INTERFACE:${VIDUZA_INCLUDE_DESTINATION}>)
set_target_properties(viduza_usbdiskapi PROPERTIES EXPORT_NAME usbdiskapi)
set_target_properties(viduza_core PROPERTIES EXPORT_NAME core)
install(TARGETS viduza_usbdiskapi viduza_core EXPORT viduzaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
viduza_header_closure(VIDUZA_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/src usbdiskapi/usb_disk_api.h)
foreach(header IN LISTS VIDUZA_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${header} DESTINATION ${VIDUZA_INCLUDE_DESTINATION}/${folder})
endforeach()
set(VIDUZA_CMAKE_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/viduza)
install(EXPORT viduzaTargets NAMESPACE viduza:: DESTINATION ${VIDUZA_CMAKE_DESTINATION})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/viduzaConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/viduzaConfig.cmake INSTALL_DESTINATION ${VIDUZA_CMAKE_DESTINATION})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/viduzaConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/viduzaConfig.cmake ${PROJECT_BINARY_DIR}/viduzaConfigVersion.cmake
        DESTINATION ${VIDUZA_CMAKE_DESTINATION})

file(GLOB VIDUZA_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${VIDUZA_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
