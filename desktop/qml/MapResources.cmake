# insar_map_resources(TARGET PROGRAM): compiles the map scene of desktop/qml/ into the
# resources of TARGET as PROGRAM ships it. Tessellan, Coregan and Vartrance keep the
# scene under their own prefix ("qrc:/<Program>/main.qml") with the footprint polygon at
# the resource root; Wayfold keeps every file at the root ("qrc:/main.qml"). Coregan has
# no result image, Wayfold neither result image nor rectangle. A target may take the
# scenes of several programs (the tests do): the files they share at the root are the
# same file.
set(INSAR_MAP_QML_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "The map scene's QML files")

function(insar_map_resources target program)
  set(common main.qml MyMapText.qml MyPolyline.qml MapSliders.qml)
  if(program STREQUAL "Wayfold")
    set(prefix "/")
    set(files ${common} MyMapPolygon.qml)
    set(root_files)
  elseif(program MATCHES "^(Tessellan|Coregan|Vartrance)$")
    set(prefix "/${program}")
    set(files ${common} MyMapRectangle.qml)
    if(NOT program STREQUAL "Coregan")
      list(APPEND files MyMapImage.qml)
    endif()
    set(root_files MyMapPolygon.qml)
  else()
    message(FATAL_ERROR "insar_map_resources: unknown program ${program}")
  endif()

  set(qrc "<RCC>\n  <qresource prefix=\"${prefix}\">\n")
  foreach(f ${files})
    string(APPEND qrc "    <file alias=\"${f}\">${INSAR_MAP_QML_DIR}/${f}</file>\n")
  endforeach()
  string(APPEND qrc "  </qresource>\n")
  if(root_files)
    string(APPEND qrc "  <qresource prefix=\"/\">\n")
    foreach(f ${root_files})
      string(APPEND qrc "    <file alias=\"${f}\">${INSAR_MAP_QML_DIR}/${f}</file>\n")
    endforeach()
    string(APPEND qrc "  </qresource>\n")
  endif()
  string(APPEND qrc "</RCC>\n")

  set(qrc_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_map_${program}.qrc)
  file(CONFIGURE OUTPUT ${qrc_file} CONTENT "${qrc}" @ONLY)
  qt5_add_resources(rcc_sources ${qrc_file})
  target_sources(${target} PRIVATE ${rcc_sources})
endfunction()
