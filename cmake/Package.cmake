# A Debian package of what is installed, at the paths compiled into the binary,
# that can stand in for the distribution's make: it provides and replaces it,
# its dependencies are computed from the binary by dpkg-shlibdeps (the C++
# runtime is linked in, so only the C library remains), and its copyright file
# is in Debian's machine-readable format.

# The copyright file, made from LICENSE: the notice's holder line, and the
# licence text as the indented body of a License field.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE LICENSE_TEXT)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${LICENSE_TEXT}")
set(COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" LICENSE_BODY "${LICENSE_TEXT}")
string(STRIP "${LICENSE_BODY}" LICENSE_BODY)
string(REGEX REPLACE "\n\n" "\n.\n" LICENSE_BODY "${LICENSE_BODY}")
string(REGEX REPLACE "\n" "\n " LICENSE_BODY "${LICENSE_BODY}")
file(WRITE ${CMAKE_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: QAV Make authors <${MAKE_BUG_ADDRESS}>

Files: *
Copyright: ${COPYRIGHT_HOLDER}
License: Expat
 ${LICENSE_BODY}
")
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${MAKE_VERSION_STRING})
set(CPACK_PACKAGE_CONTACT "QAV Make authors <${MAKE_BUG_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build utility with pattern rules, functions and parallel jobs")
# The summary is the synopsis line; this is the extended description under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A make that reads makefiles, decides from the files' times which targets are
out of date and runs the recipes that remake them, one at a time or many at
once. Besides the POSIX language it has pattern rules, built-in functions,
conditionals, target-specific variables, archive members and a jobserver that
keeps recursive builds within one job limit; makefile(5) describes it all.")
# The installed binary needs no symbols; debugging builds are made from source.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Both packages ship bin/make and its manual page: ours takes the other's place,
# and the version it provides lets versioned dependencies on make be judged.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS "make")
set(CPACK_DEBIAN_PACKAGE_REPLACES "make")
set(CPACK_DEBIAN_PACKAGE_PROVIDES "make (= ${MAKE_VERSION_STRING})")
include(CPack)
