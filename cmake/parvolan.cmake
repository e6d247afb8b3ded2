# Qt headers are the bulk of every translation unit; one precompiled header per target keeps
# rebuilds on a 2-core machine short. Only stable, widely used headers belong here.
set(PARVOLAN_QT_PCH
  <QByteArray> <QString> <QStringList> <QVariant> <QVariantMap> <QList> <QHash> <QMap>
  <QObject> <QPointer> <QTimer> <QDir> <QFile> <QFileInfo> <QJsonDocument> <QJsonObject>
  <QJsonArray> <QCoroTask> <functional> <memory> <optional> <vector> <string>)

function(parvolan_use_pch target)
  target_precompile_headers(${target} PRIVATE ${PARVOLAN_QT_PCH})
endfunction()

# One subsystem of the application library: the sources of its folder (RECURSE: and of the
# folders below) as an object library. Object libraries put every object into the one shared
# library that links them, and each declares what it needs itself. Which folder may include
# which is checked by scripts/check-deps.
function(parvolan_subsystem name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "RECURSE" "" "LINKS")
  if(arg_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(parvolan-${name} OBJECT ${sources})
  target_link_libraries(parvolan-${name} PUBLIC parvolan-app-interface ${arg_LINKS})
  parvolan_use_pch(parvolan-${name})
  set_property(GLOBAL APPEND PROPERTY PARVOLAN_SUBSYSTEMS parvolan-${name})
endfunction()

# One QML module of the interface, the folder's sources and its QML files, importable as `uri`
# (`import Parvolan.Theme`). Its types register themselves through QML_ELEMENT and its
# relatives in their headers; its QML files are compiled ahead by qmlcachegen and checked by
# qmllint (target `<target>_qmllint`, all of them `all_qmllint`).
# The files live under qrc:/qt-project.org/imports/<uri as a path>/, a prefix every QML engine
# of Qt 6.4 searches, so no engine needs an import path of ours. Qt builds a module only on a
# static or shared library; the static one is linked whole into the application library, since
# nothing refers to the registration that runs when the library loads and a plain static link
# would drop it. LINKS names libraries from outside the application library only: modules reach
# each other by `import`, never by linking (each one is already in the application library).
# QML_IMPORTS names the modules of ours (by name, as given here) whose types this module's QML
# uses: their type descriptions are made first, so qmlcachegen compiles against them.
set(PARVOLAN_QML_RESOURCE_PREFIX /qt-project.org/imports)
function(parvolan_qml_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "URI" "LINKS;QML_IMPORTS")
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
    DEPENDENCIES QtQuick
    RESOURCE_PREFIX ${PARVOLAN_QML_RESOURCE_PREFIX}
    QML_FILES ${qml_files})
  foreach(imported IN LISTS arg_QML_IMPORTS)
    add_dependencies(parvolan-${name} parvolan-${imported}_qmltyperegistration)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PARVOLAN_SUBSYSTEMS "$<LINK_LIBRARY:WHOLE_ARCHIVE,parvolan-${name}>")
endfunction()
