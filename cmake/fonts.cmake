# The page's Rubik font files come from the npm package pinned in fonts/.
# They are fetched into the build folder at configure time and embedded as
# ui/fonts/...; no font file lives in git. Without npm, or without a way to
# reach the registry, the build goes on without them and the page uses the
# system font.
#
#   vexlar_fonts(<out-var>)   sets <out-var> to NAME/FILE pairs for vexlar_embed
function(vexlar_fonts out)
  set(src ${PROJECT_SOURCE_DIR}/fonts)
  set(work ${CMAKE_BINARY_DIR}/fonts-npm)
  set(pkg ${work}/node_modules/@fontsource-variable/rubik)
  file(READ ${src}/package-lock.json lock)
  set(stamp ${work}/installed-lock.json)
  set(have_stamp "")
  if(EXISTS ${stamp})
    file(READ ${stamp} have_stamp)
  endif()
  if(NOT have_stamp STREQUAL lock OR NOT EXISTS ${pkg}/files/rubik-latin-wght-normal.woff2)
    find_program(NPM npm)
    if(NOT NPM)
      message(STATUS "Fonts: npm not found; the page will use the system font")
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    file(MAKE_DIRECTORY ${work})
    file(COPY ${src}/package.json ${src}/package-lock.json DESTINATION ${work})
    execute_process(
      COMMAND ${NPM} ci --ignore-scripts --no-audit --no-fund --prefer-offline
              --fetch-retries=1 --fetch-timeout=30000
      WORKING_DIRECTORY ${work}
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 300)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${pkg}/files/rubik-latin-wght-normal.woff2)
      string(STRIP "${err}" err)
      message(STATUS "Fonts: npm ci failed (${rc}); the page will use the system font\n${err}")
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    file(WRITE ${stamp} "${lock}")
  endif()
  set(dest ${CMAKE_BINARY_DIR}/ui-fonts)
  file(MAKE_DIRECTORY ${dest})
  configure_file(${pkg}/files/rubik-latin-wght-normal.woff2 ${dest}/rubik-latin.woff2 COPYONLY)
  configure_file(${pkg}/files/rubik-latin-ext-wght-normal.woff2 ${dest}/rubik-latin-ext.woff2 COPYONLY)
  configure_file(${pkg}/LICENSE ${dest}/OFL.txt COPYONLY)
  message(STATUS "Fonts: Rubik embedded from @fontsource-variable/rubik")
  set(${out}
      NAME ui/fonts/rubik-latin.woff2 FILE ${dest}/rubik-latin.woff2
      NAME ui/fonts/rubik-latin-ext.woff2 FILE ${dest}/rubik-latin-ext.woff2
      NAME ui/fonts/OFL.txt FILE ${dest}/OFL.txt
      PARENT_SCOPE)
endfunction()
