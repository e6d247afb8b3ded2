#pragma once

namespace parvolan {

class FileServerService;
class NotificationTaps;

// The sharing notification's "Copy address" stays live while no sharing screen is open: the
// taps that no feature takes are answered as that screen would, over the program's own web file
// server. An open screen answers in its place and gives the taps back when it closes.
void answerTapsWithoutScreen(NotificationTaps& taps, FileServerService& server);

} // namespace parvolan
