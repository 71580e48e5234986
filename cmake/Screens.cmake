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
# The stores see only app/, and of the SDK only what the sdk_facade target stages
# (sdk/facade_headers.txt): an internal SDK header does not compile here. scripts/check_layers
# checks the same on the sources.
kry_library(app_stores DIR ${root}/app/stores ROOTS app LINK sdk_facade platform_runtime platform_media PkgConfig::SQLITE3)
# The screen layers form one library, so that the shell can host the tabs' screens and each layer
# can open another's screens; they too reach the SDK only through its facade.
kry_library(screens_core
  DIR ${root}/app/shell ${root}/app/settings ${root}/app/passcode ${root}/liveview ${root}/devices
      ${root}/playback ${root}/cloud
  RECURSE ROOTS app liveview devices playback cloud
  LINK app_stores sdk_facade platform)
# One name per folder, for the tests of that folder (tests/<folder> links the library named after it).
foreach(layer app_shell app_settings app_passcode liveview devices playback cloud)
  add_library(${layer} INTERFACE)
  target_link_libraries(${layer} INTERFACE screens_core)
endforeach()

add_library(screens INTERFACE)
target_link_libraries(screens INTERFACE screens_core)

add_executable(krymobile ${root}/app/shell/main.cpp)
target_link_libraries(krymobile PRIVATE screens)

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
add_dependencies(app_stores db_templates)

# The layering check (scripts/check_layers, also run by scripts/test before the build) as a test.
if(KRY_TESTS)
  enable_testing()
  add_test(NAME layering_check COMMAND ${root}/scripts/check_layers ${root})
  set_tests_properties(layering_check PROPERTIES LABELS unit TIMEOUT 60)
endif()
