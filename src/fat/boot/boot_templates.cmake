# Included from src/CMakeLists.txt (same directory scope as the core target).
# Assembles the four 512-byte boot templates with NASM and embeds them in the
# core library as byte arrays (fat/boot_templates.h).
find_program(NASM_EXECUTABLE nasm REQUIRED)

set(BOOT_TEMPLATES mbr fat16_boot fat32_boot fat32_continuation)
# Ninja makes the folders of a command's outputs; Make does not.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fat_boot)
set(BOOT_BINS "")
foreach(name IN LISTS BOOT_TEMPLATES)
  set(src ${CMAKE_CURRENT_LIST_DIR}/${name}.asm)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/fat_boot/${name}.bin)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${NASM_EXECUTABLE} -f bin -w+all -I${CMAKE_CURRENT_LIST_DIR}/ -o ${bin} ${src}
    DEPENDS ${src} ${CMAKE_CURRENT_LIST_DIR}/common.inc
    COMMENT "Assembling boot template ${name}"
    VERBATIM)
  list(APPEND BOOT_BINS ${bin})
endforeach()

set(generated ${CMAKE_CURRENT_BINARY_DIR}/fat_boot/boot_templates_data.cpp)
add_custom_command(
  OUTPUT ${generated}
  COMMAND ${CMAKE_COMMAND} -DOUT=${generated} "-DBINS=${BOOT_BINS}" "-DNAMES=${BOOT_TEMPLATES}"
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_templates.cmake
  DEPENDS ${BOOT_BINS} ${CMAKE_CURRENT_LIST_DIR}/embed_templates.cmake
  COMMENT "Embedding boot templates"
  VERBATIM)
target_sources(viduza_core PRIVATE ${generated})
