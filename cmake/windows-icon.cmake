# The Windows icon: the package's SVG rendered by rsvg-convert (librsvg2-bin)
# at the sizes Windows shows, joined by icotool (icoutils) into one .ico. The
# 256-pixel image stays PNG inside it, as Windows' own large icons are.
#
#   vexlar_windows_icon(<svg> <ico>)   a build rule that makes <ico> from <svg>
function(vexlar_windows_icon svg ico)
  find_program(VEXLAR_RSVG_CONVERT rsvg-convert)
  find_program(VEXLAR_ICOTOOL icotool)
  if(NOT VEXLAR_RSVG_CONVERT OR NOT VEXLAR_ICOTOOL)
    message(FATAL_ERROR "The Windows icon needs rsvg-convert and icotool (librsvg2-bin, icoutils: scripts/setup)")
  endif()
  get_filename_component(dir ${ico} DIRECTORY)
  set(render)
  set(images)
  foreach(size 16 20 24 32 40 48 64 256)
    set(png ${dir}/icon-${size}.png)
    list(APPEND render COMMAND ${VEXLAR_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
    if(size EQUAL 256)
      list(APPEND images --raw=${png})
    else()
      list(APPEND images ${png})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${ico}
    ${render}
    COMMAND ${VEXLAR_ICOTOOL} -c -o ${ico} ${images}
    DEPENDS ${svg}
    COMMENT "Rendering the Windows icon"
    VERBATIM)
endfunction()
