# Install rules and the Debian package.
#   cmake --install build [--prefix DIR] [--strip]    (DESTDIR works too)
#   cpack -G DEB --config build/CPackConfig.cmake     (scripts/package.sh)
include(GNUInstallDirs)
include("${PROJECT_SOURCE_DIR}/cmake/version.cmake")
vorl_full_version(VORL_VERSION_FULL "${PROJECT_SOURCE_DIR}" "${PROJECT_VERSION}")

install(TARGETS vorl RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The manual page, built from its scdoc source and installed compressed, as
# man and Debian's packaging rules expect.
if(VORL_MAN)
  find_program(VORL_SCDOC scdoc)
  find_program(VORL_GZIP gzip REQUIRED)
  if(NOT VORL_SCDOC)
    message(FATAL_ERROR "scdoc not found: install it (scripts/setup.sh build) or configure with -DVORL_MAN=OFF")
  endif()
  set(man_src "${PROJECT_SOURCE_DIR}/doc/vorl.1.scd")
  set(man_out "${PROJECT_BINARY_DIR}/vorl.1")
  add_custom_command(
    OUTPUT "${man_out}" "${man_out}.gz"
    COMMAND "${VORL_SCDOC}" < "${man_src}" | awk -f "${PROJECT_SOURCE_DIR}/doc/tidy.awk" > "${man_out}"
    # -n leaves the name and time out of the gzip header, so the page is
    # the same bytes from one build to the next.
    COMMAND "${VORL_GZIP}" -9n -c "${man_out}" > "${man_out}.gz"
    DEPENDS "${man_src}" "${PROJECT_SOURCE_DIR}/doc/tidy.awk"
    COMMENT "Building the manual page"
    VERBATIM)
  add_custom_target(vorl_man ALL DEPENDS "${man_out}" "${man_out}.gz")
  install(FILES "${man_out}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

# Shell completions, each where its shell looks for them. zsh on Debian reads
# vendor-completions below /usr, and site-functions below other prefixes.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(zsh_dir_default "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
else()
  set(zsh_dir_default "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
endif()
set(VORL_ZSH_COMPLETION_DIR "${zsh_dir_default}" CACHE STRING "Where the zsh completion is installed")
install(FILES completions/vorl.bash DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME vorl)
install(FILES completions/_vorl DESTINATION "${VORL_ZSH_COMPLETION_DIR}")
install(FILES completions/vorl.fish DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")

install(FILES README.md packaging/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorl)
set(CPACK_PACKAGE_VERSION "${VORL_VERSION_FULL}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(VORL_MAINTAINER "vorl developers <vorl@example.org>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VORL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vorl stores, for a git commit, a session note: the prompt or intent
behind the change, a coding agent's reasoning, test output, review
feedback, an agent label, the author, a timestamp and the diff stat.
The note is a JSON git note under refs/notes/sessions, so it travels
with the repository; there is no database and no state outside git.
.
It can commit with a note, capture a note from a Claude Code session
transcript (also as the agent's hook), list and show sessions, and
serve a local read-only web viewer.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS git)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# A native package: Debian wants its changelog as changelog.gz in the doc
# directory. It is generated here and added only to the package.
string(TIMESTAMP vorl_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VORL_DEB_CHANGELOG "${PROJECT_BINARY_DIR}/debian-changelog")
file(WRITE "${VORL_DEB_CHANGELOG}"
     "vorl (${VORL_VERSION_FULL}) unstable; urgency=medium\n\n"
     "  * Build of vorl ${VORL_VERSION_FULL}.\n\n"
     " -- ${VORL_MAINTAINER}  ${vorl_changelog_date}\n")
set(CPACK_INSTALL_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/deb_extras.cmake")
set(CPACK_VORL_DEB_CHANGELOG "${VORL_DEB_CHANGELOG}")
set(CPACK_VORL_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
include(CPack)
