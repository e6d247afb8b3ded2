#pragma once

namespace parvolan {

class DeviceHub;
class VelkToasts;

// For the two-host end-to-end test only. No screen of this program writes to another device's
// files yet, so the test that restricts a device to viewing cannot make that device write
// through the interface. With PARVOLAN_TEST_WRITE_TRIGGER naming a file, each time that file
// appears it is removed and this program asks every connected device to make a folder, then
// shows how each answered in a toast in `toasts`. Without the variable nothing is installed.
// Built only into the end-to-end tests' copy of the program (parvolan-e2e), never the one a
// user runs.
void installTestWriteHook(DeviceHub& hub, VelkToasts& toasts);

} // namespace parvolan
