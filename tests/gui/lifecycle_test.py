"""How the program ends and what its tray shows: SIGTERM and SIGINT (a
desktop session or a service manager ending it, Ctrl+C) end it as the tray's
Quit does, and a tray without a place for its image file shows the icon that
the installation puts into the icon theme.

usage: lifecycle_test.py <tolvin-player executable>
Runs inside dbus-run-session and tests/gui/headless (see tests/extra.cmake)."""

import asyncio
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Failure, FakeDiscord, Home, bridge_update, check, free_port, send_bridge_updates,  # noqa: E402
                     start_program, tray_icon_name, tray_items, wait_until)

CLIENT_ID = "123456789012345678"
# The installation names the icons after the application id.
INSTALLED_ICON = "dev.tolvin.player"


def tray_ready():
    """The tray menu once the program has put it on the bus."""
    import dbus
    try:
        return tray_items()
    except (dbus.exceptions.DBusException, ValueError):  # not exported yet: no signature known
        return None


def published_title(discord, title):
    return any(opcode == 1 and isinstance(payload, dict) and payload.get("cmd") == "SET_ACTIVITY" and
               (payload.get("args", {}).get("activity") or {}).get("details") == title
               for opcode, payload in discord.received())


def a_signal_ends_it_as_quit_does(exe, sig):
    """Clears the activity, says CLOSE to Discord, removes the tray image and
    exits with 0."""
    home = Home()
    port = free_port()
    home.write_settings(discordClientId=CLIENT_ID, extensionEnabled=True, extensionPort=port)
    discord = FakeDiscord(home.runtime)
    program = start_program(exe, home, "lifecycle-%s.log" % sig.name)
    try:
        wait_until(tray_ready, 30, "the tray menu")
        image = os.path.join(home.runtime, "tolvin-player", "main-tray.png")
        check(os.path.isfile(image), "no tray image at %s" % image)
        check(tray_icon_name() == image, "the tray shows %r, not its image" % tray_icon_name())
        token = wait_until(lambda: (home.settings() or {}).get("extensionToken"), 10, "the extension token")
        title = "Ended by %s" % sig.name
        asyncio.run(send_bridge_updates(port, token, [bridge_update(title)]))
        wait_until(lambda: published_title(discord, title), 20, "the activity at Discord")
        before = len(discord.received())

        os.kill(program.pid, sig)
        code = program.wait(15)
        check(code == 0, "%s: exit code %r" % (sig.name, code))
        check(not os.path.exists(image), "%s left the tray image behind" % sig.name)
        after = discord.received()[before:]
        cleared = [p for op, p in after if op == 1 and p.get("cmd") == "SET_ACTIVITY" and
                   p.get("args", {}).get("activity") is None]
        check(cleared, "%s: the activity was not cleared: %r" % (sig.name, after))
        check((2, {}) in after, "%s: no CLOSE to Discord: %r" % (sig.name, after))
    except Failure as e:
        raise Failure("%s (%s)\n%s" % (e, sig.name, program.output()[-3000:]))
    finally:
        program.stop()
        discord.stop()
        home.remove()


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
    cases = [("SIGTERM", lambda: a_signal_ends_it_as_quit_does(exe, signal.SIGTERM)),
             ("SIGINT", lambda: a_signal_ends_it_as_quit_does(exe, signal.SIGINT)),
             ("no image file", lambda: without_an_image_file_the_tray_shows_the_installed_icon(exe))]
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
