# kest_proto_library(NAME name PROTOS a.proto ... [DEPS other_proto_libs ...]
#                    [ROOT folder])
# Compiles schemas given relative to the current source folder. Imports are
# resolved from src/ (or ROOT), so a schema imports "eventlog/proto/x.proto". Generated
# sources land under ${PROJECT_BINARY_DIR}/gen with the same relative paths and
# are compiled without our warning flags; users see them as system headers.
set(KEST_PROTO_ROOT ${PROJECT_SOURCE_DIR}/src)
set(KEST_PROTO_OUT ${PROJECT_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${KEST_PROTO_OUT})

function(kest_proto_library)
  cmake_parse_arguments(ARG "" "NAME;ROOT" "PROTOS;DEPS" ${ARGN})
  set(_root ${KEST_PROTO_ROOT})
  if(ARG_ROOT)
    set(_root ${ARG_ROOT})
  endif()
  set(_srcs)
  set(_hdrs)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(_abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH _rel ${_root} ${_abs})
    string(REGEX REPLACE "\\.proto$" "" _stem ${_rel})
    set(_cc ${KEST_PROTO_OUT}/${_stem}.pb.cc)
    set(_h ${KEST_PROTO_OUT}/${_stem}.pb.h)
    add_custom_command(
      OUTPUT ${_cc} ${_h}
      COMMAND protobuf::protoc --proto_path=${_root} --cpp_out=${KEST_PROTO_OUT} ${_abs}
      DEPENDS ${_abs} protobuf::protoc
      COMMENT "protoc ${_rel}"
      VERBATIM)
    list(APPEND _srcs ${_cc})
    list(APPEND _hdrs ${_h})
  endforeach()
  add_library(${ARG_NAME} STATIC ${_srcs} ${_hdrs})
  # System headers to their users, and no deprecation warnings in their own
  # sources: a schema may mark values deprecated, which generated code uses.
  target_include_directories(${ARG_NAME} SYSTEM PUBLIC ${KEST_PROTO_OUT})
  target_compile_options(${ARG_NAME} PRIVATE -Wno-deprecated-declarations)
  # Generated code as in a release build: without NDEBUG it logs an error
  # line for every proto2 string field that holds bytes that are not UTF-8,
  # which proto2 allows.
  target_compile_definitions(${ARG_NAME} PRIVATE NDEBUG)
  target_link_libraries(${ARG_NAME} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
endfunction()
