# Fails when a command program needs any library of Qt to start: they write
# their frame on the system's calls alone and load the toolkit (Qt Core and
# its GUI libraries) from their module only for a box or text beyond ASCII.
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
    message(STATUS "${program}: no Qt library needed")
endforeach()
