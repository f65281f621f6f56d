# cmake --install: the core library, the run entry's header, the generated FlatBuffers headers
# and the schema they come from, the worker program, a CMake package (find_package(quorvenal-worker)
# gives quorvenal::worker-core) and a pkg-config file (quorvenal-worker).
include(CMakePackageConfigHelpers)

set(QUORVENAL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/quorvenal-worker)
set(QUORVENAL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/quorvenal-worker)

install(TARGETS quorvenal-worker-core EXPORT quorvenal-worker-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS quorvenal-worker RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/core/Run.hpp DESTINATION ${QUORVENAL_INSTALL_INCLUDEDIR}/core)
install(FILES ${QUORVENAL_GENERATED_HEADERS} DESTINATION ${QUORVENAL_INSTALL_INCLUDEDIR}/FBS)
install(FILES ${QUORVENAL_SCHEMAS} DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvenal-worker/schema)

install(EXPORT quorvenal-worker-targets
  NAMESPACE quorvenal::
  FILE quorvenal-worker-targets.cmake
  DESTINATION ${QUORVENAL_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/quorvenal-worker-config.cmake.in
  ${PROJECT_BINARY_DIR}/quorvenal-worker-config.cmake
  INSTALL_DESTINATION ${QUORVENAL_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/quorvenal-worker-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/quorvenal-worker-config.cmake
  ${PROJECT_BINARY_DIR}/quorvenal-worker-config-version.cmake
  DESTINATION ${QUORVENAL_INSTALL_CMAKEDIR})

# The pkg-config file finds its prefix from where it lies, so the tree can be installed anywhere
# (cmake --install --prefix).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QUORVENAL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH QUORVENAL_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  set(QUORVENAL_PC_PREFIX "\${pcfiledir}/${QUORVENAL_PC_TO_PREFIX}")
endif()
list(JOIN QUORVENAL_SANITIZER_FLAGS " " QUORVENAL_PC_EXTRA_LIBS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvenal-worker.pc.in
  ${PROJECT_BINARY_DIR}/quorvenal-worker.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvenal-worker.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
