# The header-only libraries of the build machine that the Windows build uses (nlohmann-json and
# stb_image_write), staged one directory each, so the cross-compiler sees no other host header.
set(ZORBINAX_STAGED_INCLUDE ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ZORBINAX_STAGED_INCLUDE})
foreach(library nlohmann stb)
  if(NOT EXISTS /usr/include/${library})
    message(FATAL_ERROR "/usr/include/${library} is missing (scripts/bootstrap installs it)")
  endif()
  file(CREATE_LINK /usr/include/${library} ${ZORBINAX_STAGED_INCLUDE}/${library} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
                           ${ZORBINAX_STAGED_INCLUDE})
add_library(zorbinax_stb INTERFACE)
target_include_directories(zorbinax_stb SYSTEM INTERFACE ${ZORBINAX_STAGED_INCLUDE})
