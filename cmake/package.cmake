# Install rules and the Debian package (CPack's DEB generator): the program,
# its menu entry and icons, the manual page, the copyright file and the
# changelog. Version from project(VERSION), architecture from dpkg,
# dependencies from dpkg-shlibdeps. scripts/package.sh builds the package.
include(GNUInstallDirs)

set(VANTIRO_MAINTAINER "Tarnwick <packages@tarnwick.example>" CACHE STRING "the package's Maintainer field")
set(PKG_SRC ${CMAKE_SOURCE_DIR}/packaging)
set(PKG_OUT ${CMAKE_BINARY_DIR}/packaging)

# The manual page and the changelog carry the version; both are installed
# compressed with gzip -9n (no name, no time stamp), as Debian wants them.
# The changelog's date is SOURCE_DATE_EPOCH when set (scripts/package.sh
# sets it to the last commit's time), otherwise the time of configuring.
string(TIMESTAMP CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PKG_SRC}/vantiro.1.in ${PKG_OUT}/vantiro.1 @ONLY)
configure_file(${PKG_SRC}/changelog.in ${PKG_OUT}/changelog @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(doc vantiro.1 changelog)
  add_custom_command(
    OUTPUT ${PKG_OUT}/${doc}.gz
    COMMAND ${GZIP_PROGRAM} -9nf -k ${PKG_OUT}/${doc}
    DEPENDS ${PKG_OUT}/${doc})
  list(APPEND PKG_GZ ${PKG_OUT}/${doc}.gz)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${PKG_GZ})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS vantiro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (CPack's) also drops the compilers' notes, as dh_strip does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vantiro\" COMMAND_ERROR_IS_FATAL ANY)
  endif()")
install(FILES ${PKG_SRC}/vantiro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES ${PKG_SRC}/icons/vantiro-${size}.png RENAME vantiro.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PKG_SRC}/icons/vantiro.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PKG_OUT}/vantiro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PKG_SRC}/copyright ${PKG_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantiro)
install(FILES ${PKG_SRC}/lintian-overrides RENAME vantiro DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantiro)
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_CONTACT "${VANTIRO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and reach the devices on audio-visual show networks")
set(CPACK_PACKAGE_DESCRIPTION [=[
Tarnwick Vantiro is a desktop tool for technicians on audio-visual show
networks: Dante audio devices, NDI video senders, network cameras, printers,
media renderers and the computers among them.

It runs as one local process and serves its page to this computer's browser
on 127.0.0.1. It finds the devices on the local network (multicast DNS,
SSDP/UPnP, WS-Discovery, a TCP port sweep with web page probes, the ARP
table), merges what it learns per IPv4 address, and helps reach them:
connection checks with findings in plain words, troubleshooting guides,
manuals and notes per device. With -list it prints the devices as JSON or
CSV for scripts. Nothing it finds is ever sent anywhere.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
