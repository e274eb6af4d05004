# What Talven delivers to a system: the programs, their manual pages, the
# embeddable library with its header and CMake package, and the Debian
# packages that split them as Debian splits a library.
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
#     PREFIX/share/doc/talven/  (README.md, LICENSE, the example programs)
#   cpack --config BUILD/CPackConfig.cmake -B OUT
#     three packages of the same files under /usr (see below)
#
# Every rule names its component; a component is a Debian package, or a
# part of one:
#
#   component     package        what
#   programs      talven         the programs, their manual pages, README.md
#   library       libtalven0.1   the shared library under its soname (the
#                                package is named after it, as Debian names
#                                a library package)
#   development   libtalven-dev  headers, libtalven.a, the libtalven.so link,
#                                the pkg-config file, the CMake package
#   *_debian      each of the    the package's copyright and changelog.gz in
#                 three          its own share/doc/PACKAGE; the examples in
#                                libtalven-dev's
#   plain_docs    (none)         LICENSE and the examples in share/doc/talven
#
# The *_debian components are left out of a plain `cmake --install`
# (EXCLUDE_FROM_ALL) and plain_docs is left out of the packages: Debian
# keeps the licence in each package's copyright file and the documentation
# under each package's own name, a plain install keeps it all in one folder.
# A rule that names no component goes to the programs, so that a program
# added later reaches the talven package without a word here.
#
# Included from the top CMakeLists.txt after the library and the programs
# are defined; the library target is installed as it is.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME programs)
set(talven_doc_dir ${CMAKE_INSTALL_DATADIR}/doc)

# Manual pages, gzipped as Debian keeps them (-n: no name or time stamp, so
# the same page gives the same bytes): the pages of talven and untalven,
# and tlv's.
set(talven_man_pages)
foreach(page talven.1 untalven.1 tlv.1)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/man/${page})
    if(NOT EXISTS ${source})
        continue()
    endif()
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

install(TARGETS talven untalven tlv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES ${talven_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
install(FILES README.md DESTINATION ${talven_doc_dir}/talven COMPONENT programs)

# untlv and tlvcat: links to tlv, which acts by the name it is called by;
# their manual page is tlv's. The links are made in the build tree and
# installed as they are, so that the Debian package holds them too.
set(talven_links ${CMAKE_CURRENT_BINARY_DIR}/links)
file(MAKE_DIRECTORY ${talven_links})
foreach(alias untlv tlvcat)
    file(CREATE_LINK tlv ${talven_links}/${alias} SYMBOLIC)
    file(CREATE_LINK tlv.1.gz ${talven_links}/${alias}.1.gz SYMBOLIC)
    install(FILES ${talven_links}/${alias} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
    install(FILES ${talven_links}/${alias}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endforeach()
# The magic(5) fragment by which file(1) knows a framed file.
install(FILES packaging/talven.magic DESTINATION ${CMAKE_INSTALL_DATADIR}/talven COMPONENT programs)

# The shared library under its soname in its own package, the link that
# programs are linked through with the development files.
install(TARGETS talven_shared talven_library EXPORT talvenTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/talven/talven.h include/talven/talven.hpp
              ${CMAKE_CURRENT_BINARY_DIR}/include/talven/talven_version.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/talven COMPONENT development)

# The pkg-config file finds the prefix from its own place, so that it is
# right wherever `cmake --install --prefix` puts the tree.
file(RELATIVE_PATH talven_pc_to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" talven_pc_to_prefix "${talven_pc_to_prefix}")
configure_file(packaging/talven.pc.in ${CMAKE_CURRENT_BINARY_DIR}/talven.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/talven.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

set(talven_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/talven)
install(EXPORT talvenTargets NAMESPACE talven:: DESTINATION ${talven_cmake_dir} COMPONENT development)
configure_package_config_file(packaging/talvenConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/talvenConfig.cmake
    INSTALL_DESTINATION ${talven_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/talvenConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/talvenConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/talvenConfigVersion.cmake
    DESTINATION ${talven_cmake_dir} COMPONENT development)

# The documentation of a plain install, all in share/doc/talven.
set(talven_examples examples/roundtrip_example.cpp examples/stream_example.c)
install(FILES LICENSE DESTINATION ${talven_doc_dir}/talven COMPONENT plain_docs)
install(FILES ${talven_examples} DESTINATION ${talven_doc_dir}/talven/examples COMPONENT plain_docs)

# The Debian packages: one command builds all three,
#   cpack --config BUILD/CPackConfig.cmake -B OUT
# Their dependencies on libc6, libstdc++6 and libgcc-s1 are read off their
# programs and libraries by dpkg-shlibdeps; a package whose files are linked
# with libtalven.so.0.1 would get its dependency on libtalven0.1 the same
# way, from the shlibs file that the library package carries. talven's
# programs embed the library (they use its internals) and need no package
# of it; libtalven-dev depends on libtalven0.1 at the same version, since
# its libtalven.so link points into it.
set(talven_deb_programs talven)
set(talven_deb_library libtalven${talven_soversion})
set(talven_deb_development libtalven-dev)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talven)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Talven developers <talven@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs programs_debian library library_debian development development_debian)

# Each package's copyright file (machine-readable, its licence text taken
# from LICENSE: the permission and the disclaimer, each line indented and an
# empty line written " .") and the one changelog of the three, gzipped.
file(READ LICENSE talven_licence)
string(REGEX REPLACE "^.*Copyright [^\n]*\n\n" "" talven_licence "${talven_licence}")
string(STRIP "${talven_licence}" talven_licence)
string(REPLACE "\n\n" "\n.\n" talven_licence "${talven_licence}")
string(REPLACE "\n" "\n " talven_licence_paragraph " ${talven_licence}")
configure_file(packaging/debian/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)
set(talven_changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${talven_changelog}
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog > ${talven_changelog}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/changelog
    COMMENT "Packing the Debian changelog"
    VERBATIM)
add_custom_target(talven_debian_changelog ALL DEPENDS ${talven_changelog})

foreach(part programs library development)
    set(package ${talven_deb_${part}})
    string(TOUPPER ${part} PART)
    set(CPACK_COMPONENT_${PART}_GROUP ${part})
    set(CPACK_COMPONENT_${PART}_DEBIAN_GROUP ${part})
    set(CPACK_DEBIAN_${PART}_PACKAGE_NAME ${package})
    set(CPACK_DEBIAN_${PART}_FILE_NAME DEB-DEFAULT)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright ${talven_changelog}
        DESTINATION ${talven_doc_dir}/${package} COMPONENT ${part}_debian EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${talven_examples}
    DESTINATION ${talven_doc_dir}/${talven_deb_development}/examples COMPONENT development_debian EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
    "file compressor with an adaptive context model
talven compresses one file with a finite-context model of orders -1 to 7
driving a 16-bit arithmetic coder; untalven restores it exactly and
refuses any file that talven could not have written. The compressed file
records no order: untalven must be given the order again, or find it with
-o auto.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The library package carries a shlibs file for the packages built on it
# (they need this version of libtalven0.1 or a later one), and the trigger
# that has the loader's cache rebuilt once dpkg is done. (CPack's own
# postinst and postrm call ldconfig besides, which the trigger makes
# redundant but does no harm.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "compression library with an adaptive context model
The shared library of Talven: compresses and restores buffers, callbacks
and incremental streams with a finite-context model of orders -1 to 7
driving a 16-bit arithmetic coder, in the format of the talven program.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${talven_deb_library} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "compression library with an adaptive context model (development files)
The C header talven.h with its C++ layer talven.hpp, the static library,
the pkg-config file and the CMake package for programs that embed Talven's
compressor, with two example programs.")
include(CPack)
