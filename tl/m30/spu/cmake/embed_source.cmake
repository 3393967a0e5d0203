# Writes OUTPUT, a C++ unit that defines the text VARIABLE (in
# NAMESPACE) as the contents of INPUT, with every line
#   #include "<name>.inc"
# replaced by the fragment it names (from the same directory), so that the
# carried text is self-contained and the same as what the CPU build compiles.
file(READ ${INPUT} text)
get_filename_component(dir ${INPUT} DIRECTORY)
string(REGEX MATCHALL "#include \"[A-Za-z0-9_]+\\.inc\"\n" fragments "${text}")
foreach(line IN LISTS fragments)
  string(REGEX REPLACE "#include \"([A-Za-z0-9_]+\\.inc)\"\n" "\\1" fragment "${line}")
  file(READ ${dir}/${fragment} body)
  string(REPLACE "${line}" "${body}" text "${text}")
endforeach()
if(text MATCHES "\\)KXTEXT\"")
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; do not edit.\n"
  "namespace ${NAMESPACE} {\n"
  "extern const char ${VARIABLE}[];\n"
  "const char ${VARIABLE}[] = R\"KXTEXT(${text})KXTEXT\";\n"
  "}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
