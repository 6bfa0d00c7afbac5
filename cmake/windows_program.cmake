# The resources of a Windows program (windres): its manifest, the alarm icon,
# the version information and the message table of its Application log
# events. packaging/windows holds the templates and the icon, made by
# alarm-icon-gen --ico from the drawing the Linux icons come from.
#
#   alarm_windows_program(<target> <title> <description>)
include_guard(GLOBAL)

set(ALARM_WINDOWS_RESOURCES ${PROJECT_SOURCE_DIR}/packaging/windows)

# The event messages once for all three programs: one message, the line itself,
# so that Event Viewer shows each line as it was written.
set(alarm_event_messages_dir ${PROJECT_BINARY_DIR}/event-messages)
set(ALARM_EVENT_MESSAGES ${alarm_event_messages_dir}/MSG00409.bin)
add_custom_command(OUTPUT ${ALARM_EVENT_MESSAGES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${alarm_event_messages_dir}
    COMMAND ${ALARM_MINGW_TRIPLET}-windmc -h ${alarm_event_messages_dir} -r ${alarm_event_messages_dir}
            ${ALARM_WINDOWS_RESOURCES}/event_messages.mc
    DEPENDS ${ALARM_WINDOWS_RESOURCES}/event_messages.mc
    COMMENT "The message table of the Application log's events")
add_custom_target(alarm_event_messages DEPENDS ${ALARM_EVENT_MESSAGES})

function(alarm_windows_program target title description)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
    set(ALARM_PROGRAM_FILE ${target}.exe)
    set(ALARM_PROGRAM_TITLE ${title})
    set(ALARM_PROGRAM_DESCRIPTION ${description})
    set(ALARM_ICON ${ALARM_WINDOWS_RESOURCES}/korvane-alarm.ico)
    set(ALARM_MANIFEST ${dir}/${target}.manifest)
    set(ALARM_MESSAGES ${ALARM_EVENT_MESSAGES})
    set(ALARM_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
    configure_file(${ALARM_WINDOWS_RESOURCES}/program.manifest.in ${ALARM_MANIFEST} @ONLY)
    configure_file(${ALARM_WINDOWS_RESOURCES}/program.rc.in ${dir}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${dir}/${target}.rc)
    set_source_files_properties(${dir}/${target}.rc PROPERTIES
        OBJECT_DEPENDS "${ALARM_ICON};${ALARM_MANIFEST};${ALARM_EVENT_MESSAGES}")
    add_dependencies(${target} alarm_event_messages)
endfunction()
