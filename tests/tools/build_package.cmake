# Builds the Debian package of a build tree into a fresh folder, for the
# package tests: cmake -DBUILD_DIR=... -DOUT_DIR=... -DCPACK=... -P build_package.cmake
file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUT_DIR}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed: ${result}")
endif()
