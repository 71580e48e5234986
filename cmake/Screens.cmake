# The screen layers. They reach devices only through the SDK's facade header.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
set(root ${PROJECT_SOURCE_DIR})
# The platform layer's users see only platform/ (not the project root, which would open the SDK).
get_target_property(platform_libs platform INTERFACE_LINK_LIBRARIES)
foreach(lib ${platform_libs})
  if(TARGET ${lib} AND lib MATCHES "^platform_")
    kry_narrow_users(${lib} platform)
  endif()
endforeach()
# The floor under the screens (base/): the stores, the settings, the facade's event adapter, the
# device-session service and the small helpers every screen uses. It sees only base/, and of the SDK
# only what the sdk_facade target stages (sdk/facade_headers.txt): an internal SDK header, or a
# screen's, does not compile here. scripts/check_layers checks the same on the sources, and the
# order of the screen folders above it.
kry_library(base_stores DIR ${root}/base/stores ROOTS base LINK sdk_facade platform_runtime platform_media PkgConfig::SQLITE3)
kry_library(screens_base DIR ${root}/base ROOTS base LINK base_stores sdk_facade platform)
# The screen layers and the shell over them form one library, so that the shell can host the tabs'
# screens; they too reach the SDK only through its facade.
kry_library(screens_core
  DIR ${root}/app/shell ${root}/app/settings ${root}/app/passcode ${root}/liveview ${root}/devices
      ${root}/playback ${root}/cloud
  RECURSE ROOTS app liveview devices playback cloud
  LINK screens_base base_stores sdk_facade platform)
# One name per folder, for the tests of that folder (tests/<folder> links the library named after it).
add_library(base INTERFACE)
target_link_libraries(base INTERFACE screens_core)
foreach(layer app_shell app_settings app_passcode liveview devices playback cloud)
  add_library(${layer} INTERFACE)
  target_link_libraries(${layer} INTERFACE screens_core)
endforeach()

add_library(screens INTERFACE)
target_link_libraries(screens INTERFACE screens_core)

# The program defines the functions of the libraries it opens when first used (FFmpeg's picture
# and sound helpers, OpenAL, SDL2_image: app/shell/main_libraries.h), and is linked --as-needed, so
# that it names none of them and a start loads only what its first screen uses.
add_library(program_libraries OBJECT ${root}/app/shell/main_libraries.cpp)
target_include_directories(program_libraries PRIVATE ${root})
target_link_libraries(program_libraries PUBLIC PkgConfig::SDL2 PkgConfig::OPENAL PkgConfig::AVPLAYER ${CMAKE_DL_LIBS})
add_executable(krymobile ${root}/app/shell/main.cpp)
target_link_libraries(krymobile PRIVATE program_libraries screens)
target_link_options(krymobile PRIVATE -Wl,--as-needed)
# The C++ runtime (libstdc++, libgcc) is linked into the program: as shared libraries they were
# loaded, and some 4,300 of their symbols looked up, at every start, before main. Nothing the
# program opens later shares a C++ object with it (their interfaces are C), so a library that
# brings the shared runtime along has its own. The sanitizer builds keep the shared runtime,
# which their own runtime expects.
if(NOT KRY_SANITIZE AND NOT KRY_SANITIZE_THREAD)
  target_link_options(krymobile PRIVATE -static-libstdc++ -static-libgcc)
endif()

# The six database templates, built from resources/databases/*.sql into
# ${PROJECT_BINARY_DIR}/resources/databases/ (file names: the SQL file's name with ".sqlite").
add_executable(make_db_template ${root}/resources/databases/make_template.cpp)
target_link_libraries(make_db_template PRIVATE PkgConfig::SQLITE3)
file(GLOB db_sqls CONFIGURE_DEPENDS ${root}/resources/databases/*.sql)
set(db_templates)
foreach(sql ${db_sqls})
  get_filename_component(base ${sql} NAME_WLE)
  set(out ${PROJECT_BINARY_DIR}/resources/databases/${base}.sqlite)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/resources/databases
    COMMAND make_db_template ${sql} ${out}
    DEPENDS make_db_template ${sql}
    COMMENT "Database template ${base}.sqlite")
  list(APPEND db_templates ${out})
endforeach()
add_custom_target(db_templates ALL DEPENDS ${db_templates})
add_dependencies(base_stores db_templates)

# The layering check (scripts/check_layers, also run by scripts/test before the build) as a test.
if(KRY_TESTS)
  enable_testing()
  add_test(NAME layering_check COMMAND ${root}/scripts/check_layers ${root})
  set_tests_properties(layering_check PROPERTIES LABELS unit TIMEOUT 60)
  # The check itself refuses what it should, on small trees of its own.
  add_test(NAME layering_check_refuses COMMAND ${root}/tests/scripts/check_layers_refuses.sh ${root}/scripts/check_layers)
  set_tests_properties(layering_check_refuses PROPERTIES LABELS unit TIMEOUT 120)
endif()
