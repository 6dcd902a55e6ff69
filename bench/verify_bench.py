"""The verification cases of bench/run: `zelk verify -q` side by side with `openssl dgst -sha1`
over the same package (the same library's SHA-1, the processor's SHA instructions), on every
processor and pinned to one, and alone on the work bombs; and `zelk extract --verify` side by
side with `zelk verify -q` on the same package, every byte written being a byte checked.

Each case is checked first: the package must verify (`<package>: verified (...)`, status 0), so
that the time is that of a whole tree checked, not of a run that stopped at the first hash.
"""

import os
import shutil
import subprocess

MIB = 1 << 20
MEMORY_BOUND = 48 * MIB
BOMB_SECONDS = 1.0
MANY_CORES = 8  # below this the target on every processor does not apply
ALL_TARGET = 0.2
ONE_TARGET = 1.2
EXTRACT_TARGET = 1.2
YARDSTICK = "openssl dgst -sha1"
CHECKED_YARDSTICK = "zelk verify -q"
MIB_BYTES = 1 << 20


def verified_checked(bench, package):
    """The warm-up run, checked: status 0 and the package's last line saying it verified."""
    result = subprocess.run([bench.zelk_cli, "verify", package], capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.startswith(f"{package}: verified ("):
        raise SystemExit(f"bench: zelk verify does not verify {package}:\n"
                         f"{result.stdout[-2000:]}{result.stderr}")


def one_case(bench, case_type, measure, name, package, pin=()):
    case = case_type(name, package, package.stat().st_size, 0, 1, YARDSTICK, bound=MEMORY_BOUND)
    verified_checked(bench, package)
    bench.alternate(case, lambda: measure([*pin, bench.zelk_cli, "verify", "-q", package]),
                    lambda: measure([*pin, "openssl", "dgst", "-sha1", package]), [])
    return case


def extracted_checked(bench, package, out, file_bytes):
    """The warm-up run, checked: status 0, the closing line, and the one file whole."""
    shutil.rmtree(out, ignore_errors=True)
    result = subprocess.run([bench.zelk_cli, "extract", "--verify", package, out],
                            capture_output=True, text=True)
    files = [path for path in out.rglob("*") if path.is_file()] if out.exists() else []
    if (result.returncode != 0 or not result.stdout.endswith(f"Extracted to {out}\n")
            or len(files) != 1 or files[0].stat().st_size != file_bytes):
        raise SystemExit(f"bench: zelk extract --verify failed on {package}:\n"
                         f"{result.stdout[-2000:]}{result.stderr}")


def extract_case(bench, case_type, measure, name, package, file_bytes):
    """Each run of `zelk extract --verify` into a fresh folder, removed with the dirty pages
    written back outside the timed region."""
    case = case_type(name, package, package.stat().st_size, file_bytes, 1, CHECKED_YARDSTICK,
                     bound=MEMORY_BOUND)
    out = bench.work / "verify-out"
    verified_checked(bench, package)
    extracted_checked(bench, package, out, file_bytes)
    bench.alternate(case,
                    lambda: measure([bench.zelk_cli, "extract", "--verify", package, out]),
                    lambda: measure([bench.zelk_cli, "verify", "-q", package]), [out])
    return case


def floor_command(target, file_bytes):
    """Writing alone: as many bytes as the file holds, zeros, into one new file whose space is
    placed first, by one `dd`, with nothing read and nothing checked. Buffered writes into one
    file take turns in the file system, so more writers would not make it faster."""
    mib = max(file_bytes // MIB_BYTES, 1)
    return ["sh", "-c", f"fallocate -l {mib * MIB_BYTES} {target} && "
            f"exec dd if=/dev/zero of={target} bs=1M count={mib} conv=notrunc status=none"]


def floor_case(bench, case_type, measure, name, package, file_bytes):
    """The write floor against `zelk verify -q`, alternately, each into a fresh file."""
    case = case_type(name, package, package.stat().st_size, file_bytes, 1, CHECKED_YARDSTICK,
                     bound=MEMORY_BOUND)
    target = bench.work / "verify-floor.bin"
    bench.alternate(case, lambda: measure(floor_command(target, file_bytes)),
                    lambda: measure([bench.zelk_cli, "verify", "-q", package]), [target])
    return case


def bomb_runs(bench, measure, name):
    """A work bomb does not verify (its chains loop), so status 1 is its answer; one warm-up,
    then the timed runs."""
    package = bench.make(f"verify-bomb-{name}", "work-bomb", name)
    try:
        argv = [bench.zelk_cli, "verify", "-q", package]
        measure(argv, statuses=("0", "1"))
        runs = [measure(argv, statuses=("0", "1")) for _ in range(bench.args.runs)]
        return package.stat().st_size, runs
    finally:
        package.unlink()


def run(bench, case_type, measure, log, big_file, bombs, name):
    """Every verification case: the package of one file of `big_file` bytes, called `name`, and
    `bombs`, the (name, what) of each work bomb."""
    results = {"bombs": []}
    package = bench.make(f"verify-big-{big_file}", "big-file", str(big_file))
    try:
        log("zelk verify, every processor")
        results["all"] = one_case(bench, case_type, measure, name, package)
        log("zelk verify, one processor")
        results["one"] = one_case(bench, case_type, measure, name, package,
                                  ("taskset", "-c", "0"))
        log("zelk extract --verify, every processor")
        results["extract"] = extract_case(bench, case_type, measure, name, package, big_file)
        log("write floor: one dd into one new file")
        results["floor"] = floor_case(bench, case_type, measure, name, package, big_file)
    finally:
        package.unlink()
    for name, what in bombs:
        log(f"zelk verify, work bomb {name}")
        size, runs = bomb_runs(bench, measure, name)
        results["bombs"].append((name, what, size, runs))
    return results


def targets():
    many = (os.cpu_count() or 1) >= MANY_CORES
    return {"all": f"≤ {ALL_TARGET}×" if many else f"n/a (fewer than {MANY_CORES} processors)",
            "one": f"≤ {ONE_TARGET}×", "extract": f"≤ {EXTRACT_TARGET}×",
            "floor": "none (what writing alone costs)"}


def rows(results):
    labels = {"all": f"every processor ({os.cpu_count()})",
              "one": "one processor (`taskset -c 0`, both)",
              "extract": "`zelk extract --verify`, every processor",
              "floor": "write floor: the file's size of zeros into one new file by one `dd`"}
    return [(key, labels[key], results[key]) for key in ("all", "one", "extract", "floor")
            if key in results]


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def report_text(results, runs, mib):
    wanted = targets()
    lines = [
        "## Verification",
        "",
        "`zelk verify -q <package>` against `openssl dgst -sha1 <package>` over the same file "
        "(the same library's SHA-1, from the page cache), alternately: one warm-up each (the "
        f"warm-up of `zelk verify` checked to say `verified`), then {runs} timed runs each, the "
        "order flipped every round; the median of the pairwise ratios. The package carries a "
        "correct three-level hash tree. The tool hashes with one thread a processor, at most 8; "
        "openssl with one. The third row is `zelk extract --verify <package> <folder>` against "
        "`zelk verify -q <package>` likewise, each extraction into a fresh folder, removed and "
        "its dirty pages written back outside the timed region. The row after it is what writing "
        "alone costs: as many bytes as the file holds, zeros, into one new file whose space "
        "`fallocate` placed first, by one `dd`, nothing read and nothing checked, against "
        "`zelk verify -q` likewise (its first column is the time of the `dd`). Buffered writes "
        "into one file take turns in the file system, so more writers would not make it faster.",
        "",
        "| Case | zelk median | yardstick | yardstick median | ratio, median of pairwise "
        "| worst pair | ratio of medians | target | zelk peak RSS | RSS bound |",
        "|---|---:|---|---:|---:|---:|---:|---|---:|---:|",
    ]
    for key, label, case in rows(results):
        lines.append(
            f"| {label}: {case.name} | {case.median(case.zelk):.3f} s | `{case.yardstick}` | "
            f"{case.median(case.yard):.3f} s | **{case.median_pairwise_ratio():.2f}×** | "
            f"{case.worst_pair():.2f}× | {case.ratio_of_medians():.2f}× | {wanted[key]} | "
            f"{mib(case.peak_rss(case.zelk))} | {mib(case.memory_bound())} |")
    lines += [
        "",
        "The work bombs, `zelk verify -q` alone (they do not verify: status 1):",
        "",
        "| Work bomb | package | zelk verify median | target | peak RSS |",
        "|---|---:|---:|---|---:|",
    ]
    for name, what, size, bomb in results["bombs"]:
        lines.append(f"| `{name}`: {what} | {size / 1024:,.0f} KiB | "
                     f"{median(run.seconds for run in bomb):.3f} s | < {BOMB_SECONDS:g} s | "
                     f"{mib(max(run.max_rss_kib for run in bomb) * 1024)} |")
    return "\n".join(lines)


def print_summary(results, mib):
    wanted = targets()
    for key, _, case in rows(results):
        yardstick = "openssl" if case.yardstick == YARDSTICK else case.yardstick
        who = "dd" if key == "floor" else "zelk"
        print(f"verify {key:7} {case.name:24} {who} {case.median(case.zelk):8.3f} s   {yardstick} "
              f"{case.median(case.yard):8.3f} s   ratio {case.median_pairwise_ratio():5.2f}× "
              f"worst {case.worst_pair():5.2f}× (target {wanted[key]})   "
              f"rss {mib(case.peak_rss(case.zelk)):>10}")
    for name, _, _, bomb in results["bombs"]:
        print(f"verify work bomb {name:18} zelk {median(run.seconds for run in bomb):8.3f} s   "
              f"rss {mib(max(run.max_rss_kib for run in bomb) * 1024):>10} "
              f"(target < {BOMB_SECONDS:g} s)")
