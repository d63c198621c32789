# viduza_header_closure(OUT_VAR ROOT HEADER...): the headers under ROOT that
# the given headers include with #include "...", directly or through each
# other, themselves included; paths relative to ROOT. An installed public
# header then always comes with everything it needs, however its includes
# change.
function(viduza_header_closure out root)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST seen OR NOT EXISTS "${root}/${header}")
      continue()
    endif()
    list(APPEND seen "${header}")
    file(STRINGS "${root}/${header}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND pending "${included}")
    endforeach()
  endwhile()
  # Re-run the configuration when one of them changes its includes.
  list(TRANSFORM seen PREPEND "${root}/" OUTPUT_VARIABLE depends)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${depends})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
