# Runs inside cpack after the project is installed into the staging folder and
# before the .deb is made from it: adds the files Debian asks every package to
# carry and puts the manual page in its compressed form.
set(ORVEX_DEB_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT IS_DIRECTORY "${root}/usr/bin")
  message(FATAL_ERROR "orvex package: no usr/bin in the staging folder ${root}")
endif()

# The changelog's newest entry is the package's version, which is the project's.
file(STRINGS "${ORVEX_DEB_DIR}/changelog" top LIMIT_COUNT 1)
if(NOT top MATCHES "^orvex \\(([^)]+)\\) ")
  message(FATAL_ERROR "orvex package: the first line of packaging/deb/changelog is not an entry: ${top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "orvex package: packaging/deb/changelog starts with version ${CMAKE_MATCH_1}, "
                      "the project is ${CPACK_PACKAGE_VERSION}: add an entry for ${CPACK_PACKAGE_VERSION}")
endif()

find_program(GZIP gzip REQUIRED)
# -n leaves out the name and time, so the same input makes the same bytes.
function(gzip_into source target)
  execute_process(COMMAND "${GZIP}" -9n -c "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "orvex package: gzip ${source} failed")
  endif()
endfunction()

set(doc "${root}/usr/share/doc/orvex")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${ORVEX_DEB_DIR}/copyright" "${doc}/copyright")
gzip_into("${ORVEX_DEB_DIR}/changelog" "${doc}/changelog.gz")   # a package of our own: no .Debian

set(overrides "${root}/usr/share/lintian/overrides")
file(MAKE_DIRECTORY "${overrides}")
file(COPY_FILE "${ORVEX_DEB_DIR}/lintian-overrides" "${overrides}/orvex")

file(GLOB pages "${root}/usr/share/man/man*/*.[0-9]")
foreach(page ${pages})
  gzip_into("${page}" "${page}.gz")
  file(REMOVE "${page}")
endforeach()

# Whatever the umask of the build: folders and programs 0755, other files 0644.
execute_process(COMMAND chmod -R u=rwX,go=rX "${root}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "orvex package: chmod failed")
endif()
