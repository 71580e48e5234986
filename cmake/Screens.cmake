# The screen layers. They reach devices only through the SDK's facade header.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
set(root ${PROJECT_SOURCE_DIR})
kry_library(app_stores   DIR ${root}/app/stores   LINK sdk_protocol platform_runtime platform_media PkgConfig::SQLITE3)
kry_library(app_shell    DIR ${root}/app/shell    LINK app_stores sdk platform)
kry_library(app_settings DIR ${root}/app/settings LINK app_shell)
kry_library(app_passcode DIR ${root}/app/passcode LINK app_shell)
kry_library(liveview     DIR ${root}/liveview RECURSE LINK app_shell)
kry_library(devices      DIR ${root}/devices  RECURSE LINK app_shell liveview)
kry_library(playback     DIR ${root}/playback RECURSE LINK app_shell)
kry_library(cloud        DIR ${root}/cloud    RECURSE LINK app_shell)

add_library(screens INTERFACE)
target_link_libraries(screens INTERFACE app_shell app_stores app_settings app_passcode liveview devices
  playback cloud)

add_executable(krymobile ${root}/app/shell/main.cpp)
target_link_libraries(krymobile PRIVATE screens)
