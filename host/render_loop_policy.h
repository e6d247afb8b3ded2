#pragma once

namespace parvolan {

// Picks how Qt Quick draws the program's windows, before the first one is made. Each window
// normally draws on a thread of its own; with Mesa's software rasteriser two windows drawing at
// once (the main window and a device's screen in its own window, while one opens or closes)
// corrupt the heap inside Mesa and the program dies. There every window draws on the interface
// thread instead, one after the other. A choice the user made (QSG_RENDER_LOOP, another scene
// graph backend) stands. Needs the application object; true when it chose the interface thread.
bool chooseRenderLoop();

} // namespace parvolan
