# A GTK 3 window that prints "key <keyval name>" for every key it gets; "ready" once it is mapped.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk


def on_key(_window, event):
    print("key", Gdk.keyval_name(event.keyval), flush=True)
    return True


def on_map(_window, _event):
    print("ready", flush=True)
    return False


window = Gtk.Window(title="gtk-keys")
window.set_default_size(300, 200)
window.move(40, 40)
window.connect("key-press-event", on_key)
window.connect("map-event", on_map)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
sys.exit(0)
