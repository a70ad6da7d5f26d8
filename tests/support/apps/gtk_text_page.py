# A tall page in a GTK 3 TextView inside a ScrolledWindow: lines of text on a plain white background,
# scrolled by GTK's own wheel handling (a notch moves page_size^(2/3), about 44 pixels here). The view
# is 400x300 at (0, 0); the same page unscrolled, as the reference, is at (500, 0). Prints
# "ready <page height>" once both are drawn.
import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk

from gtk_page_reference import show_reference_and_run

Gtk.Settings.get_default().set_property("gtk-enable-animations", False)
css = Gtk.CssProvider()
css.load_from_data(b"textview, textview text { background-color: #ffffff; color: #000000;"
                   b" font: 11pt 'DejaVu Sans Mono'; }")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)

TEXT = "\n".join("Line %d: %s" % (i, ("w%d " % i) * (i % 5 + 1)) for i in range(1, 71))


def page_view():
    view = Gtk.TextView()
    view.set_editable(False)
    view.set_cursor_visible(False)
    view.get_buffer().set_text(TEXT)
    return view


scrolling = Gtk.Window(type=Gtk.WindowType.POPUP)
scrolling.move(0, 0)
scrolling.set_default_size(400, 300)
scroller = Gtk.ScrolledWindow()
scroller.set_policy(Gtk.PolicyType.NEVER, Gtk.PolicyType.EXTERNAL)  # scrolls, shows no scroll bar
scroller.set_overlay_scrolling(False)
scroller.add(page_view())
scrolling.add(scroller)
scrolling.show_all()

show_reference_and_run(page_view())
