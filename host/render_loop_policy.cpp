#include "host/render_loop_policy.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace parvolan {

namespace {

// What OpenGL the windows will get: the renderer string of a context made as theirs is, or
// empty where none can be made (no display, no OpenGL).
QByteArray openGlRenderer() {
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QByteArray renderer(text ? text : "");
    context.doneCurrent();
    return renderer;
}

// Mesa's rasterisers that draw on the processor (llvmpipe, softpipe, swrast), as a computer
// without a usable graphics driver (a virtual machine, a remote session) has.
bool softwareRasterizer(const QByteArray& renderer) {
    const QByteArray lower = renderer.toLower();
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (lower.contains(name))
            return true;
    return false;
}

} // namespace

bool chooseRenderLoop() {
    if (qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
        return false;
    // Another backend draws without OpenGL, so the rasteriser is not in its way.
    const QByteArray quick = qgetenv("QT_QUICK_BACKEND");
    const QByteArray rhi = qgetenv("QSG_RHI_BACKEND");
    if ((!quick.isEmpty() && quick != "rhi") || (!rhi.isEmpty() && rhi != "opengl"))
        return false;
    if (!softwareRasterizer(openGlRenderer()))
        return false;
    qputenv("QSG_RENDER_LOOP", "basic");
    return true;
}

} // namespace parvolan
