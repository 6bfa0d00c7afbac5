# Builds the Debian package the way the README does, for the package tests:
#   cmake -DSOURCE_DIR=... -DBIN_DIR=... -DOUT_DIR=... -DJOBS=N -P build_package.cmake
# The source is copied first (without .git and build folders), since
# dpkg-buildpackage builds inside the source and puts the packages beside it:
# OUT_DIR/src, then OUT_DIR/*.deb, with the build's output in OUT_DIR/build.log.
# It also makes the package of version 1.0.0 to upgrade from (OUT_DIR/old/),
# and the one just before this version (OUT_DIR/previous/).
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}/src" "${OUT_DIR}/old" "${OUT_DIR}/previous")
file(GLOB entries RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*" "${SOURCE_DIR}/.*")
foreach(entry IN LISTS entries)
    if(entry MATCHES "^(\\.git|build.*|obj-.*)$" OR "${SOURCE_DIR}/${entry}" STREQUAL "${OUT_DIR}")
        continue()
    endif()
    file(COPY "${SOURCE_DIR}/${entry}" DESTINATION "${OUT_DIR}/src")
endforeach()
# What an earlier package build may have left in debian/.
file(GLOB leftovers "${OUT_DIR}/src/debian/.debhelper" "${OUT_DIR}/src/debian/korvane-alarm"
     "${OUT_DIR}/src/debian/files" "${OUT_DIR}/src/debian/*.substvars" "${OUT_DIR}/src/debian/*-stamp")
if(leftovers)
    file(REMOVE_RECURSE ${leftovers})
endif()

execute_process(COMMAND dpkg-buildpackage -b -us -uc -j${JOBS}
                WORKING_DIRECTORY "${OUT_DIR}/src"
                OUTPUT_FILE "${OUT_DIR}/build.log" ERROR_FILE "${OUT_DIR}/build.log"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(STRINGS "${OUT_DIR}/build.log" lines)
    list(LENGTH lines count)
    math(EXPR first "${count} - 40")
    if(first LESS 0)
        set(first 0)
    endif()
    list(SUBLIST lines ${first} 40 tail)
    list(JOIN tail "\n" tail)
    message(FATAL_ERROR "dpkg-buildpackage failed (${result}); the end of ${OUT_DIR}/build.log:\n${tail}")
endif()

execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/make_old_package.sh" "${BIN_DIR}"
                        "${OUT_DIR}/old/korvane-alarm_1.0.0.deb"
                RESULT_VARIABLE result ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "make_old_package.sh failed (${result}): ${err}")
endif()

file(GLOB built "${OUT_DIR}/korvane-alarm_*.deb")
execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/make_previous_package.sh" ${built}
                        "${OUT_DIR}/previous/korvane-alarm_previous.deb"
                RESULT_VARIABLE result ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "make_previous_package.sh failed (${result}): ${err}")
endif()
