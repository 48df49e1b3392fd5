# The Debian package that scripts/package builds with CPack from what
# `cmake --install` installs, under /usr: its dependencies found by
# dpkg-shlibdeps, its description the README's first paragraph, and the
# files Debian asks of every package added by DebianPackageFiles.cmake.
set(ORVELLE_PACKAGE_MAINTAINER "orvelle developers <orvelle@korvane.example>"
  CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")

# The README's first paragraph, without its Markdown, in lines of at most 79
# characters, as an extended description wants them.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
if(NOT readme MATCHES "^# [^\n]*\n\n(([^\n]+\n)+)")
  message(FATAL_ERROR "README.md does not start with a heading and a paragraph")
endif()
string(REPLACE "`" "" paragraph "${CMAKE_MATCH_1}")
string(REGEX REPLACE "[ \n]+" ";" words "${paragraph}")
set(description "")
set(line "")
foreach(word IN LISTS words)
  string(LENGTH "${line} ${word}" length)
  if(line STREQUAL "")
    set(line "${word}")
  elseif(length GREATER 79)
    string(APPEND description "${line}\n")
    set(line "${word}")
  else()
    string(APPEND line " ${word}")
  endif()
endforeach()
string(APPEND description "${line}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "upload product images to the products of a Korvane product service")
set(CPACK_PACKAGE_DESCRIPTION "${description}")
set(CPACK_PACKAGE_CONTACT "${ORVELLE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianPackageFiles.cmake)
include(CPack)
