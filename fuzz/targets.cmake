# The fuzz targets: name -> the core source it exercises and its seed folders.
# Included by fuzz/CMakeLists.txt; also run on its own by a test:
#   cmake -DFUZZ_DIR=<folder of the targets' sources> -DSOURCE_DIR=<source tree> -P fuzz/targets.cmake
set(ORVEX_FUZZ_TARGETS
  "exif_reader|exif_reader.cpp|exif_reader jpeg"
  "jpeg_segments|jpeg_segments.cpp|jpeg_segments jpeg multi_picture"
  "exif_orientation|exif_orientation.cpp|exif_orientation jpeg"
  "language|language.cpp|language"
  "command_line|command_line.cpp|command_line"
  "word_wrap|auto_rotate.cpp|word_wrap"
  "exif_format|exif_format.cpp|exif_format jpeg"
  "thumbnail_decoder|thumbnail_decoder.cpp|jpeg"
  "baseline_eighth|baseline_eighth.cpp|jpeg"
  "coefficient_turn|coefficient_turn.cpp|jpeg"
  "metadata_after_turn|metadata_after_turn.cpp|metadata_after_turn jpeg"
  "xmp_orientation|xmp_orientation.cpp|xmp_orientation"
  "multi_picture|multi_picture.cpp|multi_picture jpeg")

# A missing target source or core source stops the configure: a target
# dropped without a word would leave its parser unfuzzed and its seeds unreplayed.
function(orvex_check_fuzz_sources fuzz_dir source_dir)
  foreach(entry ${ORVEX_FUZZ_TARGETS})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 needs)
    file(GLOB_RECURSE found ${source_dir}/src/core/${needs} ${source_dir}/src/cli/${needs})
    if(NOT found)
      message(FATAL_ERROR "fuzz target ${name}: its core source ${needs} is not under src/core or src/cli")
    endif()
    if(NOT EXISTS ${fuzz_dir}/fuzz_${name}.cpp)
      message(FATAL_ERROR "fuzz target ${name}: fuzz/fuzz_${name}.cpp is missing")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orvex_check_fuzz_sources("${FUZZ_DIR}" "${SOURCE_DIR}")
endif()
