#!/usr/bin/python3
"""The real program's accessibility tree, read the way a screen reader reads it.

Starts the executable on an X display and a session bus of its own (Xvfb at the main window's
minimum size of 800 x 600, a private dbus-daemon that starts the accessibility bus on demand), with
the first run already done, opens each tab of the main window through its page tab's action and
walks the tree WebKitGTK publishes over AT-SPI. A control without a name is a control a screen
reader announces as an empty "button" or "item", so any push button, toggle, check box, radio,
entry, combo box, menu item, page tab, link or list option without a name fails the check. The
quest list's rows must be read by their quest names. A picture of each tab at 800 x 600 is saved
under the artifacts folder for a person to look at.

Usage: a11y_tree.py EXECUTABLE ARTIFACTS_DIR
Exit status 0 when every tab passes, 1 on a fault, 77 when a needed tool is missing.
"""
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

SKIP = 77
IDENTIFIER = "zud.ivaviveredo.davodud"
TABS = ["Map", "Quests", "Items", "Account", "Settings"]
# The installation's data snapshot names these quests (resources/data/tasks.en.*.json).
SNAPSHOT_QUESTS = ["First Watch", "Quiet Pier", "Boiler Rounds"]


def say(text):
    print(text, flush=True)


def start_display(tmp):
    """Xvfb on a free display number: -displayfd writes the number it took."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(tmp, "xvfb.err"), "wb"),
        start_new_session=True,
    )
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    return proc, ":" + number.decode().strip()


def start_bus(tmp):
    proc = subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
        stdout=subprocess.PIPE,
        stderr=open(os.path.join(tmp, "bus.err"), "wb"),
        start_new_session=True,
    )
    return proc, proc.stdout.readline().decode().strip()


def seed_settings(data_home):
    """The settings database as the program leaves it after the first-run wizard."""
    folder = os.path.join(data_home, IDENTIFIER)
    os.makedirs(folder, exist_ok=True)
    db = sqlite3.connect(os.path.join(folder, "velgan-atlas.db"))
    db.execute("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
    db.executemany(
        "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)",
        [("first_run_done", "1"), ("language", "en"), ("game_language", "en")],
    )
    db.commit()
    db.close()


def stop(proc):
    """Ends a child started in a session of its own together with what it started."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def until(check, seconds):
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.25)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    exe, artifacts = sys.argv[1], sys.argv[2]
    try:
        import gi

        gi.require_version("Atspi", "2.0")
        gi.require_version("Gdk", "3.0")
    except (ImportError, ValueError):
        say("SKIP: the AT-SPI bindings (python3-pyatspi) are not installed")
        return SKIP
    for tool in ("Xvfb", "dbus-daemon"):
        if shutil.which(tool) is None:
            say(f"SKIP: {tool} is not installed")
            return SKIP
    tmp = tempfile.mkdtemp(prefix="va-a11y-")
    xvfb = bus = app = None
    try:
        xvfb, display = start_display(tmp)
        if display == ":":
            say("SKIP: Xvfb did not start")
            return SKIP
        bus, address = start_bus(tmp)
        if not address:
            say("SKIP: dbus-daemon did not start")
            return SKIP
        home = os.path.join(tmp, "home")
        run_dir = os.path.join(tmp, "run")
        os.makedirs(home)
        os.makedirs(run_dir, mode=0o700)
        seed_settings(os.path.join(home, ".local", "share"))
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in ("NO_AT_BRIDGE", "WAYLAND_DISPLAY")}
        env.update(
            HOME=home,
            DISPLAY=display,
            DBUS_SESSION_BUS_ADDRESS=address,
            XDG_RUNTIME_DIR=run_dir,
            GDK_BACKEND="x11",
            # Asks GTK and WebKit to publish their trees as they do when a screen reader runs.
            GTK_A11Y="atspi",
            GNOME_ACCESSIBILITY="1",
        )
        # The reader below talks to the same buses as the program.
        os.environ.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address, XDG_RUNTIME_DIR=run_dir)
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
             "variant:boolean:true"],
            env=os.environ, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20,
        )
        app = subprocess.Popen(
            [exe], env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(tmp, "app.err"), "wb"),
            start_new_session=True,
        )
        return check_tree(artifacts, app)
    finally:
        stop(app)
        stop(bus)
        stop(xvfb)
        shutil.rmtree(tmp, ignore_errors=True)


def check_tree(artifacts, app):
    import gi

    gi.require_version("Atspi", "2.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Atspi, Gdk

    Atspi.init()
    named_roles = {
        Atspi.Role.PUSH_BUTTON: "push button",
        Atspi.Role.TOGGLE_BUTTON: "toggle button",
        Atspi.Role.CHECK_BOX: "check box",
        Atspi.Role.RADIO_BUTTON: "radio button",
        Atspi.Role.ENTRY: "entry",
        Atspi.Role.PASSWORD_TEXT: "entry",
        Atspi.Role.SPIN_BUTTON: "spin button",
        Atspi.Role.COMBO_BOX: "combo box",
        Atspi.Role.MENU_ITEM: "menu item",
        Atspi.Role.CHECK_MENU_ITEM: "menu item",
        Atspi.Role.RADIO_MENU_ITEM: "menu item",
        Atspi.Role.PAGE_TAB: "page tab",
        Atspi.Role.LINK: "link",
        Atspi.Role.SLIDER: "slider",
    }

    def program():
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            a = desktop.get_child_at_index(i)
            if a is not None and a.get_process_id() == app.pid:
                return a
        return None

    def walk(node, depth=0, parent_role=None):
        """(node, role, parent's role) of a subtree; nodes that vanish while it is read are left out.

        Hidden panels (the tabs not shown) are not in the tree at all, so every node counts; the
        showing state is no guide here, as nothing is marked showing on a display without a
        window manager.
        """
        if node is None or depth > 80:
            return
        try:
            role = node.get_role()
            children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
        except gi.repository.GLib.Error:
            return
        yield node, role, parent_role
        for child in children:
            yield from walk(child, depth + 1, role)

    def name_of(node):
        return (node.get_name() or "").strip()

    def describe(node):
        try:
            attrs = node.get_attributes() or {}
        except Exception:  # noqa: BLE001 - attributes are only a hint in the failure text
            attrs = {}
        return f"{node.get_role_name()} tag={attrs.get('tag', '?')} class={attrs.get('class', '?')} id={attrs.get('id', '?')}"

    def controls():
        root = program()
        out = []
        for node, role, parent_role in walk(root):
            kind = named_roles.get(role)
            # An ARIA option in a list box is a list item of a list box here.
            if kind is None and role == Atspi.Role.LIST_ITEM and parent_role == Atspi.Role.LIST_BOX:
                kind = "option"
            if kind is not None:
                try:
                    out.append((kind, node, name_of(node), describe(node)))
                except gi.repository.GLib.Error:
                    pass
        return out

    def tab(label):
        for kind, node, name, _ in controls():
            if kind == "page tab" and name == label:
                return node
        return None

    def picture(name):
        os.makedirs(artifacts, exist_ok=True)
        root = Gdk.get_default_root_window()
        shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
        if shot is not None:
            shot.savev(os.path.join(artifacts, f"{name}.png"), "png", [], [])

    def choose_map(name):
        for node, role, _ in walk(program()):
            if role == Atspi.Role.COMBO_BOX:
                for item, item_role, _ in walk(node):
                    if item_role == Atspi.Role.MENU_ITEM and name_of(item) == name:
                        return item.do_action(0)
        return False

    if not until(program, 60):
        say("FAIL: the program never appeared on the accessibility bus")
        return 1
    if not until(lambda: tab(TABS[0]), 60):
        say("FAIL: the main window's tabs never appeared in the accessibility tree; the tree was:")
        for node, _, _ in walk(program()):
            say(f"  {describe(node)} name={name_of(node)!r} children={node.get_child_count()}")
        return 1

    faults = []

    def check(label, settle=1.5):
        """Fails every unnamed control now in the tree; answers the controls found."""
        time.sleep(settle)
        found = controls()
        unnamed = [d for _, _, name, d in found if not name]
        say(f"{label}: {len(found)} controls, {len(unnamed)} without a name")
        faults.extend(f"{label}: {d}" for d in unnamed)
        return found

    for label in TABS:
        node = tab(label)
        if node is None:
            faults.append(f"{label}: no page tab")
            continue
        node.do_action(0)
        until(lambda: node.get_state_set().contains(Atspi.StateType.SELECTED), 10)
        # The views load their data after the tab opens.
        if label == "Quests":
            until(lambda: [c for c in controls() if c[0] == "option"], 20)
        found = check(label)
        picture(f"a11y-800x600-{label.lower()}")
        if label == "Map":
            # The map view itself, with its cards, shows once a map is chosen in the menu.
            if not choose_map("Customs"):
                faults.append("Map: the map selector offers no Customs")
            else:
                check("Map (Customs)", settle=4)
                picture("a11y-800x600-map-customs")
        elif label == "Quests":
            rows = [(name, n) for kind, n, name, _ in found if kind == "option"]
            say(f"Quests rows: {[name for name, _ in rows]}")
            for quest in SNAPSHOT_QUESTS:
                if not any(name.startswith(quest) for name, _ in rows):
                    faults.append(f"Quests: no row read as {quest!r}")
            if rows:
                # A chosen quest opens its detail with its own buttons.
                rows[0][1].do_action(0)
                check("Quests (detail)")
                picture("a11y-800x600-quests-detail")
        elif label == "Items":
            entries = [n for kind, n, name, _ in found if kind == "entry"]
            if entries:
                # WebKit offers no editable-text interface on its fields: focus and type instead.
                Atspi.Component.grab_focus(entries[0])
                if shutil.which("xdotool"):
                    subprocess.run(["xdotool", "type", "--delay", "60", "pad"], timeout=20, check=False)
                check("Items (search)")
                picture("a11y-800x600-items-search")
        elif label == "Settings":
            # Each settings group draws its own fields into the one panel.
            # The main window's tabs come first in the tree; the settings groups follow (one of
            # them shares its name with a main tab).
            groups = [(name, n) for kind, n, name, _ in found if kind == "page tab"][len(TABS):]
            for group, node in groups:
                node.do_action(0)
                check(f"Settings ({group})", settle=0.7)
                picture(f"a11y-800x600-settings-{group.lower().replace(' ', '-')}")

    for f in faults:
        say(f"FAIL: {f}")
    if app.poll() is not None:
        say("FAIL: the program ended during the walk")
        return 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
