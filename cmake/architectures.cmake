# Reads packaging/architectures, the table of the architectures volumes is
# released for, by the names of its header line (its one comment line that
# holds a tab), as the packaging scripts do: a column moved or added changes
# nothing that is read by name.
#
#   volumes_architecture(<table> <field> <value> <prefix> <name>...)
#
# On the line whose <field> is <value>, sets <prefix>_<name> to each field
# <name>; where no line has that value, leaves them undefined.  A table with
# no header line, a header without one of the names, or a line of more or
# fewer fields than the header stops configure.
function(volumes_architecture table key value prefix)
  file(STRINGS "${table}" lines)
  unset(header)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#")
      if(NOT DEFINED header AND line MATCHES "\t")
        string(REGEX REPLACE "^# *" "" header "${line}")
        string(REPLACE "\t" ";" header "${header}")
        list(LENGTH header width)
        foreach(name IN ITEMS "${key}" ${ARGN})
          list(FIND header "${name}" at)
          if(at EQUAL -1)
            message(FATAL_ERROR "${table}'s header line names no field \
${name}: ${line}")
          endif()
        endforeach()
      endif()
      continue()
    endif()
    if(NOT DEFINED header)
      message(FATAL_ERROR "${table} has no header line (a comment of \
tab-separated field names) before its first line: ${line}")
    endif()
    string(REPLACE "\t" ";" row "${line}")
    list(LENGTH row fields)
    if(NOT fields EQUAL width)
      message(FATAL_ERROR "${table} has a line of ${fields} tab-separated \
fields where its header names ${width}: ${line}")
    endif()
    list(FIND header "${key}" at)
    list(GET row ${at} found)
    if(found STREQUAL value)
      foreach(name IN LISTS ARGN)
        list(FIND header "${name}" at)
        list(GET row ${at} field)
        set(${prefix}_${name} "${field}" PARENT_SCOPE)
      endforeach()
    endif()
  endforeach()
endfunction()
