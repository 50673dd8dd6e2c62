"""What a process holds in memory, as the benchmarks report it."""


def rss_mb(pid):
    """The resident set of the process, in MiB (0 when it cannot be read)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0
