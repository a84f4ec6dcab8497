"""What the tray shows: a tray without a place for its image file shows the
icon that the installation puts into the icon theme.

usage: lifecycle_test.py <tolvin-player executable>
Runs inside dbus-run-session and tests/gui/headless (see tests/extra.cmake)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, Home, check, start_program, tray_icon_name, tray_items, wait_until  # noqa: E402

# The installation names the icons after the application id.
INSTALLED_ICON = "dev.tolvin.player"


def tray_ready():
    """The tray menu once the program has put it on the bus."""
    import dbus
    try:
        return tray_items()
    except (dbus.exceptions.DBusException, ValueError):  # not exported yet: no signature known
        return None


def without_an_image_file_the_tray_shows_the_installed_icon(exe):
    home = Home()
    home.write_settings(extensionEnabled=False, diagnosticsEnabled=True)
    # Files sit where both folders of the image go.
    for folder in (home.runtime, os.path.join(home.root, "cache")):
        with open(os.path.join(folder, "tolvin-player"), "w") as f:
            f.write("not a folder")
    program = start_program(exe, home, "lifecycle-no-image.log")
    try:
        wait_until(tray_ready, 30, "the tray menu")
        check(tray_icon_name() == INSTALLED_ICON, "the tray shows %r, not %r" % (tray_icon_name(), INSTALLED_ICON))
        with open(os.path.join(home.settings_dir, "diagnostics.log"), encoding="utf-8") as f:
            log = f.read()
        check("the tray shows the icon theme's %s instead of its own image" % INSTALLED_ICON in log,
              "diagnostics.log: %s" % log[-2000:])
    except Failure as e:
        raise Failure("%s\n%s" % (e, program.output()[-3000:]))
    finally:
        program.stop()
        home.remove()


def main():
    exe = sys.argv[1]
    failed = []
    cases = [("no image file", lambda: without_an_image_file_the_tray_shows_the_installed_icon(exe))]
    for name, case in cases:
        try:
            case()
        except Failure as e:
            print("FAILED:", name, e)
            failed.append(name)
    if failed:
        return 1
    print("lifecycle test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
