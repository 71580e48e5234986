# What `cmake --install` puts under the prefix, and the Debian package that scripts/package makes
# of it with CPack:
#   bin/krymobile
#   share/krymobile/resources/          strings/ layouts/ (from the sources), images/ sounds/
#                                       databases/ (made by the build)
#   share/krymobile/screenshots/        the program's own pictures of its screens, which the
#                                       AppStream metainfo names (by their address on the project's
#                                       site, as AppStream wants): the first screen on a new data
#                                       folder, made by the build, and live video (live.png, kept in
#                                       resources/desktop/screenshots: the live grid's test draws it,
#                                       tests/liveview/player4_ui_test grid_playing-tall, as the
#                                       build can't without a recorder to show)
#   share/applications/ID.desktop       the menu entry
#   share/icons/hicolor/scalable/apps/ID.svg and NxN/apps/ID.png
#   share/metainfo/ID.metainfo.xml      the software centre's entry
#   share/man/man1/krymobile.1.gz
#   share/doc/krymobile/copyright       the machine-readable copyright file
#   share/doc/krymobile/changelog.gz    the package's changelog (Debian's format), whose latest
#                                       entry is this version
# ID is the program's reverse-DNS id below. Everything is copied: nothing installed points back at
# the source or build folder (the build's resources/ links its strings and layouts to the sources,
# so those come from the sources themselves).
#
# The icons' PNG sizes and the screenshots are made by the target `install_files` (the
# screenshots by running the program off screen on a new data folder, which takes a few seconds),
# part of every build only in a build for installing (KRY_PACKAGE); elsewhere build it before
# installing, as the install step says when they are missing.
include(GNUInstallDirs)

set(KRY_APP_ID io.github.krymobile.Krymobile)
set(desktop_src ${PROJECT_SOURCE_DIR}/resources/desktop)
set(inst_out ${PROJECT_BINARY_DIR}/install_files)
set(res_out ${PROJECT_BINARY_DIR}/resources)
set(res_dest ${CMAKE_INSTALL_DATADIR}/krymobile/resources)

# Icons: the one SVG, and PNGs at the sizes menus and docks ask for.
set(icon_svg ${desktop_src}/${KRY_APP_ID}.svg)
set(icon_sizes 16 24 32 48 64 128 256 512)
set(install_outputs)
foreach(size ${icon_sizes})
  set(png ${inst_out}/icons/${size}x${size}/${KRY_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${inst_out}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --format=png --width=${size} --height=${size} --output=${png} ${icon_svg}
    DEPENDS ${icon_svg}
    COMMENT "Icon ${size}x${size}")
  list(APPEND install_outputs ${png})
endforeach()

# Screenshots for the software centre: the first screen on a new data folder (NAME:SCREEN each).
set(screenshots devices:tall)
foreach(shot ${screenshots})
  string(REPLACE ":" ";" parts ${shot})
  list(GET parts 0 name)
  list(GET parts 1 screen)
  set(png ${inst_out}/screenshots/${name}.png)
  set(shot_home ${inst_out}/screenshot-home-${name})
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${shot_home}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${inst_out}/screenshots
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=KRY_VERBOSE
            $<TARGET_FILE:krymobile> --home ${shot_home} --screen ${screen} --scale 2 --headless --screenshot ${png}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${shot_home}
    DEPENDS krymobile resource_images resource_sounds db_templates
    COMMENT "Screenshot ${name}.png")
  list(APPEND install_outputs ${png})
endforeach()

configure_file(${desktop_src}/krymobile.1.in ${inst_out}/krymobile.1 @ONLY)
set(man_gz ${inst_out}/krymobile.1.gz)
add_custom_command(OUTPUT ${man_gz}
  COMMAND gzip -9 -n -c ${inst_out}/krymobile.1 > ${man_gz}
  DEPENDS ${inst_out}/krymobile.1 ${desktop_src}/krymobile.1.in
  COMMENT "Man page krymobile.1.gz")
list(APPEND install_outputs ${man_gz})

# The changelog, gzipped as Debian wants it (-n: no name or time stamp, so the same bytes each
# build). A package of a version the changelog has no entry for would say nothing of what changed.
set(changelog_src ${desktop_src}/changelog)
file(STRINGS ${changelog_src} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^krymobile \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "resources/desktop/changelog: its latest entry is not for ${PROJECT_VERSION} (\"${changelog_top}\"); add one")
endif()
set(changelog_gz ${inst_out}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9 -n -c ${changelog_src} > ${changelog_gz}
  DEPENDS ${changelog_src}
  COMMENT "changelog.gz")
list(APPEND install_outputs ${changelog_gz})

if(KRY_PACKAGE)
  add_custom_target(install_files ALL DEPENDS ${install_outputs})
else()
  add_custom_target(install_files DEPENDS ${install_outputs})
endif()

install(CODE "
  foreach(f ${install_outputs})
    if(NOT EXISTS \${f})
      message(FATAL_ERROR \"\${f} is missing: build the target install_files first (cmake --build ${PROJECT_BINARY_DIR} --target krymobile install_files)\")
    endif()
  endforeach()")

install(TARGETS krymobile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/strings ${PROJECT_SOURCE_DIR}/resources/layouts
        DESTINATION ${res_dest} FILES_MATCHING PATTERN "*.json")
install(DIRECTORY ${res_out}/images DESTINATION ${res_dest} FILES_MATCHING PATTERN "*.png")
install(DIRECTORY ${res_out}/sounds DESTINATION ${res_dest} FILES_MATCHING PATTERN "*.wav")
install(DIRECTORY ${res_out}/databases DESTINATION ${res_dest} FILES_MATCHING PATTERN "*.sqlite")
install(DIRECTORY ${inst_out}/screenshots DESTINATION ${CMAKE_INSTALL_DATADIR}/krymobile FILES_MATCHING PATTERN "*.png")
install(FILES ${desktop_src}/screenshots/live.png DESTINATION ${CMAKE_INSTALL_DATADIR}/krymobile/screenshots)
install(FILES ${desktop_src}/${KRY_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${desktop_src}/${KRY_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${icon_sizes})
  install(FILES ${inst_out}/icons/${size}x${size}/${KRY_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${desktop_src}/copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/krymobile)

# The Debian package. Its dependencies: what dpkg-shlibdeps finds for the linked libraries, plus
# the libraries the program opens only when first needed (they are not in its ELF header), plus
# the fonts it draws with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krymobile)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The KRYMobile developers <krymobile@example.org>")
# CPack puts the summary on the Description's first line and indents each line of the text below
# it by one space itself: the text has neither.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client for video-surveillance recorders and cameras")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"KRYMobile shows a phone-sized window with a list of video recorders (DVR,
NVR) and IP cameras: live video of up to 16 channels, PTZ control, listen
and talk, snapshots and local MP4 recordings, search, playback and download
of a device's recordings, device settings, and an optional cloud account with
alarm notifications.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)

# kry_runtime_dependency(VAR soname): the Debian dependency ("libcurl4 (>= 7.16.2)") for a
# library the program opens by soname, from the shlibs entry of the package that holds it.
function(kry_runtime_dependency var soname)
  set(${var} "" PARENT_SCOPE)
  find_program(KRY_LDCONFIG ldconfig PATHS /sbin /usr/sbin REQUIRED)
  execute_process(COMMAND ${KRY_LDCONFIG} -p OUTPUT_VARIABLE cache ERROR_QUIET)
  string(REGEX MATCH "\t${soname} \\([^)]*\\) => ([^\n]+)" found "${cache}")
  set(path ${CMAKE_MATCH_1})
  if(NOT path)
    message(WARNING "the package's dependency for ${soname}: the library is not installed here")
    return()
  endif()
  file(REAL_PATH ${path} real)
  execute_process(COMMAND dpkg-query -S ${path} OUTPUT_VARIABLE owner ERROR_QUIET)
  if(NOT owner)
    execute_process(COMMAND dpkg-query -S ${real} OUTPUT_VARIABLE owner ERROR_QUIET)
  endif()
  string(REGEX REPLACE "^([^:, ]+).*" "\\1" pkg "${owner}")
  if(NOT pkg)
    message(WARNING "the package's dependency for ${soname}: no Debian package holds ${path}")
    return()
  endif()
  # "libcurl.so.4" -> library "libcurl", version "4"; the shlibs line "libcurl 4 libcurl4 (>= 7.16.2)".
  string(REGEX MATCH "^(.+)\\.so\\.(.+)$" parts ${soname})
  set(lib ${CMAKE_MATCH_1})
  set(major ${CMAKE_MATCH_2})
  set(dep ${pkg})
  execute_process(COMMAND dpkg-query --control-show ${pkg} shlibs OUTPUT_VARIABLE shlibs ERROR_QUIET)
  string(REPLACE "\n" ";" shlibs "${shlibs}")
  foreach(line ${shlibs})
    if(line MATCHES "^${lib} ${major} (.+)$")
      set(dep ${CMAKE_MATCH_1})
      break()
    endif()
  endforeach()
  set(${var} ${dep} PARENT_SCOPE)
endfunction()

if(KRY_PACKAGE)
  # The libraries opened at run time: `grep -rn dlopen` finds each with its soname.
  set(runtime_sonames libcurl.so.4 libzbar.so.0 libsecret-1.so.0)
  foreach(pc libavformat libavcodec)
    pkg_check_modules(KRY_RT_${pc} QUIET ${pc})
    string(REGEX MATCH "^[0-9]+" major "${KRY_RT_${pc}_VERSION}")
    list(APPEND runtime_sonames ${pc}.so.${major})
  endforeach()
  pkg_check_modules(KRY_RT_openssl QUIET openssl)
  string(REGEX MATCH "^[0-9]+" major "${KRY_RT_openssl_VERSION}")
  list(APPEND runtime_sonames libcrypto.so.${major})
  set(runtime_deps)
  foreach(soname ${runtime_sonames})
    kry_runtime_dependency(dep ${soname})
    if(dep)
      list(APPEND runtime_deps "${dep}")
    endif()
  endforeach()
  list(APPEND runtime_deps fonts-liberation2 fonts-wqy-microhei)
  list(JOIN runtime_deps ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
  message(STATUS "Package dependencies besides the linked libraries: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()

include(CPack)

# The package test (label package): builds, installs, runs, checks and removes the package on this
# machine (tests/package/package_test.sh); skipped without root and apt-get. Its optimised build
# of the program takes the most of its time, at the lowest priority: the test starts first (its
# cost) and holds one slot, and its build fills the cores the other tests leave idle while they
# wait, rather than running alone at the end on cores of its own.
if(KRY_TESTS)
  add_test(NAME package
    COMMAND ${PROJECT_SOURCE_DIR}/tests/package/package_test.sh ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${PROJECT_BINARY_DIR})
  set_tests_properties(package PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 3000 COST 100000)
endif()
