# Runs inside CPack on each staged package: manual pages compressed and a changelog, as Debian
# ships them (gzip -9n: no name or time stamp, so the packages are reproducible).
file(GLOB_RECURSE _pages "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
list(FILTER _pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+$")
foreach(p IN LISTS _pages)
  execute_process(COMMAND gzip -9nf "${p}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(GLOB_RECURSE _copyrights "${CPACK_TEMPORARY_DIRECTORY}/copyright")
list(FILTER _copyrights INCLUDE REGEX "/share/doc/[^/]+/copyright$")
foreach(c IN LISTS _copyrights)
  get_filename_component(_dir "${c}" DIRECTORY)
  get_filename_component(_pkg "${_dir}" NAME)
  file(WRITE "${_dir}/changelog" "${_pkg} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  Fri, 18 Dec 2026 00:00:00 +0000
")
  execute_process(COMMAND gzip -9nf "${_dir}/changelog" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
