#pragma once

#include "app/core/async/task.h"

#include "toolkit/method_channel.h"

#include <QString>
#include <QVariant>

namespace parvolan {

// One call to a picture channel of the host. A host error becomes CameraIOException with its
// message (else its code); a host without the channel becomes CameraIOException `missing` ("No
// camera here", "No screen here").
Task<QVariant> callPictureHost(toolkit::MethodChannel channel, QString method, QVariant arguments, QString missing);

} // namespace parvolan
