# Writes OUT, a C++ file holding what the program serves from web/: the page,
# made of the template with its style and scripts inlined (web/files.cmake
# lists them in order) and the build's settings filled in, and the images.
# Also writes the finished page to PAGE_OUT, to read or compare.
#   cmake -DIN_DIR=web -DOUT=web_assets.cpp -DPAGE_OUT=page.html
#         -DVERSION=1.2.3 -DUPDATE_HOST=host -P embed.cmake
foreach(var IN_DIR OUT PAGE_OUT VERSION UPDATE_HOST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed.cmake needs -D${var}=...")
  endif()
endforeach()
include("${IN_DIR}/files.cmake")

# Reads IN_DIR/NAME into VAR, without its last line break.
function(read_source var name)
  file(READ "${IN_DIR}/${name}" text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

read_source(page "${WEB_TEMPLATE}")
read_source(style "${WEB_STYLE}")
set(script "")
foreach(name IN LISTS WEB_SCRIPTS)
  read_source(part "${name}")
  string(APPEND script "${part}\n")
endforeach()
string(REGEX REPLACE "\n$" "" script "${script}")
foreach(mark STYLE SCRIPT)
  string(FIND "${page}" "\n{{${mark}}}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${WEB_TEMPLATE} has no line {{${mark}}}")
  endif()
endforeach()
string(REPLACE "\n{{STYLE}}\n" "\n${style}\n" page "${page}")
string(REPLACE "\n{{SCRIPT}}\n" "\n${script}\n" page "${page}")
# The footer names the maker's web site, a setting of the build; the header
# shows the version, which lives in project(VERSION) alone.
string(REPLACE "{{UPDATE_HOST}}" "${UPDATE_HOST}" page "${page}")
string(REPLACE "{{VERSION}}" "${VERSION}" page "${page}")
file(WRITE "${PAGE_OUT}.tmp" "${page}\n")
file(COPY_FILE "${PAGE_OUT}.tmp" "${PAGE_OUT}" ONLY_IF_DIFFERENT)

set(code "// Generated from web/ at build time.\n#include <string_view>\nnamespace web {\n")
set(files "${PAGE_OUT}" "${IN_DIR}/logo.png" "${IN_DIR}/favicon.png")
set(symbols page logo icon)
foreach(file sym IN ZIP_LISTS files symbols)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR len "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND code "static const char ${sym}_data[] = {${bytes} 0};\n")
  string(APPEND code "extern const std::string_view ${sym}(${sym}_data, ${len});\n")
endforeach()
string(APPEND code "}\n")
file(WRITE "${OUT}.tmp" "${code}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
