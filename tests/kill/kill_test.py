#!/usr/bin/env python3
"""Interrupts the real program during one writing operation at points spread
over the whole run, then starts it again and checks that every diskette
image, PC file, fileset and ftinit is exactly as before the operation or
exactly as after it.

  kill_test.py --program MARLOCK --killpoint LIB CASE [--signal kill|sigint|sigterm|sighup] [--points N]

--signal kill  (default) SIGKILL right before the k-th call that changes a
               file; the next run of the program puts things right.
--signal sigint the program runs on a pseudo-terminal and gets Ctrl-C there
               at the k-th such call; it must leave before-or-after itself.
--signal sigterm, sighup  the same with SIGTERM or SIGHUP sent to it.
--points N     interruption points for the case, spread evenly from the
               first call to the last (0: every call; default from the case).

The preloaded library (killpoint) counts the calls and stops the process at
the chosen one, so every point can be repeated: the failures name it.
"""

import argparse
import functools
import hashlib
import io
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time

FTINIT = (
    "# types for the kill tests\n"
    "WAVE         REGULAR BINARY IMPORT EXPORT UPDATE NOEVENT\n"
    "NOTES        REGULAR ASCII  IMPORT EXPORT UPDATE NOEVENT\n"
    "LOGIC_DATA   REGULAR BINARY IMPORT EXPORT UPDATE NOEVENT\n"
)
# Type numbers in the sorted list: 1 LOGIC DATA, 2 NOTES, 3 WAVE.
OLD_TIME = 567993600  # 1 January 1988
IMAGE_360K = 368640
IMAGE_1200K = 1228800
VOLUME_DATA = 719 * 512  # data bytes of a full 360 KB volume
MENU = "Enter Desired Operation Number: "
UNDONE_LINE = "An interrupted change of this diskette was undone"
FINISH_LINE = "Interrupted: the change is completed before the program ends"
UNDO_LINE = "Interrupted: the change is undone before the program ends"
SEPARATOR = "=" * 80 + "\n"
LIST_HEADING = "     Operation: LIST the contents of the ZOL 3300 Diskette in drive A\n"
MAP_HEADER = (
    "#\r\n# MARLOCK - ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY\r\n# Version 1.1\r\n"
    "# Fileset Map File\r\n#\r\n# ZOL-Name       PC-Name        Prefix\r\n"
    "#---------------------------------------------\r\n"
)


@functools.lru_cache(maxsize=None)
def pseudo_random(size, seed):
    """Bytes that differ everywhere, the same for every trial."""
    out = bytearray(size)
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


class Trial:
    """One directory with a home, a working directory and the images."""

    def __init__(self, root, program):
        self.root = root
        self.program = program
        self.home = os.path.join(root, "home")
        self.work = os.path.join(root, "work")
        self.state = os.path.join(root, "state")
        for d in (self.home, self.work, self.state):
            os.mkdir(d)
        self.put(os.path.join(self.home, "ftinit"), FTINIT)
        self.drive = os.path.join(root, "a.img")
        self.images = []

    def put(self, path, data, mtime=OLD_TIME):
        if isinstance(data, str):
            data = data.encode("latin-1")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (mtime, mtime))

    def image(self, name, size):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.truncate(size)
        self.images.append(path)
        return path

    def gnu_tar_image(self, name, size, members):
        """An archive made by GNU tar (20-block records) on a blank image."""
        path = self.image(name, size)
        stage = os.path.join(self.root, "stage")
        names = []
        for member, data in members:
            self.put(os.path.join(stage, member), data)
            names.append(member)
        with open(os.path.join(self.root, "names"), "w") as f:
            f.write("\n".join(names) + "\n")
        subprocess.run(
            ["tar", "--format=v7", "-b20", "--owner=0", "--group=0", "--numeric-owner", "-cf", path + ".tar",
             "-C", stage, "--no-recursion", "-T", os.path.join(self.root, "names")], check=True)
        with open(path + ".tar", "rb") as f:
            archive = f.read()
        with open(path, "r+b") as f:
            f.write(archive)
        os.unlink(path + ".tar")
        os.unlink(os.path.join(self.root, "names"))
        shutil.rmtree(stage)
        return path

    def env(self, drive=None):
        env = dict(os.environ)
        env.update({"LC_ALL": "C", "TZ": "GMT0", "HOME": self.state, "XDG_STATE_HOME": self.state,
                    "MARLOCK_DRIVE_A": drive or self.drive})
        for name in ("MARLOCK_KILL_COUNTER", "MARLOCK_KILL_AT", "MARLOCK_KILL_SIGNAL", "LD_PRELOAD"):
            env.pop(name, None)
        return env

    def batch(self, answers, drive=None):
        """A plain batch run (setting up, looking): its standard output."""
        r = subprocess.run([self.program, "-B", "-Da", "-H" + self.home], input=answers.encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.work, env=self.env(drive),
                           timeout=120)
        return r.stdout.decode("latin-1")


# ---- what is compared ----

def image_state(path):
    """The members of a diskette image as python's tarfile and GNU tar read them."""
    with open(path, "rb") as f:
        data = f.read()
    members = []
    try:
        with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as t:
            for m in t:
                body = data[m.offset_data:m.offset_data + m.size]
                head = data[m.offset:m.offset + 512]
                members.append((m.name, m.size, m.mtime, m.mode, head[257:260].hex(),
                                hashlib.sha1(body).hexdigest(), len(body)))
    except tarfile.TarError as e:
        members.append(("tarfile error", str(e)))
    r = subprocess.run(["tar", "-tf", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    gnu = r.stdout.decode("latin-1").split("\n")[:-1]
    ours = [m[0] for m in members if m[0] != "tarfile error"]
    if gnu != ours:
        members.append(("GNU tar lists", tuple(gnu)))
    return ("image", tuple(members))


def tree_state(path, images):
    """A file by its kind, mode, bytes and (when it is not new) time; a
    directory by everything in it."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    if path in images:
        return image_state(path)
    import stat as S
    when = st.st_mtime if st.st_mtime < 1000000000 else "new"
    if S.S_ISLNK(st.st_mode):
        return ("link", os.readlink(path))
    if S.S_ISREG(st.st_mode):
        with open(path, "rb") as f:
            return ("file", oct(st.st_mode), when, hashlib.sha1(f.read()).hexdigest(), st.st_size)
    if S.S_ISDIR(st.st_mode):
        return ("dir", oct(st.st_mode),
                tuple((n, tree_state(os.path.join(path, n), images)) for n in sorted(os.listdir(path))))
    return ("other", oct(st.st_mode))


def units(trial):
    """Every image, every entry of the working directory and of the home."""
    names = {}
    for p in trial.images:
        names[os.path.relpath(p, trial.root)] = p
    for d in (trial.work, trial.home):
        for n in os.listdir(d):
            p = os.path.join(d, n)
            names[os.path.relpath(p, trial.root)] = p
    return names


def snapshot(trial):
    return {rel: tree_state(p, trial.images) for rel, p in units(trial).items()}


def list_screen(out):
    """The LIST screen of a batch log, without the line that tells of a
    change put right."""
    at = out.find(LIST_HEADING)
    if at < 0:
        return "<no LIST screen>"
    end = out.find(SEPARATOR, at)
    lines = out[at:end].split("\n")
    return "\n".join(l for l in lines if "interrupted" not in l.lower())


def recover(trial, face="menu"):
    """Runs the program once on every image (its start and its first open of
    each medium put right what was interrupted): LIST screens by image. The
    "command" face first runs the one-shot list command on each image, which
    then does the putting right."""
    screens = {}
    trial.told = {}  # what the first run on each image showed
    if face == "command":
        for p in trial.images:
            r = subprocess.run([trial.program, "list", "-f", p, "-H", trial.home], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, cwd=trial.work, env=trial.env(), timeout=120)
            trial.told[os.path.relpath(p, trial.root)] = r.stderr.decode("latin-1")
            if r.returncode != 0:
                screens["list command on " + os.path.relpath(p, trial.root)] = r.stderr.decode("latin-1")
        # What the command left, before the menu's LIST comes.
        trial.recovered = snapshot(trial)
    for p in trial.images:
        out = trial.batch("1\n13\n", drive=p)
        trial.told.setdefault(os.path.relpath(p, trial.root), out)
        screens[os.path.relpath(p, trial.root)] = list_screen(out)
    if face != "command":
        trial.recovered = snapshot(trial)
    return screens


# ---- running the program under the kill library ----

class Run:
    def __init__(self, status, out, stopped):
        self.status = status
        self.out = out
        self.stopped = stopped  # the k-th call was reached


def run_case(trial, case, lib, at=0, sigint=False):
    counter = os.path.join(trial.root, "counter")
    with open(counter, "wb") as f:
        f.write(b"\0" * 8)
    env = trial.env()
    env.update({"LD_PRELOAD": lib, "MARLOCK_KILL_COUNTER": counter, "MARLOCK_KILL_AT": str(at),
                "MARLOCK_KILL_SIGNAL": "STOP" if sigint else "KILL",
                # The sanitizer build's runtime comes after the preloaded library.
                "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0"})
    if case.get("drive_link"):
        env["MARLOCK_DRIVE_A"] = trial.link
    argv = [trial.program] + [a.replace("IMAGE", trial.drive) for a in case["command"]] + ["-H", trial.home] \
        if "command" in case else [trial.program, "-B", "-Da", "-H" + trial.home]
    if sigint:
        pid, master = pty.fork()
        if pid == 0:
            os.chdir(trial.work)
            os.execve(argv[0], argv, env)
        to_child = from_child = master
    else:
        in_r, in_w = os.pipe()
        out_r, out_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.dup2(in_r, 0)
            os.dup2(out_w, 1)
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 2)
            for fd in (in_r, in_w, out_r, out_w, devnull):
                os.close(fd)
            os.chdir(trial.work)
            os.execve(argv[0], argv, env)
        os.close(in_r)
        os.close(out_w)
        to_child, from_child = in_w, out_r
    steps = list(case.get("steps", []))
    if "answers" in case:
        try:
            os.write(to_child, case["answers"].encode())
        except OSError:
            pass  # stopped at one of its first calls, before it read anything
    out = b""
    mark = 0
    status = None
    stopped = False
    deadline = time.monotonic() + 120
    open_fd = True
    while status is None:
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
        if open_fd:
            ready, _, _ = select.select([from_child], [], [], 0.02)
            if ready:
                try:
                    chunk = os.read(from_child, 65536)
                except OSError:
                    chunk = b""
                if chunk:
                    out += chunk
                else:
                    open_fd = False
        else:
            time.sleep(0.005)
        while steps:
            prompt, answer, action = steps[0]
            at_prompt = out.find(prompt.encode(), mark)
            if at_prompt < 0:
                break
            mark = at_prompt + len(prompt)
            if action:
                action(trial)
            try:
                os.write(to_child, (answer + "\n").encode())
            except OSError:
                pass
            steps.pop(0)
        done, st = os.waitpid(pid, os.WNOHANG | os.WUNTRACED)
        if done == pid:
            if os.WIFSTOPPED(st):
                stopped = True
                if sigint == "sigterm":
                    os.kill(pid, signal.SIGTERM)
                elif sigint == "sighup":
                    os.kill(pid, signal.SIGHUP)
                else:
                    os.write(master, b"\x03")  # Ctrl-C on the terminal
                time.sleep(0.01)
                os.kill(pid, signal.SIGCONT)
            elif os.WIFSIGNALED(st):
                status = -os.WTERMSIG(st)
            else:
                status = os.WEXITSTATUS(st)
    # What the program wrote before it ended.
    while open_fd:
        ready, _, _ = select.select([from_child], [], [], 0.2)
        if not ready:
            break
        try:
            chunk = os.read(from_child, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    for fd in {to_child, from_child}:
        try:
            os.close(fd)
        except OSError:
            pass
    with open(counter, "rb") as f:
        count = int.from_bytes(f.read(8), "little")
    if status == -signal.SIGKILL and at != 0:
        stopped = True
    r = Run(status, out.decode("latin-1"), stopped)
    r.count = count
    return r


# ---- the operations ----

def members_full_1200k():
    sizes = [300000, 250000, 200000, 250000, 180000]
    return [("WAVE/m%d" % (i + 1), pseudo_random(s, i + 1)) for i, s in enumerate(sizes)]


def setup_full(t):
    t.gnu_tar_image("a.img", IMAGE_1200K, members_full_1200k())


def setup_full_with_spare(t):
    """The full image, and the done journal of a DELETE on another image:
    the change of the full one takes that journal file over."""
    setup_full(t)
    other = t.gnu_tar_image("b.img", IMAGE_360K, [("WAVE/x", pseudo_random(90000, 11)),
                                                   ("WAVE/y", pseudo_random(60000, 12))])
    out = t.batch("4\nx\n3\ny\n13\n", drive=other)
    assert "Deleting file ... Operation complete" in out, out


def setup_write_fresh(t):
    t.gnu_tar_image("a.img", IMAGE_1200K, [("WAVE/one", pseudo_random(30000, 7)), ("NOTES/two", "a\nb\n")])
    t.put(os.path.join(t.work, "big.bin"), pseudo_random(150000, 9))


def setup_write_deleted(t):
    t.gnu_tar_image("a.img", IMAGE_1200K, [("WAVE/one", pseudo_random(30000, 7)),
                                            ("WAVE/gone", pseudo_random(400000, 8)),
                                            ("NOTES/two", "a\nb\n")])
    out = t.batch("4\ngone\n3\ny\n13\n")
    assert "Deleting file ... Operation complete" in out, out
    t.put(os.path.join(t.work, "big.bin"), pseudo_random(150000, 9))


def setup_write_text(t):
    t.gnu_tar_image("a.img", IMAGE_1200K, [("WAVE/one", pseudo_random(3000, 7))])
    text = "".join("line %d of the notes\r\n" % i for i in range(4000))
    t.put(os.path.join(t.work, "notes.txt"), text)


def setup_multivolume(t):
    for v in (1, 2, 3):
        t.image("vol%d.img" % v, IMAGE_360K)
    t.drive = os.path.join(t.root, "vol1.img")
    t.link = os.path.join(t.root, "drive-a")
    os.symlink(t.drive, t.link)
    t.put(os.path.join(t.work, "big.bin"), pseudo_random(2 * VOLUME_DATA + 5000, 11))


def insert(volume):
    def change(t):
        fresh = t.link + ".new"
        os.symlink(os.path.join(t.root, "vol%d.img" % volume), fresh)
        os.rename(fresh, t.link)
    return change


def setup_read_existing(t):
    t.gnu_tar_image("a.img", IMAGE_1200K, [("WAVE/big", pseudo_random(200000, 5)), ("NOTES/n", "x\ny\n")])
    t.put(os.path.join(t.work, "out.bin"), pseudo_random(50000, 6))


def make_source_dir(t, name, seed=3):
    d = os.path.join(t.work, name)
    t.put(os.path.join(d, "a"), "".join("alpha %d of %d\r\n" % (i, seed) for i in range(3000)))
    t.put(os.path.join(d, "b"), pseudo_random(60000, seed))
    t.put(os.path.join(d, "c"), pseudo_random(5000, seed + 1))
    # Text too large to be held whole.
    t.put(os.path.join(d, "d"), "".join("delta %d of %d\r\n" % (i, seed) for i in range(6000)))
    t.put(os.path.join(d, "mapfile"),
          MAP_HEADER + "a                a              DATA\r\nb                b              NONE\r\n"
          "c                c              BIN\r\nd                d              DATA\r\n")


def setup_pack_own(t):
    make_source_dir(t, "D")


def setup_pack_existing(t):
    make_source_dir(t, "D")
    make_source_dir(t, "OLD", seed=20)
    out = t.batch("9\nOLD\nF\ny\n13\n")
    assert "Packing Fileset ... Operation complete" in out, out
    shutil.rmtree(os.path.join(t.work, "OLD"))


def setup_unpack_own(t):
    make_source_dir(t, "D")
    out = t.batch("9\nD\nF\ny\n13\n")
    assert "Packing Fileset ... Operation complete" in out, out
    shutil.rmtree(os.path.join(t.work, "D"))


def setup_types(t):
    t.put(os.path.join(t.home, "ftinit.bak"), "an older backup\n")


def no_setup(t):
    pass


CASES = {
    "delete_first": dict(setup=setup_full, answers="4\nm1\n3\ny\n13\n", done="Deleting file ... Operation complete"),
    "delete_middle": dict(setup=setup_full, answers="4\nm3\n3\ny\n13\n", done="Deleting file ... Operation complete"),
    "delete_spare": dict(setup=setup_full_with_spare, answers="4\nm1\n3\ny\n13\n",
                         done="Deleting file ... Operation complete"),
    "write_fresh": dict(setup=setup_write_fresh, answers="2\nbig.bin\nbig\n3\ny\n13\n",
                        done="Writing file ... Operation complete"),
    "write_deleted": dict(setup=setup_write_deleted, answers="2\nbig.bin\nbig\n3\ny\n13\n",
                          done="Writing file ... Operation complete"),
    "write_text": dict(setup=setup_write_text, answers="2\nnotes.txt\nnotes\n2\ny\n13\n",
                       done="Writing file ... Operation complete"),
    "write_multivolume": dict(
        setup=setup_multivolume, drive_link=True, done="Writing file ... Operation complete",
        steps=[(MENU, "2", None), ("PC File Name: ", "big.bin", None), ("Diskette File Name: ", "big", None),
               ("File Type Number: ", "3", None), ("(y/n) ", "y", None),
               ("3 blank diskettes are needed.   Continue? (y/n) ", "y", None),
               ("Insert next diskette\a   Continue? (y/n) ", "y", insert(2)),
               ("Insert next diskette\a   Continue? (y/n) ", "y", insert(3)),
               (MENU, "13", None)]),
    # The same changes through the one-shot commands.
    "delete_command": dict(setup=setup_full, command=["delete", "WAVE/m1", "-f", "IMAGE"], done=""),
    "write_command": dict(setup=setup_write_deleted, command=["write", "big.bin", "--type", "WAVE", "-f", "IMAGE"],
                          done=""),
    "read_existing": dict(setup=setup_read_existing, answers="3\nbig\nout.bin\n3\ny\n13\n",
                          done="Reading file ... Operation complete"),
    "pack_own": dict(setup=setup_pack_own, answers="9\nD\n\ny\n13\n", done="Packing Fileset ... Operation complete"),
    "pack_existing": dict(setup=setup_pack_existing, answers="9\nD\nF\ny\n13\n",
                          done="Packing Fileset ... Operation complete"),
    "pack_new": dict(setup=setup_pack_own, answers="9\nD\nF\ny\n13\n", done="Packing Fileset ... Operation complete"),
    "unpack_own": dict(setup=setup_unpack_own, answers="10\nF\n\ny\n13\n",
                       done="Unpacking Fileset ... Operation complete"),
    "unpack_other": dict(setup=setup_unpack_own, answers="10\nF\nE\ny\n13\n",
                         done="Unpacking Fileset ... Operation complete"),
    "add": dict(setup=setup_types, answers="11\nnew one\ny\ny\n13\n", done="Adding new File Type ... Operation complete"),
    "remove": dict(setup=setup_types, answers="12\n2\ny\n13\n", done="Removing File Type ... Operation complete"),
}


def fresh(base, name, program, case):
    root = os.path.join(base, name)
    os.mkdir(root)
    t = Trial(root, program)
    case["setup"](t)
    if not t.images:
        t.image("a.img", IMAGE_360K)
    return t


def spread(count, points):
    if points == 0 or count <= points:
        return list(range(1, count + 1))
    return sorted({1 + round(i * (count - 1) / (points - 1)) for i in range(points)})


def fnv64(data, h=14695981039346656037):
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def journal_needs_nothing(path):
    """A medium's journal file may stay, read back here on its own: empty
    (made by a change stopped before it wrote to it) or with a head that
    checks and says the change is done."""
    head = 120  # the medium's name follows it
    with open(path, "rb") as f:
        data = f.read(head + 4096)
    if not data:
        return True
    if len(data) < head or data[:8] != b"MLJRNL3\n":
        return False
    path_length = int.from_bytes(data[12:16], "little")
    state = int.from_bytes(data[80:84], "little")
    check = int.from_bytes(data[head - 8:head], "little")
    return state == 2 and fnv64(data[head:head + path_length], fnv64(data[:head - 8])) == check


def describe(state):
    return repr(state)[:600]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--killpoint", required=True)
    ap.add_argument("--signal", choices=["kill", "sigint", "sigterm", "sighup"], default="kill")
    ap.add_argument("--points", type=int, default=None)
    ap.add_argument("case", choices=sorted(CASES))
    a = ap.parse_args()
    a.program = os.path.abspath(a.program)
    a.killpoint = os.path.abspath(a.killpoint)
    case = CASES[a.case]
    points = a.points
    if points is None:
        points = int(os.environ.get("MARLOCK_KILL_POINTS", "40" if a.signal == "kill" else "12"))
    sigint = a.signal if a.signal != "kill" else False

    base = tempfile.mkdtemp(prefix="marlock-kill-")
    failures = []
    trials = 0
    try:
        # Before, after, and the program's own view of both.
        ref = fresh(base, "reference", a.program, case)
        before = snapshot(ref)
        before_screens = recover(ref)
        whole = run_case(ref, case, a.killpoint)
        if whole.status != 0 or case["done"] not in whole.out:
            print("the uninterrupted run failed (status %s):\n%s" % (whole.status, whole.out[-3000:]))
            return 1
        after = snapshot(ref)
        after_screens = recover(ref)
        if after == before:
            print("the operation changed nothing")
            return 1
        count = whole.count
        chosen = spread(count, points)
        print("%s: %d calls change a file; interrupting at %d of them (%s)" %
              (a.case, count, len(chosen), a.signal))
        for k in chosen:
            trials += 1
            t = fresh(base, "k%d" % k, a.program, case)
            r = run_case(t, case, a.killpoint, at=k, sigint=sigint)
            problems = []
            if not r.stopped:
                problems.append("the %d-th call was never reached (status %s)" % (k, r.status))
            if sigint:
                # The program itself must have left before-or-after.
                own = snapshot(t)
                for rel in sorted(set(before) | set(after) | set(own)):
                    got = own.get(rel)
                    if got != before.get(rel) and got != after.get(rel):
                        problems.append("after the signal, %s is neither as before nor as after: %s" %
                                        (rel, describe(got)))
                # What the screen said the program does with the change is what
                # it did to the diskettes.
                # The change in progress is one diskette's (a volume's of a
                # write over several): completed, it is as after; undone, as
                # before.
                changed = [rel for rel in before if rel.endswith(".img") and before.get(rel) != after.get(rel)]
                if FINISH_LINE in r.out and changed and all(own.get(rel) != after.get(rel) for rel in changed):
                    problems.append("the screen said \"%s\" but no diskette is as after" % FINISH_LINE)
                if UNDO_LINE in r.out and changed and all(own.get(rel) == after.get(rel) for rel in changed):
                    problems.append("the screen said \"%s\" but every diskette is as after" % UNDO_LINE)
            # An image that the interruption left torn is put right with a line
            # that says so.
            torn = [rel for rel in before if rel.endswith(".img") and
                    tree_state(os.path.join(t.root, rel), t.images) not in (before.get(rel), after.get(rel))]
            # Every other trial is put right by the one-shot command face.
            screens = recover(t, "command" if trials % 2 else "menu")
            for what in screens:
                if what.startswith("list command"):
                    problems.append("%s failed: %s" % (what, screens[what]))
            for rel in torn:
                if UNDONE_LINE not in t.told.get(rel, ""):
                    problems.append("the run that put %s right did not say so:\n%s" % (rel, t.told.get(rel, "")[-2000:]))
            now = t.recovered
            for rel in sorted(set(before) | set(after) | set(now)):
                got = now.get(rel)
                if got == before.get(rel):
                    side = before_screens
                elif got == after.get(rel):
                    side = after_screens
                else:
                    problems.append("%s is neither as before nor as after: %s\n      before: %s\n      after: %s" %
                                    (rel, describe(got), describe(before.get(rel)), describe(after.get(rel))))
                    continue
                if rel in screens and screens[rel] != side.get(rel):
                    problems.append("LIST of %s shows\n%s\n   instead of\n%s" % (rel, screens[rel], side.get(rel)))
            if os.path.isdir(t.state):
                left = [os.path.join(dp, f) for dp, _, fs in os.walk(t.state) for f in fs]
                left = [f for f in left if not (f.endswith(".journal") and journal_needs_nothing(f))]
                if left:
                    problems.append("left in the state directory: %s" % left)
            if problems:
                failures.append((k, problems))
            else:
                shutil.rmtree(t.root)
    finally:
        if not failures:
            shutil.rmtree(base, ignore_errors=True)
    for k, problems in failures:
        print("interrupted at call %d:" % k)
        for p in problems:
            print("   " + p)
    if failures:
        print("trials kept under %s" % base)
    print("%d passed, %d failed" % (trials - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
