// What the program does when the X server goes away (it ended, or the
// connection broke): every Xlib call on any of its connections fails from
// then on, and keys no longer matter (the server that held them is gone).
#pragma once

namespace x11_connection_lost {

// Installs, once for the process, Xlib's handler for a broken connection:
// the first thread to meet it writes one line on stderr
// ("与 X 服务器 <display> 的连接已断开，本工具退出") and ends the process
// at once with exit code 1; any other thread that meets it meanwhile waits
// for that end. Nothing else runs: the other threads are inside Xlib or
// about to call it, and running the static destructors under them (what
// Xlib's own handler does through exit) crashes. Any thread; call it before
// the connection is opened.
void end_process_on_loss();

}  // namespace x11_connection_lost
