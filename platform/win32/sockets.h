// What the socket layer of this backend tells about itself, for tests.
#pragma once

namespace win32 {

// How many sockets made through the layer are open (made and not yet closed).
int OpenSocketCount();

}  // namespace win32
