# The build's one version, run on every build (cmake -P) so that a new commit shows at once:
# the project's version, and in a git checkout the commit's date and hash, e.g.
# 0.1.0+git20250520.126a443 (".dirty" after it while tracked files differ from the commit).
# Outside a checkout (a tarball) it is the project's version alone. Writes, each only when its
# content changes:
#   OUT_DIR/nl_version.h      NL_VERSION and NL_RELEASE_DATE for the programs
#   OUT_DIR/version.txt       the version alone, for the packaging scripts
#   each file of TEMPLATES (NAME.in -> OUT_DIR/NAME), with @NL_VERSION@ and @NL_RELEASE_DATE@
# Inputs: SOURCE_DIR, OUT_DIR, BASE_VERSION, TEMPLATES (a ;-list, may be empty).

set(version "${BASE_VERSION}")
set(date "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE not_git ERROR_QUIET)
  # Only the project's own checkout counts, not a repository the source folder happens to lie in.
  if(NOT not_git)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" src)
  endif()
  if(NOT not_git AND top STREQUAL src)
    set(ENV{TZ} UTC)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C "${SOURCE_DIR}" log -1 --format=%cd.%h --date=format-local:%Y%m%d
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C "${SOURCE_DIR}" log -1 --format=%cd --date=format-local:%Y-%m-%d
                    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(commit)
      set(version "${version}+git${commit}")
      if(changes)
        string(APPEND version ".dirty")
      endif()
    endif()
  endif()
endif()
if(NOT date)
  # A tarball: the day it is built, or SOURCE_DATE_EPOCH's for a reproducible build.
  string(TIMESTAMP date "%Y-%m-%d" UTC)
endif()

set(NL_VERSION "${version}")
set(NL_RELEASE_DATE "${date}")
file(MAKE_DIRECTORY "${OUT_DIR}")
file(CONFIGURE OUTPUT "${OUT_DIR}/nl_version.h" CONTENT
"// Made by cmake/version.cmake on every build.
#pragma once
#define NL_VERSION \"${NL_VERSION}\"
#define NL_RELEASE_DATE \"${NL_RELEASE_DATE}\"
")
file(CONFIGURE OUTPUT "${OUT_DIR}/version.txt" CONTENT "${NL_VERSION}\n")
foreach(t IN LISTS TEMPLATES)
  get_filename_component(name "${t}" NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  configure_file("${t}" "${OUT_DIR}/${name}" @ONLY)
endforeach()
