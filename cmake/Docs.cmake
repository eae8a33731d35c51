# The manual pages: make.1 for the command line, makefile.5 for the language of
# the makefiles. Each is filled in with the settings compiled in, turned into
# HTML by doc/man2html.py and compressed (gzip -9n, as Debian policy asks) for
# installing; the uncompressed pages stay in the build tree for man -l.
find_program(GZIP gzip REQUIRED)

# The include directories the program searches, named once each on the page
# (the program's own list holds /usr/local/include twice when the prefix is
# /usr/local; searching it twice finds nothing new).
set(MAKE_INCLUDE_DIRS ${MAKE_INCLUDEDIR} /usr/qav/include /usr/local/include /usr/include)
list(REMOVE_DUPLICATES MAKE_INCLUDE_DIRS)
list(JOIN MAKE_INCLUDE_DIRS " \", \" " MAKE_INCLUDE_DIRS_ROFF)

set(MAN_PAGES make.1 makefile.5)
set(DOC_OUTPUTS)
foreach(page ${MAN_PAGES})
  configure_file(${CMAKE_SOURCE_DIR}/doc/${page}.in ${CMAKE_BINARY_DIR}/${page} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/${page}.html
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/doc/man2html.py
            ${CMAKE_BINARY_DIR}/${page} ${CMAKE_BINARY_DIR}/doc/${page}.html ${MAN_PAGES}
    DEPENDS ${CMAKE_BINARY_DIR}/${page} ${CMAKE_SOURCE_DIR}/doc/man2html.py VERBATIM)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND ${GZIP} -9n -c ${CMAKE_BINARY_DIR}/${page} > ${CMAKE_BINARY_DIR}/doc/${page}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/${page} VERBATIM)
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${CMAKE_BINARY_DIR}/doc/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  install(FILES ${CMAKE_BINARY_DIR}/doc/${page}.html DESTINATION ${CMAKE_INSTALL_DOCDIR})
  list(APPEND DOC_OUTPUTS ${CMAKE_BINARY_DIR}/doc/${page}.html ${CMAKE_BINARY_DIR}/doc/${page}.gz)
endforeach()
add_custom_target(docs ALL DEPENDS ${DOC_OUTPUTS})

# Checks of the pages, cheap enough for every build: groff finds nothing to warn
# about, man renders them, they describe every entry of the program's tables,
# and the HTML carries the same text.
set(DRIFT ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/reference_drift.py)
foreach(page ${MAN_PAGES})
  add_test(NAME man/${page}/groff
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/man_page.sh groff ${CMAKE_BINARY_DIR}/${page})
  add_test(NAME man/${page}/html COMMAND ${DRIFT} html ${CMAKE_BINARY_DIR}/${page}
    ${CMAKE_BINARY_DIR}/doc/${page}.html)
endforeach()
foreach(step render switches include_dirs)
  add_test(NAME man/make.1/${step}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/man_page.sh ${step}
            ${CMAKE_BINARY_DIR}/make.1 $<TARGET_FILE:make>)
endforeach()
add_test(NAME man/makefile.5/render
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/man_page.sh reference ${CMAKE_BINARY_DIR}/makefile.5)
add_test(NAME man/makefile.5/features
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/man_page.sh features ${CMAKE_BINARY_DIR}/makefile.5
          $<TARGET_FILE:make>)
foreach(mode check removal)
  add_test(NAME man/reference/${mode} COMMAND ${DRIFT} ${mode} ${CMAKE_SOURCE_DIR}/src
    ${CMAKE_BINARY_DIR}/makefile.5 ${CMAKE_BINARY_DIR}/make.1)
endforeach()
add_test(NAME install/readme_lists_packages
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/readme_packages.sh ${CMAKE_SOURCE_DIR})
