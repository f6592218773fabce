# Run by CPack while it stages the package (into DESTDIR): adds the
# compressed changelog that a Debian package carries beside its copyright
# file.
if("$ENV{DESTDIR}" STREQUAL "")
  message(FATAL_ERROR "deb_extras.cmake runs only inside CPack's staging (DESTDIR is empty)")
endif()
find_program(gzip gzip REQUIRED)
set(doc "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${CPACK_VORL_DOCDIR}")
file(MAKE_DIRECTORY "${doc}")
execute_process(COMMAND "${gzip}" -9n -c "${CPACK_VORL_DEB_CHANGELOG}"
                OUTPUT_FILE "${doc}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
