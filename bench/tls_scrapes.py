#!/usr/bin/env python3
"""Scrapes https://localhost:PORT PATH every INTERVAL seconds for SECONDS,
with a client certificate (mutual TLS), as a Prometheus at that interval
does, and prints the CPU the agent (PID) spent a second meanwhile:
"scrapes=N connections=M agent_ms_per_s=X".
  keep: one connection for every scrape, opened (and scraped once) before
        the measured time starts, as Prometheus keeps its connection;
  new:  a new connection, a full handshake, for each scrape.
Usage: tls_scrapes.py keep|new PORT PATH SECONDS INTERVAL PID CA CERT KEY"""
import glob
import http.client
import ssl
import sys
import time


def cpu_ns(pid):
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total


def main():
    mode, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    seconds, interval, pid = int(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])
    context = ssl.create_default_context(cafile=sys.argv[7])
    context.load_cert_chain(sys.argv[8], sys.argv[9])
    connections = 0

    def connect():
        nonlocal connections
        connections += 1
        return http.client.HTTPSConnection("localhost", port, context=context, timeout=30)

    def scrape(connection):
        connection.request("GET", path)
        answer = connection.getresponse()
        answer.read()
        if answer.status != 200:
            sys.exit(f"{path}: {answer.status}")

    kept = connect() if mode == "keep" else None
    if kept is not None:
        scrape(kept)  # the handshake, before the measured time
    scrapes = 0
    before = cpu_ns(pid)
    begun = time.monotonic()
    while time.monotonic() - begun < seconds:
        if kept is not None:
            scrape(kept)
        else:
            fresh = connect()
            scrape(fresh)
            fresh.close()
        scrapes += 1
        time.sleep(max(0.0, begun + scrapes * interval - time.monotonic()))
    spent = cpu_ns(pid) - before
    elapsed = time.monotonic() - begun
    print(f"scrapes={scrapes} connections={connections} "
          f"agent_ms_per_s={spent / 1e6 / elapsed:.3f}")


if __name__ == "__main__":
    main()
