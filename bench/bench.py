#!/usr/bin/env python3
"""Side-by-side timings of marlock and GNU tar on the same work.

Runs the built marlock in batch mode (-B) and GNU tar on inputs prepared in a
temporary directory, several runs each, and prints the median wall-clock time
of each and the ratio marlock/tar.  Every piece of work is checked once (the
dialogue's completion text and the files or archive it leaves) before it is
timed, so a failing operation shows as FAILED instead of as a fast time.

    bench/bench.py [--marlock build/bin/marlock] [--runs 5] [--only WORD] [--keep]

Only the Python standard library is used; nothing is built here.
"""

import argparse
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


class Failure(Exception):
    pass


class Bench:
    def __init__(self, args):
        self.marlock = os.path.abspath(args.marlock)
        self.runs = args.runs
        self.root = tempfile.mkdtemp(prefix="marlock-bench-")
        self.home = self.path("home")
        os.mkdir(self.home)
        shutil.copy(os.path.join(REPO, "home", "ftinit"), self.home)
        self.env = dict(os.environ, LC_ALL="C", TZ="GMT0")
        self.type_numbers = None
        self.rows = []

    def path(self, *names):
        return os.path.join(self.root, *names)

    # ---- running the two programs ----

    def marlock_run(self, answers, cwd, image=None):
        env = dict(self.env)
        if image:
            env["MARLOCK_DRIVE_A"] = image
        r = subprocess.run([self.marlock, "-B", "-Da", "-H" + self.home], input=answers.encode("latin-1"),
                           cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            raise Failure("marlock exit status %d: %s" % (r.returncode, r.stderr.decode(errors="replace")))
        return r.stdout.decode("latin-1")

    def shell(self, argv, cwd=None):
        r = subprocess.run(argv, cwd=cwd, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode != 0:
            raise Failure("%s: exit status %d: %s" % (argv[0], r.returncode, r.stderr.decode(errors="replace")))

    def type_number(self, stored_name):
        """The list number of a type, read from the program's own type list."""
        if self.type_numbers is None:
            out = self.marlock_run("4\nx\n\n13\n", self.root)
            listing = out.split("File Types:", 1)[1].split("ZOL 3300 File Type Number", 1)[0]
            self.type_numbers = {name.strip(): int(num) for num, name in
                                 re.findall(r"(\d+)\) (\S+(?: \S+)*)", listing)}
        return self.type_numbers[stored_name.replace("_", " ")]

    # ---- timing ----

    def time_runs(self, setup, action, check):
        """Median of self.runs timed actions; check(output) runs once, untimed."""
        times = []
        for i in range(self.runs + 1):
            setup()
            start = time.perf_counter()
            out = action()
            elapsed = time.perf_counter() - start
            if i == 0:
                check(out)  # the first run proves the work was done; it is not counted
            else:
                times.append(elapsed)
        return statistics.median(times)

    def row(self, group, name, marlock_side, tar_side, peer="tar"):
        """One line of the table; each side is (setup, action, check)."""
        try:
            m = self.time_runs(*marlock_side)
            t = self.time_runs(*tar_side)
            self.rows.append((group, name, m, t, peer))
            print("  %-52s marlock %9.4f s   %-9s %9.4f s   ratio %6.2f" % (name, m, peer, t, m / t), flush=True)
        except Failure as e:
            self.rows.append((group, name, None, None, peer))
            print("  %-52s FAILED: %s" % (name, str(e).strip()[:300]), flush=True)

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
            line = b"symbol_%04d  0x%04x  analyser text line\n" % (index, index)
            data = (line * (size // len(line) + 1))[:size - 1] + b"\n"
            return TEXT_TYPE, data
        return BINARY_TYPES[index % 3], rnd.randbytes(size)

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

    def small_fileset(self, count):
        rnd = random.Random(count)
        members = [self.member_data(rnd, i, 100, 1500) for i in range(count)]
        members = [("%s/s%04d.dat" % (t, i), d) for i, (t, d) in enumerate(members)]
        stage = self.path("stage-%d" % count)
        self.stage_members(stage, members)
        fileset = self.path("set%d" % count)
        self.gnu_archive(fileset, stage, members)
        return fileset, members

    def copy(self, src, dst):
        shutil.copyfile(src, dst)

    def fresh_dir(self, d):
        shutil.rmtree(d, ignore_errors=True)
        os.mkdir(d)

    # ---- the benchmarks ----

    def diskette_rows(self):
        print("\nFull 1.2 MB diskette image, about 150 members:")
        image, members, free = self.full_image("1.2M", IMAGE_SIZES["1.2M"], 150, 480)
        work = self.path("work")
        copy = self.path("copy.img")
        first_name = members[0][0]
        first_type, first_file = first_name.split("/")

        def expect(text):
            def check(out):
                if text not in out:
                    raise Failure("expected %r in the log; got ...%s" % (text, out[-600:]))
            return check

        def none():
            pass

        def count_files(d, n):
            got = len(os.listdir(d))
            if got != n:
                raise Failure("%d files extracted, %d expected" % (got, n))

        self.row("diskette", "LIST (150 members)",
                 (none, lambda: self.marlock_run("1\n13\n", self.root, image), expect(first_file)),
                 (none, lambda: self.shell(["tar", "-tvf", image]), lambda out: None))

        def read_check(out):
            expect("     Operation complete\n")(out)
            count_files(work, len(members))
        self.row("diskette", "READ all files (150 members)",
                 (lambda: self.fresh_dir(work), lambda: self.marlock_run("3\n*\ny\n13\n", work, image), read_check),
                 (lambda: self.fresh_dir(work), lambda: self.shell(["tar", "-xf", image, "-C", work]),
                  lambda out: count_files(work, len({n.split("/")[0] for n, _ in members}))))

        fill = self.path("fill.dat")
        with open(fill, "wb") as f:
            f.write(random.Random(1).randbytes((free - 1) * BLOCK))
        os.utime(fill, (MTIME, MTIME))
        number = self.type_number("STATE_DATA")

        def write_check(out):
            expect("Writing file ... Operation complete\n")(out)
            names = self.archive_names(copy)
            if names[-1] != "STATE_DATA/fill.dat" or len(names) != len(members) + 1:
                raise Failure("archive after WRITE lists %d members ending in %s" % (len(names), names[-1]))
        self.row("diskette", "WRITE a file that fills the diskette (%d KB)" % ((free - 1) // 2),
                 (lambda: self.copy(image, copy),
                  lambda: self.marlock_run("2\n%s\nfill.dat\n%d\ny\n13\n" % (fill, number), self.root, copy),
                  write_check),
                 (lambda: self.copy(image, copy),
                  lambda: self.shell(["tar", "--format=v7", "-b20", "-rf", copy, "-C", self.root, "fill.dat"]),
                  lambda out: None))

        self.row("diskette", "DELETE the first member (150 members)", self.delete_side(image, copy, members),
                 (lambda: self.copy(image, copy), lambda: self.shell(["tar", "--delete", "-f", copy, first_name]),
                  lambda out: None))

    def archive_names(self, archive):
        with tarfile.open(archive, "r:") as t:
            return [m.name for m in t.getmembers()]

    def delete_side(self, image, copy, members):
        first_type, first_file = members[0][0].split("/")
        answers = "4\n%s\n%d\ny\n13\n" % (first_file, self.type_number(first_type))

        def check(out):
            if "Deleting file ... Operation complete\n" not in out:
                raise Failure("DELETE did not complete: ...%s" % out[-600:])
            if self.archive_names(copy) != [n for n, _ in members[1:]]:
                raise Failure("the archive after DELETE does not hold the other members (%d listed)" % len(self.archive_names(copy)))
        return (lambda: self.copy(image, copy), lambda: self.marlock_run(answers, self.root, copy), check)

    def fileset_rows(self, counts):
        print("\nPACK and UNPACK of directories of small files:")
        for n in counts:
            fileset, members = self.small_fileset(n)
            cwd = self.path("fs%d" % n)
            os.mkdir(cwd)
            out_dir = os.path.join(cwd, "out")
            unpacked = os.path.join(cwd, "dir")
            packed = os.path.join(cwd, "packed")

            def unpack_check(out, out_dir=out_dir, unpacked=unpacked, n=n):
                if "Unpacking Fileset ... Operation complete\n" not in out:
                    raise Failure("UNPACK did not complete: ...%s" % out[-600:])
                if len(os.listdir(out_dir)) != n + 1:
                    raise Failure("UNPACK left %d files, %d expected" % (len(os.listdir(out_dir)), n + 1))
                shutil.rmtree(unpacked, ignore_errors=True)
                shutil.copytree(out_dir, unpacked)
            self.row("fileset", "UNPACK %d files" % n,
                     (lambda out_dir=out_dir: shutil.rmtree(out_dir, ignore_errors=True),
                      lambda fileset=fileset, cwd=cwd: self.marlock_run("10\n%s\nout\ny\n13\n" % fileset, cwd),
                      unpack_check),
                     (lambda out_dir=out_dir: self.fresh_dir(out_dir),
                      lambda fileset=fileset, out_dir=out_dir: self.shell(["tar", "-xf", fileset, "-C", out_dir]),
                      lambda out: None))

            def pack_check(out, packed=packed, members=members):
                if "Packing Fileset ... Operation complete\n" not in out:
                    raise Failure("PACK did not complete: ...%s" % out[-600:])
                if self.archive_names(packed) != [name for name, _ in members]:
                    raise Failure("the packed fileset does not list the members in map order")
            self.row("fileset", "PACK %d files" % n,
                     (lambda packed=packed: self.remove(packed),
                      lambda cwd=cwd: self.marlock_run("9\ndir\npacked\ny\n13\n", cwd), pack_check),
                     (lambda packed=packed: self.remove(packed),
                      lambda cwd=cwd, packed=packed: self.shell(["tar", "-cf", packed, "-C", cwd, "dir"]),
                      lambda out: None))

    def remove(self, p):
        if os.path.isdir(p):
            shutil.rmtree(p)
        elif os.path.lexists(p):
            os.remove(p)

    def text_rows(self):
        if not shutil.which("unix2dos") or not shutil.which("dos2unix"):
            print("\nText conversion: skipped (unix2dos/dos2unix not installed)")
            return
        print("\nText conversion of a 10 MB file (marlock through PACK and UNPACK of a one-file fileset):")
        cwd = self.path("text")
        src = os.path.join(cwd, "src")
        os.makedirs(src)
        pc_text = self.text_10mb()
        with open(os.path.join(src, "big.txt"), "wb") as f:
            f.write(pc_text)
        with open(os.path.join(src, "mapfile"), "wb") as f:
            f.write((MAP_HEADER + "big.txt          big.txt        %s\r\n" % TEXT_TYPE).encode())
        analyser_text = pc_text.replace(b"\r\n", b"\n")
        fileset = os.path.join(cwd, "textset")
        lf_file = os.path.join(cwd, "lf.txt")
        converted = os.path.join(cwd, "converted.txt")
        with open(lf_file, "wb") as f:
            f.write(analyser_text)

        def pack_check(out):
            if "Packing Fileset ... Operation complete\n" not in out:
                raise Failure("PACK did not complete: ...%s" % out[-600:])
            with tarfile.open(fileset, "r:") as t:
                if t.extractfile(TEXT_TYPE + "/big.txt").read() != analyser_text:
                    raise Failure("the packed member is not the file with LF line ends")
        self.row("text", "PC to analyser text, 10 MB (dos2unix)",
                 (lambda: self.remove(fileset), lambda: self.marlock_run("9\nsrc\ntextset\ny\n13\n", cwd), pack_check),
                 (lambda: self.remove(converted), lambda: self.shell(["dos2unix", "-q", "-n", os.path.join(src, "big.txt"), converted]),
                  lambda out: None), peer="dos2unix")

        out_dir = os.path.join(cwd, "out")

        def unpack_check(out):
            if "Unpacking Fileset ... Operation complete\n" not in out:
                raise Failure("UNPACK did not complete: ...%s" % out[-600:])
            with open(os.path.join(out_dir, "big.txt"), "rb") as f:
                if f.read() != pc_text:
                    raise Failure("the unpacked file is not the file with CR LF line ends")
        if not os.path.exists(fileset):
            print("  %-52s FAILED: no fileset from PACK" % "analyser to PC text, 10 MB (unix2dos)")
            return
        self.row("text", "analyser to PC text, 10 MB (unix2dos)",
                 (lambda: self.remove(out_dir), lambda: self.marlock_run("10\ntextset\nout\ny\n13\n", cwd), unpack_check),
                 (lambda: self.remove(converted), lambda: self.shell(["unix2dos", "-q", "-n", lf_file, converted]),
                  lambda out: None), peer="unix2dos")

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

    def growth_rows(self):
        # The program works on diskettes of 360 KB and 1.2 MB only, so the
        # archive grows from a full 360 KB image to a full 1.2 MB one, with
        # members of about 6 KB: the members behind the first are what moves.
        print("\nDELETE of the first member as the archive grows (members of about 6 KB):")
        for label, fill in (("360K", 1.0), ("1.2M", 0.25), ("1.2M", 0.5), ("1.2M", 1.0)):
            size = IMAGE_SIZES[label]
            capacity = size // BLOCK
            count = int((capacity - 60) * fill) // 13
            room = capacity - 2 - count * 13
            try:
                image, members, _ = self.full_image("g%s-%d" % (label, count), size, count, room)
            except Failure as e:
                print("  %s image: FAILED: %s" % (label, e))
                continue
            archive_kb = sum(1 + (len(d) + BLOCK - 1) // BLOCK for _, d in members) // 2
            copy = self.path("gcopy.img")
            self.row("growth", "DELETE first of %d members (%d KB), %s image" % (count, archive_kb, label),
                     self.delete_side(image, copy, members),
                     (lambda image=image, copy=copy: self.copy(image, copy),
                      lambda copy=copy, name=members[0][0]: self.shell(["tar", "--delete", "-f", copy, name]),
                      lambda out: None))

    def summary(self):
        print("\n| work | marlock (s) | peer (s) | marlock/peer |")
        print("|---|---:|---:|---:|")
        for group, name, m, t, peer in self.rows:
            if m is None:
                print("| %s | failed | | |" % name)
            else:
                print("| %s | %.4f | %.4f (%s) | %.2f |" % (name, m, t, peer, m / t))
        for word in ("PACK", "UNPACK"):
            runs = [(int(re.search(r"\d+", name).group()), m) for g, name, m, t, p in self.rows
                    if g == "fileset" and name.startswith(word + " ") and m is not None]
            if len(runs) < 2:
                continue
            print("\n%s cost per file as the count grows:" % word)
            base_n, base_t = runs[0]
            for n, m in runs:
                print("  %5d files  %8.4f s  %7.3f ms per file  time x%.1f for files x%.1f" %
                      (n, m, 1000 * m / n, m / base_t, n / base_n))


def main():
    p = argparse.ArgumentParser(description="Time marlock against GNU tar on the same work.")
    p.add_argument("--marlock", default=os.path.join(REPO, "build", "bin", "marlock"),
                   help="the built marlock (default: build/bin/marlock)")
    p.add_argument("--runs", type=int, default=5, help="timed runs of each side (default 5)")
    p.add_argument("--only", choices=["diskette", "fileset", "text", "growth"], action="append",
                   help="run only these groups (may be repeated)")
    p.add_argument("--counts", default="100,300,1000", help="file counts for PACK and UNPACK")
    p.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = p.parse_args()
    if not os.access(args.marlock, os.X_OK):
        sys.exit("no marlock at %s (build it first, or give --marlock)" % args.marlock)
    if not shutil.which("tar"):
        sys.exit("GNU tar is needed")
    b = Bench(args)
    groups = args.only or ["diskette", "fileset", "text", "growth"]
    print("marlock: %s\nruns: %d timed (after one checked run), median wall-clock time" % (b.marlock, b.runs))
    try:
        if "diskette" in groups:
            b.diskette_rows()
        if "fileset" in groups:
            b.fileset_rows([int(c) for c in args.counts.split(",")])
        if "text" in groups:
            b.text_rows()
        if "growth" in groups:
            b.growth_rows()
        b.summary()
    finally:
        if args.keep:
            print("\ninputs kept in", b.root)
        else:
            shutil.rmtree(b.root, ignore_errors=True)


if __name__ == "__main__":
    main()
