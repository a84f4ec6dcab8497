"""The real window under Xvfb, driven through WebDriver and the tray menu.

usage: window_test.py <tolvin-player executable>
Runs inside dbus-run-session and tests/gui/headless (see tests/extra.cmake)."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (ARTIFACTS, Failure, FakeOpener, Home, WebDriver, X11, check, click_tray, desktop_entry_key,
                     find_window, free_port, start_mpv, start_program, tagged_track, tray_items, wait_until,
                     window_class, window_hints)

TITLE = "Tolvin Player"
TRACK = ("Window Test Song", "Window Test Artist", "Window Test Album")
DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config", "dev.tolvin.player.desktop")


def visible():
    found = find_window(TITLE)
    return found is not None and found[1] == "IsViewable"


def hidden():
    found = find_window(TITLE)
    return found is not None and found[1] == "IsUnMapped"


def page_visibility(wd):
    return wd.execute("return document.visibilityState")


def page_loads_under_its_policy(wd):
    check(wd.execute("return document.title") == TITLE, "page title")
    check(wd.execute("return location.origin") == "tolvin://localhost", "page origin")
    check(wd.execute("return document.getElementById('root') !== null"), "root element")
    # Every answer carries the policy (with the script hashes) and a content type.
    head = wd.execute_async(
        "const done = arguments[0];"
        "fetch('/').then(r => done([r.status, r.headers.get('content-security-policy'),"
        " r.headers.get('content-type')]), e => done(String(e)));")
    check(isinstance(head, list) and head[0] == 200, "fetch of / answered: %r" % (head,))
    policy = head[1] or ""
    check(policy.startswith("default-src 'self'; script-src 'self'"), "policy header: %r" % policy)
    check("img-src 'self' data: blob: asset: asset://localhost" in policy, "img-src: %r" % policy)
    check(head[2].startswith("text/html"), "content type of /: %r" % head[2])
    # An inline script is refused, so is a remote image; both by the policy.
    result = wd.execute_async(
        "const done = arguments[0]; const seen = [];"
        "document.addEventListener('securitypolicyviolation', e => seen.push(e.violatedDirective));"
        "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';"
        "document.head.appendChild(s);"
        "const img = new Image();"
        "img.onload = () => done({loaded: true, seen, inline: !!window.__inlineRan});"
        "img.onerror = () => setTimeout(() => done({loaded: false, seen, inline: !!window.__inlineRan}), 200);"
        "img.src = 'https://is1-ssl.mzstatic.com/image/thumb/cover.jpg';")
    check(result["inline"] is False, "inline script ran")
    check(result["loaded"] is False, "remote image loaded")
    check(any(d.startswith("script-src") for d in result["seen"]), "no script-src violation: %r" % result)
    check(any(d.startswith("img-src") for d in result["seen"]), "no img-src violation: %r" % result)
    # A data: image is admitted.
    data_ok = wd.execute_async(
        "const done = arguments[0]; const img = new Image();"
        "img.onload = () => done(true); img.onerror = () => done(false);"
        "img.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==';")
    check(data_ok is True, "data: image refused")
    # The window never leaves the program's page.
    wd.execute("window.open('https://example.com/'); location.href = 'https://example.com/';")
    time.sleep(1)
    check(wd.execute("return location.href") == "tolvin://localhost/", "the window navigated away")


def every_command_reaches_the_dispatcher(wd, home, mpv_id):
    def ok(cmd, args=None):
        answer = wd.invoke(cmd, args)
        check("ok" in answer, "%s rejected: %r" % (cmd, answer))
        return answer["ok"]

    def err(cmd, args=None):
        answer = wd.invoke(cmd, args)
        check("err" in answer and isinstance(answer["err"], str), "%s did not reject with text: %r" % (cmd, answer))
        return answer["err"]

    snapshot = ok("get_media_state")
    check(sorted(snapshot) == ["decision", "discord", "platformLimited", "suspended"], "snapshot %r" % snapshot)
    sessions = ok("list_sessions")
    check(any(s["sessionId"] == mpv_id for s in sessions), "mpv not listed: %r" % sessions)
    check(ok("pin_session", {"sessionId": mpv_id}) is None, "pin_session")
    check(ok("pin_session", {"sessionId": None}) is None, "pin_session null")
    text = wd.invoke("get_settings")["text"]
    check(text.startswith('{"theme":"tolvin","discordEnabled":true,"discordClientId":""'), "settings text %s" % text)
    settings = ok("get_settings")
    settings["language"] = "ru"
    settings["minUpdateIntervalMs"] = 0
    check(ok("set_settings", {"settings": settings}) is None, "set_settings")
    saved = wait_until(lambda: (home.settings() or {}).get("language") == "ru" and home.settings(), 5, "saved settings")
    check(saved["minUpdateIntervalMs"] == 15000, "interval not clamped: %r" % saved)
    check(err("set_settings", {"settings": dict(settings, discordClientId="123")}) ==
          "Discord Application ID must be 17 to 20 digits", "bad id")
    check(ok("clear_presence") is None, "clear_presence")
    token = ok("regenerate_extension_token")
    check(re.fullmatch("[0-9a-f]{64}", token) is not None, "token %r" % token)
    check(wait_until(lambda: (home.settings() or {}).get("extensionToken") == token, 5, "saved token"), "token saved")
    check(err("media_control", {"action": "PlayPause", "sessionId": mpv_id}) == "unknown action", "unknown action")
    check(ok("media_control", {"action": "next", "sessionId": "ext:Web"}) is False, "extension session")
    check(ok("media_control", {"action": "playPause", "sessionId": mpv_id}) is True, "play/pause of mpv")
    check(err("media_control", {"action": "next"}).startswith("invalid args `sessionId` for command `media_control`"),
          "missing sessionId")
    check(isinstance(ok("list_browsers"), list), "list_browsers")
    check(err("open_browser_extensions", {"browser": "Chrome"}) == "unknown browser", "unknown browser")
    check(err("open_extension_folder") == "extension files are not part of this build", "extension folder")
    check(err("no_such_command") == "command no_such_command not found", "unknown command")
    # Framework operations go through the capability.
    check(ok("event:listen", {"event": "media://changed"}) is None, "event:listen")
    unlisten = ok("event:unlisten", {"event": "media://changed"})
    check(unlisten is None, "event:unlisten %r" % (unlisten,))
    size = ok("window:inner_size")
    check(size == {"height": 720, "width": 420}, "inner size %r" % (size,))
    check(err("window:set_size", {"width": 10, "height": 10}).startswith("window:set_size not allowed"), "set_size")
    check(err("window:set_position", {"x": 0, "y": 0}).startswith("window:set_position not allowed"),
          "set_position")
    check(err("window:fly").startswith("operation window:fly not found"), "unknown operation")
    check(ok("window:hide") is None and wait_until(hidden, 5, "hidden by the page"), "window:hide")
    check(ok("window:show") is None and wait_until(visible, 5, "shown by the page"), "window:show")
    check(ok("window:set_focus") is None, "window:set_focus")


def events_reach_the_page(wd):
    wd.execute(
        "const page = window.__TOLVIN__; window.__seen = [];"
        "window.__TOLVIN__ = Object.assign(Object.create(page || null), {emit(name, payload) {"
        " window.__seen.push({name, payload}); if (page && page.emit) page.emit(name, payload); }});")
    got = wait_until(lambda: wd.execute(
        "return (window.__seen || []).filter(e => e.name === 'media://changed' && e.payload.decision &&"
        " e.payload.decision.active && e.payload.decision.active.title === arguments[0]).length;", TRACK[0]),
        20, "media://changed with the mpv track")
    check(got > 0, "event")


def show_active_session(wd, track_url):
    """Hands the page a snapshot whose active session has this track link, as
    the program's "media://changed" does."""
    wd.execute(
        "const session = {sessionId: 'ext:music.youtube.com', sourceName: 'YouTube Music', title: 'Link Song',"
        " artist: 'Link Artist', album: null, artworkUrl: null, localArtworkUrl: null, durationMs: null,"
        " positionMs: null, positionUpdatedAt: null, playbackState: 'playing', trackUrl: arguments[0],"
        " metadataTimestamp: Date.now(), capabilities: {title: true, artist: true, album: false, artwork: false,"
        " duration: false, position: false, trackUrl: true}};"
        "window.__tolvinPage.emit('media://changed', {decision: {active: session,"
        " known_session_ids: [session.sessionId]}, discord: 'disconnected', platformLimited: false,"
        " suspended: false});", track_url)
    # React swaps a javascript: address for one of its own that throws; the
    # scheme stays.
    scheme = track_url.split(":", 1)[0] + ":"
    wait_until(lambda: wd.execute("return [...document.querySelectorAll('a[target=_blank]')]"
                                  ".some(a => a.getAttribute('href').startsWith(arguments[0]));", scheme),
               10, "the track link for " + track_url)


def track_link_opens_the_browser(wd, opener):
    # window.open from a script earlier (page_loads_under_its_policy) started nothing.
    check(opener.calls() == [], "a script-opened window started the opener: %r" % opener.calls())
    # The now-playing view needs an Application ID; the reload picks it up.
    settings = wd.invoke("get_settings")["ok"]
    settings["discordClientId"] = "123456789012345678"
    check("ok" in wd.invoke("set_settings", {"settings": settings}), "set_settings with an id")
    wd.execute("window.__beforeReload = true; location.reload();")
    wait_until(lambda: wd.execute("return window.__beforeReload === undefined && !!window.__TOLVIN__ &&"
                                  " document.readyState === 'complete'"), 20, "the page after the reload")
    # The page has loaded its first snapshot (mpv playing) before this test
    # hands it others; from here on only this test speaks to it.
    wait_until(lambda: wd.execute("return document.body.innerText.includes(arguments[0])", TRACK[0]), 20,
               "the page to show mpv's track")
    wd.execute("window.__tolvinPage = window.__TOLVIN__; window.__TOLVIN__ = {emit() {}};")

    url = "https://music.youtube.com/watch?v=Tolvin_42&list=RDAMVM#t=3"
    show_active_session(wd, url)
    check(wd.execute("return document.querySelector('a[target=_blank]').getAttribute('href')") == url, "link href")
    wd.click('a[target="_blank"]')
    wait_until(lambda: opener.calls(), 10, "the opener to start")
    check(opener.calls() == [[url]], "opener started with %r" % opener.calls())

    for refused in ("javascript:window.__linkRan=1", "file:///etc/passwd", "http://music.youtube.com/watch?v=1"):
        show_active_session(wd, refused)
        wd.click('a[target="_blank"]')
        time.sleep(1.5)
        check(opener.calls() == [[url]], "%s started the opener: %r" % (refused, opener.calls()))
        check(wd.execute("return location.href") == "tolvin://localhost/", "the window left its page")
        check(wd.execute("return window.__linkRan === undefined"), "the javascript: link ran")


def main():
    exe = sys.argv[1]
    home = Home()
    home.write_settings(extensionEnabled=False)
    inspector = free_port()
    env = dict(TOLVIN_AUTOMATION="1", WEBKIT_INSPECTOR_SERVER="127.0.0.1:%d" % inspector, TOLVIN_PAGE_CONSOLE="1")
    opener = FakeOpener(home)
    env["PATH"] = opener.path()
    track = tagged_track(home.tmp, *TRACK)
    mpv = start_mpv(track, home)
    program = start_program(exe, home, "window-program.log", **env)
    wd = None
    try:
        wid, state, size = wait_until(lambda: find_window(TITLE), 30, "the window")
        check(size == "420x720", "window size %s" % size)
        # GTK sets the size hints some time after the X window exists.
        try:
            wait_until(lambda: "minimum size: 360 by 560" in window_hints(wid), 10, "the minimum size hints")
        except Failure as e:
            raise Failure("%s: %s" % (e, window_hints(wid)))
        # Docks match the window to the installed entry by its class.
        wm_class = desktop_entry_key(DESKTOP_ENTRY, "StartupWMClass")
        check(wm_class in window_class(wid), "StartupWMClass %r, window class %r" % (wm_class, window_class(wid)))
        wait_until(visible, 10, "the window to show")

        wd = WebDriver(inspector, home)
        page_loads_under_its_policy(wd)
        wait_until(lambda: any(s["sessionId"].startswith("org.mpris.MediaPlayer2.mpv") or "mpv" in s["sessionId"]
                               for s in wd.invoke("list_sessions").get("ok", [])), 20, "mpv in list_sessions")
        mpv_id = [s["sessionId"] for s in wd.invoke("list_sessions")["ok"] if "mpv" in s["sessionId"]][0]
        events_reach_the_page(wd)
        every_command_reaches_the_dispatcher(wd, home, mpv_id)
        # The pixels on the X server, as the user sees them.
        subprocess.run(["/usr/bin/import", "-window", hex(wid), os.path.join(ARTIFACTS, "window.png")], check=True,
                       timeout=30)
        track_link_opens_the_browser(wd, opener)

        # Closing the window hides it; the process lives on.
        X11().send_close(wid)
        wait_until(hidden, 10, "the window to hide on close")
        check(program.alive(), "the program ended on close")
        # The page stops its timers and drawing on this state.
        wait_until(lambda: page_visibility(wd) == "hidden", 5, "the page of the hidden window to be hidden")

        # A second start hands over and ends with 0; the first shows its window.
        second = start_program(exe, home, "second-start.log", **env)
        check(second.wait(30) == 0, "second start exit code")
        wait_until(visible, 10, "the window after a second start")
        wait_until(lambda: page_visibility(wd) == "visible", 5, "the page to be visible again")

        # The tray menu, clicked on the session bus.
        items = wait_until(tray_items, 10, "the tray menu")
        labels = [label for _, label in items]
        check(labels == ["Open Tolvin Player", "Toggle Discord Presence", "Suspend presence temporarily", "Settings",
                         "Quit"], "tray labels %r" % labels)
        ids = {label: item for item, label in items}
        tray_folder = os.path.join(home.runtime, "tolvin-player")
        check(os.listdir(tray_folder) == ["main-tray.png"], "tray image files %r" % os.listdir(tray_folder))
        before = home.settings()["discordEnabled"]
        click_tray(ids["Toggle Discord Presence"])
        wait_until(lambda: home.settings()["discordEnabled"] != before, 5, "toggle to be saved")
        click_tray(ids["Suspend presence temporarily"])
        wait_until(lambda: home.settings()["presenceSuspended"] is True, 5, "suspend to be saved")
        check(wd.invoke("get_media_state")["ok"]["suspended"] is True, "snapshot not suspended")
        for label in ("Open Tolvin Player", "Settings"):
            X11().send_close(wid)
            wait_until(hidden, 10, "hidden before " + label)
            click_tray(ids[label])
            wait_until(visible, 10, "the window after " + label)
        wd.close()
        wd = None
        click_tray(ids["Quit"])
        check(program.wait(15) == 0, "quit exit code")
        check(os.listdir(tray_folder) == [], "tray image left behind: %r" % os.listdir(tray_folder))
    except Failure as e:
        print("FAILED:", e)
        print(program.output()[-4000:])
        return 1
    finally:
        if wd:
            wd.close()
        program.stop()
        mpv.stop()
        home.remove()
    print("window test passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
