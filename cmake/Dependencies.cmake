# Third-party libraries, all from Debian's -dev packages. Each lookup fails with the name of the
# package to install, so a newcomer knows what is missing.
find_package(PkgConfig QUIET)
find_package(Threads REQUIRED)

macro(korvex_require found what package)
    if(NOT ${found})
        message(FATAL_ERROR "${what} not found: install the Debian package ${package} (apt-get install ${package})")
    endif()
endmacro()

find_package(ZLIB)
korvex_require(ZLIB_FOUND "zlib" zlib1g-dev)

find_package(JPEG)
korvex_require(JPEG_FOUND "libjpeg" libjpeg62-turbo-dev)

find_package(PNG)
korvex_require(PNG_FOUND "libpng" libpng-dev)

find_package(LibXml2)
korvex_require(LibXml2_FOUND "libxml2" libxml2-dev)

if(PkgConfig_FOUND)
    pkg_check_modules(MINIZIP IMPORTED_TARGET minizip)
endif()
korvex_require(MINIZIP_FOUND "minizip" libminizip-dev)

find_package(nlohmann_json 3.10 QUIET)
korvex_require(nlohmann_json_FOUND "nlohmann-json" nlohmann-json3-dev)

add_library(korvex_deps INTERFACE)
target_link_libraries(korvex_deps INTERFACE
    ZLIB::ZLIB JPEG::JPEG PNG::PNG LibXml2::LibXml2 PkgConfig::MINIZIP nlohmann_json::nlohmann_json Threads::Threads)
