# Libraries of the codecs registered by more_codecs.cpp; included by io/CMakeLists.txt with the
# target tessaro_io defined (its sources glob codecs/*.cpp). Each library found adds a
# TESSARO_HAVE_* definition (public, so tests and fuzzers see it); a missing one leaves its
# formats unregistered.
find_package(PkgConfig REQUIRED)

# Codecs whose libraries are costly to load at every start become modules in lib/tessaro/,
# loaded on first use by codec_modules.cpp (found beside bin/ only). The build tree's folder is
# known only to the programs that run from the build tree: they link tessaro_build_tree_modules.
set(TESSARO_MODULE_OUTPUT ${CMAKE_BINARY_DIR}/lib/tessaro)
add_library(tessaro_build_tree_modules OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/codecs/build_tree_modules.cpp)
target_include_directories(tessaro_build_tree_modules PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(tessaro_build_tree_modules PRIVATE TESSARO_MODULE_DIR="${TESSARO_MODULE_OUTPUT}")
target_link_libraries(tessaro_build_tree_modules PUBLIC tessaro_io)
target_link_libraries(tessaro_io PUBLIC ${CMAKE_DL_LIBS})
function(tessaro_codec_module name source define)
  # tessaro_codec_module(NAME SOURCE DEFINE libraries...)
  add_library(tessaro_codec_${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/codecs/${source})
  target_include_directories(tessaro_codec_${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(tessaro_codec_${name} PRIVATE ${define}=1)
  target_link_libraries(tessaro_codec_${name} PRIVATE ${ARGN})
  set_target_properties(tessaro_codec_${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TESSARO_MODULE_OUTPUT})
  target_compile_definitions(tessaro_io PUBLIC ${define}=1)
  # Whatever links the I/O library gets the module built with it.
  add_dependencies(tessaro_io tessaro_codec_${name})
  install(TARGETS tessaro_codec_${name} LIBRARY DESTINATION lib/tessaro)
endfunction()

function(tessaro_more_codec define)
  # tessaro_more_codec(DEFINE pkg-config-module...)
  pkg_check_modules(${define} QUIET IMPORTED_TARGET ${ARGN})
  if(${define}_FOUND)
    target_link_libraries(tessaro_io PRIVATE PkgConfig::${define})
    target_compile_definitions(tessaro_io PUBLIC ${define}=1)
    message(STATUS "Tessaro codecs: ${define} (${ARGN})")
  else()
    message(STATUS "Tessaro codecs: ${ARGN} not found, its formats stay unregistered")
  endif()
endfunction()

# ICO's PNG-compressed entries use libpng directly.
pkg_check_modules(TESSARO_MORE_PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(tessaro_io PRIVATE PkgConfig::TESSARO_MORE_PNG)

tessaro_more_codec(TESSARO_HAVE_OPENJPEG libopenjp2)
pkg_check_modules(TESSARO_HAVE_LIBRAW QUIET IMPORTED_TARGET libraw_r)
if(TESSARO_HAVE_LIBRAW_FOUND)
  tessaro_codec_module(raw camera_raw.cpp TESSARO_HAVE_LIBRAW PkgConfig::TESSARO_HAVE_LIBRAW)
  message(STATUS "Tessaro codecs: TESSARO_HAVE_LIBRAW (libraw_r, module)")
endif()
tessaro_more_codec(TESSARO_HAVE_WEBP libwebp libwebpdemux)
pkg_check_modules(TESSARO_HAVE_HEIF QUIET IMPORTED_TARGET libheif)
if(TESSARO_HAVE_HEIF_FOUND)
  tessaro_codec_module(heif heif.cpp TESSARO_HAVE_HEIF PkgConfig::TESSARO_HAVE_HEIF)
  message(STATUS "Tessaro codecs: TESSARO_HAVE_HEIF (libheif, module)")
endif()
# Metafiles (WMF by libwmf, EMF drawn with cairo) and the PostScript, PDF and SVG writers (cairo):
# one module, as cairo brings fontconfig, freetype and X11's libraries (half the libraries the
# programs would otherwise load at every start). The content tests of metafile.cpp stay in the
# I/O library.
pkg_check_modules(TESSARO_HAVE_CAIRO QUIET IMPORTED_TARGET cairo cairo-ps cairo-pdf cairo-svg)
pkg_check_modules(TESSARO_HAVE_WMF QUIET IMPORTED_TARGET libwmf)
if(TESSARO_HAVE_CAIRO_FOUND OR TESSARO_HAVE_WMF_FOUND)
  add_library(tessaro_codec_vector MODULE ${CMAKE_CURRENT_SOURCE_DIR}/codecs/metafile.cpp
              ${CMAKE_CURRENT_SOURCE_DIR}/codecs/vector_out.cpp)
  target_include_directories(tessaro_codec_vector PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(tessaro_codec_vector PRIVATE TESSARO_VECTOR_MODULE=1)
  foreach(lib TESSARO_HAVE_CAIRO TESSARO_HAVE_WMF)
    if(${lib}_FOUND)
      target_link_libraries(tessaro_codec_vector PRIVATE PkgConfig::${lib})
      target_compile_definitions(tessaro_codec_vector PRIVATE ${lib}=1)
      target_compile_definitions(tessaro_io PUBLIC ${lib}=1)
      message(STATUS "Tessaro codecs: ${lib} (module vector)")
    endif()
  endforeach()
  set_target_properties(tessaro_codec_vector PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TESSARO_MODULE_OUTPUT})
  add_dependencies(tessaro_io tessaro_codec_vector)
  install(TARGETS tessaro_codec_vector LIBRARY DESTINATION lib/tessaro)
endif()

# jxrlib (libjxr.pc carries the defines its headers need on Linux).
tessaro_more_codec(TESSARO_HAVE_JXR libjxr)

# GDCM ships a CMake package.
find_package(GDCM QUIET)
if(GDCM_FOUND)
  tessaro_codec_module(dicom dicom.cpp TESSARO_HAVE_GDCM gdcmMSFF gdcmDSED gdcmCommon)
  target_include_directories(tessaro_codec_dicom SYSTEM PRIVATE ${GDCM_INCLUDE_DIRS})
  message(STATUS "Tessaro codecs: TESSARO_HAVE_GDCM (GDCM ${GDCM_VERSION})")
else()
  message(STATUS "Tessaro codecs: GDCM not found, DICOM stays unregistered")
endif()
