"""Shared pieces of the scripts in bench/ that run the real program: a private
X server and session bus, a temporary home, tagged test media, mpv players, a
fake Discord endpoint, and the CPU and memory of a process tree.

Every process started here is stopped by its own id; nothing touches the real
home folder. Run with /usr/bin/python3 (the Debian modules are needed)."""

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

CLK_TCK = os.sysconf("SC_CLK_TCK")
PROGRAM_TITLE = "Tolvin Player"
# Accepted by the settings check (17 to 20 digits); no Discord is reached with it.
CLIENT_ID = "123456789012345678"


def wait_until(predicate, timeout, what, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(step)


class Processes:
    """Everything started by the script, stopped in reverse order by pid."""

    def __init__(self, logs):
        self.logs = logs
        self.started = []

    def start(self, argv, env, name, **kw):
        log = open(os.path.join(self.logs, name + ".log"), "ab")
        proc = subprocess.Popen(argv, env=env, stdout=kw.pop("stdout", log), stderr=log, **kw)
        self.started.append(proc)
        return proc

    def stop(self, proc):
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait(timeout=5)
        if proc in self.started:
            self.started.remove(proc)

    def stop_all(self):
        for proc in reversed(list(self.started)):
            self.stop(proc)


class Session:
    """A temporary root with XDG folders, a private Xvfb and a private bus."""

    def __init__(self, keep=False):
        self.root = tempfile.mkdtemp(prefix="tolvin-bench-")
        self.keep = keep
        self.logs = os.path.join(self.root, "logs")
        os.makedirs(self.logs)
        self.procs = Processes(self.logs)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WAYLAND"))}
        self.env.update({"NO_AT_BRIDGE": "1", "GTK_A11Y": "none"})
        self._start_x()
        self._start_bus()

    def _start_x(self):
        r, w = os.pipe()
        self.xvfb = self.procs.start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten",
                                      "tcp"], self.env, "xvfb", pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as f:
            display = f.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display

    def _start_bus(self):
        bus = self.procs.start(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                               self.env, "dbus", stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def home(self, name):
        """A fresh home below the root; returns its environment."""
        base = os.path.join(self.root, name)
        env = dict(self.env)
        env.update({"HOME": base, "XDG_CONFIG_HOME": os.path.join(base, "config"),
                    "XDG_DATA_HOME": os.path.join(base, "data"), "XDG_CACHE_HOME": os.path.join(base, "cache"),
                    "XDG_RUNTIME_DIR": os.path.join(base, "runtime"), "TMPDIR": os.path.join(base, "tmp")})
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        return env

    def close(self):
        self.procs.stop_all()
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)


def write_settings(env, **values):
    folder = os.path.join(env["XDG_CONFIG_HOME"], "tolvin-player")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump(values, f)


def make_tracks(folder, count, seconds=60):
    """`count` tagged mp3 files, each in its own folder."""
    os.makedirs(folder, exist_ok=True)
    wav = os.path.join(folder, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", wav, "synth", str(seconds), "sine", "440", "vol", "0.3"],
                   check=True, timeout=120)
    tracks = []
    for i in range(count):
        d = os.path.join(folder, "t%d" % i)
        os.makedirs(d, exist_ok=True)
        mp3 = os.path.join(d, "track.mp3")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-metadata", "title=Bench Track %d" % i,
                        "-metadata", "artist=Bench Artist %d" % i, "-metadata", "album=Bench Album", mp3],
                       check=True, timeout=120)
        tracks.append(mp3)
    return tracks


def start_mpv(session, env, track, name):
    return session.procs.start(["mpv", "--no-config", "--script=/usr/lib/mpv-mpris/mpris.so", "--no-video",
                                "--idle=no", "--loop", "--ao=null", "--no-terminal", track], env, name)


# ---------------------------------------------------------------- Discord

class FakeDiscord:
    """A Discord IPC endpoint at $XDG_RUNTIME_DIR/discord-ipc-0: READY on the
    handshake, an echo for every frame, a pong for a ping. Keeps the last
    activity published and when it arrived."""

    def __init__(self, runtime_dir):
        self.path = os.path.join(runtime_dir, "discord-ipc-0")
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(4)
        self.lock = threading.Lock()
        self.activity = None
        self.activity_at = 0.0
        self.frames = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _read(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _send(self, conn, opcode, body):
        data = json.dumps(body).encode()
        conn.sendall(struct.pack("<II", opcode, len(data)) + data)

    def _serve(self, conn):
        try:
            while True:
                opcode, length = struct.unpack("<II", self._read(conn, 8))
                body = json.loads(self._read(conn, length) or b"{}")
                with self.lock:
                    self.frames += 1
                if opcode == 0:
                    self._send(conn, 1, {"cmd": "DISPATCH", "data": {"v": 1}, "evt": "READY", "nonce": None})
                elif opcode == 3:
                    self._send(conn, 4, body)
                elif opcode == 2:
                    return
                else:
                    if body.get("cmd") == "SET_ACTIVITY":
                        with self.lock:
                            self.activity = body.get("args", {}).get("activity")
                            self.activity_at = time.monotonic()
                    self._send(conn, 1, {"cmd": body.get("cmd"), "data": None, "evt": None,
                                         "nonce": body.get("nonce")})
        except (EOFError, OSError, ValueError):
            pass
        finally:
            conn.close()

    def last(self):
        with self.lock:
            return self.activity, self.activity_at

    def close(self):
        self.server.close()


# ---------------------------------------------------------------- X11

def find_window(env, title):
    """Id of the top-level window with this exact title, or None."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, env=env,
                         timeout=10).stdout
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("0x") and ('"%s"' % title) in line:
            return int(line.split()[0], 16)
    return None


def is_mapped(env, wid):
    out = subprocess.run(["xwininfo", "-id", hex(wid)], capture_output=True, text=True, env=env, timeout=10).stdout
    return "IsViewable" in out


def request_close(env, wid):
    """A close request as a window manager sends it (WM_DELETE_WINDOW)."""
    import ctypes
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(env["DISPLAY"].encode())
    if not display:
        raise RuntimeError("cannot open the X display")

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    ev = Event()
    ev.client.type = 33  # ClientMessage
    ev.client.send_event = 1
    ev.client.display = display
    ev.client.window = wid
    ev.client.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ev.client.format = 32
    ev.client.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, wid, 0, 0, ctypes.byref(ev))
    x.XFlush(display)
    x.XCloseDisplay(display)


def hide_window(env, title):
    wid = wait_until(lambda: find_window(env, title), 30, "the window " + title)
    request_close(env, wid)
    wait_until(lambda: not is_mapped(env, wid), 10, "the window %s to hide" % title)


# ---------------------------------------------------------------- tree stats

def tree(pid):
    """The pid and all its descendants that are alive now."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_ticks(path):
    """utime + stime of /proc/<pid>[/task/<tid>]/stat."""
    try:
        with open(path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError):
        return 0


def private_bytes(pid):
    """Private_Clean + Private_Dirty of one process."""
    total = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1]) * 1024
    except OSError:
        pass
    return total


def tree_private(pid):
    return sum(private_bytes(p) for p in tree(pid))


def memory_by_name(pid):
    out = {}
    for p in tree(pid):
        out[comm(p)] = out.get(comm(p), 0) + private_bytes(p)
    return out


def tree_ticks(pid):
    return {p: cpu_ticks("/proc/%d/stat" % p) for p in tree(pid)}


def thread_name(pid, tid):
    try:
        with open("/proc/%d/task/%d/comm" % (pid, tid)) as f:
            return f.read().strip()
    except OSError:
        return "?"


def thread_ticks(pid):
    out = {}
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            out[int(tid)] = cpu_ticks("/proc/%d/task/%s/stat" % (pid, tid))
    except OSError:
        pass
    return out


def measure(pids, seconds, threads_of=None):
    """CPU of each tree over `seconds` as a percentage of one core, and
    private memory at the end; optionally the busiest threads of one pid."""
    before = {root: tree_ticks(root) for root in pids}
    threads_before = thread_ticks(threads_of) if threads_of else {}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    result = {}
    for root in pids:
        after = tree_ticks(root)
        used = sum(t - before[root].get(p, 0) for p, t in after.items())
        per_process = {}
        for p, t in after.items():
            per_process[comm(p)] = per_process.get(comm(p), 0) + 100.0 * (t - before[root].get(p, 0)) / CLK_TCK / elapsed
        result[root] = {"cpu": 100.0 * used / CLK_TCK / elapsed, "private": tree_private(root),
                        "processes": per_process,
                        "memory": memory_by_name(root)}
    if threads_of:
        after = thread_ticks(threads_of)
        result["threads"] = sorted(((100.0 * (t - threads_before.get(tid, 0)) / CLK_TCK / elapsed, tid,
                                     thread_name(threads_of, tid)) for tid, t in after.items()), reverse=True)
    return result


def mb(n):
    return n / (1024.0 * 1024.0)


# ---------------------------------------------------------------- the page

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PageDriver:
    """A WebDriver session on the program's window; needs a build with
    TOLVIN_TEST_AUTOMATION and the program started with automation_env()."""

    def __init__(self, session, inspector_port):
        import urllib.request  # noqa: F401
        self.port = free_port()
        self.proc = session.procs.start(["WebKitWebDriver", "--port=%d" % self.port,
                                         "--target=127.0.0.1:%d" % inspector_port], session.env, "webdriver")
        wait_until(self._up, 20, "WebKitWebDriver to listen")
        self.session = self._call("POST", "/session", {"capabilities": {"alwaysMatch": {}}}, timeout=60)["sessionId"]

    @staticmethod
    def automation_env(inspector_port):
        return {"TOLVIN_AUTOMATION": "1", "WEBKIT_INSPECTOR_SERVER": "127.0.0.1:%d" % inspector_port}

    def _up(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                return True
        except OSError:
            return False

    def _call(self, method, path, body=None, timeout=30):
        import urllib.request
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read())["value"]

    def execute(self, script, *args, timeout=30):
        return self._call("POST", "/session/%s/execute/sync" % self.session, {"script": script, "args": list(args)},
                          timeout=timeout)

    def shows_text(self, text):
        return self.execute("return document.body.innerText.includes(arguments[0]);", text)
