# What the Windows program carries beside its code, and what its installer
# needs from the build: the icon (build folder's windows/vantiro.ico, packed
# by scripts/make_ico.py from the mark's PNG images in packaging/icons), the
# version resource and icon of vantiro.exe (packaging/windows/vantiro.rc.in),
# and windows/build.nsh, the defines that scripts/package-windows.sh hands to
# the installer script (packaging/windows/vantiro.nsi). The version comes from
# project(VERSION) alone; the copyright line from packaging/copyright.
set(WIN_SRC ${CMAKE_SOURCE_DIR}/packaging/windows)
set(WIN_OUT ${CMAKE_BINARY_DIR}/windows)
set(VANTIRO_PRODUCT "Tarnwick Vantiro")
set(VANTIRO_MAKER "Tarnwick")

set(VANTIRO_ICO ${WIN_OUT}/vantiro.ico)
set(ICON_IMAGES "")
foreach(size 16 32 48 64 128 256)
  list(APPEND ICON_IMAGES ${CMAKE_SOURCE_DIR}/packaging/icons/vantiro-${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${VANTIRO_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WIN_OUT}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/make_ico.py ${VANTIRO_ICO} ${ICON_IMAGES}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_ico.py ${ICON_IMAGES}
  COMMENT "Packing the program's icon")

# Windows wants four numbers; a missing one is 0.
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    set(VERSION_${part} 0)
  else()
    set(VERSION_${part} ${PROJECT_VERSION_${part}})
  endif()
endforeach()
set(VERSION_COMMAS "${VERSION_MAJOR},${VERSION_MINOR},${VERSION_PATCH},${VERSION_TWEAK}")
set(VERSION_DOTS "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.${VERSION_TWEAK}")
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/copyright COPYRIGHT_LINE REGEX "^ Copyright .*rights reserved")
string(STRIP "${COPYRIGHT_LINE}" VANTIRO_COPYRIGHT)
if(NOT VANTIRO_COPYRIGHT MATCHES "^Copyright [0-9]+ ${VANTIRO_MAKER}\\.")
  message(FATAL_ERROR "packaging/copyright holds no \"Copyright <year> ${VANTIRO_MAKER}.\" line")
endif()

configure_file(${WIN_SRC}/vantiro.rc.in ${WIN_OUT}/vantiro.rc @ONLY)
configure_file(${WIN_SRC}/build.nsh.in ${WIN_OUT}/build.nsh @ONLY)
target_sources(vantiro PRIVATE ${WIN_OUT}/vantiro.rc)
# The resource compiler reads the icon: a new icon compiles the resources again.
set_source_files_properties(${WIN_OUT}/vantiro.rc PROPERTIES OBJECT_DEPENDS ${VANTIRO_ICO})
