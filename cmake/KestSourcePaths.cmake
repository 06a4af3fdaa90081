# Source locations in logs and statuses (__FILE__, __builtin_FILE) name files
# relative to the source root, in every build type, so that no log shows the
# build machine's checkout. Ninja names sources by absolute path, or relative
# to the build folder when that lies inside the source tree ("../src/..."):
# both forms are mapped. Debug information keeps its paths for debuggers.
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
file(RELATIVE_PATH _kest_source_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/$" "" _kest_source_from_build "${_kest_source_from_build}")
if(_kest_source_from_build MATCHES "^\\.\\.(/\\.\\.)*$")
  add_compile_options("-fmacro-prefix-map=${_kest_source_from_build}/=")
endif()
