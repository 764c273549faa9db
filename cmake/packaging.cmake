# Packages, built by `cmake --build <dir> --target package`: a tarball of the
# installed tree, and a Debian package laid out as Debian policy asks, with a
# compressed manual page and changelogs and the licence as its copyright
# file.  `--target dist` writes the source release.  What runs when CPack
# does is in cpack/, the Debian package's own texts in debian/.
#
# Included by the top-level CMakeLists.txt after GNUInstallDirs, the volumes
# target and its install() rules; takes VOLUMES_LINKS_STATIC, VOLUMES_EPOCH,
# VOLUMES_DEBIAN_DATE, VOLUMES_MAINTAINER and the configured volumes.1.

set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGE_CONTACT "${VOLUMES_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_FILE
    "${CMAKE_CURRENT_LIST_DIR}/debian/description")
set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
if(NOT VOLUMES_LINKS_STATIC)
  string(APPEND CPACK_SYSTEM_NAME "-shared")
endif()
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};volumes;program;/"
    "${PROJECT_BINARY_DIR};volumes;docs;/")

# The .deb is for the processor the build targets, never the host's.  Where
# Debian has no name for it, where the compiler's multiarch triplet says the
# compiler builds for another machine (a compiler set without a toolchain
# file), or where dpkg-shlibdeps could not name a cross build's libraries,
# package writes the tarball alone and says why.
function(debian_architecture out processor) # Debian's name, or ""
  string(TOLOWER "${processor}" processor)
  set(${out} "" PARENT_SCOPE)
  foreach(pair IN ITEMS
      "x86_64|amd64=amd64" "aarch64|arm64=arm64" "armv[78].*|armhf=armhf"
      "armv[45].*|armel=armel" "i[3-6]86|x86=i386"
      "ppc64le|ppc64el|powerpc64le=ppc64el" "ppc64|powerpc64=ppc64"
      "ppc|powerpc=powerpc" "s390x=s390x" "riscv64=riscv64"
      "mips64el=mips64el" "mipsel=mipsel" "loongarch64|loong64=loong64"
      "alpha=alpha" "hppa|parisc.*=hppa" "ia64=ia64" "m68k=m68k" "sh4=sh4"
      "sparc64=sparc64")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 pattern)
    if(processor MATCHES "^(${pattern})$")
      list(GET pair 1 name)
      set(${out} "${name}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()
debian_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE
    "${CMAKE_SYSTEM_PROCESSOR}")
# A multiarch triplet starts with the processor the compiler builds for.
string(REGEX REPLACE "-.*" "" compiler_processor
    "${CMAKE_LIBRARY_ARCHITECTURE}")
debian_architecture(compiler_architecture "${compiler_processor}")
set(VOLUMES_NO_DEB "")
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux"
    OR NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(VOLUMES_NO_DEB "Debian has no architecture name for this build's \
target (${CMAKE_SYSTEM_NAME}, ${CMAKE_SYSTEM_PROCESSOR})")
elseif(compiler_architecture AND
    NOT compiler_architecture STREQUAL CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(VOLUMES_NO_DEB "the compiler builds for ${CMAKE_LIBRARY_ARCHITECTURE}, \
but CMAKE_SYSTEM_PROCESSOR is ${CMAKE_SYSTEM_PROCESSOR}; to build for \
another processor, configure with a toolchain file that sets both")
  message(WARNING "No Debian package: ${VOLUMES_NO_DEB}.")
elseif(CMAKE_CROSSCOMPILING AND NOT VOLUMES_LINKS_STATIC)
  set(VOLUMES_NO_DEB "dpkg-shlibdeps cannot name the libraries of a shared \
build for another processor; link it statically (VOLUMES_STATIC=ON)")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
if(NOT VOLUMES_LINKS_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_PROPERTIES_FILE "${PROJECT_BINARY_DIR}/cpack/start.cmake")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/cpack/generator.cmake")
foreach(script start generator strip modes tarball deb-compress deb-members)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/cpack/${script}.cmake.in"
      "${PROJECT_BINARY_DIR}/cpack/${script}.cmake" @ONLY)
endforeach()
include(CPack)
# The source release is dist's, from git: CPack's would pack whatever lies in
# the tree.  Without its config file there is no package_source target.
file(REMOVE "${CPACK_SOURCE_OUTPUT_CONFIG_FILE}")

# The Debian package installs its own component: the documents under the
# names Debian gives them, which deb-compress compresses when CPack stages
# them, and the lintian overrides.
set(deb "${PROJECT_BINARY_DIR}/debian")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in"
    "${deb}/changelog.Debian" @ONLY)
file(READ "${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides" overrides)
if(VOLUMES_LINKS_STATIC)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides.static" more)
  string(APPEND overrides "${more}")
endif()
file(CONFIGURE OUTPUT "${deb}/lintian-overrides" CONTENT "${overrides}" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/volumes.1"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
    COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${PROJECT_SOURCE_DIR}/CHANGELOG.md" RENAME changelog
    DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${deb}/changelog.Debian"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" RENAME copyright
    DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${deb}/lintian-overrides" RENAME volumes
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
    COMPONENT debian EXCLUDE_FROM_ALL)

# The source release: the tracked files of the commit checked out, as git
# archive writes them, with the commit's time in commit-time.
set(dist "${PROJECT_NAME}-${PROJECT_VERSION}")
find_package(Git QUIET)
if(Git_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
  add_custom_target(dist
      COMMAND "${GIT_EXECUTABLE}" -c tar.umask=0022 archive
          --format=tar.gz --prefix=${dist}/
          --output=${PROJECT_BINARY_DIR}/${dist}.tar.gz HEAD
      BYPRODUCTS "${PROJECT_BINARY_DIR}/${dist}.tar.gz"
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      COMMENT "Writing ${dist}.tar.gz from git's HEAD" VERBATIM)
else()
  add_custom_target(dist
      COMMAND "${CMAKE_COMMAND}" -E echo
          "dist: a source release is made from a git checkout"
      COMMAND "${CMAKE_COMMAND}" -E false VERBATIM)
endif()
