# Run by CPack while it stages the package: adds the compressed changelog
# that a Debian package carries beside its copyright file.
find_program(gzip gzip REQUIRED)
set(doc "${CMAKE_INSTALL_PREFIX}/${CPACK_VORL_DOCDIR}")
file(MAKE_DIRECTORY "${doc}")
execute_process(COMMAND "${gzip}" -9n -c "${CPACK_VORL_DEB_CHANGELOG}"
                OUTPUT_FILE "${doc}/changelog.gz" COMMAND_ERROR_IS_FATAL ANY)
