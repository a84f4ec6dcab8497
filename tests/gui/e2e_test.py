"""The whole program as a user runs it: mpv plays a tagged file, the program
publishes it to a stand-in Discord on its IPC socket, the browser extension's
WebSocket bridge answers, and the window shows the page.

usage: e2e_test.py <tolvin-player executable>
Runs inside dbus-run-session and tests/gui/headless (see tests/extra.cmake)."""

import asyncio
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (ARTIFACTS, EXTENSION_ORIGIN, Failure, FakeDiscord, Home, check, find_window, free_port,
                     start_mpv, start_program, tagged_track, tray_items, wait_until)

TITLE, ARTIST, ALBUM = "End To End Song", "End To End Artist", "End To End Album"
CLIENT_ID = "123456789012345678"


async def bridge_exchange(port, token):
    import websockets
    async with websockets.connect("ws://127.0.0.1:%d/" % port, origin=EXTENSION_ORIGIN, open_timeout=10) as ws:
        await ws.send(json.dumps({"token": token}))
        first = json.loads(await asyncio.wait_for(ws.recv(), 10))
        await ws.send(json.dumps({"type": "ping"}))
        second = json.loads(await asyncio.wait_for(ws.recv(), 10))
        return first, second


def image_deviation(path, crop=None):
    argv = ["/usr/bin/convert", path]
    if crop:
        argv += ["-crop", crop, "+repage"]
    argv += ["-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"]
    return float(subprocess.run(argv, capture_output=True, text=True, check=True, timeout=30).stdout)


def screenshot_shows_the_page(window_id, path):
    """The page paints a dark theme with light text; a blank or unpainted view
    is one flat colour. The header comes first, so also wait for the now-playing
    card in the middle of the window to be painted."""
    def painted():
        subprocess.run(["/usr/bin/import", "-window", hex(window_id), path], check=True, timeout=30)
        return image_deviation(path) > 0.05 and image_deviation(path, "380x400+20+140") > 0.05
    wait_until(painted, 30, "the window to show the page", step=1)


def main():
    exe = sys.argv[1]
    home = Home()
    port = free_port()
    home.write_settings(discordClientId=CLIENT_ID, extensionEnabled=True, extensionPort=port, diagnosticsEnabled=True)
    # The runtime folder takes no tray image here (a file sits where its folder goes).
    with open(os.path.join(home.runtime, "tolvin-player"), "w") as f:
        f.write("not a folder")
    discord = FakeDiscord(home.runtime)
    track = tagged_track(home.tmp, TITLE, ARTIST, ALBUM)
    mpv = start_mpv(track, home)
    program = start_program(exe, home, "e2e-program.log")
    try:
        def published():
            for opcode, payload in discord.received():
                activity = payload.get("args", {}).get("activity") if isinstance(payload, dict) else None
                if opcode == 1 and payload.get("cmd") == "SET_ACTIVITY" and activity:
                    return activity
            return None

        activity = wait_until(published, 30, "SET_ACTIVITY with the track")
        frames = discord.received()
        check(frames[0] == (0, {"v": 1, "client_id": CLIENT_ID}), "handshake %r" % (frames[0],))
        check(activity.get("details") == TITLE and activity.get("state") == ARTIST, "activity %r" % activity)

        token = home.settings()["extensionToken"]
        check(len(token) == 64, "token in settings.json")
        first, second = asyncio.run(bridge_exchange(port, token))
        check(first == {"type": "ok"}, "bridge answer %r" % first)
        check(second == {"type": "pong"}, "bridge answer %r" % second)

        wid, state, _ = wait_until(lambda: find_window("Tolvin Player"), 20, "the window")
        check(state == "IsViewable", "window state %s" % state)
        screenshot_shows_the_page(wid, os.path.join(ARTIFACTS, "e2e-window.png"))
        check(program.alive(), "the program is still running")

        # It started all the same, with its tray image in the cache folder, and said why.
        wait_until(tray_items, 10, "the tray menu")
        check(os.path.isfile(os.path.join(home.root, "cache", "tolvin-player", "main-tray.png")), "tray image in the cache")
        with open(os.path.join(home.settings_dir, "diagnostics.log"), encoding="utf-8") as f:
            log = f.read()
        check("cannot write the tray image %s/tolvin-player/main-tray.png: File exists" % home.runtime in log,
              "diagnostics.log says why: %s" % log[-2000:])
    except Failure as e:
        print("FAILED:", e)
        print(program.output()[-4000:])
        return 1
    finally:
        program.stop()
        mpv.stop()
        discord.stop()
        home.remove()
    print("end-to-end test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
