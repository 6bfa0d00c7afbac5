# Fails when a command program needs any library of Qt or of the network line
# to start: they write their frame on the system's calls alone, load the
# toolkit (Qt Core and its GUI libraries) from their module only for a box or
# text beyond ASCII, and the network line's module (gensio) only for a port
# that leads to one. The network line's module itself links gensio the
# ordinary way, as the packager and the debugger must see it.
find_program(LDD ldd REQUIRED)
foreach(program IN LISTS PROGRAMS)
    execute_process(COMMAND ${LDD} ${program} OUTPUT_VARIABLE needed RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "ldd ${program} failed")
    endif()
    if(NOT needed MATCHES "libc\\.so")
        message(FATAL_ERROR "${program}: ldd shows no C library, the check would prove nothing:\n${needed}")
    endif()
    if(needed MATCHES "libQt6")
        message(FATAL_ERROR "${program} needs Qt to start:\n${needed}")
    endif()
    if(needed MATCHES "libgensio")
        message(FATAL_ERROR "${program} needs gensio to start:\n${needed}")
    endif()
    message(STATUS "${program}: no Qt or gensio library needed")
endforeach()
if(REMOTE_MODULE)
    execute_process(COMMAND ${LDD} ${REMOTE_MODULE} OUTPUT_VARIABLE needed RESULT_VARIABLE result)
    if(NOT result EQUAL 0 OR NOT needed MATCHES "libgensio\\.so" OR NOT needed MATCHES "libgensioosh\\.so")
        message(FATAL_ERROR "${REMOTE_MODULE} does not link gensio:\n${needed}")
    endif()
    if(needed MATCHES "libQt6")
        message(FATAL_ERROR "${REMOTE_MODULE} needs Qt:\n${needed}")
    endif()
    message(STATUS "${REMOTE_MODULE}: links gensio")
endif()
