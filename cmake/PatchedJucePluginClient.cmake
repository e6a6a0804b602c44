# The VST3 plug-in wrapper is compiled from a patched copy of Debian's juce_audio_plugin_client module, made
# here at configure time; the installed module is only read. juce/*.patch says what each patch fixes and why.
# The copy is made again only when a patch or the installed wrapper changes, so its files keep their time
# stamps and ccache keeps serving the wrapper's object.
function (pimbra_use_patched_juce_plugin_client)
    set (installed "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set (copy_parent "${CMAKE_BINARY_DIR}/juce-patched")
    set (copy "${copy_parent}/juce_audio_plugin_client")
    file (GLOB patches "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce/*.patch")
    list (SORT patches)
    set (wrapper "${installed}/VST3/juce_VST3_Wrapper.cpp")

    # A changed patch or a new JUCE package configures again.
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches} "${wrapper}")

    set (fingerprint "")
    # This file's own hash too: a change in how the copy is made makes it again.
    foreach (input IN LISTS patches wrapper CMAKE_CURRENT_FUNCTION_LIST_FILE)
        file (SHA256 "${input}" hash)
        string (APPEND fingerprint "${hash}\n")
    endforeach()

    set (stamp "${copy_parent}/patched.stamp")
    set (previous "")
    if (EXISTS "${stamp}" AND EXISTS "${copy}")
        file (READ "${stamp}" previous)
    endif()

    if (NOT previous STREQUAL fingerprint)
        file (REMOVE_RECURSE "${copy_parent}")
        file (MAKE_DIRECTORY "${copy_parent}")

        # The copy is links to the installed files but for those a patch changes. A header reached through a
        # link is the installed file itself, so `#pragma once` still sees one file when the module's headers are
        # also included from the installed module (clang tells files apart by identity, not by their text).
        execute_process (COMMAND cp -rs "${installed}" "${copy_parent}/" RESULT_VARIABLE linked)
        if (NOT linked EQUAL 0)
            message (FATAL_ERROR "Could not make the linked copy of ${installed} in ${copy_parent}")
        endif()

        foreach (patch_file IN LISTS patches)
            file (STRINGS "${patch_file}" targets REGEX "^\\+\\+\\+ b/")
            foreach (target_line IN LISTS targets)
                string (REGEX REPLACE "^\\+\\+\\+ b/([^\t\r]*).*$" "\\1" relative "${target_line}")
                file (REMOVE "${copy}/${relative}")
                file (COPY_FILE "${installed}/${relative}" "${copy}/${relative}")
            endforeach()
        endforeach()

        find_program (PIMBRA_PATCH_PROGRAM patch REQUIRED)
        foreach (patch_file IN LISTS patches)
            # No fuzz: a patch that does not match the installed module exactly stops the configuration.
            execute_process (
                COMMAND "${PIMBRA_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch -p1
                        -d "${copy}" -i "${patch_file}"
                RESULT_VARIABLE result
                OUTPUT_VARIABLE output
                ERROR_VARIABLE output)

            if (NOT result EQUAL 0)
                file (REMOVE_RECURSE "${copy_parent}")
                message (FATAL_ERROR
                    "${patch_file} no longer applies to ${installed} (JUCE ${JUCE_VERSION}):\n${output}\n"
                    "Check whether this JUCE still has the fault the patch describes; drop the patch if not, "
                    "or update it to the new source.")
            endif()
        endforeach()

        file (WRITE "${stamp}" "${fingerprint}")
    endif()

    # Only the VST3 wrapper's sources move to the copy; every other module, and the wrapper's includes of
    # other modules, stay with the installed JUCE.
    get_target_property (sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    set (moved "")
    foreach (source IN LISTS sources)
        string (REPLACE "${installed}/" "${copy}/" patched_source "${source}")
        list (APPEND moved "${patched_source}")
    endforeach()

    if (moved STREQUAL sources)
        message (FATAL_ERROR "juce_audio_plugin_client_VST3 compiles nothing from ${installed}: "
                             "the patched wrapper would not be used")
    endif()

    set_target_properties (juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${moved}")
    # Like the installed module's sources, the copy configures JUCE's headers itself; a precompiled header of
    # the installed headers would also define the copy's headers a second time under another path.
    set_source_files_properties (${moved} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    message (STATUS "Pimbra: the VST3 wrapper is compiled from the patched copy in ${copy}")
endfunction()
