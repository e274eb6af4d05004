# What Talven delivers to a system: the programs, their manual pages, the
# embeddable library with its header and CMake package, and the Debian
# package that holds all of it.
#
#   cmake --install BUILD [--prefix PREFIX]
#     PREFIX/bin/talven, PREFIX/bin/untalven, PREFIX/bin/tlv (and the links
#       untlv and tlvcat to it)
#     PREFIX/share/man/man1/talven.1.gz, untalven.1.gz, tlv.1.gz (and the
#       links untlv.1.gz and tlvcat.1.gz to it)
#     PREFIX/share/talven/talven.magic  (file(1)'s magic for tlv's frames)
#     PREFIX/lib/libtalven.so (and its soname link), PREFIX/lib/libtalven.a
#     PREFIX/include/talven/talven.h, talven_version.h, talven.hpp
#     PREFIX/lib/pkgconfig/talven.pc  (pkg-config --cflags --libs talven)
#     PREFIX/lib/cmake/talven/  (find_package(talven) -> talven::talven,
#                                the shared library, and talven::talven_static)
#     PREFIX/share/doc/talven/  (README.md, the example program)
#   cd BUILD && cpack -G DEB
#     talven_VERSION_ARCH.deb, the same files under /usr
#
# Included from the top CMakeLists.txt after the library and the programs
# are defined; the library target is installed as it is.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Manual pages, gzipped as Debian keeps them (-n: no name or time stamp, so
# the same page gives the same bytes).
set(talven_man_pages)
foreach(page talven.1 untalven.1 tlv.1)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/man/${page})
    set(packed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${packed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMAND gzip -9 -n -c ${source} > ${packed}
        DEPENDS ${source}
        COMMENT "Packing the manual page ${page}"
        VERBATIM)
    list(APPEND talven_man_pages ${packed})
endforeach()
add_custom_target(talven_man_pages ALL DEPENDS ${talven_man_pages})

install(TARGETS talven untalven tlv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${talven_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# untlv and tlvcat: links to tlv, which acts by the name it is called by;
# their manual page is tlv's.
foreach(alias untlv tlvcat)
    install(CODE "file(CREATE_LINK tlv \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${alias}\" SYMBOLIC)")
    install(CODE "file(CREATE_LINK tlv.1.gz \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/${alias}.1.gz\" SYMBOLIC)")
endforeach()
install(FILES packaging/talven.magic DESTINATION ${CMAKE_INSTALL_DATADIR}/talven)
install(TARGETS talven_shared talven_library EXPORT talvenTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/talven/talven.h include/talven/talven.hpp
              ${CMAKE_CURRENT_BINARY_DIR}/include/talven/talven_version.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/talven)

# The pkg-config file finds the prefix from its own place, so that it is
# right wherever `cmake --install --prefix` puts the tree.
file(RELATIVE_PATH talven_pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" talven_pc_to_prefix "${talven_pc_to_prefix}")
configure_file(packaging/talven.pc.in ${CMAKE_CURRENT_BINARY_DIR}/talven.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/talven.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/roundtrip_example.cpp examples/stream_example.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(talven_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/talven)
install(EXPORT talvenTargets NAMESPACE talven:: DESTINATION ${talven_cmake_dir})
configure_package_config_file(packaging/talvenConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/talvenConfig.cmake
    INSTALL_DESTINATION ${talven_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/talvenConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/talvenConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/talvenConfigVersion.cmake
    DESTINATION ${talven_cmake_dir})

# The Debian package. Its dependencies (libc6, libstdc++6, libgcc-s1) are
# read off the programs by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talven)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Talven developers <talven@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file compressor with an adaptive context model")
# The extended description; the summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "talven compresses one file with a finite-context model of orders -1 to 7
driving a 16-bit arithmetic coder; untalven restores it exactly and
refuses any file that talven could not have written. The compressed file
records no order: untalven must be given the order again, or find it with
-o auto. Also holds the shared and static library, its C header and
pkg-config file for programs that embed the compressor.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package holds a shared library: a shlibs file for the programs that
# link it, and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
