#pragma once

#include <QString>

#include <optional>

namespace parvolan {

// One upload of a device's folder page as its line shows it: what is sent where, how far it
// got, and whether the user asked it to stop.
struct VelkRemoteSending {
    QString label;
    QString target;
    qint64 sent = 0;
    qint64 total = 0;
    bool stopping = false;

    // "Uploading <label> to <target>", and "  ·  <sent> of <total>" once the total is known.
    QString words() const;
    // The share sent, 0 to 1; nothing while the total is unknown (the bar then just moves).
    std::optional<double> fraction() const;
    VelkRemoteSending moved(qint64 nowSent, qint64 nowTotal) const;
    VelkRemoteSending stopped() const;
};

} // namespace parvolan
