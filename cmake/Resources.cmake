# Resources made at build time into ${PROJECT_BINARY_DIR}/resources/, where the runtime's bundle
# looks after the source tree's resources/ folder:
#   images/  every resources/images/src/NAME.svg becomes images/NAME.png (1x) and NAME@2x.png (2x)
#            with rsvg-convert (then written again without row filters, for quick reading);
#            adding an image is adding an SVG whose width and height are its size in points.
#   sounds/  alarm.wav, written by resources/sounds/make_alarm_wav.cpp.
#   strings/ and layouts/: links to the source folders, so that the build's resources/ folder is a
#            whole one (the program, built next to it, takes it as its resources folder).
# The interface library `resources` stands for all of them: link it (or depend on it) to have them
# built first.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(res_out ${PROJECT_BINARY_DIR}/resources)

file(MAKE_DIRECTORY ${res_out})
foreach(sub strings layouts)
  if(NOT EXISTS ${res_out}/${sub})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/resources/${sub} ${res_out}/${sub} SYMBOLIC)
  endif()
endforeach()

# The PNGs are then written again without row filters (resources/images/plain_png.cpp): the same
# pixels, read at start-up with a fraction of the work.
add_executable(plain_png ${PROJECT_SOURCE_DIR}/resources/images/plain_png.cpp)
target_link_libraries(plain_png PRIVATE PkgConfig::PNG)
# Sub-folders stay sub-folders ("VqPasscodeLock.bundle/box_empty.svg" -> images/VqPasscodeLock.bundle/...).
set(image_src ${PROJECT_SOURCE_DIR}/resources/images/src)
file(GLOB_RECURSE image_svgs CONFIGURE_DEPENDS ${image_src}/*.svg)
set(image_pngs)
foreach(svg ${image_svgs})
  file(RELATIVE_PATH rel ${image_src} ${svg})
  get_filename_component(sub ${rel} DIRECTORY)
  get_filename_component(name ${rel} NAME_WLE)
  set(out_dir ${res_out}/images)
  if(sub)
    set(out_dir ${res_out}/images/${sub})
  endif()
  set(png1 ${out_dir}/${name}.png)
  set(png2 ${out_dir}/${name}@2x.png)
  add_custom_command(OUTPUT ${png1} ${png2}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${RSVG_CONVERT} --format=png --zoom=1 --output=${png1} ${svg}
    COMMAND ${RSVG_CONVERT} --format=png --zoom=2 --output=${png2} ${svg}
    COMMAND plain_png ${png1} ${png2}
    DEPENDS ${svg} plain_png
    COMMENT "Image ${rel}: png at 1x and 2x")
  list(APPEND image_pngs ${png1} ${png2})
endforeach()
add_custom_target(resource_images ALL DEPENDS ${image_pngs})

add_executable(make_alarm_wav ${PROJECT_SOURCE_DIR}/resources/sounds/make_alarm_wav.cpp)
set(alarm_wav ${res_out}/sounds/alarm.wav)
add_custom_command(OUTPUT ${alarm_wav}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${res_out}/sounds
  COMMAND make_alarm_wav ${alarm_wav}
  DEPENDS make_alarm_wav
  COMMENT "Sound alarm.wav")
add_custom_target(resource_sounds ALL DEPENDS ${alarm_wav})

add_library(resources INTERFACE)
add_dependencies(resources resource_images resource_sounds)
if(TARGET screens_core)
  add_dependencies(screens_core resources)
endif()
