# A GTK 3 window of an odd size, filled with #2080c0, whose counter in the top left corner changes ten
# times a second (so the recorder has damage to grab).
import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk

css = Gtk.CssProvider()
css.load_from_data(b"window { background-color: #2080c0; } label { color: #ffffff; }")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)

window = Gtk.Window(title="gtk-recorded")
window.set_default_size(301, 201)
window.move(30, 20)
label = Gtk.Label(label="0")
label.set_halign(Gtk.Align.START)
label.set_valign(Gtk.Align.START)
window.add(label)
count = [0]


def tick():
    count[0] += 1
    label.set_text(str(count[0]))
    return True


GLib.timeout_add(100, tick)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
