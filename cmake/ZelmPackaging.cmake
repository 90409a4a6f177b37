# The Debian packages, made by CPack: `make deb` writes build/zelm_<version>_<arch>.deb and, where
# the GDAL driver is built, build/zelm-gdal_<version>_<arch>.deb beside it (the component `gdal`:
# the plugin in GDAL's plugin folder), so the viewer does not pull in GDAL.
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

# The Debian package that ships a library file (the real path), or nothing when dpkg does not know it.
function(zelm_debian_package_of library out)
    set(package "")
    find_program(ZELM_DPKG_QUERY dpkg-query)
    if(ZELM_DPKG_QUERY AND library)
        get_filename_component(real "${library}" REALPATH)
        execute_process(COMMAND ${ZELM_DPKG_QUERY} -S "${real}"
            OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE status)
        if(status EQUAL 0 AND owner MATCHES "^([^:, ]+)")
            set(package "${CMAKE_MATCH_1}")
        endif()
    endif()
    set(${out} "${package}" PARENT_SCOPE)
endfunction()

if(ZELM_WITH_GDAL)
    # GDAL loads a plugin only into the GDAL it was built against: the package depends on exactly
    # that library's package (Debian 12: libgdal32, GDAL 3.6), at least the version built with.
    zelm_debian_package_of("${ZELM_GDAL_LIBRARY}" zelm_gdal_package)
    if(NOT zelm_gdal_package AND ZELM_GDAL_LIBRARY MATCHES "libgdal\\.so\\.([0-9]+)")
        set(zelm_gdal_package "libgdal${CMAKE_MATCH_1}")
    endif()
    set(zelm_gdal_depends "${zelm_gdal_package}")
    if(ZELM_DPKG_QUERY AND zelm_gdal_package)
        execute_process(COMMAND ${ZELM_DPKG_QUERY} -W -f=\${Version} ${zelm_gdal_package}
            OUTPUT_VARIABLE zelm_gdal_version ERROR_QUIET RESULT_VARIABLE status)
        if(status EQUAL 0 AND zelm_gdal_version)
            set(zelm_gdal_depends "${zelm_gdal_package} (>= ${zelm_gdal_version})")
        endif()
    endif()
    # The second package's own copyright file and change log, where Debian policy wants them.
    install(FILES ${zelm_debian_dir}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zelm-gdal
        COMPONENT gdal)
    install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zelm-gdal
        COMPONENT gdal)
endif()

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

if(ZELM_WITH_GDAL)
    # One package per component: everything not in a component is zelm, the plugin is zelm-gdal.
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL Unspecified gdal)
    set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME zelm)
    set(CPACK_DEBIAN_GDAL_PACKAGE_NAME zelm-gdal)
    set(CPACK_DEBIAN_GDAL_PACKAGE_SECTION science)
    # The plugin opens PROJ with dlopen for lengths, as the programs do.
    set(CPACK_DEBIAN_GDAL_PACKAGE_DEPENDS "${zelm_gdal_depends}, ${zelm_proj_package}")
    set(CPACK_DEBIAN_GDAL_PACKAGE_RECOMMENDS "gdal-bin")
    set(CPACK_DEBIAN_GDAL_PACKAGE_SUGGESTS "qgis, python3-gdal")
    # Each package its own summary (the first line): CPack prepends the common summary to every
    # component's description unless it is left at CPack's default, so it is moved into zelm's.
    set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
    unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
    set(CPACK_DEBIAN_GDAL_DESCRIPTION
"GDAL/OGR driver for GPS track files (.trc)
This plugin lets GDAL, and every program built on it (ogrinfo, ogr2ogr,
QGIS, Python's osgeo), read the .trc track files of GPS loggers: the layer
tracks holds each track as a line with its name, time, point count and
geodesic length, the layer track_points every position.")
endif()

include(CPack)
