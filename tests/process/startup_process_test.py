#!/usr/bin/env python3
"""The agent's start on Linux, on a machine whose DNS server never answers:
in a network and host name of their own (unshare), with a host name that no
file knows and a DNS server that takes queries and never answers, the agent
answers without asking it anything. The host's address is looked up only for
the trace, which shows the set-up can see a lookup at all.

Usage: startup_process_test.py linux AGENT MONITOR
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import process_support as kv  # noqa: E402 - the command line and shared helpers

# Runs inside the namespaces: loopback up, the resolver's address on it, a
# name no file knows, a DNS server that counts queries and never answers;
# then the agent, and what the server had seen by its first answer and later.
INSIDE = r"""
import fcntl, json, socket, struct, subprocess, sys, threading, time, urllib.request
agent, port, wait_after = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
SIOCSIFFLAGS, SIOCSIFADDR, UP = 0x8914, 0x8916, 0x1 | 0x8 | 0x40
control = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
def up(name, address=None):
    if address:
        raw = struct.pack("16sH2s4s8s", name.encode(), socket.AF_INET, b"\0\0",
                          socket.inet_aton(address), b"\0" * 8)
        fcntl.ioctl(control, SIOCSIFADDR, raw)
    fcntl.ioctl(control, SIOCSIFFLAGS, struct.pack("16sH14s", name.encode(), UP, b"\0" * 14))
server = "127.0.0.1"
for line in open("/etc/resolv.conf"):
    words = line.split()
    if len(words) >= 2 and words[0] == "nameserver" and "." in words[1]:
        server = words[1]
        break
up("lo")
if not server.startswith("127."):
    up("lo:1", server)
socket.sethostname("kv-no-such-host-7d1")
dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
dns.bind((server, 53))
queries = []
def count():
    while True:
        queries.append(dns.recv(4096))
threading.Thread(target=count, daemon=True).start()
started = time.monotonic()
process = subprocess.Popen([agent, "-d"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
answered, at_answer, answer_s = False, None, None
for _ in range(300):  # at most 30 s
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/?format=json", timeout=30) as r:
            answered, at_answer = r.status == 200, len(queries)
            answer_s = round(time.monotonic() - started, 2)
            break
    except OSError:
        time.sleep(0.1)
deadline = time.monotonic() + wait_after
while time.monotonic() < deadline and not queries:
    time.sleep(0.05)
process.terminate()
process.wait(timeout=20)
print(json.dumps({"answered": answered, "at_answer": at_answer, "later": len(queries),
                  "answer_s": answer_s}))
"""


def start_beside_a_silent_dns(traced, wait_after):
    f = kv.Folder(monitor=False)
    try:
        port = kv.free_port()
        f.run("-setport", str(port))
        env = dict(f.env)
        if traced:
            env["KVHTTP_TRACE"] = "1"
        else:
            env.pop("KVHTTP_TRACE", None)
        out = subprocess.run(["unshare", "--net", "--uts", "--", sys.executable, "-c", INSIDE,
                              f.agent, str(port), str(wait_after)],
                             env=env, capture_output=True, text=True, timeout=120)
        kv.check(out.returncode == 0, out.stderr[-2000:])
        seen = json.loads(out.stdout.strip().splitlines()[-1])
        kv.check(seen["answered"], f"the agent never answered: {seen}")
        return seen
    finally:
        f.close()


def the_first_answer_asks_no_dns_server():
    if kv.WINDOWS:
        raise kv.Skip("Linux: namespaces")
    # The trace names the host's address: the lookup must reach our server,
    # or this machine's hosts lookup asks no DNS and nothing can be seen.
    if start_beside_a_silent_dns(traced=True, wait_after=8)["later"] == 0:
        raise kv.Skip("this machine's host lookups never ask a DNS server")
    seen = start_beside_a_silent_dns(traced=False, wait_after=1)
    kv.check(seen["at_answer"] == 0 and seen["later"] == 0,
             f"an untraced start asked the DNS server: {seen}")


if __name__ == "__main__":
    sys.exit(kv.main([the_first_answer_asks_no_dns_server]))
