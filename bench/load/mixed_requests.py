"""Mixed requests over many held TLS connections, for bench/load/run.

  python3 bench/load/mixed_requests.py --port PORT --token TOKEN --password PASSWORD [--users N]
      [--connections N] [--h2-share F] [--concurrency N] [--duration S] [--seed N]

Opens the connections (a share F of them HTTP/2, each fetching /small.txt once) and prints
"connected OPEN FAILED"; waits for a line on standard input; then --concurrency workers send requests
for --duration seconds, each on the connection that waited longest, of a kind drawn by weight (logins,
user reads, chip reads and writes, datastore reads and writes). Prints the table of requests, failures
and latency percentiles per kind, then "done"; waits for a line, closes every connection, prints "closed".
A request on a connection the server had closed (its idle time-out) is sent again on a new one and
counted as reopened; every other answer than 200 counts as failed.
"""
import argparse
import asyncio
import collections
import json
import os
import random
import resource
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import tls_client  # noqa: E402

PORTS = 28


def mirror(on):
    """Mirroring group 0 onto port 0 with ports 1-3 mirrored, or nothing selected."""
    modes = (["NonSelected", "All", "Ingress", "Egress"] if on else ["NonSelected"] * 4) + ["NonSelected"] * (PORTS - 4)
    return {"id": 0, "state": "Enable" if on else "Disable", "mirroring_port": 0, "operation": "OR",
            "isolation": "Disable", "selection": "Disable", "ports_status": modes}


def vlans(native):
    return [{"id": native, "ports": ["Untagged"] * PORTS}, {"id": 20, "ports": ["Tagged"] * PORTS}]


def stp(hello_time):
    port = {"state": "Enable", "path_cost": 20000, "path_cost_auto": False, "priority": 128, "admin_edge": "NonEdge",
            "edge_port": False, "bpdu_guard": "NonActive", "point_to_point": "Auto"}
    return {"state": "Enable", "version": "RSTP", "bridge_priority": 32768, "hello_time": hello_time,
            "forward_delay": 15, "max_age": 20, "max_hop": 20, "transmit_count": 6, "ports": [port] * PORTS}


class Kind:
    def __init__(self, name, weight, method, path, bodies=None):
        self.name, self.weight, self.method, self.path = name, weight, method, path
        self.bodies = [json.dumps(body, separators=(",", ":")).encode() for body in bodies or []]
        self.sent = 0
        self.latencies = []
        self.failures = collections.Counter()

    def next_body(self):
        """Writes alternate between their bodies, so each one changes something."""
        self.sent += 1
        return self.bodies[self.sent % len(self.bodies)] if self.bodies else b""


def kinds(arguments, ports):
    logins = [{"name": "admin" if n == 0 else f"user{n}", "password": arguments.password} for n in range(arguments.users)]
    flow = [dict(port, flow_control=control) for port in ports[-1:] for control in ("Disable", "Enable")]
    return [
        Kind("login", 1, "POST", "/api/v1/auth/login", logins),
        Kind("user read: GET /users", 4, "GET", "/api/v1/users"),
        Kind("chip read: GET /ports", 2, "GET", "/api/v1/ports"),
        Kind("chip read: GET /mirroring/ports", 2, "GET", "/api/v1/mirroring/ports"),
        Kind("chip write: POST /ports", 1, "POST", "/api/v1/ports", [ports[:-1] + [last] for last in flow]),
        Kind("chip write: POST /mirroring/ports", 1, "POST", "/api/v1/mirroring/ports", [mirror(True), mirror(False)]),
        Kind("datastore read: GET /vlans", 2, "GET", "/api/v1/vlans"),
        Kind("datastore read: GET /stp", 2, "GET", "/api/v1/stp"),
        Kind("datastore write: POST /vlans", 1, "POST", "/api/v1/vlans", [vlans(10), vlans(11)]),
        Kind("datastore write: POST /stp", 1, "POST", "/api/v1/stp", [stp(2), stp(3)]),
    ]


def percentile(ordered, fraction):
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else float("nan")


class Load:
    def __init__(self, arguments, connections):
        self.arguments = arguments
        self.pool = collections.deque(connections)
        self.reopened = 0
        self.lost = []  # connections that could not be opened again
        self.headers = [("authorization", arguments.token), ("content-type", "application/json")]
        self.contexts = {protocol: tls_client.tls_context(protocol) for protocol in ("h1", "h2")}

    async def send(self, kind):
        connection = self.pool.popleft()
        body = kind.next_body()
        started = time.perf_counter()
        try:
            try:
                status, answer = await connection.request(kind.method, kind.path, self.headers, body)
            except tls_client.ConnectionClosed:
                self.reopened += 1
                connection = await tls_client.Connection.open_to(self.arguments.port, connection.protocol,
                                                                 self.contexts[connection.protocol])
                status, answer = await connection.request(kind.method, kind.path, self.headers, body)
            if status != 200:
                kind.failures[f"{connection.protocol} {status or 'not 200'}: {answer[:120]!r}"] += 1
        except Exception as error:  # every failure is counted, none ends the run
            kind.failures[f"{connection.protocol} {type(error).__name__}: {error}"] += 1
        kind.latencies.append(time.perf_counter() - started)
        if not connection.open:
            self.reopened += 1
            try:
                connection = await tls_client.Connection.open_to(self.arguments.port, connection.protocol,
                                                                 self.contexts[connection.protocol])
            except Exception as error:
                self.lost.append(f"{type(error).__name__}: {error}")
                return
        self.pool.append(connection)

    async def run(self, table):
        draw = random.Random(self.arguments.seed)
        weights = [kind.weight for kind in table]
        deadline = time.monotonic() + self.arguments.duration

        async def worker():
            while time.monotonic() < deadline:
                await self.send(draw.choices(table, weights)[0])

        await asyncio.gather(*(worker() for _ in range(self.arguments.concurrency)))


def report(table, seconds, load, client_cpu):
    print(f"| kind | requests | failed | req/s | p50 ms | p90 ms | p99 ms | max ms |")
    print("|---|---|---|---|---|---|---|---|")
    everything = []
    for kind in table:
        ordered = sorted(kind.latencies)
        everything += ordered
        failed = sum(kind.failures.values())
        print(f"| {kind.name} | {len(ordered)} | {failed} | {len(ordered) / seconds:.1f} | "
              + " | ".join(f"{percentile(ordered, q) * 1000:.1f}" for q in (0.5, 0.9, 0.99, 1.0)) + " |")
        for text, count in kind.failures.most_common(3):
            print(f"  {kind.name}: {count} x {text}", file=sys.stderr)
    everything.sort()
    failed = sum(sum(kind.failures.values()) for kind in table)
    print(f"| all | {len(everything)} | {failed} | {len(everything) / seconds:.1f} | "
          + " | ".join(f"{percentile(everything, q) * 1000:.1f}" for q in (0.5, 0.9, 0.99, 1.0)) + " |")
    for text in sorted(set(load.lost))[:3]:
        print(f"  a connection could not be opened again: {text}", file=sys.stderr)
    print(f"reopened connections: {load.reopened}, lost: {len(load.lost)}; client CPU {client_cpu / seconds * 100:.0f}% of one processor "
          f"(at 90% and more the client was the limit)")


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--users", type=int, default=16)
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--h2-share", type=float, default=0.5)
    parser.add_argument("--concurrency", type=int, default=32)
    parser.add_argument("--duration", type=float, default=30)
    parser.add_argument("--seed", type=int, default=1)
    arguments = parser.parse_args()
    tls_client.raise_open_files_limit(arguments.connections)

    h2 = round(arguments.connections * arguments.h2_share)
    protocols = ["h2"] * h2 + ["h1"] * (arguments.connections - h2)
    random.Random(arguments.seed).shuffle(protocols)
    connections, failures = await tls_client.open_many(arguments.port, protocols, "/small.txt")
    for failure in sorted(set(failures))[:5]:
        print(f"failed: {failure}", file=sys.stderr)
    print(f"connected {len(connections)} {len(failures)}", flush=True)
    await tls_client.read_line()

    # The ports' settings as read, to be written back with one port's flow control changed.
    status, answer = await connections[0].request("GET", "/api/v1/ports", [("authorization", arguments.token)])
    if status != 200:
        sys.exit(f"GET /api/v1/ports answered {status}: {answer[:200]!r}")
    table = kinds(arguments, json.loads(answer)["ports"])
    load = Load(arguments, connections)
    cpu_before, started = resource.getrusage(resource.RUSAGE_SELF), time.monotonic()
    await load.run(table)
    cpu_after, seconds = resource.getrusage(resource.RUSAGE_SELF), time.monotonic() - started
    client_cpu = cpu_after.ru_utime + cpu_after.ru_stime - cpu_before.ru_utime - cpu_before.ru_stime
    report(table, seconds, load, client_cpu)
    print("done", flush=True)

    await tls_client.read_line()
    await tls_client.close_all(load.pool)
    print("closed", flush=True)


if __name__ == "__main__":
    asyncio.run(main())
