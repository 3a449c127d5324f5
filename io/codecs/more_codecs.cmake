# Libraries of the codecs registered by more_codecs.cpp; included by io/CMakeLists.txt with the
# target tessaro_io defined (its sources glob codecs/*.cpp). Each library found adds a
# TESSARO_HAVE_* definition (public, so tests and fuzzers see it); a missing one leaves its
# formats unregistered.
find_package(PkgConfig REQUIRED)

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
tessaro_more_codec(TESSARO_HAVE_LIBRAW libraw_r)
tessaro_more_codec(TESSARO_HAVE_WEBP libwebp libwebpdemux)
tessaro_more_codec(TESSARO_HAVE_HEIF libheif)
tessaro_more_codec(TESSARO_HAVE_CAIRO cairo cairo-ps cairo-pdf cairo-svg)
tessaro_more_codec(TESSARO_HAVE_WMF libwmf)

# jxrlib (libjxr.pc carries the defines its headers need on Linux).
tessaro_more_codec(TESSARO_HAVE_JXR libjxr)

# GDCM ships a CMake package.
find_package(GDCM QUIET)
if(GDCM_FOUND)
  target_include_directories(tessaro_io SYSTEM PRIVATE ${GDCM_INCLUDE_DIRS})
  target_link_libraries(tessaro_io PRIVATE gdcmMSFF gdcmDSED gdcmCommon)
  target_compile_definitions(tessaro_io PUBLIC TESSARO_HAVE_GDCM=1)
  message(STATUS "Tessaro codecs: TESSARO_HAVE_GDCM (GDCM ${GDCM_VERSION})")
else()
  message(STATUS "Tessaro codecs: GDCM not found, DICOM stays unregistered")
endif()
