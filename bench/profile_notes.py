"""Where the time goes: system calls (strace), kernel and user samples (perf) and user-space
instructions (callgrind), each gathered when its tool is installed, and the section that explains
them in BENCHMARKS.md."""

import os
import re
import shutil
import subprocess
from pathlib import Path

MIB = 1 << 20
CALLGRIND_FILES = 1000
CALLGRIND_PACKAGE_BYTES = 16 * MIB

# Inclusive perf shares worth naming, in the order the run meets them. Each pattern counts once,
# with the largest share among the symbols it matches.
PERF_SYMBOLS = [
    ("copying the package's runs (`copy_file_range`)", [r"__do_sys_copy_file_range|__x64_sys_copy_file_range"]),
    ("reading the package at offsets (`pread64`)", [r"__x64_sys_pread64|ksys_pread64"]),
    ("creating and opening output files (`openat`)", [r"do_sys_openat2"]),
    ("writing file contents (`writev`)", [r"do_writev|ksys_write"]),
    ("closing files (`close`)", [r"__x64_sys_close"]),
    ("creating folders (`mkdir`, `stat`)", [r"do_mkdirat", r"vfs_statx"]),
    ("returning memory (`munmap`, exit)", [r"__x64_sys_munmap", r"__x64_sys_exit_group"]),
    ("first-touch page faults, wherever they happen", [r"asm_exc_page_fault"]),
]


def collect(bench, sizes):
    """Runs each profiler on its own package; yields what render needs."""
    notes = {}
    work = bench.work
    many = bench.make("profile-many", "many-files", str(sizes.many_files), "3000",
                      str(sizes.folders))
    big = bench.make("profile-big", "big-file", str(sizes.big_file))
    out = work / "profile-out"
    try:
        if shutil.which("strace"):
            notes["syscalls"] = syscall_counts(bench, many, out, sizes.many_files)
            notes["package_reads"] = package_reads(bench, big, out)
            notes["cat_calls"] = cat_calls(bench, big, out)
        if shutil.which("perf"):
            notes["perf_big"] = perf_shares(bench, big, out, work / "perf.data")
            notes["perf_many"] = perf_shares(bench, many, out, work / "perf.data")
        if shutil.which("valgrind") and shutil.which("callgrind_annotate"):
            small_many = bench.make("profile-small-many", "many-files", str(CALLGRIND_FILES),
                                    "3000", "10")
            small_big = bench.make("profile-small-big", "big-file", str(CALLGRIND_PACKAGE_BYTES))
            notes["callgrind_many"] = callgrind_top(bench, small_many, out, work / "cg.out")
            notes["callgrind_big"] = callgrind_top(bench, small_big, out, work / "cg.out")
    finally:
        for path in work.glob("profile-*"):
            if path.is_dir():
                shutil.rmtree(path)
            else:
                path.unlink()
    return notes


def fresh(out):
    """A removed output folder and nothing dirty, as before every timed run."""
    shutil.rmtree(out, ignore_errors=True)
    os.sync()


def syscall_counts(bench, package, out, files):
    """strace -f -c: calls of each kind per extracted file."""
    fresh(out)
    result = subprocess.run(["strace", "-f", "-c", "-o", "/dev/stderr", bench.zelk, package, out],
                            capture_output=True, text=True, check=True)
    fresh(out)
    return {"files": files, "counts": strace_summary(result.stderr)}


def strace_summary(text):
    """Calls of each kind from the table of `strace -c`."""
    counts = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) >= 5 and re.fullmatch(r"[\d.]+", fields[0]) and fields[-1] != "total":
            counts[fields[-1]] = int(fields[3])
    return counts


def package_reads(bench, package, out):
    """The calls made on the package itself: positioned reads and their sizes, kernel copies."""
    fresh(out)
    result = subprocess.run(["strace", "-f", "-e", "trace=openat,read,pread64,copy_file_range",
                             "-o", "/dev/stderr", bench.zelk, package, out],
                            capture_output=True, text=True, check=True)
    descriptor = None
    reads = []
    copies = 0
    for line in result.stderr.splitlines():
        line = re.sub(r"^\d+\s+", "", line)
        opened = re.match(r'openat\(AT_FDCWD, "([^"]*)".*= (\d+)$', line)
        if opened and Path(opened.group(1)) == Path(package):
            descriptor = opened.group(2)
        done = re.match(r"p?read(?:64)?\((\d+),.*= (\d+)$", line)
        if done and done.group(1) == descriptor:
            reads.append(int(done.group(2)))
        copied = re.match(r"copy_file_range\((\d+),", line)
        if copied and copied.group(1) == descriptor:
            copies += 1
    fresh(out)
    return {"package_bytes": Path(package).stat().st_size, "reads": reads, "copies": copies}


def cat_calls(bench, package, out):
    """strace -c of the yardstick cat: the calls that carry its bytes."""
    fresh(out)
    subprocess.run([bench.zelk, package, out], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    source = next(path for path in out.rglob("*") if path.is_file())
    copy = bench.work / "profile-copy.bin"
    with open(copy, "wb") as target:
        result = subprocess.run(["strace", "-c", "-o", "/dev/stderr", "cat", source],
                                stdout=target, stderr=subprocess.PIPE, text=True, check=True)
    copy.unlink()
    fresh(out)
    return {"counts": strace_summary(result.stderr)}


def perf_shares(bench, package, out, data):
    """perf record -g; the inclusive share of each named symbol."""
    fresh(out)
    recorded = subprocess.run(["perf", "record", "-q", "-g", "-o", data, bench.zelk, package, out],
                              capture_output=True, text=True)
    fresh(out)
    if recorded.returncode != 0:
        return None
    report = subprocess.run(["perf", "report", "-i", data, "--children", "--stdio", "-g", "none",
                             "--sort", "symbol", "--percent-limit", "0.1"],
                            capture_output=True, text=True)
    data.unlink(missing_ok=True)
    inclusive = {}
    for line in report.stdout.splitlines():
        match = re.match(r"\s*([\d.]+)%\s+([\d.]+)%\s+\[.\]\s+(\S+)", line)
        if match:
            inclusive.setdefault(match.group(3), float(match.group(1)))
    shares = []
    for label, patterns in PERF_SYMBOLS:
        share = sum(max((value for symbol, value in inclusive.items()
                         if re.fullmatch(pattern, symbol)), default=0.0)
                    for pattern in patterns)
        shares.append((label, share))
    return {"package_bytes": Path(package).stat().st_size, "shares": shares}


def callgrind_top(bench, package, out, data, top=6):
    """valgrind --tool=callgrind: total user-space instructions and the functions that own them."""
    fresh(out)
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={data}", bench.zelk,
                    package, out], capture_output=True, check=True)
    fresh(out)
    annotate = subprocess.run(["callgrind_annotate", str(data)], capture_output=True, text=True)
    data.unlink(missing_ok=True)
    total = 0
    functions = []
    for line in annotate.stdout.splitlines():
        summary = re.match(r"\s*([\d,]+)(?:\s+\([^)]*\))?\s+\(?PROGRAM TOTALS", line)
        if summary:
            total = int(summary.group(1).replace(",", ""))
        match = re.match(r"\s*([\d,]+)\s+\(\s*([\d.]+)%\)\s+(\S.*)$", line)
        if match and "PROGRAM TOTALS" not in line and len(functions) < top:
            where = match.group(3)
            name = where.split(":", 1)[1] if ":" in where else where
            functions.append((float(match.group(2)), shorten(name.split(" [")[0])))
    return {"package_bytes": Path(package).stat().st_size, "total": total,
            "functions": functions}


def shorten(name, limit=90):
    name = re.sub(r"zelk::DefaultInitAllocator<unsigned char>", "DefaultInitAllocator", name)
    return name if len(name) <= limit else name[:limit - 1] + "…"


def mib(count):
    return f"{count / MIB:,.0f} MiB"


def render(notes, report):
    lines = ["## Where the time goes", ""]
    lines += measured_facts(notes or {}, report)
    lines += ["", "### Reading of the profiles", ""]
    lines += (Path(__file__).with_name("where_the_time_goes.md").read_text().rstrip("\n")
              .splitlines())
    return "\n".join(lines)


def measured_facts(notes, report):
    lines = []
    calls = notes.get("syscalls")
    if calls:
        files = calls["files"]
        per_file = ", ".join(f"`{name}` {count / files:.2f}"
                             for name, count in sorted(calls["counts"].items(),
                                                       key=lambda item: -item[1])
                             if count / files >= 0.005)
        total = sum(calls["counts"].values())
        lines += [f"- System calls for {files:,} files (`strace -f -c`): {total:,} in all, "
                  f"{total / files:.2f} per file. Per file: {per_file}.", ""]
    reads = notes.get("package_reads")
    if reads:
        read_bytes = sum(reads["reads"])
        lines += [f"- Calls on a {mib(reads['package_bytes'])} package (`strace -f`): "
                  f"{len(reads['reads'])} positioned reads of {read_bytes:,} bytes in all (the "
                  "header, the file table, the hash tables the chains need, and runs too short "
                  "for a kernel copy), and "
                  f"{reads['copies']:,} `copy_file_range` calls, one or more per run of adjacent "
                  "blocks.", ""]
    cat = notes.get("cat_calls")
    if cat:
        carriers = ", ".join(f"`{name}` {count}" for name, count in sorted(cat["counts"].items())
                             if name in ("read", "write", "copy_file_range", "sendfile", "splice"))
        lines += [f"- The yardstick `cat` of a {mib(report['a'].largest_file)} file into a new "
                  f"file (`strace -c`): {carriers}.", ""]
    a = report["a"]
    lines += [f"- (a) takes {a.median(a.zelk, 'minor_faults'):,.0f} minor page faults for a "
              f"{mib(a.package_bytes)} package; cat takes "
              f"{a.median(a.yard, 'minor_faults'):,.0f}.", ""]
    for key, title in (("perf_big", "one-file package"), ("perf_many", "many-file package")):
        shares = notes.get(key)
        if shares:
            lines += [f"- `perf record -g`, {title} of {mib(shares['package_bytes'])}, inclusive "
                      "share of the samples:", ""]
            lines += ["  | Where | Share |", "  |---|---:|"]
            lines += [f"  | {label} | {share:.1f} % |" for label, share in shares["shares"]]
            lines += [""]
    for key, title in (("callgrind_many", f"{CALLGRIND_FILES:,} files of 3,000 bytes"),
                       ("callgrind_big", f"one file of {mib(CALLGRIND_PACKAGE_BYTES)}")):
        grind = notes.get(key)
        if grind:
            functions = "; ".join(f"{share:.1f} % {name}" for share, name in grind["functions"])
            lines += [f"- `valgrind --tool=callgrind`, {title}: {grind['total']:,} user-space "
                      f"instructions in all. Largest shares (self): {functions}.", ""]
    if not notes:
        lines += ["- strace, perf and valgrind were not installed or `--no-profile` was given; "
                  "the reading below comes from the run of the committed report.", ""]
    return lines
