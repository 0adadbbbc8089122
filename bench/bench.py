#!/usr/bin/env python3
"""Side-by-side timings of marlock and its peers on the same work.

Runs the built marlock in batch mode (-B), and its one-shot commands where
the build has them, beside GNU tar (and dos2unix, unix2dos, tr and sed for
text conversion) on inputs prepared in a temporary directory.  The sides of a
row take turns run by run (A B C, C B A, A B C, ...), so that a slow moment
of the machine falls on all of them alike.  Every run, timed or not, is
checked (the completion text, and the members, names and bytes it leaves), so
a failing run stops its row as FAILED instead of passing for a fast time.
Each row prints the median of the timed runs of each side and the ratio
marlock/peer; where marlock does work that GNU tar does not (making a
diskette's data stable, converting text line ends) a second peer does that
work as well, and its ratio is printed beside the plain one.  A WRITE or
DELETE also leaves the image as it was or as it is after the change when it
is killed or the power fails half-way; "tar+safe" gives that promise in the
usual way of a Linux program: GNU tar changes a copy beside the image, the
copy is synced and renamed over it, and the folder is synced.  UNPACK and
READ put every member into one folder, where GNU tar makes a folder for each
file type: "tar flat" extracts into one folder as well
(--strip-components=1).

The growth rows time PACK and UNPACK of 100, 1000 and 10000 files and WRITE
of 100, 300 and 1000 files one after another in one run; the growth
exponents (time ~ count ** exponent, between each two neighbouring counts)
are printed, and the benchmark exits non-zero when one is above 1.15, as it
does when any row failed.

    bench/bench.py [--marlock build/bin/marlock] [--runs 11] [--only GROUP] [--quick] [--keep]

Only the Python standard library is used; nothing is built here.
"""

import argparse
import hashlib
import math
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BLOCK = 512
IMAGE_SIZES = {"360K": 368640, "1.2M": 1228800}
MTIME = 567993600  # 1 January 1988 00:00:00 GMT
# Types of the ready home's ftinit used for the members: three binary, one text.
BINARY_TYPES = ["STATE_DATA", "TIMING_DATA", "SETUP"]
TEXT_TYPE = "SYMBOLS"
MAP_HEADER = ("#\r\n# MARLOCK - ORMSBY ZOL 3300 DISKETTE ACCESS UTILITY\r\n# Version 1.1\r\n"
              "# Fileset Map File\r\n#\r\n# ZOL-Name       PC-Name        Prefix\r\n#" + "-" * 45 + "\r\n")
GROWTH_LIMIT = 1.15
GROUPS = ["diskette", "sequence", "fileset", "text", "commands", "growth"]


class Failure(Exception):
    pass


class RowFailure(Failure):
    """A failed run of the row numbered row among rows timed together."""

    def __init__(self, row, text):
        super().__init__(text)
        self.row = row


class Side:
    """One program's way of doing a row's work: setup (untimed), action
    (timed; returns what check needs) and check (untimed, after every run)."""

    def __init__(self, label, setup, action, check):
        self.label, self.setup, self.action, self.check = label, setup, action, check


def is_text_member(name):
    return name.split("/")[0] == TEXT_TYPE


def pc_form(name, data):
    """What a member becomes on the PC: text members get CR LF line ends."""
    return data.replace(b"\n", b"\r\n") if is_text_member(name) else data


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def growth_exponents(points):
    """The slope of log(time) over log(count) between each two neighbouring
    counts. The largest is the growth: a run's fixed cost (starting the
    program) flattens the small counts, so a fit over all of them would hide
    a cost that grows faster than the work where the work is large."""
    return [math.log(t2 / t1) / math.log(n2 / n1) for (n1, t1), (n2, t2) in zip(points, points[1:])]


class Bench:
    def __init__(self, args):
        self.marlock = os.path.abspath(args.marlock)
        self.runs = args.runs
        self.quick = args.quick
        self.root = tempfile.mkdtemp(prefix="marlock-bench-")
        self.home = self.path("home")
        os.mkdir(self.home)
        shutil.copy(os.path.join(REPO, "home", "ftinit"), self.home)
        self.env = dict(os.environ, LC_ALL="C", TZ="GMT0")
        # What a run prints goes into files, read once it has ended.
        self.out_file = tempfile.TemporaryFile(dir=self.root)
        self.err_file = tempfile.TemporaryFile(dir=self.root)
        self.type_numbers = None
        self.rows = []       # (group, name, {label: median}, [peer labels], extra)
        self.failed = []
        self.growth = []     # (name, [(count, marlock s, tar s)], exponent of marlock, of tar)
        self.has_commands = self.probe_commands()

    def path(self, *names):
        return os.path.join(self.root, *names)

    # ---- running the programs ----

    def run(self, argv, cwd=None, env=None, answers=None, stdin=None, stdout=None):
        """Runs argv to its end: its exit status, standard output (unless
        stdout names a file for it) and standard error. The answers come
        through a pipe filled before the program starts, and the output goes
        into files read after it has ended, as a batch run from an answer
        file into a log does: no side's time holds the harness feeding or
        draining its pipes."""
        pipe = None
        if answers is not None:
            if len(answers) >= 65536:
                raise Failure("answers too long for a pipe's buffer")
            pipe, w = os.pipe()
            os.write(w, answers)
            os.close(w)
        files = [self.err_file] + ([self.out_file] if stdout is None else [])
        for f in files:
            f.seek(0)
            f.truncate()
        try:
            r = subprocess.run(argv, cwd=cwd, env=env or self.env,
                               stdin=pipe if pipe is not None else stdin if stdin is not None else subprocess.DEVNULL,
                               stdout=stdout if stdout is not None else self.out_file, stderr=self.err_file)
        finally:
            if pipe is not None:
                os.close(pipe)
        for f in files:
            f.seek(0)
        out = self.out_file.read().decode("latin-1") if stdout is None else ""
        return r.returncode, out, self.err_file.read().decode(errors="replace")

    def marlock_run(self, answers, cwd, image=None, statuses=(0,)):
        env = dict(self.env)
        if image:
            env["MARLOCK_DRIVE_A"] = image
        code, out, err = self.run([self.marlock, "-B", "-Da", "-H" + self.home], cwd=cwd, env=env,
                                  answers=answers.encode("latin-1"))
        if code not in statuses:
            raise Failure("marlock exit status %d: %s" % (code, err))
        return out

    def command_run(self, argv, cwd):
        """A one-shot command; its standard output."""
        code, out, err = self.run([self.marlock] + argv + ["-H", self.home], cwd=cwd)
        if code != 0:
            raise Failure("marlock %s: exit status %d: %s" % (argv[0], code, err))
        return out

    def probe_commands(self):
        r = subprocess.run([self.marlock, "list", "--help"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return r.returncode == 0

    def shell(self, argv, cwd=None, stdin=None, stdout=None):
        """Runs a peer; its standard output when stdout is not a file."""
        code, out, err = self.run(argv, cwd=cwd, stdin=stdin, stdout=stdout)
        if code != 0:
            raise Failure("%s: exit status %d: %s" % (argv[0], code, err))
        return out

    def filter_file(self, argv, source, destination):
        with open(source, "rb") as i, open(destination, "wb") as o:
            self.shell(argv, stdin=i, stdout=o)

    def type_number(self, stored_name):
        """The list number of a type, read from the program's own type list."""
        if self.type_numbers is None:
            # A DELETE given up at the type question (a batch run that gave
            # up an operation may end with status 1).
            out = self.marlock_run("4\nx\n\n13\n", self.root, statuses=(0, 1))
            listing = out.split("File Types:", 1)[1].split("ZOL 3300 File Type Number", 1)[0]
            self.type_numbers = {name.strip(): int(num) for num, name in
                                 re.findall(r"(\d+)\) (\S+(?: \S+)*)", listing)}
        return self.type_numbers[stored_name.replace("_", " ")]

    # ---- timing ----

    def time_sides(self, rows):
        """Medians of the timed runs of each side of each row (a list of side
        lists). All sides of all rows take turns, the order reversed every
        run, so that a slow spell of the machine or of its disk falls on every
        row alike; run 0 warms up and is not counted. Every run is checked:
        a failure ends the rows with the index of the row it came in."""
        runs = [(r, s) for r, sides in enumerate(rows) for s in sides]
        times = [{s.label: [] for s in sides} for sides in rows]
        for i in range(self.runs + 1):
            for r, s in (runs if i % 2 == 0 else list(reversed(runs))):
                s.setup()
                start = time.perf_counter()
                out = s.action()
                elapsed = time.perf_counter() - start
                try:
                    s.check(out)
                except Failure as e:
                    raise RowFailure(r, "%s, run %d: %s" % (s.label, i, e))
                if i > 0:
                    times[r][s.label].append(elapsed)
        return [{label: statistics.median(t) for label, t in row.items()} for row in times]

    def row(self, group, name, sides):
        """One line of the table: sides[0] is marlock, the others its peers."""
        return self.rows_together(group, [(name, sides)])[0]

    def rows_together(self, group, named_rows):
        """Lines of the table whose runs take turns with each other's (see
        time_sides): the medians of each, None for every row when one failed."""
        try:
            all_medians = self.time_sides([sides for _, sides in named_rows])
        except RowFailure as e:
            for r, (name, sides) in enumerate(named_rows):
                self.failed.append(name)
                self.rows.append((group, name, None, [s.label for s in sides[1:]]))
                why = str(e).strip()[:400] if r == e.row else "a row run with it failed"
                print("  %-46s FAILED: %s" % (name, why), flush=True)
            return [None] * len(named_rows)
        for (name, sides), medians in zip(named_rows, all_medians):
            m = medians[sides[0].label]
            peers = [s.label for s in sides[1:]]
            self.rows.append((group, name, medians, peers))
            text = "  %-46s marlock %8.4f s" % (name, m)
            for p in peers:
                text += "  %s %8.4f s ratio %5.2f" % (p, medians[p], m / medians[p])
            print(text, flush=True)
        return all_medians

    # ---- inputs ----

    def stage_members(self, stage, members):
        """Writes (member name, bytes) pairs under stage with the fixed mtime."""
        for name, data in members:
            p = os.path.join(stage, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
            os.utime(p, (MTIME, MTIME))

    def gnu_archive(self, archive, stage, members, pad_to=None):
        """A V7 archive of 20-block records made by GNU tar, padded with zeros to pad_to."""
        listing = archive + ".names"
        with open(listing, "w") as f:
            f.write("".join(name + "\n" for name, _ in members))
        self.shell(["tar", "--format=v7", "-b20", "--owner=0", "--group=0", "--numeric-owner", "-cf", archive,
                    "-C", stage, "--no-recursion", "-T", listing])
        if pad_to is not None:
            if os.path.getsize(archive) > pad_to:
                raise Failure("members do not fit in %d bytes" % pad_to)
            os.truncate(archive, pad_to)

    def member_data(self, rnd, index, low, high):
        size = rnd.randint(low, high)
        if index % 4 == 3:
            line = b"symbol_%04d  0x%04x  analyser text line\n" % (index, index & 0xFFFF)
            data = (line * (size // len(line) + 1))[:size - 1] + b"\n"
            return TEXT_TYPE, data
        # Binary members hold no LF, so that the text test by content that
        # UNPACK applies never takes one for text.
        return BINARY_TYPES[index % 3], rnd.randbytes(size).replace(b"\n", b"\0")

    def full_image(self, label, image_bytes, count, room_blocks):
        """An image of image_bytes holding count members that leave about room_blocks free."""
        rnd = random.Random(image_bytes)
        capacity = image_bytes // BLOCK
        per_member = (capacity - 2 - room_blocks) // count - 1  # data blocks of an average member
        low, high = max(1, (per_member - 4) * BLOCK), (per_member + 3) * BLOCK
        members = []
        for i in range(count):
            tname, data = self.member_data(rnd, i, low, high)
            members.append(("%s/f%03d.dat" % (tname, i), data))
        stage = self.path("stage-" + label)
        self.stage_members(stage, members)
        image = self.path("full-%s.img" % label)
        self.gnu_archive(image, stage, members, image_bytes)
        used = sum(1 + (len(d) + BLOCK - 1) // BLOCK for _, d in members)
        return image, members, capacity - used - 2

    def fileset(self, label, count, low, high):
        """A fileset made by GNU tar of count members of low to high bytes, a quarter of them text."""
        rnd = random.Random(count * 7919 + high)
        members = [self.member_data(rnd, i, low, high) for i in range(count)]
        members = [("%s/s%05d.dat" % (t, i), d) for i, (t, d) in enumerate(members)]
        stage = self.path("stage-" + label)
        self.stage_members(stage, members)
        fileset = self.path("set-" + label)
        self.gnu_archive(fileset, stage, members)
        return fileset, members

    def copy_image(self, src, dst):
        """A fresh copy, already on the disk, so that a sync times only what the run wrote."""
        shutil.copyfile(src, dst)
        self.sync_file(dst)

    def sync_file(self, p):
        fd = os.open(p, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)

    def fresh_dir(self, d):
        shutil.rmtree(d, ignore_errors=True)
        os.mkdir(d)

    def remove(self, p):
        if os.path.isdir(p):
            shutil.rmtree(p)
        elif os.path.lexists(p):
            os.remove(p)

    def crlf_in_place(self, files):
        """GNU sed turning LF into CR LF in the given files, one process for all."""
        if files:
            self.shell(["sed", "-i", "s/$/\\r/"] + files)

    # ---- checks ----

    def archive_members(self, archive):
        """(name, size) of every member, by Python's tarfile."""
        with tarfile.open(archive, "r:") as t:
            return [(m.name, m.size) for m in t.getmembers()]

    def expect_log(self, text):
        def check(out):
            if text not in out:
                raise Failure("expected %r in the log; got ...%s" % (text, out[-600:]))
        return check

    def check_files(self, d, expected, deep=False):
        """d holds exactly the expected {relative path: bytes}: by names and
        sizes, and byte for byte when deep."""
        got = {}
        for top, _, files in os.walk(d):
            for f in files:
                p = os.path.join(top, f)
                got[os.path.relpath(p, d)] = os.path.getsize(p)
        if set(got) != set(expected):
            missing = sorted(set(expected) - set(got))[:3]
            extra = sorted(set(got) - set(expected))[:3]
            raise Failure("%d files where %d expected (missing %s, extra %s)" % (len(got), len(expected), missing, extra))
        for name, data in expected.items():
            if got[name] != len(data):
                raise Failure("%s has %d bytes, %d expected" % (name, got[name], len(data)))
            if deep:
                with open(os.path.join(d, name), "rb") as f:
                    if f.read() != data:
                        raise Failure("%s does not hold the expected bytes" % name)

    def checked_files(self, d, expected):
        """A check of d's files: byte for byte the first time, by names and sizes after."""
        state = {"deep": True}

        def check(out):
            self.check_files(d, expected, state["deep"])
            state["deep"] = False
        return check

    def archive_check(self, archive, expected_members, log_text=None, listed=None):
        """The archive lists expected (name, size) pairs in order; the first
        run also compares every member's bytes with listed {name: bytes};
        later runs the archive's digest with the first run's."""
        state = {}

        def check(out):
            if log_text is not None:
                self.expect_log(log_text)(out)
            if "digest" in state:
                if digest(archive) != state["digest"]:
                    raise Failure("the archive differs from the first run's")
                return
            got = self.archive_members(archive)
            if got != expected_members:
                raise Failure("the archive lists %d members (%s ...), %d expected" %
                              (len(got), got[:2], len(expected_members)))
            if listed:
                with tarfile.open(archive, "r:") as t:
                    for name, data in listed.items():
                        if t.extractfile(name).read() != data:
                            raise Failure("member %s does not hold the expected bytes" % name)
            state["digest"] = digest(archive)
        return check

    # ---- the diskette rows ----

    def diskette_rows(self):
        print("\nA 1.2 MB diskette image of 150 members (a V7 archive by GNU tar) with 600 KB free:")
        image, members, free = self.full_image("1.2M", IMAGE_SIZES["1.2M"], 150, 1200)
        self.disk = (image, members, free)
        work = self.path("work")
        copy = self.path("copy.img")
        names = [n for n, _ in members]
        nothing = lambda: None  # noqa: E731

        def list_check(out):
            for n in names:
                if n.split("/")[1] not in out:
                    raise Failure("LIST does not show %s" % n)
        tar_list = Side("tar", nothing, lambda: self.shell(["tar", "-tvf", image]), self.tar_list_check(names))
        self.row("diskette", "LIST (150 members)", [
            Side("marlock", nothing, lambda: self.marlock_run("1\n13\n", self.root, image), list_check), tar_list])

        read_expected = {n.split("/")[1]: pc_form(n, d) for n, d in members}
        read_check = self.checked_files(work, read_expected)
        tar_expected = {n: d for n, d in members}
        crlf_expected = {n: pc_form(n, d) for n, d in members}
        text_members = [n for n in names if is_text_member(n)]

        def tar_crlf():
            self.shell(["tar", "-xf", image, "-C", work])
            self.crlf_in_place([os.path.join(work, n) for n in text_members])
        self.row("diskette", "READ all files (150 members)", [
            Side("marlock", lambda: self.fresh_dir(work), lambda: self.marlock_run("3\n*\ny\n13\n", work, image),
                 self.both(self.expect_log("     Operation complete\n"), read_check)),
            Side("tar", lambda: self.fresh_dir(work), lambda: self.shell(["tar", "-xf", image, "-C", work]),
                 self.checked_files(work, tar_expected)),
            Side("tar+CRLF", lambda: self.fresh_dir(work), tar_crlf, self.checked_files(work, crlf_expected)),
            self.tar_flat(image, work, members)])

        fill_blocks = min(free - 1, 1200)
        fill = self.path("fill.dat")
        fill_data = random.Random(1).randbytes(fill_blocks * BLOCK - 100)
        with open(fill, "wb") as f:
            f.write(fill_data)
        os.utime(fill, (MTIME, MTIME))
        number = self.type_number("STATE_DATA")
        after_write = [(n, len(d)) for n, d in members]
        marlock_after = after_write + [("STATE_DATA/fill.dat", len(fill_data))]
        tar_after = after_write + [("fill.dat", len(fill_data))]
        self.row("diskette", "WRITE one large file (%d KB)" % (len(fill_data) // 1024), [
            Side("marlock", lambda: self.copy_image(image, copy),
                 lambda: self.marlock_run("2\n%s\nfill.dat\n%d\ny\n13\n" % (fill, number), self.root, copy),
                 self.archive_check(copy, marlock_after, "Writing file ... Operation complete\n",
                                    {"STATE_DATA/fill.dat": fill_data})),
            Side("tar", lambda: self.copy_image(image, copy), lambda: self.tar_append(copy, self.root, ["fill.dat"]),
                 self.archive_check(copy, tar_after)),
            Side("tar+fsync", lambda: self.copy_image(image, copy),
                 lambda: self.tar_append(copy, self.root, ["fill.dat"], sync=True), self.archive_check(copy, tar_after)),
            self.tar_safe_append(image, copy, ["fill.dat"], tar_after)])

        self.row("diskette", "DELETE the first member (150 members)", self.delete_sides(image, copy, members))

    def both(self, *checks):
        def check(out):
            for c in checks:
                c(out)
        return check

    def tar_list_check(self, names):
        def check(out):
            lines = out.splitlines()
            if len(lines) != len(names) or any(not line.endswith(" " + n) for line, n in zip(lines, names)):
                raise Failure("tar -tv lists %d lines, %d members expected" % (len(lines), len(names)))
        return check

    def tar_append(self, archive, cwd, files, sync=False):
        self.shell(["tar", "--format=v7", "-b20", "-rf", archive, "-C", cwd] + files)
        if sync:
            self.sync_file(archive)

    def tar_flat(self, archive, into, members, makes_folder=False):
        """GNU tar extracting every member into the one folder into; with
        makes_folder the timed run makes that folder first, as UNPACK does."""
        def extract():
            if makes_folder:
                os.mkdir(into)
            self.shell(["tar", "-xf", archive, "--strip-components=1", "-C", into])
        return Side("tar flat", (lambda: self.remove(into)) if makes_folder else (lambda: self.fresh_dir(into)),
                    extract, self.checked_files(into, {n.split("/")[1]: d for n, d in members}))

    def tar_safely(self, archive, change):
        """change(path) made so that archive is as before or as after it
        whatever stops it: on a copy beside it, which is synced and renamed
        over it, the rename synced too."""
        beside = archive + ".new"
        shutil.copyfile(archive, beside)
        change(beside)
        self.sync_file(beside)
        os.rename(beside, archive)
        self.sync_file(os.path.dirname(archive))

    def delete_sides(self, image, copy, members):
        first_type, first_file = members[0][0].split("/")
        answers = "4\n%s\n%d\ny\n13\n" % (first_file, self.type_number(first_type))
        left = [(n, len(d)) for n, d in members[1:]]

        def tar_delete(sync, archive=copy):
            self.shell(["tar", "--delete", "-f", archive, members[0][0]])
            if sync:
                self.sync_file(archive)
        return [
            Side("marlock", lambda: self.copy_image(image, copy), lambda: self.marlock_run(answers, self.root, copy),
                 self.archive_check(copy, left, "Deleting file ... Operation complete\n")),
            Side("tar", lambda: self.copy_image(image, copy), lambda: tar_delete(False), self.archive_check(copy, left)),
            Side("tar+fsync", lambda: self.copy_image(image, copy), lambda: tar_delete(True),
                 self.archive_check(copy, left)),
            Side("tar+safe", lambda: self.copy_image(image, copy),
                 lambda: self.tar_safely(copy, lambda p: tar_delete(False, p)), self.archive_check(copy, left))]

    def tar_safe_append(self, image, copy, files, after):
        return Side("tar+safe", lambda: self.copy_image(image, copy),
                    lambda: self.tar_safely(copy, lambda p: self.tar_append(p, self.root, files)),
                    self.archive_check(copy, after))

    # ---- WRITE of many files one after another in one run ----

    def write_sequence_sides(self, count, each=False):
        """WRITE of count small files one after another in one marlock run, on
        an empty 1.2 MB image, against one GNU tar run appending them all
        (and the same followed by an fsync of the image). The program makes
        every WRITE's data stable before it reports it complete; with each,
        a third peer does that too: one tar run and one fsync per file."""
        d = self.path("seq%d" % count)
        os.makedirs(d, exist_ok=True)
        rnd = random.Random(count)
        files = []
        for i in range(count):
            name = "w%04d.dat" % i
            data = rnd.randbytes(rnd.randint(50, 500))
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(d, name), (MTIME, MTIME))
            files.append((name, data))
        empty = self.path("empty-1.2M.img")
        if not os.path.exists(empty):
            with open(empty, "wb") as f:
                f.truncate(IMAGE_SIZES["1.2M"])
        image = self.path("seq%d.img" % count)
        number = self.type_number("STATE_DATA")
        answers = "".join("2\n%s\n%s\n%d\ny\n" % (os.path.join(d, n), n, number) for n, _ in files) + "13\n"
        marlock_members = [("STATE_DATA/" + n, len(data)) for n, data in files]
        tar_members = [(n, len(data)) for n, data in files]
        names = [n for n, _ in files]

        def marlock_check(out):
            done = out.count("Writing file ... Operation complete\n")
            if done != count:
                raise Failure("%d of %d WRITEs completed" % (done, count))
        return [
            Side("marlock", lambda: self.copy_image(empty, image), lambda: self.marlock_run(answers, d, image),
                 self.both(marlock_check, self.archive_check(image, marlock_members, None,
                                                             {"STATE_DATA/" + n: data for n, data in files[-3:]}))),
            Side("tar", lambda: self.copy_image(empty, image), lambda: self.tar_append(image, d, names),
                 self.archive_check(image, tar_members)),
            Side("tar+fsync", lambda: self.copy_image(empty, image), lambda: self.tar_append(image, d, names, sync=True),
                 self.archive_check(image, tar_members))] + ([
            Side("tar+fsync each", lambda: self.copy_image(empty, image),
                 lambda: [self.tar_append(image, d, [n], sync=True) for n in names],
                 self.archive_check(image, tar_members))] if each else [])

    def sequence_rows(self):
        print("\nWRITE of 100 small files one after another in one run, on an empty 1.2 MB image:")
        self.row("sequence", "WRITE 100 files one after another", self.write_sequence_sides(100, each=True))

    # ---- PACK and UNPACK ----

    def fileset_sides(self, label, count, low, high, command=False):
        """The UNPACK and PACK sides of a fileset of count members: the
        program's in the dialogue, or with command its one-shot `marlock
        unpack` and `marlock pack`."""
        fileset, members = self.fileset(label, count, low, high)
        cwd = self.path("fs-" + label)
        os.mkdir(cwd)
        out_dir = os.path.join(cwd, "out")
        unpacked = os.path.join(cwd, "dir")
        packed = os.path.join(cwd, "packed")
        names = [n for n, _ in members]
        text_files = [os.path.join(out_dir, n) for n in names if is_text_member(n)]
        pc_files = {n.split("/")[1]: pc_form(n, d) for n, d in members}
        map_name = "mapfile"

        # UNPACK writes the members and a map file into one directory.
        def unpack_check(out, state={"deep": True}):
            if not command:
                self.expect_log("Unpacking Fileset ... Operation complete\n")(out)
            got = set(os.listdir(out_dir))
            if got != set(pc_files) | {map_name}:
                raise Failure("UNPACK left %d files, %d expected" % (len(got), len(pc_files) + 1))
            expected = dict(pc_files)
            expected[map_name] = open(os.path.join(out_dir, map_name), "rb").read()
            self.check_files(out_dir, expected, state["deep"])
            state["deep"] = False
            if not os.path.isdir(unpacked):
                shutil.copytree(out_dir, unpacked)

        def tar_crlf():
            self.shell(["tar", "-xf", fileset, "-C", out_dir])
            self.crlf_in_place(text_files)
        if command:
            run_unpack = lambda: self.command_run(["unpack", fileset, "out"], cwd)  # noqa: E731
        else:
            run_unpack = lambda: self.marlock_run("10\n%s\nout\ny\n13\n" % fileset, cwd)  # noqa: E731
        unpack = [
            Side("marlock", lambda: self.remove(out_dir), run_unpack, unpack_check),
            Side("tar", lambda: self.fresh_dir(out_dir), lambda: self.shell(["tar", "-xf", fileset, "-C", out_dir]),
                 self.checked_files(out_dir, dict(members))),
            Side("tar+CRLF", lambda: self.fresh_dir(out_dir), tar_crlf,
                 self.checked_files(out_dir, {n: pc_form(n, d) for n, d in members})),
            self.tar_flat(fileset, out_dir, members, makes_folder=True)]
        tar_listing = [("dir", 0)]  # the peer packs the directory the program unpacked, map file included

        def tar_pack_check(out):
            got = self.archive_members(packed)
            if len(got) != len(members) + 2 or got[0] != tar_listing[0]:
                raise Failure("tar packed %d members, %d expected" % (len(got), len(members) + 2))
        # The program stores text members with analyser line ends: the
        # equalised peer turns the text files of a copy of the directory into
        # that form with one sed run, then packs the copy.
        lf_root = os.path.join(cwd, "lf")
        lf_text = [os.path.join(lf_root, "dir", n.split("/")[1]) for n in names if is_text_member(n)]

        def lf_copy_setup():
            self.remove(packed)
            self.remove(lf_root)
            os.mkdir(lf_root)
            shutil.copytree(unpacked, os.path.join(lf_root, "dir"))

        def tar_lf():
            if lf_text:
                self.shell(["sed", "-i", "s/\r$//"] + lf_text)
            self.shell(["tar", "-cf", packed, "-C", lf_root, "dir"])

        def tar_lf_check(out):
            tar_pack_check(out)
            sizes = dict(self.archive_members(packed))
            for n, d in members:
                if sizes.get("dir/" + n.split("/")[1]) != len(d):
                    raise Failure("tar+LF packed %s with %s bytes, %d expected" %
                                  (n, sizes.get("dir/" + n.split("/")[1]), len(d)))
        if command:
            run_pack = lambda: self.command_run(["pack", "dir", "packed"], cwd)  # noqa: E731
        else:
            run_pack = lambda: self.marlock_run("9\ndir\npacked\ny\n13\n", cwd)  # noqa: E731
        pack = [
            Side("marlock", lambda: self.remove(packed), run_pack,
                 self.archive_check(packed, [(n, len(d)) for n, d in members],
                                    None if command else "Packing Fileset ... Operation complete\n",
                                    dict(members[-4:]))),
            Side("tar", lambda: self.remove(packed), lambda: self.shell(["tar", "-cf", packed, "-C", cwd, "dir"]),
                 tar_pack_check),
            Side("tar+LF", lambda: lf_copy_setup(), tar_lf, tar_lf_check)]
        return unpack, pack

    def fileset_rows(self, counts):
        print("\nPACK and UNPACK of directories of small files (100 to 1000 bytes, a quarter text) and of 20 files of 1 MB:")
        for n in counts:
            unpack, pack = self.fileset_sides("small%d" % n, n, 100, 1000)
            self.row("fileset", "UNPACK %d files" % n, unpack)
            self.row("fileset", "PACK %d files" % n, pack)
        mb = 1 << 20
        unpack, pack = self.fileset_sides("large20", 20, mb - 4096, mb)
        self.row("fileset", "UNPACK 20 files of 1 MB", unpack)
        self.row("fileset", "PACK 20 files of 1 MB", pack)

    # ---- text conversion ----

    def text_rows(self):
        print("\nText conversion of a 10 MB file (marlock through PACK and UNPACK of a one-file fileset):")
        cwd = self.path("text")
        src = os.path.join(cwd, "src")
        os.makedirs(src)
        pc_text = self.text_10mb()
        pc_file = os.path.join(src, "big.txt")
        with open(pc_file, "wb") as f:
            f.write(pc_text)
        with open(os.path.join(src, "mapfile"), "wb") as f:
            f.write((MAP_HEADER + "big.txt          big.txt        %s\r\n" % TEXT_TYPE).encode())
        analyser_text = pc_text.replace(b"\r\n", b"\n")
        fileset = os.path.join(cwd, "textset")
        lf_file = os.path.join(cwd, "lf.txt")
        converted = os.path.join(cwd, "converted.txt")
        with open(lf_file, "wb") as f:
            f.write(analyser_text)

        def converted_is(data):
            def check(out):
                if os.path.getsize(converted) != len(data) or open(converted, "rb").read() != data:
                    raise Failure("the converted file is not the expected text")
            return check
        to_lf = converted_is(analyser_text)
        sides = [Side("marlock", lambda: self.remove(fileset), lambda: self.marlock_run("9\nsrc\ntextset\ny\n13\n", cwd),
                      self.archive_check(fileset, [(TEXT_TYPE + "/big.txt", len(analyser_text))],
                                         "Packing Fileset ... Operation complete\n",
                                         {TEXT_TYPE + "/big.txt": analyser_text}))]
        if shutil.which("dos2unix"):
            sides.append(Side("dos2unix", lambda: self.remove(converted),
                              lambda: self.shell(["dos2unix", "-q", "-n", pc_file, converted]), to_lf))
        sides.append(Side("tr", lambda: self.remove(converted),
                          lambda: self.filter_file(["tr", "-d", "\\r"], pc_file, converted), to_lf))
        self.row("text", "PC to analyser text, 10 MB", sides)

        out_dir = os.path.join(cwd, "out")
        to_crlf = converted_is(pc_text)

        def unpack_check(out):
            self.expect_log("Unpacking Fileset ... Operation complete\n")(out)
            with open(os.path.join(out_dir, "big.txt"), "rb") as f:
                if f.read() != pc_text:
                    raise Failure("the unpacked file is not the file with CR LF line ends")
        if not os.path.exists(fileset):
            self.failed.append("analyser to PC text, 10 MB")
            print("  %-46s FAILED: no fileset from PACK" % "analyser to PC text, 10 MB")
            return
        sides = [Side("marlock", lambda: self.remove(out_dir), lambda: self.marlock_run("10\ntextset\nout\ny\n13\n", cwd),
                      unpack_check)]
        if shutil.which("unix2dos"):
            sides.append(Side("unix2dos", lambda: self.remove(converted),
                              lambda: self.shell(["unix2dos", "-q", "-n", lf_file, converted]), to_crlf))
        sides.append(Side("sed", lambda: self.remove(converted),
                          lambda: self.filter_file(["sed", "s/$/\\r/"], lf_file, converted), to_crlf))
        self.row("text", "analyser to PC text, 10 MB", sides)

    def text_10mb(self):
        lines = []
        size = 0
        i = 0
        while size < 10 * 1024 * 1024:
            line = b"%08d  trigger on pattern %04X when channel %02d rises\r\n" % (i, i & 0xFFFF, i % 64)
            lines.append(line)
            size += len(line)
            i += 1
        return b"".join(lines)

    # ---- the one-shot commands ----

    def command_rows(self):
        if not self.has_commands:
            print("\nOne-shot commands: skipped (this build has no `marlock list`)")
            return
        print("\nOne-shot commands on the 1.2 MB image of 150 members:")
        if not hasattr(self, "disk"):
            self.disk = self.full_image("1.2M", IMAGE_SIZES["1.2M"], 150, 1200)
        image, members, free = self.disk
        names = [n for n, _ in members]
        work = self.path("cwork")
        copy = self.path("ccopy.img")
        nothing = lambda: None  # noqa: E731

        def list_check(out):
            for n in names:
                if n.split("/")[1] not in out:
                    raise Failure("list does not show %s" % n)
        self.row("commands", "marlock list -f IMG", [
            Side("marlock", nothing, lambda: self.command_run(["list", "-f", image], self.root), list_check),
            Side("tar", nothing, lambda: self.shell(["tar", "-tvf", image]), self.tar_list_check(names))])

        text_members = [n for n in names if is_text_member(n)]

        def tar_crlf():
            self.shell(["tar", "-xf", image, "-C", work])
            self.crlf_in_place([os.path.join(work, n) for n in text_members])
        self.row("commands", "marlock read --all -f IMG -C DIR", [
            Side("marlock", lambda: self.fresh_dir(work),
                 lambda: self.command_run(["read", "--all", "-f", image, "-C", work], self.root),
                 self.checked_files(work, {n.split("/")[1]: pc_form(n, d) for n, d in members})),
            Side("tar", lambda: self.fresh_dir(work), lambda: self.shell(["tar", "-xf", image, "-C", work]),
                 self.checked_files(work, dict(members))),
            Side("tar+CRLF", lambda: self.fresh_dir(work), tar_crlf,
                 self.checked_files(work, {n: pc_form(n, d) for n, d in members})),
            self.tar_flat(image, work, members)])

        fill = self.path("fill.dat")
        fill_data = open(fill, "rb").read() if os.path.exists(fill) else None
        if fill_data is None:
            fill_data = random.Random(1).randbytes(min(free - 1, 1200) * BLOCK - 100)
            with open(fill, "wb") as f:
                f.write(fill_data)
            os.utime(fill, (MTIME, MTIME))
        before = [(n, len(d)) for n, d in members]
        tar_after = before + [("fill.dat", len(fill_data))]
        self.row("commands", "marlock write FILE --type T -f IMG", [
            Side("marlock", lambda: self.copy_image(image, copy),
                 lambda: self.command_run(["write", fill, "--type", "STATE DATA", "-f", copy], self.root),
                 self.archive_check(copy, before + [("STATE_DATA/fill.dat", len(fill_data))], None,
                                    {"STATE_DATA/fill.dat": fill_data})),
            Side("tar", lambda: self.copy_image(image, copy), lambda: self.tar_append(copy, self.root, ["fill.dat"]),
                 self.archive_check(copy, tar_after)),
            Side("tar+fsync", lambda: self.copy_image(image, copy),
                 lambda: self.tar_append(copy, self.root, ["fill.dat"], sync=True), self.archive_check(copy, tar_after)),
            self.tar_safe_append(image, copy, ["fill.dat"], tar_after)])

        left = [(n, len(d)) for n, d in members[1:]]
        sides = self.delete_sides(image, copy, members)
        sides[0] = Side("marlock", lambda: self.copy_image(image, copy),
                        lambda: self.command_run(["delete", names[0], "-f", copy], self.root),
                        self.archive_check(copy, left))
        self.row("commands", "marlock delete MEMBER -f IMG", sides)

        # INIT: an empty archive where the image's members stood. GNU tar
        # writes one as a file of its own (one record of zeros; the image's
        # other bytes go with its truncation), the nearest it comes.
        def empty_check(archive, size):
            def check(out):
                if os.path.getsize(archive) != size:
                    raise Failure("%s is %d bytes, %d expected" % (archive, os.path.getsize(archive), size))
                if self.archive_members(archive):
                    raise Failure("the archive still lists members")
                with open(archive, "rb") as f:
                    if f.read(2 * BLOCK) != bytes(2 * BLOCK):
                        raise Failure("no end mark at the start of %s" % archive)
            return check

        def tar_init(sync):
            self.shell(["tar", "--format=v7", "-b20", "-cf", copy, "--files-from=/dev/null"])
            if sync:
                self.sync_file(copy)
        image_size = os.path.getsize(image)
        self.row("commands", "marlock init --yes -f IMG", [
            Side("marlock", lambda: self.copy_image(image, copy),
                 lambda: self.command_run(["init", "--yes", "-f", copy], self.root), empty_check(copy, image_size)),
            Side("tar", lambda: self.copy_image(image, copy), lambda: tar_init(False), empty_check(copy, 20 * BLOCK)),
            Side("tar+fsync", lambda: self.copy_image(image, copy), lambda: tar_init(True),
                 empty_check(copy, 20 * BLOCK))])

        count = 300 if self.quick else 1000
        unpack, pack = self.fileset_sides("cmd%d" % count, count, 100, 1000, command=True)
        self.row("commands", "marlock unpack FILESET DIR (%d files)" % count, unpack)
        self.row("commands", "marlock pack DIR FILESET (%d files)" % count, pack)

    # ---- growth ----

    def growth_rows(self):
        counts = [100, 300, 1000] if self.quick else [100, 1000, 10000]
        print("\nHow the cost grows with the work (exponent e of time ~ count ** e between neighbouring counts;"
              " at most %.2f):" % GROWTH_LIMIT)
        # The counts of one kind of work take turns run by run: the exponents
        # then compare the counts under the same conditions of the machine.
        sides = {n: self.fileset_sides("growth%d" % n, n, 100, 1000) for n in counts}
        for k, word in enumerate(("UNPACK", "PACK")):
            named = [("%s %d files" % (word, n), sides[n][k]) for n in counts]
            self.note_growth(word, counts, self.rows_together("growth", named))
        counts = [30, 100, 300] if self.quick else [100, 300, 1000]
        named = [("WRITE %d files one after another" % n, self.write_sequence_sides(n)) for n in counts]
        self.note_growth("WRITE one after another", counts, self.rows_together("growth", named))

        print("\nDELETE of the first member as the archive grows (members of about 6 KB):")
        for label, fill in (("360K", 1.0), ("1.2M", 0.25), ("1.2M", 0.5), ("1.2M", 1.0)):
            size = IMAGE_SIZES[label]
            capacity = size // BLOCK
            count = int((capacity - 60) * fill) // 13
            room = capacity - 2 - count * 13
            image, members, _ = self.full_image("g%s-%d" % (label, count), size, count, room)
            archive_kb = sum(1 + (len(d) + BLOCK - 1) // BLOCK for _, d in members) // 2
            self.row("growth", "DELETE first of %d members (%d KB), %s" % (count, archive_kb, label),
                     self.delete_sides(image, self.path("gcopy.img"), members))

    def note_growth(self, name, counts, all_medians):
        points = [(n, m["marlock"], m["tar"]) for n, m in zip(counts, all_medians) if m]
        if len(points) < len(counts):
            self.failed.append("growth of " + name)
            print("  growth of %s: FAILED (a row failed)" % name)
            return
        s_m = growth_exponents([(n, m) for n, m, _ in points])
        s_t = growth_exponents([(n, t) for n, _, t in points])
        e_m, e_t = max(s_m), max(s_t)
        self.growth.append((name, points, s_m, s_t))
        loud = "   ABOVE %.2f" % GROWTH_LIMIT if e_m > GROWTH_LIMIT else ""
        print("  growth exponent of %s: marlock %.2f (%s), tar %.2f (%s)%s" % (
            name, e_m, " / ".join("%.2f" % e for e in s_m), e_t, " / ".join("%.2f" % e for e in s_t), loud),
            flush=True)

    # ---- the table ----

    def summary(self):
        print("\n| work | marlock (s) | peer (s) | marlock/peer | equalised or other peers: s (marlock/peer) |")
        print("|---|---:|---:|---:|---|")
        for group, name, medians, peers in self.rows:
            if medians is None:
                print("| %s | failed | | | |" % name)
                continue
            m = medians["marlock"]
            first = "%.4f (%s) | %.2f" % (medians[peers[0]], peers[0], m / medians[peers[0]])
            others = "; ".join("%s %.4f (%.2f)" % (p, medians[p], m / medians[p]) for p in peers[1:])
            print("| %s | %.4f | %s | %s |" % (name, m, first, others))
        if self.growth:
            print("\n| growth | counts | marlock (s) | tar (s) | exponents marlock | exponents tar |")
            print("|---|---|---|---|---|---|")
            for name, points, s_m, s_t in self.growth:
                print("| %s | %s | %s | %s | %s | %s |" % (
                    name, " / ".join(str(n) for n, _, _ in points), " / ".join("%.4f" % m for _, m, _ in points),
                    " / ".join("%.4f" % t for _, _, t in points), " / ".join("%.2f" % e for e in s_m),
                    " / ".join("%.2f" % e for e in s_t)))


def machine_line():
    load = os.getloadavg() if hasattr(os, "getloadavg") else (0, 0, 0)
    return "cores: %d, load average: %.2f %.2f %.2f" % (os.cpu_count() or 0, load[0], load[1], load[2])


def main():
    p = argparse.ArgumentParser(description="Time marlock against GNU tar and text converters on the same work.")
    p.add_argument("--marlock", default=os.path.join(REPO, "build", "bin", "marlock"),
                   help="the built marlock (default: build/bin/marlock)")
    p.add_argument("--runs", type=int, default=None, help="timed runs of each side (default 11, 3 with --quick)")
    p.add_argument("--only", choices=GROUPS, action="append", help="run only these groups (may be repeated)")
    p.add_argument("--counts", default="300,1000,5000", help="file counts for the PACK and UNPACK rows")
    p.add_argument("--quick", action="store_true",
                   help="a short run that shows everything still works: 3 runs, 300 files, smaller growth counts")
    p.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = p.parse_args()
    if args.runs is None:
        args.runs = 3 if args.quick else 11
    if args.quick and args.counts == p.get_default("counts"):
        args.counts = "300"
    if args.runs < 1:
        sys.exit("--runs must be at least 1")
    if not os.access(args.marlock, os.X_OK):
        sys.exit("no marlock at %s (build it first, or give --marlock)" % args.marlock)
    for tool in ("tar", "sed", "tr"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    b = Bench(args)
    groups = args.only or GROUPS
    print("marlock: %s\n%s\nruns: %d timed of each side, taking turns, after one checked warm-up run; "
          "every run checked; median wall-clock time" % (b.marlock, machine_line(), b.runs))
    started = time.time()
    try:
        if "diskette" in groups:
            b.diskette_rows()
        if "sequence" in groups:
            b.sequence_rows()
        if "fileset" in groups:
            b.fileset_rows([int(c) for c in args.counts.split(",")])
        if "text" in groups:
            b.text_rows()
        if "commands" in groups:
            b.command_rows()
        if "growth" in groups:
            b.growth_rows()
        b.summary()
    finally:
        if args.keep:
            print("\ninputs kept in", b.root)
        else:
            shutil.rmtree(b.root, ignore_errors=True)
    print("\n%s; %.0f s in all" % (machine_line(), time.time() - started))
    steep = [name for name, _, s_m, _ in b.growth if max(s_m) > GROWTH_LIMIT]
    if steep:
        print("GROWTH ABOVE %.2f: %s" % (GROWTH_LIMIT, ", ".join(steep)), file=sys.stderr)
    if b.failed:
        print("FAILED: %s" % ", ".join(b.failed), file=sys.stderr)
    if steep or b.failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
