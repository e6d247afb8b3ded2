# Qt headers are the bulk of every translation unit, so they are precompiled, and only once per
# group of alike targets: one header for the product (owned by the toolkit), one for the test
# programs (owned by the test support library, with GoogleTest on top). Only stable, widely used
# headers belong here.
# GCC takes a precompiled header into a unit that defines more macros than the header was made
# with, never fewer; each owner is the target of its group with the fewest definitions (Qt Core
# alone), so every other target, whatever Qt modules and libraries it adds, can reuse it.
# -Werror=invalid-pch turns a header that stopped fitting into a build error instead of a
# silent fall-back to compiling the headers in every unit.
set(PARVOLAN_QT_PCH
  <QByteArray> <QString> <QStringList> <QVariant> <QVariantMap> <QList> <QHash> <QMap>
  <QObject> <QPointer> <QTimer> <QDir> <QFile> <QFileInfo> <QJsonDocument> <QJsonObject>
  <QJsonArray> <QCoroTask> <functional> <memory> <optional> <vector> <string>)
set(PARVOLAN_PCH_OWNER parvolan-toolkit)
set(PARVOLAN_TEST_PCH_OWNER parvolan-test-support)
add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Werror=invalid-pch>)

# AUTOMOC gives every target a unit of its own for the meta-objects of its headers; a target
# whose headers declare none (its sources include their own moc files, or have no Q_OBJECT at
# all) gets an empty one. That empty unit still loaded the precompiled header, a second or two
# each: the test programs' header with GoogleTest, for more than fifty of them in a build. It
# is compiled without the header instead. A header that only might need moc keeps it there.
function(parvolan_skip_pch_of_empty_moc target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.h$")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
      file(STRINGS ${source} meta_object REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
      if(meta_object)
        return()
      endif()
    endif()
  endforeach()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(parvolan_use_pch target)
  parvolan_skip_pch_of_empty_moc(${target})
  if(target STREQUAL PARVOLAN_PCH_OWNER)
    target_precompile_headers(${target} PRIVATE ${PARVOLAN_QT_PCH})
  else()
    target_precompile_headers(${target} REUSE_FROM ${PARVOLAN_PCH_OWNER})
  endif()
endfunction()

# The test group's own code is compiled without optimisation in every build type: it is glue
# around the libraries under test, which keep theirs, and optimising it took a third of each test
# unit's compile time (four of the largest at line tables, -O2 -> -O0: 290 -> 191 s). The whole
# group, its header included, shares the level, since GCC refuses a precompiled header made at
# another one.
function(parvolan_use_test_pch target)
  target_compile_options(${target} PRIVATE -O0)
  parvolan_skip_pch_of_empty_moc(${target})
  if(target STREQUAL PARVOLAN_TEST_PCH_OWNER)
    target_precompile_headers(${target} PRIVATE ${PARVOLAN_QT_PCH} <gtest/gtest.h> <gmock/gmock.h>)
  else()
    target_precompile_headers(${target} REUSE_FROM ${PARVOLAN_TEST_PCH_OWNER})
  endif()
endfunction()

# The include table, cmake/deps.txt (`module: dep dep …`, one line per module folder), read once:
# the global property "PARVOLAN_DEPS <module>" lists what <module> may include besides itself.
# scripts/check-deps holds the includes to the same file, so the two walls cannot drift apart.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/deps.txt)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/deps.txt parvolan_deps_lines)
foreach(line IN LISTS parvolan_deps_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  if(line MATCHES "^[ \t]*([^: \t]+)[ \t]*:(.*)$")
    set(module ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" deps)
    separate_arguments(deps UNIX_COMMAND "${deps}")
    set_property(GLOBAL PROPERTY "PARVOLAN_DEPS ${module}" "${deps}")
    set_property(GLOBAL APPEND PROPERTY PARVOLAN_MODULES ${module})
  endif()
endforeach()

# The module of the current source folder: the longest module folder of the table that holds it.
function(parvolan_current_module out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  get_property(modules GLOBAL PROPERTY PARVOLAN_MODULES)
  set(best "")
  foreach(module IN LISTS modules)
    string(FIND "${folder}/" "${module}/" at)
    string(LENGTH "${module}" length)
    string(LENGTH "${best}" best_length)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best ${module})
    endif()
  endforeach()
  if(NOT best)
    message(FATAL_ERROR "${folder} is in no module of cmake/deps.txt")
  endif()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

# Records `target` as part of the current folder's module; the target of a module's own folder
# is what the modules that may include it link. parvolan_link_subsystems links them all.
function(parvolan_register_subsystem target)
  parvolan_current_module(module)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder STREQUAL module)
    set_property(GLOBAL PROPERTY "PARVOLAN_TARGET ${module}" ${target})
  endif()
  set_property(TARGET ${target} PROPERTY PARVOLAN_MODULE ${module})
  set_property(GLOBAL APPEND PROPERTY PARVOLAN_SUBSYSTEMS ${target})
endfunction()

# One subsystem of the application library: the sources of its folder (RECURSE: and of the
# folders below) as a static library that links exactly the subsystems its line of
# cmake/deps.txt allows, so an object that reaches past them fails to link wherever the library
# is linked alone (its tests). LINKS names libraries from outside the application library that
# its sources use; its headers show none of them, so they stay its own.
function(parvolan_subsystem name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RECURSE" "" "LINKS")
  if(arg_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(parvolan-${name} STATIC ${sources})
  target_link_libraries(parvolan-${name} PUBLIC parvolan-app-interface PRIVATE ${arg_LINKS})
  parvolan_use_pch(parvolan-${name})
  parvolan_register_subsystem(parvolan-${name})
endfunction()

# Once every subsystem is declared: each links the targets of the modules its line allows, and
# `app`, the shared library, takes every object of every one of them (nothing refers to a QML
# module's type registration, and the host reaches the library only through its entry). The
# objects go in directly rather than as whole archives, since an archive that comes again as
# another subsystem's dependency would be taken whole twice; linking the archives too brings
# their own libraries (OpenSSL, Qt PDF, …) and adds no member, every symbol being defined already.
function(parvolan_link_subsystems app)
  get_property(targets GLOBAL PROPERTY PARVOLAN_SUBSYSTEMS)
  foreach(target IN LISTS targets)
    get_property(module TARGET ${target} PROPERTY PARVOLAN_MODULE)
    get_property(deps GLOBAL PROPERTY "PARVOLAN_DEPS ${module}")
    set(linked "")
    foreach(dep IN LISTS deps)
      get_property(dep_target GLOBAL PROPERTY "PARVOLAN_TARGET ${dep}")
      if(NOT dep_target)
        message(FATAL_ERROR "cmake/deps.txt: ${module} may include ${dep}, which has no subsystem target")
      endif()
      list(APPEND linked ${dep_target})
    endforeach()
    target_link_libraries(${target} PUBLIC ${linked})
    target_sources(${app} PRIVATE $<TARGET_OBJECTS:${target}>)
    target_link_libraries(${app} PRIVATE ${target})
  endforeach()
endfunction()

# One QML module of the interface, the folder's sources and its QML files, importable as `uri`
# (`import Parvolan.Theme`). Its types register themselves through QML_ELEMENT and its
# relatives in their headers; its QML files are compiled ahead by qmlcachegen and checked by
# qmllint (target `<target>_qmllint`, all of them `all_qmllint`).
# The files live under qrc:/qt-project.org/imports/<uri as a path>/, a prefix every QML engine
# of Qt 6.4 searches, so no engine needs an import path of ours. Qt builds a module only on a
# static or shared library; every object of the static one goes into the application library
# (parvolan_link_subsystems), since nothing refers to the registration that runs when the
# library loads and a plain static link would drop it. LINKS names libraries from outside the application library only: modules reach
# each other by `import`, never by linking (each one is already in the application library).
# QML_IMPORTS names the modules of ours (by name, as given here) whose types this module's QML
# uses: their type descriptions are made first, so qmlcachegen compiles against them.
# QML_BASES names the URIs of ours whose C++ types this module's types derive from
# (`Parvolan.Screen`): the module's qmldir declares them, so the tools find the base types.
set(PARVOLAN_QML_RESOURCE_PREFIX /qt-project.org/imports)
function(parvolan_qml_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "URI" "LINKS;QML_IMPORTS;QML_BASES")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB qml_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.qml)
  add_library(parvolan-${name} STATIC ${sources})
  target_link_libraries(parvolan-${name} PUBLIC parvolan-app-interface ${arg_LINKS})
  parvolan_use_pch(parvolan-${name})
  # All modules side by side under build/qml/, where qmllint and qmlcachegen find each other.
  set(QT_QML_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml)
  qt_add_qml_module(parvolan-${name}
    URI ${arg_URI}
    VERSION 1.0
    NO_PLUGIN
    # The C++ types speak in QColor, QFont and QPointF, which QML knows from QtQuick.
    DEPENDENCIES QtQuick ${arg_QML_BASES}
    RESOURCE_PREFIX ${PARVOLAN_QML_RESOURCE_PREFIX}
    QML_FILES ${qml_files})
  # Under the sanitizers the QML is compiled to byte code only: the C++ that ahead-of-time
  # compilation makes of every binding is a tenth of that build's time, and the plain build
  # compiles and runs it already.
  if(PARVOLAN_SANITIZE)
    set_target_properties(parvolan-${name} PROPERTIES QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
  endif()
  foreach(imported IN LISTS arg_QML_IMPORTS)
    add_dependencies(parvolan-${name} parvolan-${imported}_qmltyperegistration)
  endforeach()
  parvolan_register_subsystem(parvolan-${name})
endfunction()
