#!/usr/bin/env python3
"""Quillory beside gedit, mousepad and Zim, each in a real window.

Every program runs on its own X server (Xvfb, with openbox as the window
manager), from a home folder of its own, on the same prose (bench/sample_page).
Keys go in through the XTest extension, as a keyboard's do; a key is shown
when the program's window next draws (the DAMAGE extension tells). Programs
take their turns round by round, so that the machine's load falls on all of
them alike, and every figure is a median with the spread of the rounds.

Parts (all when none is named):
  latency  a key until shown: a 10 KB page of lines, a 1 MB paragraph
  cpu      CPU of every thread per key in a 5 MB page of lines, the save of
           the whole file included (the peers save with Ctrl+S after each
           key; Quillory saves by itself), less the same time left idle
  memory   resident memory beyond the same program on an empty page, per
           byte of page: 1 MB and 5 MB of lines, opened and after 200 keys
  start    from the start of the program until its window first draws, and
           until the page's last line is in the file's own text shown
           (Quillory only), for pages of 10 KB, 5 MB and 50 MB
  paste    one line of 1 MB and of 10 MB put on the X clipboard by another
           program and pasted with Ctrl+V: until shown and until the file
           holds it (the peers save with Ctrl+S at once)

Options: --build DIR (the build folder with src/quillory and
bench/sample_page; default build-tests beside this folder), --before DIR
(another build of Quillory, measured beside it as "before"), --rounds N,
--programs a,b,c (any of quillory, before, gedit, mousepad, zim).

A program that is not installed is left out, and said so; without Xvfb or
openbox the benchmark says so and stops. Settings for the peers: word wrap
on, as Quillory wraps; the caret does not blink (GTK's setting), so that its
drawing is not taken for a key's.
"""

import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# --- X through ctypes: the client libraries only, no headers needed --------

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")
_xdamage = ctypes.CDLL("libXdamage.so.1")

_p = ctypes.c_void_p
_ul = ctypes.c_ulong
_x11.XOpenDisplay.restype = _p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = _ul
_x11.XDefaultRootWindow.argtypes = [_p]
_x11.XConnectionNumber.argtypes = [_p]
_x11.XPending.argtypes = [_p]
_x11.XNextEvent.argtypes = [_p, _p]
_x11.XFlush.argtypes = [_p]
_x11.XSync.argtypes = [_p, ctypes.c_int]
_x11.XSelectInput.argtypes = [_p, _ul, ctypes.c_long]
_x11.XStringToKeysym.restype = _ul
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [_p, _ul]
_x11.XInternAtom.restype = _ul
_x11.XInternAtom.argtypes = [_p, ctypes.c_char_p, ctypes.c_int]
_x11.XGetWindowProperty.argtypes = [_p, _ul, _ul, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, _ul, ctypes.POINTER(_ul),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(_ul),
                                    ctypes.POINTER(_ul), ctypes.POINTER(_p)]
_x11.XFree.argtypes = [_p]
_x11.XCloseDisplay.argtypes = [_p]
_xtst.XTestFakeKeyEvent.argtypes = [_p, ctypes.c_uint, ctypes.c_int, _ul]
_xdamage.XDamageQueryExtension.argtypes = [_p, ctypes.POINTER(ctypes.c_int),
                                           ctypes.POINTER(ctypes.c_int)]
_xdamage.XDamageCreate.restype = _ul
_xdamage.XDamageCreate.argtypes = [_p, _ul, ctypes.c_int]
_xdamage.XDamageDestroy.argtypes = [_p, _ul]

_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, _p, _p)
# A window that goes away between two requests is no failure of the bench.
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_x11.XSetErrorHandler(_ignore_errors)

CREATE_NOTIFY = 16
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
DAMAGE_REPORT_RAW_RECTANGLES = 0


class Display:
    """A connection to the X server, with keys and the windows' drawing."""

    def __init__(self, name):
        self.handle = _x11.XOpenDisplay(name.encode())
        if not self.handle:
            raise RuntimeError("cannot open display " + name)
        base, error = ctypes.c_int(), ctypes.c_int()
        if not _xdamage.XDamageQueryExtension(self.handle, ctypes.byref(base),
                                              ctypes.byref(error)):
            raise RuntimeError("the X server has no DAMAGE extension")
        self.damage_notify = base.value
        self.fd = _x11.XConnectionNumber(self.handle)
        self.event = (ctypes.c_long * 24)()
        self.damages = {}
        self.pid_atom = _x11.XInternAtom(self.handle, b"_NET_WM_PID", 0)

    def keycode(self, name):
        return _x11.XKeysymToKeycode(self.handle, _x11.XStringToKeysym(name.encode()))

    def press(self, key, modifiers=()):
        """Presses and lets go of key (a keysym name) with modifiers held."""
        codes = [self.keycode(m) for m in modifiers]
        for code in codes:
            _xtst.XTestFakeKeyEvent(self.handle, code, 1, 0)
        code = self.keycode(key)
        _xtst.XTestFakeKeyEvent(self.handle, code, 1, 0)
        _xtst.XTestFakeKeyEvent(self.handle, code, 0, 0)
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(self.handle, code, 0, 0)
        _x11.XFlush(self.handle)

    def watch(self, window):
        """Tells every drawing into window from now on (see draws)."""
        if window not in self.damages:
            self.damages[window] = _xdamage.XDamageCreate(
                self.handle, window, DAMAGE_REPORT_RAW_RECTANGLES)
        _x11.XSync(self.handle, 0)

    def watch_new_windows(self):
        _x11.XSelectInput(self.handle, _x11.XDefaultRootWindow(self.handle),
                          SUBSTRUCTURE_NOTIFY_MASK)
        _x11.XSync(self.handle, 0)

    def window_pid(self, window):
        actual, form, count, after = _ul(), ctypes.c_int(), _ul(), _ul()
        data = _p()
        if _x11.XGetWindowProperty(self.handle, window, self.pid_atom, 0, 1, 0, 6,
                                   ctypes.byref(actual), ctypes.byref(form),
                                   ctypes.byref(count), ctypes.byref(after),
                                   ctypes.byref(data)) != 0 or not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(_ul))[0] if count.value else None
        _x11.XFree(data)
        return pid

    def next_event(self, deadline):
        """The next event as (type, window), or None at the deadline."""
        while not _x11.XPending(self.handle):
            left = deadline - time.perf_counter()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)
        _x11.XNextEvent(self.handle, self.event)
        kind = ctypes.cast(self.event, ctypes.POINTER(ctypes.c_int))[0]
        # CreateNotify names the new window in its sixth word (after its
        # parent), DamageNotify its drawable in the fifth.
        if kind == CREATE_NOTIFY:
            return kind, self.event[5]
        return kind, self.event[4]

    def last_draw_until_idle(self, pid, start, limit, quiet=0.5, busy=0.15, each=None):
        """Seconds from start until the last drawing of a watched window
        before the process went idle (under busy of a core for quiet
        seconds); None when it did not go idle within limit seconds. each,
        when given, is called between looks."""
        cpu = Cpu(pid)
        mark, used = time.perf_counter(), cpu.look()
        last = None
        while time.perf_counter() - start < limit:
            event = self.next_event(time.perf_counter() + 0.01)
            now = time.perf_counter()
            if each:
                each()
            if event is not None and event[0] == self.damage_notify:
                last = now
            total = cpu.look()
            if total - used > busy * max(now - mark, 0.05):
                mark, used = now, total
            elif now - mark >= quiet and (last is None or now - last >= quiet):
                return (last - start) if last is not None else 0.0
        return None

    def drain(self):
        while _x11.XPending(self.handle):
            _x11.XNextEvent(self.handle, self.event)

    def first_draw(self, timeout, quiet=0.03):
        """Seconds from now until the first drawing of a watched window, and
        until the drawing stopped for quiet seconds; None when none came."""
        start = time.perf_counter()
        deadline = start + timeout
        first = last = None
        while True:
            end = deadline if first is None else min(deadline, last + quiet)
            event = self.next_event(end)
            if event is None:
                break
            if event[0] == self.damage_notify:
                now = time.perf_counter()
                first = first if first is not None else now
                last = now
        if first is None:
            return None
        return first - start, last - start

    def close(self):
        _x11.XCloseDisplay(self.handle)


# --- the process: its threads' CPU, its memory -------------------------------

def descendants(pid):
    """pid and every process under it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


class Cpu:
    """CPU time of every thread of a process, in seconds: each thread's
    schedstat, read often, so that a thread that ends loses at most its time
    since the last look."""

    def __init__(self, pid):
        self.pid = pid
        self.seen = {}
        self.total = 0.0
        self.look()

    def look(self):
        try:
            tasks = os.listdir("/proc/%d/task" % self.pid)
        except OSError:
            return self.total
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (self.pid, task)) as stat:
                    ns = int(stat.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
            self.total += (ns - self.seen.get(task, 0)) / 1e9
            self.seen[task] = ns
        return self.total


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def wait_until_idle(pid, quiet=1.0, limit=120.0, busy=0.15):
    """Waits until the process has used less than busy of a core for quiet
    seconds (a caret blinking in a long paragraph costs some); returns the
    seconds waited, or None at the limit."""
    cpu = Cpu(pid)
    start = time.perf_counter()
    mark, used = start, cpu.look()
    while time.perf_counter() - start < limit:
        time.sleep(0.1)
        now, total = time.perf_counter(), cpu.look()
        if total - used > busy * (now - mark):
            mark, used = now, total
        elif now - mark >= quiet:
            return now - start
    return None


class FileStamp:
    """A file's identity, size and times, to see when it is written."""

    def __init__(self, path):
        self.path = path
        self.stamp = self.now()

    def now(self):
        try:
            s = os.stat(self.path)
            return (s.st_ino, s.st_size, s.st_mtime_ns, s.st_ctime_ns)
        except OSError:
            return None

    def changed(self):
        stamp = self.now()
        if stamp != self.stamp:
            self.stamp = stamp
            return True
        return False

    def wait_for_change(self, limit):
        start = time.perf_counter()
        while time.perf_counter() - start < limit:
            if self.changed():
                return time.perf_counter() - start
            time.sleep(0.0005)
        return None


# --- the programs ------------------------------------------------------------

GTK_SETTINGS = "[Settings]\ngtk-cursor-blink=false\n"
KEYFILE = ("[org/xfce/mousepad/preferences/view]\nword-wrap=true\n\n"
           "[org/gnome/gedit/preferences/editor]\nwrap-mode='word'\n")
WINDOW_SIZE = (417, 386)


class Program:
    """One editor, started on one page in a home folder of its own."""

    name = ""
    command = ""
    saves_itself = False

    def __init__(self, bench, text_path, folder):
        self.bench = bench
        self.folder = folder
        self.home = os.path.join(folder, "home")
        for sub in (".config/gtk-3.0", ".config/glib-2.0/settings", ".cache",
                    ".local/share", "runtime"):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        os.chmod(os.path.join(self.home, "runtime"), 0o700)
        with open(os.path.join(self.home, ".config/gtk-3.0/settings.ini"), "w") as f:
            f.write(GTK_SETTINGS)
        with open(os.path.join(self.home, ".config/glib-2.0/settings/keyfile"), "w") as f:
            f.write(KEYFILE)
        self.page = self.place_page(text_path)
        self.process = None
        self.pid = None
        self.window = None

    def environment(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.bench.display_name,
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "GSETTINGS_BACKEND": "keyfile",
            "NO_AT_BRIDGE": "1",
        })
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def start(self):
        """Starts the program; returns the perf_counter time it was started."""
        started = time.perf_counter()
        self.process = subprocess.Popen(self.argv(), env=self.environment(),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        return started

    def find_window(self, limit=120.0):
        """Waits for the program's window; returns it, or None."""
        start = time.perf_counter()
        while time.perf_counter() - start < limit:
            if self.process.poll() is not None:
                return None
            for pid in descendants(self.process.pid):
                found = subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                    env=self.environment(), capture_output=True, text=True).stdout.split()
                if found:
                    self.pid = pid
                    self.window = int(found[-1])
                    return self.window
            time.sleep(0.05)
        return None

    def open(self, limit=180.0):
        """Starts the program and waits until its page is shown and the
        program idle, its window the size of Quillory's and focused.
        Returns False when it did not open in time."""
        self.start()
        if self.find_window(limit) is None:
            return False
        self.fit_window()
        self.xdotool("windowactivate", "--sync", str(self.window))
        self.xdotool("windowfocus", "--sync", str(self.window))
        if wait_until_idle(self.pid, limit=limit) is None:
            return False
        self.bench.x.watch(self.window)
        return True

    def fit_window(self):
        self.xdotool("windowsize", "--sync", str(self.window), str(WINDOW_SIZE[0]),
                     str(WINDOW_SIZE[1]))

    def xdotool(self, *arguments):
        subprocess.run(["xdotool"] + list(arguments), env=self.environment(),
                       capture_output=True, timeout=30)

    def caret_into_page(self):
        """The caret a few lines into the page, at the end of a row, where a
        user who opened the page starts to type."""
        x = self.bench.x
        x.press("Home", ["Control_L"])
        for _ in range(10):
            x.press("Down")
        x.press("End")
        time.sleep(0.3)
        wait_until_idle(self.pid, quiet=0.3)
        x.drain()

    def save(self):
        """Saves the page, where the program does not by itself."""
        if not self.saves_itself:
            self.bench.x.press("s", ["Control_L"])

    def close(self):
        if self.process and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except OSError:
                pass
            self.process.wait()

    def file_text(self):
        with open(self.page, "rb") as f:
            return f.read()


class Quillory(Program):
    name = "quillory"
    saves_itself = True

    def place_page(self, text_path):
        self.program = os.path.join(self.folder, "Wiki", "quillory")
        os.makedirs(os.path.join(self.folder, "Wiki", "pages"))
        shutil.copy(self.bench.quillory, self.program)
        page = os.path.join(self.folder, "Wiki", "pages", "FrontPage")
        shutil.copy(text_path, page)
        return page

    def argv(self):
        return [self.program]

    def fit_window(self):
        # Its size is its own, and the others take it.
        pass


class EarlierQuillory(Quillory):
    """Another build of Quillory (--before), measured beside this one."""

    name = "before"

    def place_page(self, text_path):
        page = Quillory.place_page(self, text_path)
        shutil.copy(self.bench.before, self.program)
        return page


class Gedit(Program):
    name = "gedit"
    command = "gedit"

    def place_page(self, text_path):
        page = os.path.join(self.folder, "page.txt")
        shutil.copy(text_path, page)
        return page

    def argv(self):
        return ["gedit", "--standalone", self.page]


class Mousepad(Program):
    name = "mousepad"
    command = "mousepad"

    def place_page(self, text_path):
        page = os.path.join(self.folder, "page.txt")
        shutil.copy(text_path, page)
        return page

    def argv(self):
        return ["mousepad", "--disable-server", self.page]


class Zim(Program):
    name = "zim"
    command = "zim"
    HEADER = b"Content-Type: text/x-zim-wiki\nWiki-Format: zim 0.6\n\n"

    def place_page(self, text_path):
        self.notebook = os.path.join(self.folder, "notebook")
        os.makedirs(self.notebook)
        with open(os.path.join(self.notebook, "notebook.zim"), "w") as f:
            f.write("[Notebook]\nversion=0.4\nname=Bench\n")
        page = os.path.join(self.notebook, "FrontPage.txt")
        with open(text_path, "rb") as source, open(page, "wb") as f:
            f.write(self.HEADER + source.read())
        return page

    def argv(self):
        return ["zim", "--standalone", self.notebook, "FrontPage"]


PROGRAMS = [Quillory, EarlierQuillory, Gedit, Mousepad, Zim]


# --- the bench ---------------------------------------------------------------

class Bench:
    def __init__(self, build, programs, rounds, before=None):
        self.build = build
        self.quillory = os.path.join(build, "src", "quillory")
        self.before = os.path.join(before, "src", "quillory") if before else None
        self.sample_page = os.path.join(build, "bench", "sample_page")
        self.rounds = rounds
        self.root = tempfile.mkdtemp(prefix="peer-bench-")
        self.pages = {}
        self.programs = []
        for kind in PROGRAMS:
            if kind.name not in programs:
                continue
            if kind is EarlierQuillory:
                if not self.before:
                    continue
                present = os.access(self.before, os.X_OK)
            elif kind is Quillory:
                present = os.access(self.quillory, os.X_OK)
            else:
                present = shutil.which(kind.command) is not None
            if present:
                self.programs.append(kind)
            else:
                print("%s is not installed: left out" % kind.name)
        self.start_display()
        self.warm_up()

    def warm_up(self):
        # A program's first start on a machine fills caches that later starts
        # find made (gedit holds twice its memory then): it is not measured.
        for kind in self.programs:
            self.run(kind, 1024, "lines", lambda program: None)

    def start_display(self):
        for tool in ("Xvfb", "openbox", "xdotool"):
            if shutil.which(tool) is None:
                raise SystemExit("peer_bench: %s is not installed; nothing measured" % tool)
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise SystemExit("peer_bench: Xvfb did not start")
            number += chunk
        os.close(read)
        self.display_name = ":" + number.decode().strip()
        env = dict(os.environ, DISPLAY=self.display_name)
        self.openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        time.sleep(1)
        self.x = Display(self.display_name)

    def stop(self):
        self.x.close()
        for process in (self.openbox, self.xvfb):
            process.terminate()
            process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def page(self, size, kind):
        key = (size, kind)
        if key not in self.pages:
            path = os.path.join(self.root, "sample-%d-%s" % (size, kind))
            subprocess.run([self.sample_page, str(size), kind, path], check=True)
            self.pages[key] = path
        return self.pages[key]

    def run(self, kind, size, page_kind, work):
        """Opens a program of kind on a page and hands it to work; returns
        what work returns, or None when the program did not open."""
        folder = tempfile.mkdtemp(dir=self.root)
        program = kind(self, self.page(size, page_kind), folder)
        try:
            if not program.open():
                return None
            return work(program)
        finally:
            program.close()
            self.x.damages.clear()
            shutil.rmtree(folder, ignore_errors=True)

    def rounds_of(self, size, page_kind, work, rounds=None):
        """work run on each program in turn, round by round: per program,
        the results of its rounds."""
        results = {kind.name: [] for kind in self.programs}
        for _ in range(rounds or self.rounds):
            for kind in self.programs:
                result = self.run(kind, size, page_kind, work)
                if result is not None:
                    results[kind.name].append(result)
        return results


def spread(values):
    if not values:
        return "not measured"
    if len(values) == 1:
        return "%.2f" % values[0]
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def table(title, unit, results):
    """Prints one row per program, its median beside the best peer's."""
    print("\n" + title)
    medians = {name: statistics.median(values) for name, values in results.items() if values}
    peers = {name: m for name, m in medians.items() if name not in ("quillory", "before")}
    best = min(peers, key=peers.get) if peers else None
    for name, values in results.items():
        ratio = ""
        if name in ("quillory", "before") and best and name in medians and peers[best] > 0:
            ratio = "  %.2fx %s" % (medians[name] / peers[best], best)
        print("  %-9s %s %s%s" % (name, spread(values), unit, ratio))
    sys.stdout.flush()


# --- the parts ---------------------------------------------------------------

def key_latencies(program, keys, pause):
    program.caret_into_page()
    x = program.bench.x
    times = []
    for _ in range(keys):
        x.drain()
        x.press("x")
        drawn = x.first_draw(5.0)
        if drawn is not None:
            times.append(drawn[0] * 1000)
        time.sleep(pause)
    # The page's last key saved, for the next program's turn on a quiet disk.
    return statistics.median(times) if times else None


def part_latency(bench):
    for title, size, kind, keys in (("a key until shown, 10 KB of lines", 10 * 1024, "lines", 30),
                                    ("a key until shown, one 1 MB paragraph", 1024 * 1024,
                                     "paragraph", 9)):
        results = bench.rounds_of(size, kind, lambda p: key_latencies(p, keys, 0.15))
        table(title + " (ms, median of %d keys a round)" % keys, "ms", results)


def cpu_per_key(program, keys, save=True):
    program.caret_into_page()
    x = program.bench.x
    stamp = FileStamp(program.page)
    cpu = Cpu(program.pid)
    start_cpu = cpu.look()
    start = time.perf_counter()
    saved = 0
    for _ in range(keys):
        x.drain()
        x.press("x")
        x.first_draw(5.0)
        if save or program.saves_itself:
            program.save()
            if stamp.wait_for_change(10.0) is not None:
                saved += 1
        else:
            saved += 1
        # The writer's rename and its sync come after the file is in place.
        time.sleep(0.05)
        cpu.look()
    wait_until_idle(program.pid, quiet=0.3, limit=10)
    busy_cpu = cpu.look() - start_cpu
    busy_time = time.perf_counter() - start
    if saved < keys:
        print("  (%s saved %d of %d keys)" % (program.name, saved, keys))
    # The same time left alone: a caret's blink, timers.
    idle_start_cpu = cpu.look()
    time.sleep(min(busy_time, 5.0))
    idle_rate = (cpu.look() - idle_start_cpu) / min(busy_time, 5.0)
    return (busy_cpu - idle_rate * busy_time) / keys * 1000


def part_cpu(bench):
    keys = 40
    results = bench.rounds_of(5 * 1024 * 1024, "lines", lambda p: cpu_per_key(p, keys))
    table("CPU per key, 5 MB of lines, its save included (ms of every thread's CPU, %d keys a "
          "round, less the same time idle)" % keys, "ms", results)
    results = bench.rounds_of(5 * 1024 * 1024, "lines",
                              lambda p: cpu_per_key(p, keys, save=False))
    table("the same, the key alone: the peers do not save (Quillory saves every key all the "
          "same)", "ms", results)


def memory_after(program, keys):
    opened = resident_kib(program.pid)
    if keys == 0:
        return opened, opened
    program.caret_into_page()
    x = program.bench.x
    for _ in range(keys):
        x.press("x")
        time.sleep(0.02)
    program.save()
    time.sleep(1.0)
    wait_until_idle(program.pid, quiet=1.0, limit=60)
    return opened, resident_kib(program.pid)


def part_memory(bench):
    keys = 200
    for size in (1024 * 1024, 5 * 1024 * 1024):
        empty = bench.rounds_of(0, "lines", lambda p: memory_after(p, keys))
        full = bench.rounds_of(size, "lines", lambda p: memory_after(p, keys))
        page_bytes = os.path.getsize(bench.page(size, "lines"))
        for label, index in (("opened", 0), ("after %d keys" % keys, 1)):
            results = {}
            for name in full:
                if not empty[name] or not full[name]:
                    results[name] = []
                    continue
                base = statistics.median(e[index] for e in empty[name])
                results[name] = [(f[index] - base) * 1024 / page_bytes for f in full[name]]
            table("resident memory beyond the empty window, %d MB of lines, %s (bytes per byte "
                  "of page)" % (size // (1024 * 1024), label), "B/B", results)


def start_time(bench, kind, size):
    """Seconds from the start until the program's window first draws."""
    folder = tempfile.mkdtemp(dir=bench.root)
    program = kind(bench, bench.page(size, "lines"), folder)
    x = bench.x
    x.watch_new_windows()
    x.drain()
    try:
        started = program.start()
        deadline = started + 120
        ours = set()
        while True:
            event = x.next_event(deadline)
            if event is None:
                return None
            kind_, window = event
            if kind_ == CREATE_NOTIFY:
                x.watch(window)
            elif kind_ == x.damage_notify:
                if window not in ours:
                    pid = x.window_pid(window)
                    if pid is None or pid not in descendants(program.process.pid):
                        continue
                    ours.add(window)
                return time.perf_counter() - started
    finally:
        program.close()
        for damage in x.damages.values():
            _xdamage.XDamageDestroy(x.handle, damage)
        x.damages.clear()
        _x11.XSelectInput(x.handle, _x11.XDefaultRootWindow(x.handle), 0)
        x.drain()
        shutil.rmtree(folder, ignore_errors=True)


def part_start(bench):
    for size, label in ((10 * 1024, "10 KB"), (5 * 1024 * 1024, "5 MB"),
                        (50 * 1024 * 1024, "50 MB")):
        results = {kind.name: [] for kind in bench.programs}
        for _ in range(bench.rounds):
            for kind in bench.programs:
                seconds = start_time(bench, kind, size)
                if seconds is not None:
                    results[kind.name].append(seconds * 1000)
        table("from the start until the window first draws, %s of lines (ms)" % label, "ms",
              results)


class Clipboard:
    """Another program holding a text on the X clipboard."""

    def __init__(self, bench, size):
        self.tool = shutil.which("xclip")
        self.process = None
        if not self.tool:
            return
        line = bench.page(size, "paragraph")
        self.process = subprocess.Popen([self.tool, "-selection", "clipboard", "-quiet", line],
                                        env=dict(os.environ, DISPLAY=bench.display_name),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def stop(self):
        if self.process:
            self.process.kill()
            self.process.wait()


def paste(program, size):
    program.caret_into_page()
    x = program.bench.x
    clipboard = Clipboard(program.bench, size)
    if not clipboard.process:
        return None
    try:
        before = os.path.getsize(program.page)
        saved = None

        def look_at_file():
            nonlocal saved
            if saved is None:
                try:
                    if os.path.getsize(program.page) >= before + size:
                        saved = time.perf_counter() - start
                except OSError:
                    pass

        start = time.perf_counter()
        x.press("v", ["Control_L"])
        shown = x.last_draw_until_idle(program.pid, start, 120.0, each=look_at_file)
        if not program.saves_itself:
            program.save()
        limit = start + 180
        while saved is None and time.perf_counter() < limit:
            look_at_file()
            time.sleep(0.001)
        if saved is not None and len(program.file_text()) < before + size:
            saved = None
        # The peers are told to save once the paste is shown: their time
        # until saved is the paste's and the save's.
        return (shown * 1000 if shown is not None else None,
                saved * 1000 if saved is not None else None)
    finally:
        clipboard.stop()


def part_paste(bench):
    if not shutil.which("xclip"):
        print("\nxclip is not installed: the paste from another program is left out")
        return
    for size, label in ((1024 * 1024, "1 MB"), (10 * 1024 * 1024, "10 MB")):
        results = bench.rounds_of(10 * 1024, "lines", lambda p: paste(p, size))
        shown = {n: [r[0] for r in v if r[0] is not None] for n, v in results.items()}
        saved = {n: [r[1] for r in v if r[1] is not None] for n, v in results.items()}
        table("a %s line pasted from another program with Ctrl+V, until its last drawing "
              "before the program went idle (ms)" % label, "ms", shown)
        table("the same, until the page file holds it (ms; the peers are told to save with "
              "Ctrl+S once the paste is shown, so that theirs is the paste's time and the "
              "save's)", "ms", saved)


PARTS = {"latency": part_latency, "cpu": part_cpu, "memory": part_memory,
         "start": part_start, "paste": part_paste}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("parts", nargs="*", choices=list(PARTS) + [[]], default=[])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(here), "build-tests"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--programs", default="quillory,before,gedit,mousepad,zim")
    parser.add_argument("--before", help="another build folder of Quillory, measured beside "
                        "this one as \"before\"")
    arguments = parser.parse_args()
    bench = Bench(arguments.build, arguments.programs.split(","), arguments.rounds,
                  arguments.before)
    try:
        print("display %s, %d rounds, programs: %s" % (
            bench.display_name, bench.rounds, ", ".join(k.name for k in bench.programs)))
        print("load average at start: %s" % open("/proc/loadavg").read().strip())
        for part in arguments.parts or list(PARTS):
            PARTS[part](bench)
    finally:
        bench.stop()


if __name__ == "__main__":
    main()
