# A GTK 3 window at (x, y) for drag-and-drop tests; it prints "ready" once mapped, then one word a line.
#
#   gtk_dnd_window.py source X Y FILE...  offers the files as one drag (text/uri-list); prints "begin" when
#                                         a drag starts, "accepted" or "refused" each time the target's
#                                         answer changes, and "end" when the drag is over.
#   gtk_dnd_window.py target X Y OUT_PNG  takes a drop of text/uri-list and image/png; prints "over" when a
#                                         drag first moves over it, then "uris <the list on one line>" and
#                                         "png <bytes>" (written to OUT_PNG), then "dropped".
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk

mode, x, y, rest = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
state = {"context": None, "answer": None, "wanted": 0, "over": False}


def say(*words):
    print(*words, flush=True)


# ---- source


def on_get(_widget, _context, data, _info, _time):
    data.set_uris([GLib.filename_to_uri(os.path.abspath(p), None) for p in rest])


def watch_answer():
    context = state["context"]
    if context is None:
        return False
    accepted = context.get_selected_action() != 0 and context.get_dest_window() is not None
    if accepted != state["answer"]:
        state["answer"] = accepted
        say("accepted" if accepted else "refused")
    return True


def on_begin(_widget, context):
    state["context"], state["answer"] = context, None
    say("begin")
    GLib.timeout_add(10, watch_answer)


def on_end(_widget, _context):
    state["context"] = None
    say("end")


# ---- target

URIS, PNG = "text/uri-list", "image/png"


def on_motion(_widget, context, _x, _y, time):
    Gdk.drag_status(context, Gdk.DragAction.COPY, time)
    if not state["over"]:
        state["over"] = True
        say("over")
    return True


def on_leave(_widget, _context, _time):
    state["over"] = False


def on_drop(widget, context, _x, _y, time):
    offered = [str(t) for t in context.list_targets()]
    wanted = [t for t in (URIS, PNG) if t in offered]
    state["wanted"] = len(wanted)
    if not wanted:
        Gtk.drag_finish(context, False, False, time)
    for target in wanted:
        widget.drag_get_data(context, Gdk.Atom.intern(target, False), time)
    return True


def on_received(_widget, context, _x, _y, data, _info, time):
    if str(data.get_target()) == URIS:
        say("uris", " ".join(data.get_uris()))
    else:
        raw = data.get_data()
        with open(rest[0], "wb") as out:
            out.write(raw)
        say("png", len(raw))
    state["wanted"] -= 1
    if state["wanted"] == 0:
        Gtk.drag_finish(context, True, False, time)
        say("dropped")


def on_map(_window, _event):
    say("ready")
    return False


window = Gtk.Window(title="gtk-dnd-" + mode)
window.set_default_size(160, 120)
window.move(x, y)
area = Gtk.EventBox()
area.add(Gtk.Label(label=mode))
if mode == "source":
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    area.drag_source_add_uri_targets()
    area.connect("drag-data-get", on_get)
    area.connect("drag-begin", on_begin)
    area.connect("drag-end", on_end)
else:
    window.set_default_size(300, 240)
    area.drag_dest_set(0, [], Gdk.DragAction.COPY)
    area.connect("drag-motion", on_motion)
    area.connect("drag-leave", on_leave)
    area.connect("drag-drop", on_drop)
    area.connect("drag-data-received", on_received)
window.add(area)
window.connect("map-event", on_map)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
sys.exit(0)
