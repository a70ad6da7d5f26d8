#pragma once
// RAII at the xcb boundary: replies and errors are malloc'd by xcb and freed with free(); a connection
// is closed with xcb_disconnect. Only files under platform/x11 include this.

#include <cstdlib>
#include <memory>
#include <string>

#include <xcb/xcb.h>

namespace kestrova::platform {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;
using XcbError = std::unique_ptr<xcb_generic_error_t, FreeDeleter>;

struct DisconnectDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnectionPtr = std::unique_ptr<xcb_connection_t, DisconnectDeleter>;

// Fetches the reply of a request cookie: XCB_REPLY(xcb_get_geometry, conn, cookie, &error).
#define KESTROVA_XCB_REPLY(request, conn, cookie, error_out) \
  ::kestrova::platform::XcbReply<request##_reply_t>(request##_reply((conn), (cookie), (error_out)))

// "X error 8 (request 130.4)": for messages; X errors carry no text of their own.
std::string x_error_text(const xcb_generic_error_t* error);
// The same for a request on `window`, which names a window that is gone: "window 0x... does not exist".
std::string x_error_text(const xcb_generic_error_t* error, std::uint32_t window);

// A connection to $DISPLAY with its first screen, or nullptr when none answers.
struct XcbDisplay {
  XcbConnectionPtr connection;
  xcb_screen_t* screen = nullptr;  // owned by the connection's setup data
};
[[nodiscard]] XcbDisplay open_x_display();

// Round trip: every request sent so far on `c` has been processed by the server when this returns.
void x_sync(xcb_connection_t* c);

}  // namespace kestrova::platform
