/*
 * Reads window properties, finds and maps the desktop window, and copies the root picture, all
 * through xcb. The public functions intern the atom table, send requests in batches and then
 * collect the replies, so a list of windows does not cost a round trip for each property. Replies
 * are held by XcbReply, and the views made by words() and bytes() point into them, so a reply must
 * outlive its view. A failed or absent reply becomes an empty value, which lets a window vanish
 * halfway through a call without special handling.
 */
#include "platform/x11/ewmh.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include "platform/x11/xcb_ptr.h"

namespace kestrova::platform {
namespace {

// The values index both kAtomNames and Atoms, so an entry added here needs its name at the same
// place there: WmPid is 7, and kAtomNames[7] is "_NET_WM_PID". AtomCount stays last because it
// sizes both arrays.
enum Atom : std::size_t {
  ClientList,
  ClientListStacking,
  CurrentDesktop,
  WmState,
  WmStateHidden,
  WmWindowType,
  WmDesktop,
  WmPid,
  WmName,
  Utf8String,
  FrameExtents,
  GtkFrameExtents,
  RootPixmap,
  EsetrootPixmap,
  TypeDesktop,
  TypeDock,
  TypeNormal,
  TypeDialog,
  TypeToolbar,
  TypeMenu,
  TypeUtility,
  TypeSplash,
  TypeDropdownMenu,
  TypePopupMenu,
  TypeTooltip,
  TypeNotification,
  TypeCombo,
  TypeDnd,
  AtomCount
};

// Same order as Atom. A name too many does not compile, but a missing one only leaves an empty
// string at the end.
constexpr std::array<std::string_view, AtomCount> kAtomNames = {
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_DESKTOP",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_FRAME_EXTENTS",
    "_GTK_FRAME_EXTENTS",
    "_XROOTPMAP_ID",
    "ESETROOT_PMAP_ID",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
};

using Atoms = std::array<xcb_atom_t, AtomCount>;

// Sends all the requests before it waits for the first reply, so the table costs about one round
// trip instead of one per name. An atom whose reply fails stays XCB_ATOM_NONE.
Atoms intern_atoms(xcb_connection_t* c) {
  std::array<xcb_intern_atom_cookie_t, AtomCount> cookies;
  for (std::size_t i = 0; i < AtomCount; ++i) {
    // The 0 is only_if_exists: an atom no client has used yet is created rather than reported as
    // none.
    cookies[i] = xcb_intern_atom(c, 0, kAtomNames[i].size(), kAtomNames[i].data());
  }
  Atoms atoms{};
  for (std::size_t i = 0; i < AtomCount; ++i) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  return atoms;
}

// The protocol counts this limit in 32-bit units: 1 << 20 of them are 4 MiB. A longer value is cut
// there.
constexpr std::uint32_t kMaxPropertyWords = 1u << 20;

// Only sends; the cookie must go to property_reply once. Any type is accepted, so the readers have
// to check format and type themselves.
xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  return xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxPropertyWords);
}

// Waits for the reply. Errors, such as a window that has been destroyed, are dropped and come back
// as null, like a property that is not set, so callers need a single check.
XcbReply<xcb_get_property_reply_t> property_reply(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  if (reply && reply->type == XCB_ATOM_NONE) reply.reset();  // the property is not set
  return reply;
}

// The 32-bit values of a property (CARDINAL, WINDOW, ATOM, PIXMAP lists).
std::span<const std::uint32_t> words(const xcb_get_property_reply_t* reply) {
  // A value in another format would be misread as 32-bit items, so it counts as empty.
  if (!reply || reply->format != 32) return {};
  // xcb gives the length in bytes: 16 bytes make 4 values.
  return {static_cast<const std::uint32_t*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4};
}

// The text of an 8-bit property. It has no terminating zero, so its length must travel with it;
// the view is valid only while the reply lives.
std::string_view bytes(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

// Latin-1 codes equal the first 256 Unicode code points, so each byte from 0x80 up becomes two
// UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The loop variable must be
// unsigned, or such bytes would be negative and pass the ASCII test.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (unsigned char ch : text) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

bool contains(std::span<const std::uint32_t> list, xcb_atom_t atom) {
  // An atom that could not be interned is XCB_ATOM_NONE and must match nothing, even a zero in the
  // list.
  return atom != XCB_ATOM_NONE && std::find(list.begin(), list.end(), atom) != list.end();
}

// Types missing from the atom table are passed over: a list of an unknown type, then utility, then
// normal gives Tool, because utility comes before normal.
WindowRole role_of(std::span<const std::uint32_t> types, const Atoms& a) {
  // The list is in order of preference: the first type we know decides.
  for (std::uint32_t type : types) {
    if (type == a[TypeNormal] || type == a[TypeDialog]) return WindowRole::Application;
    if (type == a[TypeDesktop] || type == a[TypeDock]) return WindowRole::DesktopShell;
    for (Atom tool : {TypeToolbar, TypeMenu, TypeUtility, TypeSplash, TypeDropdownMenu, TypePopupMenu,
                      TypeTooltip, TypeNotification, TypeCombo, TypeDnd}) {
      if (type == a[tool]) return WindowRole::Tool;
    }
  }
  // Reached for an empty list as well as for one with unknown types only.
  return WindowRole::Application;
}

// Left, right, top, bottom, as both extents properties store them.
struct Extents {
  std::int32_t left = 0, right = 0, top = 0, bottom = 0;
};
// An absent or short property gives zero on every side, so frame_of can add and subtract without
// asking whether it was set.
Extents extents_of(const xcb_get_property_reply_t* reply) {
  auto w = words(reply);
  if (w.size() < 4) return {};
  return {static_cast<std::int32_t>(w[0]), static_cast<std::int32_t>(w[1]), static_cast<std::int32_t>(w[2]),
          static_cast<std::int32_t>(w[3])};
}

// The client area in root coordinates, grown by the manager's decorations and shrunk by the client's own
// shadow margins. Nothing when the geometry could not be read.
std::optional<ScreenRect> frame_of(const xcb_get_geometry_reply_t* geometry,
                                   const xcb_translate_coordinates_reply_t* origin,
                                   const xcb_get_property_reply_t* frame_extents,
                                   const xcb_get_property_reply_t* gtk_extents) {
  // The extents may be missing, but without size and position there is no frame to compute.
  if (!geometry || !origin) return std::nullopt;
  Extents decorations = extents_of(frame_extents);
  Extents shadows = extents_of(gtk_extents);
  std::int32_t border = geometry->border_width;
  // The translated origin is the corner of the client area inside the X border, so the border is
  // added on every side. With origin (100, 130), size 800 × 600, no border and decorations of 4
  // left, 4 right, 30 top and 4 bottom, the frame is (96, 100) to (904, 734).
  std::int32_t left = origin->dst_x - border;
  std::int32_t top = origin->dst_y - border;
  std::int32_t right = origin->dst_x + geometry->width + border;
  std::int32_t bottom = origin->dst_y + geometry->height + border;
  // Shadow margins are part of the client's own window, hence the opposite signs: a window at (80,
  // 80) of 840 × 640 with margins of 20 shows from (100, 100) to (900, 700).
  return ScreenRect{left - decorations.left + shadows.left, top - decorations.top + shadows.top,
                    right + decorations.right - shadows.right, bottom + decorations.bottom - shadows.bottom};
}

// Requests for one window, all sent before any reply is read.
struct WindowQueries {
  // Each cookie is redeemed once, by read_window, on the connection that sent it. The order of the
  // fields is the order of the initialisers in ask_window.
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  xcb_get_property_cookie_t state, type, desktop, pid, net_name, name, frame_extents, gtk_extents;
  std::optional<xcb_res_query_client_ids_cookie_t> client_pid;  // when the server has X-Resource
};

// Many programs (Xt, Motif, Java, Wine) set no _NET_WM_PID; the X-Resource extension then names the
// process of the client that created the window, when that client is local.
std::optional<xcb_res_query_client_ids_cookie_t> ask_client_pid(xcb_connection_t* c, xcb_window_t w) {
  // The first call on a connection waits for the server; later ones are answered from xcb's cache.
  // The cache owns the result, so it must not be freed here.
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
  if (!res || !res->present) return std::nullopt;
  // Any resource of a client identifies it, so the window's own id is enough to ask for its
  // process.
  xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  return xcb_res_query_client_ids(c, 1, &spec);
}

// Returns 0 when the extension is absent, the request failed or no entry carries a process id, the
// same value read_window takes for an unknown pid.
std::uint32_t client_pid_reply(xcb_connection_t* c, std::optional<xcb_res_query_client_ids_cookie_t> cookie) {
  if (!cookie) return 0;
  XcbReply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(c, *cookie, nullptr));
  if (!reply) return 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
       xcb_res_client_id_value_next(&it)) {
    // The length is in bytes, so at least 4 are needed before the 32-bit value may be read.
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && it.data->length >= 4)
      return *xcb_res_client_id_value_value(it.data);
  }
  return 0;
}

// Sends every request for one window without waiting for their replies. The property cookies share
// one type, so two swapped lines would still compile and put one property's value into another's
// field. Translating (0, 0) of the window into the root gives its client origin.
WindowQueries ask_window(xcb_connection_t* c, xcb_window_t root, const Atoms& a, xcb_window_t w) {
  return {xcb_get_window_attributes(c, w),
          xcb_get_geometry(c, w),
          xcb_translate_coordinates(c, w, root, 0, 0),
          ask_property(c, w, a[WmState]),
          ask_property(c, w, a[WmWindowType]),
          ask_property(c, w, a[WmDesktop]),
          ask_property(c, w, a[WmPid]),
          ask_property(c, w, a[WmName]),
          ask_property(c, w, XCB_ATOM_WM_NAME),
          ask_property(c, w, a[FrameExtents]),
          ask_property(c, w, a[GtkFrameExtents]),
          ask_client_pid(c, w)};
}

// Turns the replies to ask_window into a ClientWindow. All cookies are redeemed before anything is
// decoded, so no reply stays queued in the connection. A window destroyed in the meantime still
// yields an entry, with its id but not viewable and without a frame.
ClientWindow read_window(xcb_connection_t* c, const Atoms& a, xcb_window_t w, const WindowQueries& q,
                         std::optional<std::uint32_t> current_desktop) {
  ClientWindow out;
  out.id = w;
  XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, q.attributes, nullptr));
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, q.geometry, nullptr));
  XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, q.origin, nullptr));
  auto state = property_reply(c, q.state);
  auto type = property_reply(c, q.type);
  auto desktop = property_reply(c, q.desktop);
  auto pid = property_reply(c, q.pid);
  auto net_name = property_reply(c, q.net_name);
  auto name = property_reply(c, q.name);
  auto frame_extents = property_reply(c, q.frame_extents);
  auto gtk_extents = property_reply(c, q.gtk_extents);
  const std::uint32_t client_pid = client_pid_reply(c, q.client_pid);

  out.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  out.minimised = contains(words(state.get()), a[WmStateHidden]);
  out.role = role_of(words(type.get()), a);
  // Both desktops must be known. With desktop 1 current, a window on 0 is elsewhere; if either
  // value is missing, the flag stays false.
  if (auto d = words(desktop.get()); !d.empty() && current_desktop) {
    out.on_other_desktop = d[0] != 0xFFFFFFFF && d[0] != *current_desktop;  // all ones: every desktop
  }
  out.frame = frame_of(geometry.get(), origin.get(), frame_extents.get(), gtk_extents.get());
  if (auto p = words(pid.get()); !p.empty()) out.pid = p[0];
  // A _NET_WM_PID of 0 names no process, so it falls back just as an absent one does.
  if (out.pid == 0) out.pid = client_pid;
  // An empty _NET_WM_NAME, or one of another type, does not hide a usable WM_NAME.
  if (net_name && net_name->type == a[Utf8String] && !bytes(net_name.get()).empty()) {
    out.title = bytes(net_name.get());
  } else if (name && name->type == XCB_ATOM_STRING) {
    out.title = latin1_to_utf8(bytes(name.get()));
  } else if (name) {
    out.title = bytes(name.get());  // COMPOUND_TEXT and others: their ASCII part is right
  }
  return out;
}

// Waits for its own round trip. An unset property gives nothing, which callers can tell from a
// stored 0.
std::optional<std::uint32_t> root_cardinal(xcb_connection_t* c, xcb_window_t root, xcb_atom_t property) {
  auto reply = property_reply(c, ask_property(c, root, property));
  auto w = words(reply.get());
  if (w.empty()) return std::nullopt;
  return w[0];
}

std::vector<xcb_window_t> root_window_list(xcb_connection_t* c, xcb_window_t root, xcb_atom_t property) {
  auto reply = property_reply(c, ask_property(c, root, property));
  auto w = words(reply.get());
  // Copied out, because the span points into a reply that is freed on return.
  return {w.begin(), w.end()};
}

// The children of each of `parents`, all queries sent first.
std::vector<xcb_window_t> children_of(xcb_connection_t* c, const std::vector<xcb_window_t>& parents) {
  std::vector<xcb_query_tree_cookie_t> cookies;
  cookies.reserve(parents.size());
  for (xcb_window_t p : parents) cookies.push_back(xcb_query_tree(c, p));
  std::vector<xcb_window_t> children;
  for (auto cookie : cookies) {
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookie, nullptr));
    // A parent destroyed since its id was read has no children to add; the others still count.
    if (!tree) continue;
    auto* first = xcb_query_tree_children(tree.get());
    children.insert(children.end(), first, first + xcb_query_tree_children_length(tree.get()));
  }
  return children;
}

// Returns the earliest candidate whose type list contains the desktop type, at any position in
// that list. The property requests all go out first, so many candidates cost little more than one.
std::optional<xcb_window_t> first_desktop_window(xcb_connection_t* c, const Atoms& a,
                                                 const std::vector<xcb_window_t>& candidates) {
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(candidates.size());
  for (xcb_window_t w : candidates) cookies.push_back(ask_property(c, w, a[WmWindowType]));
  std::optional<xcb_window_t> found;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto reply = property_reply(c, cookies[i]);  // every reply is read, so none is left behind
    if (!found && contains(words(reply.get()), a[TypeDesktop])) found = candidates[i];
  }
  return found;
}

}  // namespace

// Works in two passes: queries[i] holds the cookies for stacking[i], and the second pass must use
// the same index. The current desktop is read once beforehand, so all windows are compared with
// the same value.
std::vector<ClientWindow> list_client_windows() {
  XcbDisplay display = open_x_display();
  if (!display.connection) return {};
  xcb_connection_t* c = display.connection.get();
  const xcb_window_t root = display.screen->root;
  Atoms atoms = intern_atoms(c);
  auto stacking = root_window_list(c, root, atoms[ClientListStacking]);  // bottom to top
  // Callers expect the topmost window first.
  std::reverse(stacking.begin(), stacking.end());
  auto current_desktop = root_cardinal(c, root, atoms[CurrentDesktop]);

  std::vector<WindowQueries> queries;
  queries.reserve(stacking.size());
  for (xcb_window_t w : stacking) queries.push_back(ask_window(c, root, atoms, w));
  std::vector<ClientWindow> windows;
  windows.reserve(stacking.size());
  for (std::size_t i = 0; i < stacking.size(); ++i) {
    windows.push_back(read_window(c, atoms, stacking[i], queries[i], current_desktop));
  }
  return windows;
}

// Asks only for the four replies frame_of needs, so following one window does not pay for titles,
// types and process ids.
std::optional<ScreenRect> window_frame_bounds(std::uint32_t window) {
  XcbDisplay display = open_x_display();
  if (!display.connection) return std::nullopt;
  xcb_connection_t* c = display.connection.get();
  const xcb_window_t root = display.screen->root;
  Atoms atoms = intern_atoms(c);
  auto geometry_cookie = xcb_get_geometry(c, window);
  auto origin_cookie = xcb_translate_coordinates(c, window, root, 0, 0);
  auto frame_cookie = ask_property(c, window, atoms[FrameExtents]);
  auto gtk_cookie = ask_property(c, window, atoms[GtkFrameExtents]);
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometry_cookie, nullptr));
  XcbReply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, origin_cookie, nullptr));
  auto frame_extents = property_reply(c, frame_cookie);
  auto gtk_extents = property_reply(c, gtk_cookie);
  return frame_of(geometry.get(), origin.get(), frame_extents.get(), gtk_extents.get());
}

namespace {

// The first managed window of type _NET_WM_WINDOW_TYPE_DESKTOP, else one among the root's children and
// grandchildren (an unmapped desktop window is no longer managed, and without a window manager none is).
std::optional<xcb_window_t> find_desktop_window(xcb_connection_t* c, xcb_window_t root) {
  Atoms atoms = intern_atoms(c);
  auto found = first_desktop_window(c, atoms, root_window_list(c, root, atoms[ClientList]));
  // The wider search costs extra requests, so it runs only when no managed window matched. The
  // root's children are tried first and then serve as parents for the next level, where a
  // reparenting window manager keeps its clients.
  if (!found) {
    auto top = children_of(c, {root});
    found = first_desktop_window(c, atoms, top);
    if (!found) found = first_desktop_window(c, atoms, children_of(c, top));
  }
  return found;
}

}  // namespace

bool desktop_window_exists() {
  XcbDisplay display = open_x_display();
  if (!display.connection) return false;
  return find_desktop_window(display.connection.get(), display.screen->root).has_value();
}

// Nothing to act on, whether for want of a display or of a desktop window, is reported as
// NotFound.
std::expected<void, DesktopWindowError> set_desktop_window_mapped(bool mapped) {
  XcbDisplay display = open_x_display();
  if (!display.connection) return std::unexpected(DesktopWindowError::NotFound);
  xcb_connection_t* c = display.connection.get();
  const xcb_window_t root = display.screen->root;
  auto found = find_desktop_window(c, root);
  if (!found) return std::unexpected(DesktopWindowError::NotFound);
  if (mapped) {
    xcb_map_window(c, *found);
  } else {
    xcb_unmap_window(c, *found);
  }
  // The request may still sit in xcb's output buffer, and the connection closes on return, which
  // would lose it.
  x_sync(c);
  return {};
}

std::optional<RootBackground> read_root_background() {
  XcbDisplay display = open_x_display();
  if (!display.connection) return std::nullopt;
  xcb_connection_t* c = display.connection.get();
  const xcb_window_t root = display.screen->root;
  Atoms atoms = intern_atoms(c);
  auto pixmap = root_cardinal(c, root, atoms[RootPixmap]);
  // An id of 0 counts as unset, so the second property gets its turn in that case too.
  if (!pixmap || *pixmap == XCB_NONE) pixmap = root_cardinal(c, root, atoms[EsetrootPixmap]);
  if (!pixmap || *pixmap == XCB_NONE) return std::nullopt;

  // The property can outlive the pixmap it names, so the geometry request also tests whether the
  // pixmap still exists.
  XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, *pixmap), nullptr));
  if (!geometry || geometry->width == 0 || geometry->height == 0) return std::nullopt;  // the pixmap is gone
  const xcb_setup_t* setup = xcb_get_setup(c);
  // Only the common true-colour layout: 24 or 32 bits deep, 32 bits a pixel, least significant byte first.
  bool four_bytes = false;
  // The depth alone does not tell how pixels are stored; the server lists the bits per pixel for
  // each depth.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == geometry->depth) four_bytes = it.data->bits_per_pixel == 32;
  }
  if ((geometry->depth != 24 && geometry->depth != 32) || !four_bytes ||
      setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    return std::nullopt;
  }
  // A plane mask of all ones asks for every bit of each pixel.
  XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, *pixmap, 0, 0, geometry->width, geometry->height, ~0u),
      nullptr));
  if (!image) return std::nullopt;
  RootBackground out;
  out.width = geometry->width;
  out.height = geometry->height;
  // Widened before multiplying, so large sizes do not wrap at 32 bits: 1920 × 1080 × 4 is 8294400
  // bytes. At 32 bits a pixel the rows have no padding, so this is the whole image.
  std::size_t size = std::size_t{out.width} * out.height * 4;
  // Less data than this would make the copy below read past the end of the reply.
  if (static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < size) return std::nullopt;
  const std::uint8_t* data = xcb_get_image_data(image.get());
  out.bgra.assign(data, data + size);
  // Byte 3 of each pixel is the alpha. Depth 32 is overwritten as well, so the picture is opaque
  // either way.
  for (std::size_t i = 3; i < size; i += 4) out.bgra[i] = 0xFF;  // depth 24 leaves the pad byte undefined
  return out;
}

}  // namespace kestrova::platform
