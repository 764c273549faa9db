# The manual page and the packages are dated by the last commit, so that one
# commit always builds the same bytes.  The date is SOURCE_DATE_EPOCH where it
# is set; else the commit's time, from git in a checkout (a worktree too) or
# from commit-time in a source release, where git archive wrote it.  Sets
# VOLUMES_EPOCH (empty when none is known: then the dates are today's),
# VOLUMES_DATE and VOLUMES_DEBIAN_DATE.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(VOLUMES_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(VOLUMES_EPOCH "")
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute
            --show-toplevel --git-path logs/HEAD
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE git_paths OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed ERROR_QUIET)
  endif()
  # Only a checkout of this tree counts, not a repository around it.
  if(Git_FOUND AND NOT failed)
    string(REPLACE "\n" ";" git_paths "${git_paths}")
    list(GET git_paths 0 top)
    list(GET git_paths 1 head_log)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
  endif()
  if(Git_FOUND AND NOT failed AND top STREQUAL source)
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE VOLUMES_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
    # Configure again once another commit is made or checked out.
    if(EXISTS "${head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
          "${head_log}")
    endif()
  else()
    file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/commit-time" VOLUMES_EPOCH
        REGEX "^[0-9]+$")
  endif()
  if(NOT VOLUMES_EPOCH STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${VOLUMES_EPOCH}")
  endif()
endif()
string(TIMESTAMP VOLUMES_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VOLUMES_DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
