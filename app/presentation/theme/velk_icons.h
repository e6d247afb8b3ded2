// Made by scripts/fonts/make-icon-font from fonts/icon-names.txt; do not edit by hand.
// The icons' characters for models that hand an icon to QML as text; QML itself uses VelkIcons.
#pragma once

#include <QString>

namespace parvolan::icons {

inline const QString add = QStringLiteral("\uE145");
inline const QString allInclusive = QStringLiteral("\uEB3D");
inline const QString apps = QStringLiteral("\uE5C3");
inline const QString arrowBack = QStringLiteral("\uE5C4");
inline const QString arrowForward = QStringLiteral("\uE5C8");
inline const QString backspace = QStringLiteral("\uE14A");
inline const QString block = QStringLiteral("\uE033");
inline const QString cable = QStringLiteral("\uEFE6");
inline const QString call = QStringLiteral("\uE0B0");
inline const QString callEnd = QStringLiteral("\uE0B1");
inline const QString callMade = QStringLiteral("\uE0B2");
inline const QString callMissed = QStringLiteral("\uE0B4");
inline const QString callReceived = QStringLiteral("\uE0B5");
inline const QString cast = QStringLiteral("\uE307");
inline const QString chat = QStringLiteral("\uE0B7");
inline const QString check = QStringLiteral("\uE5CA");
inline const QString checkBox = QStringLiteral("\uE834");
inline const QString checkCircle = QStringLiteral("\uE86C");
inline const QString chevronLeft = QStringLiteral("\uE408");
inline const QString chevronRight = QStringLiteral("\uE409");
inline const QString close = QStringLiteral("\uE14C");
inline const QString cloud = QStringLiteral("\uE2BD");
inline const QString code = QStringLiteral("\uE86F");
inline const QString computer = QStringLiteral("\uE30A");
inline const QString contacts = QStringLiteral("\uE0BA");
inline const QString contentCopy = QStringLiteral("\uE14D");
inline const QString contentPaste = QStringLiteral("\uE14F");
inline const QString contrast = QStringLiteral("\uEB37");
inline const QString darkMode = QStringLiteral("\uE51C");
inline const QString deleteIcon = QStringLiteral("\uE872");
inline const QString description = QStringLiteral("\uE873");
inline const QString devices = QStringLiteral("\uE1B1");
inline const QString dialpad = QStringLiteral("\uE0BC");
inline const QString docs = QStringLiteral("\uEA7D");
inline const QString download = QStringLiteral("\uE171");
inline const QString edit = QStringLiteral("\uE150");
inline const QString error = QStringLiteral("\uE000");
inline const QString expandMore = QStringLiteral("\uE5CF");
inline const QString explore = QStringLiteral("\uE87A");
inline const QString favorite = QStringLiteral("\uE87D");
inline const QString fiberManualRecord = QStringLiteral("\uE061");
inline const QString folder = QStringLiteral("\uE2C7");
inline const QString folderOpen = QStringLiteral("\uE2C8");
inline const QString folderZip = QStringLiteral("\uEB2C");
inline const QString forward10 = QStringLiteral("\uE056");
inline const QString hardDrive = QStringLiteral("\uF80E");
inline const QString history = QStringLiteral("\uE28E");
inline const QString home = QStringLiteral("\uE88A");
inline const QString image = QStringLiteral("\uE251");
inline const QString info = QStringLiteral("\uE88E");
inline const QString key = QStringLiteral("\uE73C");
inline const QString language = QStringLiteral("\uE894");
inline const QString lightMode = QStringLiteral("\uE518");
inline const QString link = QStringLiteral("\uE157");
inline const QString linkOff = QStringLiteral("\uE16F");
inline const QString localFireDepartment = QStringLiteral("\uEA05");
inline const QString menu = QStringLiteral("\uE5D2");
inline const QString mic = QStringLiteral("\uE029");
inline const QString micOff = QStringLiteral("\uE02B");
inline const QString mobile = QStringLiteral("\uE0D4");
inline const QString moreHoriz = QStringLiteral("\uE5D3");
inline const QString movie = QStringLiteral("\uE02C");
inline const QString musicNote = QStringLiteral("\uE3A1");
inline const QString notifications = QStringLiteral("\uE7F4");
inline const QString openInFull = QStringLiteral("\uF1CE");
inline const QString openInNew = QStringLiteral("\uE895");
inline const QString pause = QStringLiteral("\uE034");
inline const QString photoCamera = QStringLiteral("\uE3B0");
inline const QString playArrow = QStringLiteral("\uE037");
inline const QString pushPin = QStringLiteral("\uF10D");
inline const QString qrCodeScanner = QStringLiteral("\uF206");
inline const QString radar = QStringLiteral("\uF04E");
inline const QString remove = QStringLiteral("\uE15B");
inline const QString replay10 = QStringLiteral("\uE059");
inline const QString reply = QStringLiteral("\uE15E");
inline const QString schedule = QStringLiteral("\uE192");
inline const QString search = QStringLiteral("\uE8B6");
inline const QString send = QStringLiteral("\uE163");
inline const QString settings = QStringLiteral("\uE8B8");
inline const QString share = QStringLiteral("\uE80D");
inline const QString simCard = QStringLiteral("\uE32B");
inline const QString skipNext = QStringLiteral("\uE044");
inline const QString skipPrevious = QStringLiteral("\uE045");
inline const QString star = QStringLiteral("\uE838");
inline const QString stop = QStringLiteral("\uE047");
inline const QString swapVert = QStringLiteral("\uE0C3");
inline const QString sync = QStringLiteral("\uE627");
inline const QString syncAlt = QStringLiteral("\uEA18");
inline const QString upload = QStringLiteral("\uE2C6");
inline const QString verifiedUser = QStringLiteral("\uE8E8");
inline const QString videocam = QStringLiteral("\uE04B");
inline const QString visibility = QStringLiteral("\uE417");
inline const QString visibilityOff = QStringLiteral("\uE8F5");
inline const QString volumeOff = QStringLiteral("\uE04F");
inline const QString volumeUp = QStringLiteral("\uE050");
inline const QString warning = QStringLiteral("\uE002");
inline const QString wifi = QStringLiteral("\uE63E");
inline const QString wifiOff = QStringLiteral("\uE648");

} // namespace parvolan::icons
