"""Latency of requests in a row, for bench/bulkheads/run.

  python3 bench/bulkheads/probe.py --port PORT --token TOKEN [--requests N] [--timeout S] [--post FILE] PATH...

For each protocol (HTTP/1.1, HTTP/2) and each path: one TLS connection, N GETs (or POSTs of the JSON
body in FILE) one after another, each timed from its send to the end of its answer. Prints a table row per protocol and path: answered,
other statuses, p50, p99 and max in milliseconds; a request without an answer within --timeout seconds
ends its series and is counted as timed out.
"""
import argparse
import asyncio
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import tls_client  # noqa: E402


def percentile(ordered, fraction):
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


async def series(port, protocol, path, token, requests, timeout, body):
    connection = await tls_client.Connection.open_to(port, protocol, tls_client.tls_context(protocol))
    latencies, other, timed_out = [], 0, 0
    try:
        for _ in range(requests):
            start = time.perf_counter()
            try:
                if body is None:
                    exchange = connection.request("GET", path, [("authorization", token)])
                else:
                    exchange = connection.request(
                        "POST", path, [("authorization", token), ("content-type", "application/json")], body)
                status, _ = await asyncio.wait_for(exchange, timeout)
            except asyncio.TimeoutError:
                timed_out = 1
                break
            latencies.append(time.perf_counter() - start)
            if status != 200:
                other += 1
    finally:
        connection.close()
    return latencies, other, timed_out


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--token", required=True, help="the authorization field's value")
    parser.add_argument("--requests", type=int, default=200)
    parser.add_argument("--timeout", type=float, default=15)
    parser.add_argument("--post", help="a file whose JSON body each request posts")
    parser.add_argument("paths", nargs="+")
    arguments = parser.parse_args()
    body = None
    if arguments.post:
        with open(arguments.post, "rb") as file:
            body = file.read()
    method = "GET" if body is None else "POST"
    print("| protocol | request | answered | not 200 | timed out | p50 ms | p99 ms | max ms |")
    print("|---|---|---|---|---|---|---|---|")
    for protocol in ("http/1.1", "h2"):
        for path in arguments.paths:
            latencies, other, timed_out = await series(arguments.port, protocol, path, arguments.token,
                                                       arguments.requests, arguments.timeout, body)
            ordered = sorted(latencies) or [float("nan")]
            figures = " | ".join(f"{percentile(ordered, q) * 1000:.1f}" for q in (0.5, 0.99, 1.0))
            print(f"| {protocol} | {method} {path} | {len(latencies)} | {other} | {timed_out} | {figures} |", flush=True)


asyncio.run(main())
