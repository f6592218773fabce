# The version vorl reports: the project's version number, plus what
# `git describe` says when the sources are a git checkout of their own, so
# that a build from a commit between releases names that commit:
#   0.1.0                       a release tarball, or the tagged commit v0.1.0
#   0.1.0+git.5.g1a2b3c4        five commits after tag v0.1.0
#   0.1.0+git.g1a2b3c4.dirty    no tag yet; uncommitted changes
# The form is also a valid Debian upstream version.
#
# Included by CMakeLists.txt (vorl_full_version), and run as a script at
# build time to keep the generated header current:
#   cmake -DSOURCE_DIR=... -DBASE=0.1.0 -DOUT=.../vorl_version.hpp -P version.cmake

function(vorl_full_version out source_dir base)
  set(version "${base}")
  find_program(VORL_GIT git)
  if(VORL_GIT AND EXISTS "${source_dir}/.git")
    execute_process(COMMAND "${VORL_GIT}" -C "${source_dir}" describe --tags --always --dirty --match "v[0-9]*"
                    OUTPUT_VARIABLE d RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(rc EQUAL 0 AND NOT d STREQUAL "" AND NOT d STREQUAL "v${base}")
      if(d MATCHES "^v[0-9]")
        # Drop the tag itself: what is left names the commits after it.
        string(REGEX REPLACE "^v[0-9][^-]*-" "" d "${d}")
      else()
        set(d "g${d}")
      endif()
      string(REPLACE "-" "." d "${d}")
      set(version "${base}+git.${d}")
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND OUT)
  vorl_full_version(v "${SOURCE_DIR}" "${BASE}")
  set(text "// Generated at build time from the project version and git describe.\n#pragma once\n#define VORL_VERSION \"${v}\"\n")
  set(old "")
  if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
  endif()
  # Rewritten only when it changes, so that an unchanged version rebuilds nothing.
  if(NOT old STREQUAL text)
    file(WRITE "${OUT}" "${text}")
  endif()
endif()
