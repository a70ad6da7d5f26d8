# A tall page in a GTK 3 ScrolledWindow as programs build one: a column of labels and coloured bars,
# GTK's default settings (animated wheel scrolling), a scroll bar beside the view, or with "overlay" an
# overlay indicator that fades in over the page's right edge while it scrolls; with "live" the scrolled
# page's labels show a counter that changes every 20 ms; with "gaps" a blank band of 230 rows, taller than
# a step of the loop, follows every eighth row, as blank space on a document page. The view is 400x300 at (0, 0); the same page
# unscrolled, as the reference, is at (500, 0).
# Prints "ready <page height>" once both are drawn.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk

from gtk_page_reference import show_reference_and_run

css = Gtk.CssProvider()
css.load_from_data(b".page { background-color: #ffffff; } .page label { color: #000000;"
                   b" font: 10pt 'DejaVu Sans'; } .bar0 { background-color: #d04040; }"
                   b" .bar1 { background-color: #40a040; } .bar2 { background-color: #4060d0; }")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)


def page(labels=None):
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    box.get_style_context().add_class("page")
    box.set_size_request(400, -1)
    for i in range(32 if "gaps" in sys.argv else 48):
        if "gaps" in sys.argv and i % 8 == 7:
            gap = Gtk.Box()
            gap.set_size_request(400, 230)
            box.pack_start(gap, False, False, 0)
        if i % 7 == 3:
            bar = Gtk.EventBox()
            bar.set_size_request(400, 18)
            bar.get_style_context().add_class("bar%d" % (i % 3))
            box.pack_start(bar, False, False, 0)
        else:
            label = Gtk.Label(label="Row %d: %s" % (i, ("gtk%d " % i) * (i % 4 + 1)), xalign=0)
            label.set_margin_start(20)
            if labels is not None:
                labels.append((label, "Row %d: " % i))
            box.pack_start(label, False, False, 0)
    return box


scrolling = Gtk.Window(type=Gtk.WindowType.POPUP)
scrolling.move(0, 0)
scroller = Gtk.ScrolledWindow()
overlay = "overlay" in sys.argv
scroller.set_policy(Gtk.PolicyType.NEVER, Gtk.PolicyType.AUTOMATIC if overlay else Gtk.PolicyType.ALWAYS)
scroller.set_overlay_scrolling(overlay)
scroller.set_size_request(-1, 300)
live = []
scroller.add(page(live if "live" in sys.argv else None))
scrolling.add(scroller)
scrolling.show_all()
count = [0]


def tick():
    count[0] += 1
    for label, text in live:
        label.set_text("%s%d %d" % (text, count[0], count[0] * 7919 % 100000))
    return True


if live:
    GLib.timeout_add(20, tick)

show_reference_and_run(page())
