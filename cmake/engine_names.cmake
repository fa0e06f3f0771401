# Writes OUT: the names of the properties that the engine's own code reads,
# one quoted C string a line, taken from the reads themselves: a call of a
# property-reading function with the name written out, or with a variable
# or constant that its file (a kName constant: any file) sets to a name.
# The answer file's check counts these names as read; a name read anywhere
# is there by construction, so no list kept by hand can drift from the code.
# A name that the run sets as its own state (a call of set_run_state) is
# marked: the answer file's check says that a key of that name is not used.
# Usage: cmake -DROOT=SOURCE_FOLDER -DOUT=FILE -P engine_names.cmake
cmake_policy(SET CMP0057 NEW)
set(readers "env_string|env_expanded|env_get_string|env_get_string_internal|env_exists|env_exists_internal|env_has_value|env_get|get_env|text_property|decimal_property|bounded_setting|below_property|property_equals|coreProperty")
set(word "[A-Za-z_][A-Za-z0-9_]*")
file(GLOB SOURCES ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/cli/*.cpp ${ROOT}/gui/*.cpp ${ROOT}/wizard/*.cpp
     ${ROOT}/main.cpp)
set(names "")
set(all "")
foreach(source IN LISTS SOURCES)
  file(READ "${source}" content)
  string(APPEND all "${content}\n")
endforeach()
# written_names(FUNCTIONS CONTENT OUT): appends to OUT the names written
# out in CONTENT's calls of FUNCTIONS (up to the call's first ')' or ';')
function(written_names functions content out)
  set(found "${${out}}")
  string(REGEX MATCHALL "[^A-Za-z0-9_](${functions})[ \t\n]*\\([^;\")]*\"${word}\"" calls "${content}")
  foreach(call IN LISTS calls)
    string(REGEX MATCH "\"(${word})\"$" quoted "${call}")
    list(APPEND found "${CMAKE_MATCH_1}")
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
# the run's own state, which it sets itself whatever an answer file gave
# (set_run_state in main.cpp): read, but never from the answers
set(states "")
foreach(source IN LISTS SOURCES)
  file(READ "${source}" content)
  written_names("${readers}" "${content}" names)
  written_names("set_run_state" "${content}" states)
  # the name held by a variable or constant
  string(REGEX MATCHALL "[^A-Za-z0-9_](${readers})[ \t\n]*\\([^;\")]*\\)" calls "${content}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^[^(]*\\(" "" arguments "${call}")
    string(REGEX MATCHALL "${word}" identifiers "${arguments}")
    foreach(identifier IN LISTS identifiers)
      set(where "${content}")
      if(identifier MATCHES "^k[A-Z]")
        set(where "${all}")
      endif()
      string(REGEX MATCHALL "[^A-Za-z0-9_.>]${identifier}(\\[\\])?[ \t]*=[ \t]*\"${word}\"" definitions "${where}")
      foreach(definition IN LISTS definitions)
        string(REGEX MATCH "\"(${word})\"$" quoted "${definition}")
        list(APPEND names "${CMAKE_MATCH_1}")
      endforeach()
    endforeach()
  endforeach()
endforeach()
list(APPEND names ${states})
list(REMOVE_DUPLICATES names)
list(SORT names)
set(lines "/* written by cmake/engine_names.cmake from the engine's reads */\n")
foreach(name IN LISTS names)
  set(state 0)
  if(name IN_LIST states)
    set(state 1)
  endif()
  string(APPEND lines "{\"${name}\", ${state}},\n")
endforeach()
file(WRITE "${OUT}.new" "${lines}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
