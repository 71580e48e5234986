# The screen layers form one library. They reach devices only through the SDK's facade header.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
kry_library(screens DIRS
  ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/liveview ${PROJECT_SOURCE_DIR}/devices
  ${PROJECT_SOURCE_DIR}/playback ${PROJECT_SOURCE_DIR}/cloud)
target_link_libraries(screens PUBLIC sdk platform PkgConfig::SQLITE3)

add_executable(krymobile ${PROJECT_SOURCE_DIR}/app/shell/main.cpp)
target_link_libraries(krymobile PRIVATE screens)
