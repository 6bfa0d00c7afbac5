# Run by CPack on the finished package: /opt leaves the package's data. dpkg
# removes, on remove and purge, every folder of a package's list that is left
# empty and that no other package lists; /opt belongs to the system, not to
# this package (preinst makes it where it is missing).
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(work "${deb}.repack" ABSOLUTE)
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    execute_process(COMMAND ar x "${deb}" WORKING_DIRECTORY "${work}" RESULT_VARIABLE r)
    if(NOT r EQUAL 0)
        message(FATAL_ERROR "drop_opt: ar x ${deb}: ${r}")
    endif()
    # The data rebuilt from its own members, in their order, but ./opt/
    # (tar --delete is not to be trusted with this).
    file(MAKE_DIRECTORY "${work}/tree")
    execute_process(COMMAND tar -xpzf ../data.tar.gz WORKING_DIRECTORY "${work}/tree" RESULT_VARIABLE r1)
    execute_process(COMMAND tar -tzf data.tar.gz WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE members RESULT_VARIABLE r2)
    string(REPLACE "\n" ";" members "${members}")
    list(REMOVE_ITEM members "./opt/" "")
    list(JOIN members "\n" members)
    file(WRITE "${work}/members" "${members}\n")
    execute_process(COMMAND tar -czf ../data.tar.gz --owner=0 --group=0 --numeric-owner --no-recursion
                            -T ../members
                    WORKING_DIRECTORY "${work}/tree" RESULT_VARIABLE r3)
    if(NOT r1 EQUAL 0 OR NOT r2 EQUAL 0 OR NOT r3 EQUAL 0)
        message(FATAL_ERROR "drop_opt: repacking the data of ${deb} failed: ${r1} ${r2} ${r3}")
    endif()
    file(REMOVE "${deb}")
    # The members in the order dpkg requires.
    execute_process(COMMAND ar rc "${deb}" debian-binary control.tar.gz data.tar.gz
                    WORKING_DIRECTORY "${work}" RESULT_VARIABLE r)
    if(NOT r EQUAL 0)
        message(FATAL_ERROR "drop_opt: ar rc ${deb}: ${r}")
    endif()
    file(REMOVE_RECURSE "${work}")
endforeach()
