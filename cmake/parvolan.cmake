# Qt headers are the bulk of every translation unit; one precompiled header per target keeps
# rebuilds on a 2-core machine short. Only stable, widely used headers belong here.
set(PARVOLAN_QT_PCH
  <QByteArray> <QString> <QStringList> <QVariant> <QVariantMap> <QList> <QHash> <QMap>
  <QObject> <QPointer> <QTimer> <QDir> <QFile> <QFileInfo> <QJsonDocument> <QJsonObject>
  <QJsonArray> <QCoroTask> <functional> <memory> <optional> <vector> <string>)

function(parvolan_use_pch target)
  target_precompile_headers(${target} PRIVATE ${PARVOLAN_QT_PCH})
endfunction()
