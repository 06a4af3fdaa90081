# KEST_SANITIZE selects sanitizers for the whole build: "address,undefined" or "thread".
set(KEST_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(KEST_SANITIZE)
  if(KEST_SANITIZE MATCHES "thread" AND KEST_SANITIZE MATCHES "address")
    message(FATAL_ERROR "KEST_SANITIZE: thread cannot be combined with address")
  endif()
  set(_kest_san_flags "-fsanitize=${KEST_SANITIZE}" "-fno-omit-frame-pointer")
  if(KEST_SANITIZE MATCHES "undefined")
    list(APPEND _kest_san_flags "-fno-sanitize-recover=undefined")
  endif()
  add_compile_options(${_kest_san_flags})
  add_link_options(${_kest_san_flags})
endif()

# Debian's abseil is not built for ThreadSanitizer, which then misses the order
# that abseil's mutexes, condition variables and notifications give. A thread
# build links an annotation shim (tests/support/tsan) into every program and
# into libkest_native.so.
function(kest_tsan_support target)
  if(KEST_SANITIZE MATCHES "thread")
    target_link_libraries(${target} PRIVATE kest_tsan_abseil_annotations)
  endif()
endfunction()

