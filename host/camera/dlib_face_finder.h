#pragma once

#include "host/camera/face_finder.h"

#include <QString>

#include <memory>

namespace parvolan::camera {

// Faces by dlib's histogram-of-gradients detector, landmarks by its 68-point shape predictor
// (the model file Debian's libdlib-data installs), read the first time landmarks are asked for.
class DlibFaceFinder final : public FaceFinder {
public:
    static QString defaultModel();

    explicit DlibFaceFinder(QString model = defaultModel());
    ~DlibFaceFinder() override;

    std::vector<FoundFace> find(const QImage& picture, bool landmarks) override;

private:
    struct Dlib;
    QString m_model;
    std::unique_ptr<Dlib> m_dlib;
};

} // namespace parvolan::camera
