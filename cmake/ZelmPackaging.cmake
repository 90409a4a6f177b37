# The Debian package, made by CPack: `make deb` writes build/zelm_<version>_<arch>.deb.
#
# Shared-library dependencies come from dpkg-shlibdeps. Three run-time needs are invisible to it
# and are named here: PROJ (opened with dlopen, so no binary links it), the IPA Gothic font the
# listing view asks for, and Qt's Japanese translation of its own dialogs. Qt's SVG plug-ins are
# loaded the same way and draw the SVG icons.

# The Debian package that ships the PROJ library found at configure time: dpkg knows it exactly;
# failing that, Debian names a library package after its soname (libproj.so.25 -> libproj25).
function(zelm_find_proj_package out)
    set(package "")
    find_package(PROJ CONFIG QUIET)
    if(TARGET PROJ::proj)
        get_target_property(location PROJ::proj LOCATION)
        find_program(ZELM_DPKG_QUERY dpkg-query)
        if(ZELM_DPKG_QUERY AND location)
            get_filename_component(location "${location}" REALPATH)
            execute_process(COMMAND ${ZELM_DPKG_QUERY} -S "${location}"
                OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE status)
            if(status EQUAL 0 AND owner MATCHES "^([^:, ]+)")
                set(package "${CMAKE_MATCH_1}")
            endif()
        endif()
        if(NOT package)
            foreach(config NONE RELEASE RELWITHDEBINFO)
                get_target_property(soname PROJ::proj IMPORTED_SONAME_${config})
                if(soname MATCHES "^lib(.+)\\.so\\.([0-9]+)$")
                    set(package "lib${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
                    break()
                endif()
            endforeach()
        endif()
    endif()
    if(NOT package)
        set(package libproj25)
    endif()
    set(${out} "${package}" PARENT_SCOPE)
endfunction()

# ZELM_GZIP and ZELM_HOMEPAGE come from desktop/, which is added before this file.
set(zelm_debian_dir ${CMAKE_CURRENT_LIST_DIR}/../desktop/debian)

# The copyright file and the package's change log where Debian policy puts them; the log is
# compressed without a time stamp so that the package is reproducible.
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
    COMMAND ${ZELM_GZIP} -n -9 -c ${zelm_debian_dir}/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DEPENDS ${zelm_debian_dir}/changelog
    COMMENT "Compressing the package change log")
add_custom_target(zelm_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${zelm_debian_dir}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The sample tracks the manual pages' examples list, where Debian puts a package's examples.
file(GLOB zelm_examples ${CMAKE_CURRENT_LIST_DIR}/../samples/*.trc)
install(FILES ${zelm_examples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

zelm_find_proj_package(zelm_proj_package)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZELM maintainers <maintainers@users.noreply.c-seed-c5261ee4.example>")
set(CPACK_PACKAGE_VENDOR "ZELM developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer and converter for GPS track files (.trc)")
# Wrapped by hand: Debian wants the extended description's lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
"ZELM reads the .trc track files written by GPS loggers. Its window, in
Japanese, lists the date, the data name and every point of a track in degrees,
minutes and seconds, and draws the tracks as a map sketch with a graticule and
a scale bar.

The command-line tool zelm-list writes the same listing, or converts tracks to
GPX, KML, GeoJSON, CSV, an SVG picture or a summary with the track's length,
optionally from the Tokyo datum to WGS84.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zelm)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZELM_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "${zelm_proj_package}, libqt6svg6, qt6-qpa-plugins, fonts-ipafont-gothic, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils, hicolor-icon-theme, bash-completion")

include(CPack)
