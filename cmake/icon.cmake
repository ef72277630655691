# The program's icon is drawn from its one source, shell/icons/tandro-zip.svg, at build time:
# tdr_icon_pngs(VAR SIZE...) adds, in the calling folder, the steps that render a PNG of each
# size (pixels square) into the folder's own icons/ in the build tree and sets VAR to their paths, in the order
# given. Every other form (the window's compiled-in picture, the desktop's icons, the Windows
# .ico) is made from these.
set(TDR_ICON_SVG ${CMAKE_CURRENT_LIST_DIR}/../shell/icons/tandro-zip.svg)
get_filename_component(TDR_ICON_SVG ${TDR_ICON_SVG} ABSOLUTE)
find_program(TDR_RSVG_CONVERT rsvg-convert)
if(NOT TDR_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert draws the program's icon: install librsvg2-bin "
                      "(scripts/setup does)")
endif()

function(tdr_icon_pngs var)
  set(pngs)
  foreach(size IN LISTS ARGN)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/tandro-zip-${size}.png)
    add_custom_command(OUTPUT ${png}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons
                       COMMAND ${TDR_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${TDR_ICON_SVG}
                       DEPENDS ${TDR_ICON_SVG}
                       COMMENT "Drawing the icon at ${size} px"
                       VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(${var} ${pngs} PARENT_SCOPE)
endfunction()
