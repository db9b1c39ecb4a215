#!/usr/bin/env python3
"""Process-level tests of connections that stay open: a real Prometheus over
HTTPS with mutual TLS makes one handshake for many scrapes; curl keeps its
connection where the settings say so; what closes a connection does.

Usage: connections_process_test.py linux AGENT MONITOR
       connections_process_test.py windows AGENT.exe MONITOR.exe   (under wine)
Prints "N passed, N failed" at the end; exits non-zero when any failed.
"""
import os
import re
import socket
import ssl
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import process_support as kv  # noqa: E402 - the command line and shared helpers
from process_support import ALICE, ALICE_PASSWORD, secure_folder  # noqa: E402

TESTS = []
SCRAPES = 12  # scrapes a second apart that the Prometheus test waits for


def test(function):
    TESTS.append(function)
    return function


def end(agent):
    """Stops the agent; its output (the trace on Linux). Under wine a kill:
    the console's interrupt does not reach it."""
    if kv.WINDOWS:
        agent.kill()
        agent.wait(timeout=20)
        return ""
    return kv.stop(agent)[1]


def prometheus_dials(prometheus):
    """The connections Prometheus' own metrics say it opened to the job."""
    url = f"http://127.0.0.1:{prometheus.web}/metrics"
    with urllib.request.urlopen(url, timeout=10) as answer:
        text = answer.read().decode()
    found = re.search(r'^net_conntrack_dialer_conn_established_total\{dialer_name="kelvane"\} '
                      r'(\d+)', text, re.M)
    return int(found.group(1)) if found else None


@test
def a_real_prometheus_makes_one_handshake_for_many_scrapes_over_mutual_tls():
    if not os.path.exists(kv.PROMETHEUS):
        raise kv.Skip("prometheus missing (scripts/install-deps.sh installs it)")
    f, sections = secure_folder(client_ca=True)
    try:
        port = kv.free_port()
        env = dict(f.env, KVHTTP_TRACE="1")  # the agent's trace: one line per handshake
        f.run("-setport", str(port))
        f.run("-tested")
        f.write("KelvaneHTTPAgent.ini", f.read("KelvaneHTTPAgent.ini") + sections)
        agent = f.start("-d", env=env)
        kv.check(kv.wait_port(port), f"agent never listened on {port}")
        job = ("    scheme: https\n"
               f"    basic_auth: {{username: {ALICE}, password: '{ALICE_PASSWORD}'}}\n"
               "    tls_config:\n"
               f"      ca_file: {os.path.join(f.path, 'ca.pem')}\n"
               f"      cert_file: {os.path.join(f.path, 'client.pem')}\n"
               f"      key_file: {os.path.join(f.path, 'client.key')}\n"
               "      server_name: localhost\n"
               f"    static_configs:\n      - targets: ['127.0.0.1:{port}']\n")
        # Prometheus may open a second connection as its scrape loop starts
        # (and close the first): the window starts once scrapes have begun.
        scrapes = dials = 0
        window = None  # (scrapes, connections) when it starts
        got = []
        with kv.Prometheus(job) as prometheus:
            deadline = time.monotonic() + 180
            while time.monotonic() < deadline:
                try:
                    ups = prometheus.query('sum_over_time(up{job="kelvane"}[10m])')
                    scrapes = int(float(ups[0]["value"][1])) if ups else 0
                    got = prometheus.query('kelvane_temperature_celsius{job="kelvane"}')
                    dials = prometheus_dials(prometheus)
                except (OSError, ValueError, KeyError, TypeError):
                    continue
                finally:
                    time.sleep(0.5)
                if window is None and scrapes >= 3:
                    window = (scrapes, dials)
                if window is not None and scrapes >= window[0] + SCRAPES:
                    break
            trace = end(agent)
        handshakes = trace.count("Stream of ") if not kv.WINDOWS else dials
        print(f"    {scrapes} scrapes with {handshakes} handshakes ({dials} connections by "
              f"Prometheus); in the window from scrape {window and window[0]}: "
              f"{scrapes - window[0] if window else 0} scrapes, "
              f"{dials - window[1] if window else '?'} new connections", flush=True)
        kv.check(window is not None and scrapes >= window[0] + SCRAPES and len(got) == 5,
                 f"{scrapes} scrapes from {window}; series {got}")
        # The simulated temperatures lie between 30 and 60 degrees.
        values = [float(r["value"][1]) for r in got]
        kv.check(all(30 <= v <= 60 for v in values), str(values))
        kv.check(dials == window[1] and handshakes == dials, f"{dials} connections from {window}, "
                 f"{handshakes} handshakes")
    finally:
        f.close()


def curl_verbose(f, *urls, extra=()):
    """curl's trace of fetching `urls` in one run (one connection when it may)."""
    args = ["curl", "-sS", "-v", "--max-time", "30", "--cacert", os.path.join(f.path, "ca.pem"),
            *extra]
    for url in urls:
        args += [url, "-o", os.devnull]
    return subprocess.run(args, capture_output=True, text=True, timeout=60).stderr


@test
def curl_keeps_its_connection_over_https_and_over_http_only_when_set():
    f, sections = secure_folder(users=False)
    try:
        for tls, setting, kept in ((True, "", True), (True, "KeepAlive=0\r\n", False),
                                   (False, "", False), (False, "KeepAlive=1\r\n", True)):
            port = kv.free_port()
            agent = kv.serving(f, port, settings=setting + (sections if tls else ""))
            scheme = "https" if tls else "http"
            urls = [f"{scheme}://localhost:{port}/?format={form}" for form in ("json", "prometheus")]
            err = curl_verbose(f, *urls)
            reused = "Re-using existing" in err  # curl 8.14 names the scheme after it
            says = "< Connection: keep-alive" if kept else "< Connection: close"
            kv.check(reused == kept and err.count(says) == 2, f"{scheme} {setting!r}: {err}")
            end(agent)
            f.write("KelvaneHTTPAgent.ini", "")
    finally:
        f.close()


def secure_exchange(f, port, requests):
    """Each request's answer on one TLS connection, and whether the agent
    closed it after the last."""
    context = ssl.create_default_context(cafile=os.path.join(f.path, "ca.pem"))
    answers = []
    with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as s:
            pending = b""
            for request in requests:
                s.sendall(request.encode())
                while b"\r\n\r\n" not in pending:
                    pending += s.recv(65536)
                head, _, pending = pending.partition(b"\r\n\r\n")
                length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
                while len(pending) < length:
                    pending += s.recv(65536)
                pending = pending[length:]
                answers.append(head.decode())
            try:
                closed = s.recv(1) == b""
            except (ssl.SSLError, OSError):
                closed = True
    return answers, closed


@test
def a_settings_action_and_a_refused_password_close_the_connection():
    f, sections = secure_folder()
    try:
        port = kv.free_port()
        agent = kv.serving(f, port, settings=sections)
        right = "Authorization: Basic " + __import__("base64").b64encode(
            f"{ALICE}:{ALICE_PASSWORD}".encode()).decode()
        wrong = "Authorization: Basic " + __import__("base64").b64encode(b"alice:no").decode()
        read = f"GET /?format=json HTTP/1.1\r\nHost: localhost\r\n{right}\r\n\r\n"
        for last, status in ((f"GET / HTTP/1.1\r\nHost: localhost\r\n{wrong}\r\n\r\n", "401"),
                             (f"GET /?port={port}&canlaunch=1 HTTP/1.1\r\nHost: localhost\r\n"
                              f"{right}\r\n\r\n", None)):
            answers, closed = secure_exchange(f, port, [read, read, last])
            kv.check(all("Connection: keep-alive" in a for a in answers[:2]), str(answers))
            kv.check("Connection: close" in answers[2] and closed, str(answers[2]))
            kv.check(status is None or answers[2].startswith(f"HTTP/1.1 {status}"), answers[2])
        end(agent)
    finally:
        f.close()


if __name__ == "__main__":
    sys.exit(kv.main(TESTS))
