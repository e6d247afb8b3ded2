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
