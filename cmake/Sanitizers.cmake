# QUILLMERE_SANITIZE builds every target of this project with the named
# sanitizers: "address,undefined" (the test build) or "thread" (the threaded
# parts' race check). Empty (the default) builds without any, as the run and
# benchmark commands do. The options are added before any target is defined,
# so libraries, the program, the tests, the test engine worker and the
# benchmarks all get them; prebuilt libraries (Qt, libtorrent, GoogleTest) stay
# uninstrumented.
set(QUILLMERE_SANITIZE "" CACHE STRING
  "Sanitizers for every project target: empty, address,undefined, or thread")

if(QUILLMERE_SANITIZE)
  string(REPLACE "," ";" sanitizers "${QUILLMERE_SANITIZE}")
  foreach(s IN LISTS sanitizers)
    if(NOT s MATCHES "^(address|undefined|thread)$")
      message(FATAL_ERROR "QUILLMERE_SANITIZE: unknown sanitizer '${s}' (address, undefined, thread)")
    endif()
  endforeach()
  if("thread" IN_LIST sanitizers AND ("address" IN_LIST sanitizers))
    message(FATAL_ERROR "QUILLMERE_SANITIZE: thread cannot be combined with address")
  endif()
  set(flags -fsanitize=${QUILLMERE_SANITIZE} -fno-omit-frame-pointer -g)
  if("undefined" IN_LIST sanitizers)
    # A finding stops the process with a failing exit, so it fails its test.
    list(APPEND flags -fno-sanitize-recover=all)
  endif()
  if("address" IN_LIST sanitizers)
    # Bounds checks of the standard library's containers (operator[], front(),
    # back() on empty ...) that ASan cannot see inside the allocation.
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
  endif()
  if("thread" IN_LIST sanitizers)
    # Boost.Asio's handler fences (std::atomic_thread_fence) are not modelled
    # by ThreadSanitizer; GCC warns about every inlined one.
    list(APPEND flags -Wno-tsan)
  endif()
  add_compile_options(${flags})
  add_link_options(-fsanitize=${QUILLMERE_SANITIZE})
  message(STATUS "Sanitizers: ${QUILLMERE_SANITIZE}")
endif()
