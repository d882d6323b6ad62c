# Every control-file section that the program reads must be described in docs/.
#
# The section names are taken from the sources: the literal heads passed to the section readers
# ("FindSection"), the formatted ones ("[abstraction_rule_reservoir_%d]"), and the submodel
# names that the application hands to the submodel constructors, which read "[<name>]".
# A formatted name counts as documented when docs/ holds its fixed part followed by any
# placeholder, such as "[abstraction_rule_reservoir_N]".
#
# Run as: cmake -DSOURCE_DIR=<checkout> [-DDOCS_DIR=<folder>] -P DocsSectionsTest.cmake

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
if(NOT DOCS_DIR)
  set(DOCS_DIR "${SOURCE_DIR}/docs")
endif()

file(GLOB_RECURSE sources
  "${SOURCE_DIR}/app/*.cpp" "${SOURCE_DIR}/framework/*.cpp" "${SOURCE_DIR}/settings/*.cpp"
  "${SOURCE_DIR}/meteo/*.cpp" "${SOURCE_DIR}/surface/*.cpp" "${SOURCE_DIR}/soil/*.cpp"
  "${SOURCE_DIR}/routing/*.cpp")

set(names "")
foreach(source IN LISTS sources)
  file(READ "${source}" text)
  # Brackets and semicolons would disturb CMake's lists: only the names between the brackets
  # are kept.
  string(REGEX MATCHALL "FindSection\\(\"\\[[A-Za-z0-9_%]+\\]\"" heads "${text}")
  string(REGEX MATCHALL "FindSection\\([A-Za-z_]+, StringPrintf\\(\"\\[[A-Za-z0-9_%]+\\]\"" formatted "${text}")
  foreach(head IN LISTS heads formatted)
    string(REGEX REPLACE ".*\"\\[([A-Za-z0-9_%]+)\\]\"$" "\\1" name "${head}")
    list(APPEND names "${name}")
  endforeach()
  # The application builds each submodel with its section name: make_unique<class>(status,
  # log, register, capacity, "name", ...).
  string(REGEX MATCHALL "make_unique<[A-Za-z_]+>\\(status, log, [a-z]+, [a-z]+, \"[a-z_]+\"" built "${text}")
  foreach(call IN LISTS built)
    string(REGEX REPLACE ".*\"([a-z_]+)\"$" "\\1" name "${call}")
    list(APPEND names "${name}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)

# A change in the sources' form must not let the check pass with nothing to check.
list(LENGTH names count)
if(count LESS 25)
  message(FATAL_ERROR "only ${count} section names found in the sources: ${names}")
endif()

file(GLOB pages "${DOCS_DIR}/*.md")
if(NOT pages)
  message(FATAL_ERROR "no pages in ${DOCS_DIR}")
endif()
set(docs "")
foreach(page IN LISTS pages)
  file(READ "${page}" text)
  string(APPEND docs "${text}\n")
endforeach()

set(missing "")
foreach(name IN LISTS names)
  if(name MATCHES "%")
    string(REGEX REPLACE "%[a-z]+" "[^]]+" pattern "${name}")
    if(NOT docs MATCHES "\\[${pattern}\\]")
      list(APPEND missing "[${name}]")
    endif()
  else()
    string(FIND "${docs}" "[${name}]" at)
    if(at EQUAL -1)
      list(APPEND missing "[${name}]")
    endif()
  endif()
endforeach()

if(missing)
  list(JOIN missing " " shown)
  message(FATAL_ERROR "sections read by the program but not described in ${DOCS_DIR}: ${shown}")
endif()
list(JOIN names " " found)
message(STATUS "${count} sections described in ${DOCS_DIR}: ${found}")
