# cmake -DLIST=<public_suffix_list.dat> -DOUT=<file.cpp> -P public_suffix_table.cmake
#
# Turns the public-suffix list (Debian's package publicsuffix) into a sorted
# table of its rules compiled into the program, so the agent reads no file at
# run time and the Windows build carries the same list. A rule is the text of
# its line up to the first blank; comments and empty lines are left out.
file(STRINGS "${LIST}" lines ENCODING UTF-8 REGEX "^[^/ \t]")
set(rules)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ \t\r].*" "" rule "${line}")
  if(rule STREQUAL "")
    continue()
  endif()
  if(rule MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${LIST}: a rule that cannot be a host: ${rule}")
  endif()
  list(APPEND rules "${rule}")
endforeach()
list(REMOVE_DUPLICATES rules)
# Byte order, as std::string_view compares: the table is searched by halves.
list(SORT rules COMPARE STRING)
list(LENGTH rules count)
if(count LESS 1000)
  message(FATAL_ERROR "${LIST}: only ${count} rules; is it the public-suffix list?")
endif()

set(text "// Made by cmake/public_suffix_table.cmake from ${LIST}; do not edit.\n")
string(APPEND text "#include \"websocket/public_suffix_rules.h\"\n\n")
string(APPEND text "namespace mervane {\nnamespace {\n\nconstexpr std::string_view Rules[] = {\n")
foreach(rule IN LISTS rules)
  string(APPEND text "    \"${rule}\",\n")
endforeach()
string(APPEND text "};\n\n")
string(APPEND text "}  // namespace\n\n")
string(APPEND text "std::span<const std::string_view> PublicSuffixRules() {\n  return Rules;\n}\n\n")
string(APPEND text "}  // namespace mervane\n")
file(WRITE "${OUT}" "${text}")
