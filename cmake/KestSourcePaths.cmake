# Source locations in logs and statuses (__FILE__, __builtin_FILE) name files
# relative to the source root, in every build type, so that no log shows the
# build machine's checkout. Debug information keeps absolute paths for
# debuggers.
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
