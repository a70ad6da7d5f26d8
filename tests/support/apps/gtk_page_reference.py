# What the GTK page programs share: the page unscrolled at (500, 0) as the reference, "ready <page
# height>" printed once it is laid out, then GTK's main loop.
from gi.repository import GLib, Gtk


def show_reference_and_run(page):
    reference = Gtk.Window(type=Gtk.WindowType.POPUP)
    reference.move(500, 0)
    reference.set_size_request(400, -1)
    reference.add(page)
    reference.show_all()

    def ready():
        if reference.get_allocated_height() < 300:
            return True  # not laid out yet
        print("ready", reference.get_allocated_height(), flush=True)
        return False

    GLib.timeout_add(200, ready)
    Gtk.main()
