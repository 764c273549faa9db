# The manual page and the packages are dated by the last commit, so that one
# commit always builds the same bytes.  The date is SOURCE_DATE_EPOCH where it
# is set; else the commit's time, from git in a checkout (a worktree too) or
# from commit-time in a source release, where git archive wrote it.  Sets
# VOLUMES_EPOCH (empty when none is known: then the dates are today's, and a
# warning says why) and VOLUMES_DATE, the manual page's date.
set(VOLUMES_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT VOLUMES_EPOCH MATCHES "^[0-9]*$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${VOLUMES_EPOCH}\"; it must be \
a number of seconds since 1970-01-01 00:00 UTC.")
endif()
# git's messages go into the warnings as git wrote them, indented so that
# CMake does not refill them, and with nothing after them: its advice ends
# in a command to copy.
function(volumes_indent out text)
  string(REPLACE "\n" "\n  " text "  ${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(VOLUMES_EPOCH STREQUAL "" AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  find_package(Git QUIET)
  set(date_why "git was not found.")
  if(Git_FOUND)
    # Only the time: a log.showSignature of a configuration would have git
    # run gpg (or the gpg.program it names) on the commit.
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" log -1 --no-show-signature --format=%ct
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        RESULT_VARIABLE git_status
        OUTPUT_VARIABLE VOLUMES_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_VARIABLE git_error ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT git_status EQUAL 0)
      volumes_indent(git_error "${git_error}")
      set(date_why "git log, which reads the last commit's time, failed \
(${git_status}):\n${git_error}")
    else()
      set(date_why "git log printed \"${VOLUMES_EPOCH}\" for the last \
commit's time.")
      # Configure again once another commit is made or checked out.
      execute_process(
          COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute
              --git-path logs/HEAD
          WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
          RESULT_VARIABLE git_status
          OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE
          ERROR_VARIABLE git_error ERROR_STRIP_TRAILING_WHITESPACE)
      if(NOT git_status EQUAL 0)
        volumes_indent(git_error "${git_error}")
        message(WARNING "The manual page keeps this commit's date until \
CMake is run again by hand, as git rev-parse, which finds the log of \
commits checked out, failed (${git_status}):\n${git_error}")
      elseif(EXISTS "${head_log}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
            "${head_log}")
      endif()
    endif()
  endif()
elseif(VOLUMES_EPOCH STREQUAL "")
  set(date_why "${PROJECT_SOURCE_DIR} has no .git, and cmake/commit-time \
holds no commit time.")
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/commit-time" VOLUMES_EPOCH
      REGEX "^[0-9]+$")
endif()

if(NOT VOLUMES_EPOCH MATCHES "^[0-9]+$")
  set(VOLUMES_EPOCH "")
  # Only what is installed or packed carries the date.
  if(VOLUMES_INSTALL)
    message(WARNING "The manual page and the packages are dated now, so \
their bytes change from one build to the next; set SOURCE_DATE_EPOCH to \
date them.  ${date_why}")
  endif()
endif()
# string(TIMESTAMP) reads the date from the environment; leave the
# environment as it was for whatever is configured next.  An empty
# SOURCE_DATE_EPOCH is not the same as none: newer compilers reject it.
set(date_before "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${VOLUMES_EPOCH}")
string(TIMESTAMP VOLUMES_DATE "%Y-%m-%d" UTC)
if(date_before STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${date_before}")
endif()
