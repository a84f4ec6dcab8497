"""Events from the program to the page: payloads arrive as the same data
whatever characters they hold, a page that cannot keep up gets the newest
snapshot instead of a queue of every one, and the page of a hidden window
gets nothing until the window is shown, when it has the newest snapshot by
the moment it becomes visible.

Updates come from the extension bridge without an artist, so no cover search
starts and the state pump handles each at once."""

import asyncio
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (ARTIFACTS, X11, Failure, Home, WebDriver, bridge_update, check, find_window,  # noqa: E402
                     free_port, send_bridge_updates, start_program, wait_until)

TITLE = "Tolvin Player"
# Quotes, a backslash, line breaks, the two separators JavaScript source
# cannot hold as such, markup, non-ASCII and an astral character.
AWKWARD = 'He said "hi" \\ \'x\'\nline two\r\u2028sep\u2029par </script><!-- Привет 日本 🎵 \u00e9'
BURST = 300


def record_events(wd):
    """Starts a fresh record of the events the page receives."""
    wd.execute(
        "window.__seen = []; if (window.__recording) return;"
        "window.__recording = true; const page = window.__TOLVIN__;"
        "window.__TOLVIN__ = Object.assign(Object.create(page || null), {emit(name, payload) {"
        " window.__seen.push({name, payload}); if (page && page.emit) page.emit(name, payload); }});")


def active_titles(wd):
    """Titles of the active session in every media://changed seen, in order."""
    return wd.execute(
        "return (window.__seen || []).filter(e => e.name === 'media://changed')"
        ".map(e => e.payload && e.payload.decision && e.payload.decision.active"
        " ? e.payload.decision.active.title : null);")


def payloads_arrive_intact(wd, port, token):
    asyncio.run(send_bridge_updates(port, token, [bridge_update(AWKWARD, album=AWKWARD[::-1])]))
    wait_until(lambda: AWKWARD in active_titles(wd), 20, "the awkward title in the page")
    got = wd.execute(
        "const e = window.__seen.filter(e => e.name === 'media://changed' &&"
        " e.payload.decision.active && e.payload.decision.active.title === arguments[0]).pop();"
        "return {type: typeof e.payload, title: e.payload.decision.active.title,"
        " album: e.payload.decision.active.album, source: e.payload.decision.active.sourceName};", AWKWARD)
    check(got["type"] == "object", "the payload arrived as %s, not as data" % got["type"])
    check(got["title"] == AWKWARD, "title %r" % got["title"])
    check(got["album"] == AWKWARD[::-1], "album %r" % got["album"])
    check(got["source"] == "Яндекс Музыка", "source %r" % got["source"])


def a_busy_page_gets_the_newest_snapshot(wd, port, token):
    record_events(wd)
    # The page's script thread is kept busy while a burst of updates passes
    # through the program; it must not find a queue of them afterwards.
    started = threading.Event()
    failure = []

    def block():
        try:
            started.set()
            wd.execute("const end = Date.now() + 4000; while (Date.now() < end) {} return true;")
        except Exception as e:  # noqa: BLE001 - reported below
            failure.append(e)
    blocker = threading.Thread(target=block)
    blocker.start()
    started.wait(10)
    asyncio.run(send_bridge_updates(port, token, [bridge_update("Burst %d" % i) for i in range(BURST)]))
    blocker.join(30)
    check(not failure, "blocking the page: %r" % failure)
    last = "Burst %d" % (BURST - 1)
    wait_until(lambda: last in active_titles(wd), 20, "the last of the burst in the page")
    titles = [t for t in active_titles(wd) if t and t.startswith("Burst ")]
    check(titles[-1] == last, "the page ended with %r, not the newest" % titles[-1])
    check(len(titles) <= 5, "the page ran %d of %d snapshots one by one" % (len(titles), BURST))


def a_hidden_page_waits_for_the_newest_until_shown(wd, port, token, wid):
    """Hidden: changes and repeats (updates of a second, paused source leave
    the snapshot as it was) reach the program but not the page. Shown: the
    page has the newest snapshot, and only that one, the moment it becomes
    visible."""
    X11().send_close(wid)
    wait_until(lambda: find_window(TITLE) and find_window(TITLE)[1] == "IsUnMapped", 10, "the window to hide")
    wait_until(lambda: wd.execute("return document.visibilityState") == "hidden", 5, "the page to be hidden")
    record_events(wd)
    other = bridge_update("Paused elsewhere", host="soundcloud.com", playing=False)
    asyncio.run(send_bridge_updates(port, token, [other, bridge_update("Hidden one")] + [other] * 30 +
                                    [bridge_update("Hidden two")] + [other] * 5))

    def program_title():
        snapshot = wd.invoke("get_media_state").get("ok") or {}
        return ((snapshot.get("decision") or {}).get("active") or {}).get("title")
    wait_until(lambda: program_title() == "Hidden two", 20, "the program to take the updates")
    time.sleep(0.5)  # what the program emitted has had its time to arrive
    check(active_titles(wd) == [], "the hidden page got %r" % active_titles(wd))

    wd.execute(
        "window.__atVisible = null;"
        "document.addEventListener('visibilitychange', () => {"
        " if (document.visibilityState !== 'visible' || window.__atVisible !== null) return;"
        " window.__atVisible = window.__seen.filter(e => e.name === 'media://changed')"
        "  .map(e => e.payload.decision && e.payload.decision.active ? e.payload.decision.active.title : null); });")
    check(wd.invoke("window:show").get("ok", "failed") is None, "window:show")
    wait_until(lambda: wd.execute("return window.__atVisible !== null"), 10, "the page to become visible")
    at_visible = wd.execute("return window.__atVisible")
    check(at_visible == ["Hidden two"], "the page became visible holding %r" % at_visible)
    time.sleep(0.5)
    check(active_titles(wd) == ["Hidden two"], "after showing the page got %r" % active_titles(wd))


def main():
    exe = sys.argv[1]
    home = Home()
    port = free_port()
    home.write_settings(extensionEnabled=True, extensionPort=port)
    inspector = free_port()
    env = dict(TOLVIN_AUTOMATION="1", WEBKIT_INSPECTOR_SERVER="127.0.0.1:%d" % inspector, TOLVIN_PAGE_CONSOLE="1")
    program = start_program(exe, home, "events-program.log", **env)
    wd = None
    try:
        wid, _, _ = wait_until(lambda: find_window(TITLE), 30, "the window")
        token = wait_until(lambda: (home.settings() or {}).get("extensionToken"), 10, "the extension token")
        wd = WebDriver(inspector, home)
        wait_until(lambda: wd.execute("return !!(window.__TOLVIN__ && document.getElementById('root')"
                                      " && document.getElementById('root').childElementCount);"),
                   20, "the page to start")
        record_events(wd)
        payloads_arrive_intact(wd, port, token)
        a_busy_page_gets_the_newest_snapshot(wd, port, token)
        a_hidden_page_waits_for_the_newest_until_shown(wd, port, token, wid)
    except Failure as e:
        print("FAILED:", e)
        print(program.output()[-4000:])
        return 1
    finally:
        if wd:
            wd.close()
        program.stop()
        home.remove()
    print("event delivery test passed")
    return 0


if __name__ == "__main__":
    os.makedirs(ARTIFACTS, exist_ok=True)
    sys.exit(main())
