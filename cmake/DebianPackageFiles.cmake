# Run by CPack on the installed files before it builds the Debian package:
# Debian wants manual pages compressed, and a copyright file and a changelog
# in every package's documentation folder.
set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})

# gzip -n leaves the name and the time out of the file, so that the same
# sources give the same package.
function(compress file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

file(GLOB pages ${root}/share/man/man*/*.[1-9])
foreach(page IN LISTS pages)
  compress(${page})
endforeach()

# In Debian's machine-readable form, pointing at the licence's text that
# every Debian system has, as Debian asks of a package under a common
# licence; the same text is LICENSE at the top of the sources.
string(TIMESTAMP year "%Y" UTC)
file(WRITE ${doc}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: orvelle\n"
  "\n"
  "Files: *\n"
  "Copyright: ${year} the orvelle developers\n"
  "License: Apache-2.0\n"
  "\n"
  "License: Apache-2.0\n"
  " Licensed under the Apache License, Version 2.0 (the \"License\");\n"
  " you may not use this file except in compliance with the License.\n"
  " You may obtain a copy of the License at\n"
  " .\n"
  "     http://www.apache.org/licenses/LICENSE-2.0\n"
  " .\n"
  " Unless required by applicable law or agreed to in writing, software\n"
  " distributed under the License is distributed on an \"AS IS\" BASIS,\n"
  " WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied.\n"
  " See the License for the specific language governing permissions and\n"
  " limitations under the License.\n"
  " .\n"
  " On Debian systems, the complete text of the Apache License, Version 2.0,\n"
  " can be found in /usr/share/common-licenses/Apache-2.0.\n")

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
compress(${doc}/changelog)
