"""Drives the real program from outside: a private home, the executable, a
WebDriver session on its window, X11 window checks, the tray menu on the
session bus, and mpv as a real media player.

Run inside `dbus-run-session -- tests/gui/headless ...`; every wait has a deadline and
every process started here is stopped by its own id."""

import asyncio
import ctypes
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import urllib.request

ARTIFACTS = os.environ.get("TOLVIN_ARTIFACTS", "test-artifacts")


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_until(predicate, timeout, what, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Home:
    """Temporary XDG folders; nothing touches the real home."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tolvin-gui-")
        self.config = os.path.join(self.root, "config")
        self.runtime = os.path.join(self.root, "runtime")
        self.tmp = os.path.join(self.root, "tmp")
        for d in (self.config, self.runtime, self.tmp, os.path.join(self.root, "data"),
                  os.path.join(self.root, "cache")):
            os.makedirs(d, mode=0o700)
        self.settings_dir = os.path.join(self.config, "tolvin-player")

    def env(self, **extra):
        env = dict(os.environ)
        env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp, "TMP": self.tmp, "TEMP": self.tmp,
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        })
        env.update(extra)
        return env

    def write_settings(self, **values):
        os.makedirs(self.settings_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(self.settings_dir, "settings.json"), "w") as f:
            json.dump(values, f)

    def settings(self):
        try:
            with open(os.path.join(self.settings_dir, "settings.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Process:
    def __init__(self, argv, env, log_name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.log_path = os.path.join(ARTIFACTS, log_name)
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(argv, env=env, stdout=self.log, stderr=subprocess.STDOUT)

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("process %d did not end in %ss" % (self.proc.pid, timeout))

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=5)
        self.log.close()

    def output(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


def start_program(exe, home, name="program.log", **env):
    return Process([exe], home.env(**env), name)


# ---------------------------------------------------------------- WebDriver

class WebDriver:
    """A WebDriver session attached to the program's one window."""

    def __init__(self, inspector_port, home):
        self.port = free_port()
        self.driver = Process(["WebKitWebDriver", "--port=%d" % self.port,
                               "--target=127.0.0.1:%d" % inspector_port], home.env(), "webdriver.log")
        wait_until(self._up, 20, "WebKitWebDriver to listen")
        answer = self._call("POST", "/session", {"capabilities": {"alwaysMatch": {}}}, timeout=60)
        self.session = answer["sessionId"]

    def _up(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def _call(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            raise Failure("WebDriver %s %s: %s" % (method, path, e.read().decode("utf-8", "replace")))

    def execute(self, script, *args):
        return self._call("POST", "/session/%s/execute/sync" % self.session,
                          {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=30):
        return self._call("POST", "/session/%s/execute/async" % self.session,
                          {"script": script, "args": list(args)}, timeout=timeout + 5)

    def invoke(self, cmd, args=None):
        """A page-side call: {"ok": value, "text": its JSON text in the page} or
        {"err": rejection reason}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.ipc.postMessage({cmd: arguments[0], args: arguments[1]})"
            ".then(v => done({ok: v === undefined ? null : v, text: JSON.stringify(v)}), e => done({err: e}));",
            cmd, args if args is not None else {})

    def click(self, css):
        """A real pointer click on the first element that matches `css`."""
        found = self._call("POST", "/session/%s/element" % self.session, {"using": "css selector", "value": css})
        element = next(iter(found.values()))
        self._call("POST", "/session/%s/element/%s/click" % (self.session, element), {})

    def close(self):
        try:
            self._call("DELETE", "/session/%s" % self.session, timeout=10)
        except Exception:
            pass
        self.driver.stop()


# ---------------------------------------------------------------- X11

class X11:
    """Just enough Xlib (through ctypes) to find the window and ask it to close
    as a window manager would (WM_DELETE_WINDOW)."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        check(self.display, "cannot open the X display")

    def send_close(self, window_id):
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

        ev = Event()
        ev.client.type = 33  # ClientMessage
        ev.client.send_event = 1
        ev.client.display = self.display
        ev.client.window = window_id
        ev.client.message_type = self.x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        ev.client.format = 32
        ev.client.data[0] = self.x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        ev.client.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.display, window_id, 0, 0, ctypes.byref(ev))
        self.x.XFlush(self.display)


def find_window(title):
    """(window id, map state, geometry text) of the top-level window with this
    title, or None."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    for line in out.splitlines():
        line = line.strip()
        if '"%s"' % title in line and line.startswith("0x"):
            wid = int(line.split()[0], 16)
            info = subprocess.run(["xwininfo", "-id", hex(wid)], capture_output=True, text=True, timeout=10).stdout
            if "Map State" in info:
                state = [l.split(":", 1)[1].strip() for l in info.splitlines() if "Map State" in l][0]
                width = [l.split(":", 1)[1].strip() for l in info.splitlines() if l.strip().startswith("Width")]
                height = [l.split(":", 1)[1].strip() for l in info.splitlines() if l.strip().startswith("Height")]
                if width and int(width[0]) > 100:
                    return wid, state, "%sx%s" % (width[0], height[0])
    return None


def window_class(window_id):
    """The (instance, class) pair of WM_CLASS."""
    out = subprocess.run(["xprop", "-id", hex(window_id), "WM_CLASS"], capture_output=True, text=True,
                         timeout=10).stdout
    return tuple(part.strip().strip('"') for part in out.split("=", 1)[1].split(","))


def desktop_entry_key(path, key):
    with open(path) as f:
        for line in f:
            if line.startswith(key + "="):
                return line.rstrip("\n").split("=", 1)[1]
    return None


class FakeOpener:
    """An xdg-open first on PATH that only records how it was started."""

    def __init__(self, home):
        self.folder = os.path.join(home.root, "bin")
        self.log = os.path.join(home.root, "opener.log")
        os.makedirs(self.folder, exist_ok=True)
        script = os.path.join(self.folder, "xdg-open")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n{ printf '%%s' \"$#\"; for a; do printf '\\t%%s' \"$a\"; done; echo; } >> '%s'\n"
                    % self.log)
        os.chmod(script, 0o755)

    def path(self):
        return self.folder + os.pathsep + os.environ.get("PATH", "")

    def calls(self):
        """[[arguments]] of every start, in order."""
        try:
            with open(self.log) as f:
                return [line.rstrip("\n").split("\t")[1:] for line in f]
        except FileNotFoundError:
            return []


def window_hints(window_id):
    return subprocess.run(["xprop", "-id", hex(window_id), "WM_NORMAL_HINTS"], capture_output=True, text=True,
                          timeout=10).stdout


# ---------------------------------------------------------------- tray

# The indicator turns the "-" of the id "main-tray" into "_" in its object path.
TRAY_ITEM_PATH = "/org/ayatana/NotificationItem/main_tray"
TRAY_MENU_PATH = TRAY_ITEM_PATH + "/Menu"


def tray_items(bus_name="dev.tolvin.player"):
    """[(dbusmenu id, label)] of the tray menu, in order."""
    import dbus
    menu = dbus.Interface(dbus.SessionBus().get_object(bus_name, TRAY_MENU_PATH), "com.canonical.dbusmenu")
    _, layout = menu.GetLayout(0, -1, [])
    items = []
    for child in layout[2]:
        cid, props, _ = child
        items.append((int(cid), str(props.get("label", ""))))
    return items


def click_tray(item_id, bus_name="dev.tolvin.player"):
    import dbus
    menu = dbus.Interface(dbus.SessionBus().get_object(bus_name, TRAY_MENU_PATH), "com.canonical.dbusmenu")
    try:
        menu.Event(dbus.Int32(item_id), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), timeout=10)
    except dbus.exceptions.DBusException:
        # The quit item ends the program before it can answer.
        pass


def tray_icon_name(bus_name="dev.tolvin.player"):
    """The IconName the tray item shows on the bus: its image file, or an
    icon theme's name."""
    import dbus
    item = dbus.SessionBus().get_object(bus_name, TRAY_ITEM_PATH)
    return str(item.Get("org.kde.StatusNotifierItem", "IconName", dbus_interface="org.freedesktop.DBus.Properties"))


# ---------------------------------------------------------------- Discord

class FakeDiscord:
    """Discord's IPC socket: answers the handshake with READY, echoes frames,
    answers PING with PONG, and records every frame."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "discord-ipc-0")
        self.frames = []
        self.lock = threading.Lock()
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(4)
        self.server.settimeout(0.5)
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopped:
            try:
                conn, _ = self.server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._talk, args=(conn,), daemon=True).start()

    def _read(self, conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def _send(self, conn, opcode, payload):
        body = json.dumps(payload).encode()
        conn.sendall(struct.pack("<II", opcode, len(body)) + body)

    def _talk(self, conn):
        conn.settimeout(60)
        first = True
        try:
            while True:
                head = self._read(conn, 8)
                if head is None:
                    return
                opcode, length = struct.unpack("<II", head)
                body = self._read(conn, length)
                if body is None:
                    return
                payload = json.loads(body)
                with self.lock:
                    self.frames.append((opcode, payload))
                if first:
                    first = False
                    self._send(conn, 1, {"cmd": "DISPATCH", "data": {"v": 1}, "evt": "READY", "nonce": None})
                elif opcode == 3:
                    self._send(conn, 4, payload)
                elif opcode == 2:
                    return
                else:
                    self._send(conn, 1, payload)
        except (OSError, ValueError):
            return
        finally:
            conn.close()

    def received(self):
        with self.lock:
            return list(self.frames)

    def stop(self):
        self.stopped = True
        self.server.close()



# ---------------------------------------------------------------- extension bridge

EXTENSION_ORIGIN = "chrome-extension://abcdefghijklmnopabcdefghijklmnop"


def bridge_update(title, album=None, host="music.yandex.ru", playing=True):
    payload = {"host": host, "title": title, "playing": playing}
    if album is not None:
        payload["album"] = album
    return json.dumps({"type": "update", "payload": payload}, ensure_ascii=False)


async def send_bridge_updates(port, token, messages):
    import websockets
    async with websockets.connect("ws://127.0.0.1:%d/" % port, origin=EXTENSION_ORIGIN, open_timeout=10,
                                  ping_interval=None) as ws:
        await ws.send(json.dumps({"token": token}))
        await asyncio.wait_for(ws.recv(), 10)
        for m in messages:
            await ws.send(m)
        # A ping answered after the updates: the bridge has read them all.
        await ws.send(json.dumps({"type": "ping"}))
        await asyncio.wait_for(ws.recv(), 10)


# ---------------------------------------------------------------- media

def tagged_track(folder, title, artist, album):
    wav = os.path.join(folder, "tone.wav")
    mp3 = os.path.join(folder, "track.mp3")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "30", "sine", "440", "vol", "0.3"],
                   check=True, timeout=60)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-metadata", "title=" + title,
                    "-metadata", "artist=" + artist, "-metadata", "album=" + album, mp3], check=True, timeout=60)
    return mp3


def start_mpv(track, home):
    return Process(["mpv", "--no-config", "--script=/usr/lib/mpv-mpris/mpris.so", "--no-video", "--idle=no",
                    "--loop", "--ao=null", "--no-terminal", track], home.env(), "mpv.log")
